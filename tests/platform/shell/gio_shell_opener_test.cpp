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

// GIO reads the desktop's folders from the environment on first use and keeps
// them, so each case runs its body in a freshly started copy of this program
// (whatever ran before it in this process) that points them at its own home.
template <typename Body> void InFreshProcess(Body body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            body();
            std::exit(testing::Test::HasFailure() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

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
    InFreshProcess([] {
        SchemeHandlerHome home;
        home.RegisterHandler("qsexam-test");
        UseDesktopOf(home);

        GioShellOpener opener;
        std::string error = "stale";
        // Schemes are case-insensitive; the registration names the lower-case form.
        EXPECT_TRUE(opener.OpenUri("QSExam-Test://lesson/7?x=1", error));
        EXPECT_EQ(error, "");
        EXPECT_EQ(home.WaitForHandler(10s), "QSExam-Test://lesson/7?x=1\n");
    });
}

TEST(GioShellOpener, RefusesWithReasonWhenNoHandlerIsRegistered) {
    InFreshProcess([] {
        SchemeHandlerHome home;
        home.RegisterHandler("qsexam-other");
        UseDesktopOf(home);

        GioShellOpener opener;
        std::string error;
        EXPECT_FALSE(opener.OpenUri("qsexam-test://lesson/7", error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(home.WaitForHandler(300ms), std::nullopt);
    });
}

} // namespace
