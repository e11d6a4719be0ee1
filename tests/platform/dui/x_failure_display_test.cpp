// The program's own X error and I/O error handlers with the toolkit on a real X server: an error
// outside every trap is written down and the program goes on (the toolkit's handler ended it), and
// the toolkit's own traps still get their errors. The program's answer to a lost connection is
// tested with the program (tests/app/lost_x_connection_display_test.cpp).

// The test framework first: the X headers define None and others as macros.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/dui/x_failure_handlers.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace {

using testing::HasSubstr;

// A window that was there and is gone (made and destroyed on a connection of its own).
unsigned long GoneWindow() {
    Display* other = XOpenDisplay(nullptr);
    const Window window =
        XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(other, window);
    XSync(other, False);
    XCloseDisplay(other);
    return window;
}

TEST(XFailureDisplayTest, ErrorsOutsideTheToolkitsTrapsAreWrittenAndTheToolkitsTrapsStillWork) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    dui::InstallXFailureHandlers();
    std::mutex lock;
    // Each error's kind and line.
    std::vector<std::pair<std::string, std::string>> reports;
    dui::SetXErrorReport([&](const std::string& kind, const std::string& line) {
        std::lock_guard guard(lock);
        reports.emplace_back(kind, line);
    });
    auto written = [&] {
        std::lock_guard guard(lock);
        return reports;
    };
    GdkDisplay* gdk_display = gdk_display_get_default();
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
    const Window gone = GoneWindow();

    // The toolkit's trap gets its error, and nothing is written.
    gdk_x11_display_error_trap_push(gdk_display);
    XMapWindow(display, gone);
    EXPECT_EQ(gdk_x11_display_error_trap_pop(gdk_display), BadWindow);
    gdk_x11_display_error_trap_push(gdk_display);
    XMapWindow(display, gone);
    XSync(display, False);
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    EXPECT_TRUE(written().empty());

    // Outside every trap (as the toolkit's own requests about a window another program destroyed
    // are): each written, of one kind however many windows they are about, and the program goes
    // on.
    std::vector<Window> windows = {gone, gone, GoneWindow(), GoneWindow(), GoneWindow()};
    for (Window window : windows) {
        XMapWindow(display, window);
    }
    XSync(display, False);
    ASSERT_EQ(written().size(), windows.size());
    const std::string kind = written()[0].first;
    EXPECT_THAT(kind, HasSubstr("BadWindow"));
    EXPECT_THAT(kind, HasSubstr("X_MapWindow"));
    for (size_t i = 0; i < windows.size(); ++i) {
        EXPECT_EQ(written()[i].first, kind);
        char resource[32];
        std::snprintf(resource, sizeof resource, "0x%lx", windows[i]);
        EXPECT_THAT(written()[i].second, HasSubstr(resource));
        EXPECT_THAT(kind, testing::Not(HasSubstr(resource)));
    }

    // Another error, of another request: another kind; the toolkit's trap still works after.
    XChangeProperty(display, DefaultRootWindow(display), 0x7FFFFFF, XA_STRING, 8, PropModeAppend,
                    reinterpret_cast<const unsigned char*>("x"), 1);
    XSync(display, False);
    ASSERT_EQ(written().size(), 6u);
    EXPECT_NE(written()[5].first, kind);
    gdk_x11_display_error_trap_push(gdk_display);
    XUnmapWindow(display, gone);
    EXPECT_EQ(gdk_x11_display_error_trap_pop(gdk_display), BadWindow);
    EXPECT_EQ(written().size(), 6u);

    // An error of a request made before a trap of the toolkit opened that arrives while it is
    // open (the toolkit's handler is in place then): the program's, written, not the trap's.
    const Window gone_too = GoneWindow();
    XMoveWindow(display, gone_too, 1, 1);
    gdk_x11_display_error_trap_push(gdk_display);
    XSync(display, False);
    EXPECT_EQ(gdk_x11_display_error_trap_pop(gdk_display), Success);
    ASSERT_EQ(written().size(), 7u);
    char resource[32];
    std::snprintf(resource, sizeof resource, "0x%lx", gone_too);
    EXPECT_THAT(written()[6].second, HasSubstr(resource));
    // Nested traps: the inner one's error is the toolkit's.
    gdk_x11_display_error_trap_push(gdk_display);
    gdk_x11_display_error_trap_push(gdk_display);
    XUnmapWindow(display, gone_too);
    EXPECT_EQ(gdk_x11_display_error_trap_pop(gdk_display), BadWindow);
    EXPECT_EQ(gdk_x11_display_error_trap_pop(gdk_display), Success);
    EXPECT_EQ(written().size(), 7u);
    dui::SetXErrorReport(nullptr);
}

} // namespace
