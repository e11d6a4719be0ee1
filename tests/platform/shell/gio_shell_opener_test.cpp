#include "platform/shell/gio_shell_opener.h"

#include "tests/platform/shell/scheme_handler_home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

using namespace std::chrono_literals;
using qs::platform::GioShellOpener;
using qs::test::SchemeHandlerHome;

// GIO reads the desktop's folders from the environment on first use; each test
// case runs in a process of its own, so it can point them at its own home.
void UseDesktopOf(const SchemeHandlerHome& home) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    for (const auto& entry : home.Environment(SchemeHandlerHome::Display::kNone)) {
        const auto eq = entry.find('=');
        setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
    }
}

TEST(GioShellOpener, StartsDefaultHandlerOfSchemeWithAddress) {
    SchemeHandlerHome home;
    home.RegisterHandler("qsexam-test");
    UseDesktopOf(home);

    GioShellOpener opener;
    std::string error = "stale";
    // Schemes are case-insensitive; the registration names the lower-case form.
    EXPECT_TRUE(opener.OpenUri("QSExam-Test://lesson/7?x=1", error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(home.WaitForHandler(10s), "QSExam-Test://lesson/7?x=1\n");
}

TEST(GioShellOpener, RefusesWithReasonWhenNoHandlerIsRegistered) {
    SchemeHandlerHome home;
    home.RegisterHandler("qsexam-other");
    UseDesktopOf(home);

    GioShellOpener opener;
    std::string error;
    EXPECT_FALSE(opener.OpenUri("qsexam-test://lesson/7", error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(home.WaitForHandler(300ms), std::nullopt);
}

} // namespace
