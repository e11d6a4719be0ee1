#include "app/exit_watchdog.h"

#include "tests/net/net_test_env.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// What the watch did, in order, from its own thread.
class Steps {
public:
    void Add(std::string step) {
        std::lock_guard lock(mutex_);
        steps_.push_back(std::move(step));
    }
    std::vector<std::string> Taken() {
        std::lock_guard lock(mutex_);
        return steps_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> steps_;
};

TEST(ExitWatchdogTest, AnExitThatOutlivesTheBoundPutsTheDesktopBackThenEndsTheProcess) {
    qs::test::NetTestFolders folders; // the watch's log line goes to a folder of the test's own
    Steps steps;
    std::promise<void> ended;
    {
        ExitWatchdog watch(
            50ms, [&] { steps.Add("undo"); },
            [&](int code) {
                steps.Add("end " + std::to_string(code));
                ended.set_value();
            });
        watch.Arm();
        watch.Arm(); // a second signal changes nothing
        ASSERT_EQ(ended.get_future().wait_for(30s), std::future_status::ready);
    }
    EXPECT_EQ(steps.Taken(),
              (std::vector<std::string>{"undo", "end " + std::to_string(ExitWatchdog::kExitCode)}));
    EXPECT_NE(folders.ReadLog("base.txt").find("the orderly exit has not ended the program"),
              std::string::npos);
}

// The orderly exit got to its end (the application object goes) within the bound, or no signal
// came: the watch neither touches the desktop nor ends the process.
TEST(ExitWatchdogTest, AnExitWithinTheBoundOrWithoutASignalLeavesEverythingToTheOrderlyExit) {
    for (bool armed : {true, false}) {
        SCOPED_TRACE(armed ? "armed" : "never armed");
        Steps steps;
        {
            ExitWatchdog watch(
                1h, [&] { steps.Add("undo"); }, [&](int code) { steps.Add(std::to_string(code)); });
            if (armed) {
                watch.Arm();
            }
        }
        EXPECT_TRUE(steps.Taken().empty());
    }
}

} // namespace
