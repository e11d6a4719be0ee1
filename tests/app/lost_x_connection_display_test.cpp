// The program's own answer to a lost X connection (EndAfterLostXConnection), installed as the
// program installs it, with the toolkit on a real X server: a connection another client kills
// ends the program as a crash, after the loss was written down and the desktop lock undone over a
// new connection.

// The test framework first: the X headers define None and others as macros.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/lost_x_connection.h"
#include "app/qs_web_exam_system_app.h"
#include "foundation/file_helpers.h"
#include "foundation/text_helpers.h"
#include "platform/crash/crash_reporter.h"
#include "platform/dui/x_failure_handlers.h"
#include "platform/win/desktop_lock.h"
#include "tests/support/scoped_test_folders.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using testing::HasSubstr;

bool Viewable(Display* display, Window window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, window, &attributes) != 0 &&
           attributes.map_state == IsViewable;
}

// Everything written to "base.txt" of the data folder, whatever its day.
std::string BaseLog(const std::filesystem::path& data) {
    std::string text;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(data / "log", ec)) {
        if (entry.path().filename().string().ends_with("_base.txt")) {
            text += ScopedTestFolders::ReadFile(entry.path());
        }
    }
    return text;
}

// The death test forks before the toolkit opens its display: the child opens its own.
TEST(LostXConnectionDeathTest, AConnectionAnotherClientKillsEndsAsACrashWithTheDesktopLockUndone) {
    GTEST_FLAG_SET(death_test_style, "fast");
    ScopedTestFolders folders;
    const std::string state = DesktopLockStateFile();
    const std::string reports = (folders.Root() / "reports").string() + "/";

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
            settings.dailyLogFolder = WideToUtf8(GetLogFolder());
            if (!qs::crash::InstallCrashHandlers(settings, nullptr)) {
                std::_Exit(8);
            }
            dui::InstallXFailureHandlers();
            // The exam locked: the panel hidden, the way back kept in the program's file.
            auto lock = qs::win::CreateX11DesktopLock(state);
            if (!lock || lock->HidePanels() != qs::win::PanelsHidden::Hidden) {
                std::_Exit(9);
            }
            dui::SetXConnectionLost(EndAfterLostXConnection);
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
    const std::string log = BaseLog(folders.Data());
    EXPECT_THAT(log, HasSubstr("the connection to the X server"));
    EXPECT_THAT(log, HasSubstr("desktop lock undone after the lost connection: 1 panels shown"));
    EXPECT_TRUE(Viewable(desktop, panel));
    EXPECT_FALSE(std::filesystem::exists(state));
    const std::vector<std::string> pending = qs::crash::PendingCrashReports(reports);
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_THAT(ScopedTestFolders::ReadFile(std::filesystem::path(pending[0]) / "backtrace.txt"),
                testing::StartsWith("the connection to the X server was lost\n"));
    EXPECT_THAT(ScopedTestFolders::ReadFile(std::filesystem::path(pending[0]) / "properties.txt"),
                HasSubstr("Reason=the connection to the X server was lost\n"));
    XDestroyWindow(desktop, panel);
    XCloseDisplay(desktop);
}

} // namespace
