// The launcher on a display with no handler registered: the real program shows
// its box as a window of its own, waits for the user, and ends once the box is
// closed.

#include "tests/launcher/child_process.h"
#include "tests/support/test_paths.h"
#include "tests/launcher/window_close_request.h"
#include "tests/platform/shell/scheme_handler_home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using qs::test::ChildProcess;
using qs::test::SchemeHandlerHome;

const std::string kLauncher = qs::test::BinaryDir().string() + "/bin/classroom_launcher";

// Runs xdotool and answers its standard output.
std::string Xdotool(const SchemeHandlerHome& home, const std::vector<std::string>& args) {
    ChildProcess tool("xdotool", args, home.Environment(SchemeHandlerHome::Display::kInherited),
                      home.root() / "xdotool");
    if (!tool.started() || !tool.Wait(10s)) {
        return {};
    }
    return tool.Stdout();
}

TEST(ClassroomLauncherDisplay, ShowsBoxUntilUserClosesIt) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs an X display";
    SchemeHandlerHome home;

    ChildProcess launcher(kLauncher, {}, home.Environment(SchemeHandlerHome::Display::kInherited),
                          home.root() / "launcher");
    ASSERT_TRUE(launcher.started());

    // The box is a visible window of the launcher's own, captioned "qsExam".
    std::string window;
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (window.empty() && std::chrono::steady_clock::now() < until) {
        std::istringstream found(
            Xdotool(home, {"search", "--all", "--onlyvisible", "--pid",
                           std::to_string(launcher.pid()), "--name", "^qsExam$"}));
        found >> window;
        if (window.empty()) {
            std::this_thread::sleep_for(100ms);
        }
    }
    ASSERT_FALSE(window.empty()) << launcher.Stderr();

    // While the box is up the program waits for the user.
    EXPECT_EQ(launcher.Wait(300ms), std::nullopt);

    // The user closes the box from its title bar, which the window manager
    // passes on as a delete request.
    ASSERT_TRUE(qs::test::RequestWindowClose(std::stoul(window)));
    EXPECT_EQ(launcher.Wait(30s), 0) << launcher.Stderr();
}

} // namespace
