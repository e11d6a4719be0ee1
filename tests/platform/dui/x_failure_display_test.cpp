// The program's own X error and I/O error handlers with the toolkit on a real X server: an error
// outside every trap is written down and the program goes on (the toolkit's handler ended it),
// the toolkit's own traps still get their errors, and a connection another client kills ends the
// program as a crash, after the desktop lock was undone over a new connection.

// The test framework first: the X headers define None and others as macros.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/crash/crash_reporter.h"
#include "platform/dui/x_failure_handlers.h"
#include "platform/win/desktop_lock.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

namespace {

using testing::HasSubstr;

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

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

bool Viewable(Display* display, Window window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, window, &attributes) != 0 &&
           attributes.map_state == IsViewable;
}

// The death test forks before the toolkit opens its display: the child opens its own.
TEST(XFailureDeathTest, AConnectionAnotherClientKillsEndsAsACrashWithTheDesktopLockUndone) {
    GTEST_FLAG_SET(death_test_style, "fast");
    const std::filesystem::path folder =
        std::filesystem::path(testing::TempDir()) / "x_failure_death";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string state = (folder / "desktop_lock.txt").string();
    const std::string reports = (folder / "reports").string() + "/";
    const std::filesystem::path log = folder / "base.txt";

    // A panel of the desktop (a dock of another program), shown.
    Display* desktop = XOpenDisplay(nullptr);
    ASSERT_NE(desktop, nullptr);
    const Window panel =
        XCreateSimpleWindow(desktop, DefaultRootWindow(desktop), 0, 0, 400, 30, 0, 0, 0);
    const Atom dock = XInternAtom(desktop, "_NET_WM_WINDOW_TYPE_DOCK", False);
    XChangeProperty(desktop, panel, XInternAtom(desktop, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&dock), 1);
    XMapWindow(desktop, panel);
    XSync(desktop, False);
    ASSERT_TRUE(Viewable(desktop, panel));

    EXPECT_EXIT(
        {
            if (!gtk_init_check(nullptr, nullptr)) {
                std::_Exit(7);
            }
            qs::crash::CrashReportSettings settings;
            settings.appName = "QSWebExamSystem";
            settings.appVersion = "1";
            settings.reportsFolder = reports;
            settings.dailyLogFolder = folder.string() + "/";
            if (!qs::crash::InstallCrashHandlers(settings, nullptr)) {
                std::_Exit(8);
            }
            dui::InstallXFailureHandlers();
            // The exam locked: the panel hidden, the way back kept in the file.
            auto lock = qs::win::CreateX11DesktopLock(state);
            if (!lock || lock->HidePanels() != qs::win::PanelsHidden::Hidden) {
                std::_Exit(9);
            }
            // As the program answers it.
            dui::SetXConnectionLost([&](const std::string& line) {
                std::ofstream(log, std::ios::app) << line << "\n";
                if (auto again = qs::win::CreateX11DesktopLock(state)) {
                    std::ofstream(log, std::ios::app)
                        << "panels shown again: " << again->RestoreLeftBehind() << "\n";
                }
                qs::crash::EndWithReport("the connection to the X server was lost");
            });
            GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
            gtk_widget_show(window);
            const Window xid = GDK_WINDOW_XID(gtk_widget_get_window(window));
            // Another program kills the client of the window (xdotool windowkill).
            Display* killer = XOpenDisplay(nullptr);
            XKillClient(killer, xid);
            XSync(killer, False);
            for (;;) {
                gtk_main_iteration_do(FALSE);
                XSync(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), False);
            }
        },
        testing::KilledBySignal(SIGABRT), "");

    // Written down, the panel back, and the report the next start offers.
    EXPECT_THAT(ReadFile(log), HasSubstr("the connection to the X server"));
    EXPECT_THAT(ReadFile(log), HasSubstr("panels shown again: 1"));
    EXPECT_TRUE(Viewable(desktop, panel));
    EXPECT_FALSE(std::filesystem::exists(state));
    const std::vector<std::string> pending = qs::crash::PendingCrashReports(reports);
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_THAT(ReadFile(std::filesystem::path(pending[0]) / "backtrace.txt"),
                testing::StartsWith("the connection to the X server was lost\n"));
    EXPECT_THAT(ReadFile(std::filesystem::path(pending[0]) / "properties.txt"),
                HasSubstr("Reason=the connection to the X server was lost\n"));
    XDestroyWindow(desktop, panel);
    XCloseDisplay(desktop);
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
