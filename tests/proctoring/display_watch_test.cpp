#include "proctoring/display_watch.h"

#include "proctoring/screen_manager.h"
#include "test_folders.h"

#include <gtest/gtest.h>

namespace {

using qs::display::DisplayMode;
using qs::display::FakeDisplayBackend;
using qs::display::MonitorInfo;
using qs::display::OutputLayout;

MonitorInfo Monitor(const std::string& name, int x, int width, bool automatic = true) {
    MonitorInfo monitor;
    monitor.name = name;
    monitor.rect = {x, 0, width, 1080};
    monitor.automatic = automatic;
    return monitor;
}

// A display server with one connected, active, primary output of this name and width, 1080 high.
std::shared_ptr<FakeDisplayBackend> OneOutput(const std::string& name, int width) {
    const DisplayMode mode{21, width, 1080, 60000};
    auto backend = std::make_shared<FakeDisplayBackend>();
    OutputLayout output;
    output.name = name;
    output.connected = true;
    output.active = true;
    output.primary = true;
    output.mode = mode;
    output.modes = {mode};
    backend->outputs.push_back(output);
    return backend;
}

TEST(DisplayWatch, JudgesEachChangeOfTheMonitors) {
    const MonitorInfo screen = Monitor("screen", 0, 3840);
    const MonitorInfo left = Monitor("left", 0, 1920, false);
    const MonitorInfo right = Monitor("right", 1920, 1920, false);
    struct Case {
        const char* what;
        std::vector<MonitorInfo> last;
        std::vector<MonitorInfo> now;
        bool changed;
        bool takeOffOthers;
    };
    const std::vector<Case> cases = {
        {"the same one monitor", {screen}, {screen}, false, false},
        {"the same two monitors (nothing could be taken off)",
         {left, right},
         {left, right},
         false,
         false},
        {"nothing read", {screen}, {}, false, false},
        {"the screen divided in two", {screen}, {left, right}, true, true},
        {"a display added", {screen}, {screen, Monitor("HDMI-1", 3840, 1920)}, true, true},
        {"the one monitor's size changed", {screen}, {Monitor("screen", 0, 1920)}, true, false},
        {"a user monitor over the whole screen",
         {screen},
         {Monitor("all", 0, 3840, false)},
         true,
         false},
        {"the monitors taken off again", {left, right}, {screen}, true, false},
        {"a monitor moved", {left, right}, {left, Monitor("right", 1900, 1920, false)}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DisplayWatchVerdict verdict = JudgeDisplays(c.last, c.now);
        EXPECT_EQ(verdict.changed, c.changed);
        EXPECT_EQ(verdict.takeOffOthers, c.takeOffOthers);
        EXPECT_EQ(verdict.cover, c.changed);
    }
}

TEST(DisplayWatch, MonitorsDefinedDuringTheExamAreTakenOffAndPutBackAtTheExit) {
    TestFolders folders;
    auto backend = OneOutput("screen", 3840);

    CDisplayWatch watch(backend);
    watch.Start();
    EXPECT_FALSE(watch.Look()) << "nothing changed";

    // `xrandr --setmonitor` twice while locked.
    MonitorInfo left = Monitor("left", 0, 1920, false);
    left.outputs = {"screen"};
    backend->user_monitors = {left, Monitor("right", 1920, 1920, false)};
    EXPECT_TRUE(watch.Look()) << "the exam window must cover the screen again";
    std::vector<MonitorInfo> monitors;
    std::string error;
    ASSERT_TRUE(backend->Monitors(monitors, error));
    ASSERT_EQ(monitors.size(), 1u);
    EXPECT_EQ(monitors[0].name, "screen");
    // The panels the desktop makes for the new layout come a moment later: looked for a while.
    for (int look = 0; look < CDisplayWatch::kSettleLooks; ++look) {
        EXPECT_TRUE(watch.Look());
    }
    EXPECT_FALSE(watch.Look()) << "the one screen is what the exam was set up for";
    EXPECT_NE(folders.Log("screen.txt")
                  .find("the displays changed during the exam: [left 0,0 "
                        "1920x1080*; right 1920,0 1920x1080*]"),
              std::string::npos)
        << folders.Log("screen.txt");

    // The exit puts the candidate's monitors back.
    CScreenManager manager(backend);
    manager.ExtendExternalDisplay();
    ASSERT_EQ(backend->user_monitors.size(), 2u);
    EXPECT_EQ(backend->user_monitors[1].name, "right");
}

// The candidate is switched out and back: the relock keeps the layout of the first lock, so that
// a display plugged in meanwhile is taken off at the next look instead of staying for the rest of
// the exam.
TEST(DisplayWatch, ADisplayPluggedInWhileSwitchedOutIsTakenOffAfterTheRelock) {
    TestFolders folders;
    auto backend = OneOutput("eDP-1", 1920);
    const OutputLayout screen = backend->outputs.front();

    CDisplayWatch watch(backend);
    watch.Start();
    EXPECT_FALSE(watch.Look());

    // Switched out: nothing looks; a second display comes on beside the first.
    OutputLayout plugged = screen;
    plugged.name = "HDMI-1";
    plugged.primary = false;
    plugged.x = 1920;
    backend->outputs.push_back(plugged);
    std::vector<MonitorInfo> monitors;
    std::string error;
    ASSERT_TRUE(backend->Monitors(monitors, error));
    ASSERT_EQ(monitors.size(), 2u) << "the fake shows the plugged display";

    // The relock, then the lock's next look.
    watch.Start();
    EXPECT_TRUE(watch.Look()) << "the plugged display was taken for the exam's layout";
    ASSERT_TRUE(backend->Monitors(monitors, error));
    ASSERT_EQ(monitors.size(), 1u) << DescribeMonitors(monitors);
    EXPECT_EQ(monitors[0].name, "eDP-1");
    EXPECT_NE(folders.Log("screen.txt").find("the displays changed during the exam"),
              std::string::npos)
        << folders.Log("screen.txt");
}

// Monitors a user defines bear any name they like: the log takes the first bytes of each with
// its length, so a few long names cannot fill it.
TEST(DisplayWatch, LogsAMonitorsNameOnlyUpToItsFirstBytes) {
    TestFolders folders;
    auto backend = OneOutput("screen", 3840);
    CDisplayWatch watch(backend);
    watch.Start();
    const std::string name(30000, 'n');
    MonitorInfo left = Monitor("L" + name, 0, 1920, false);
    left.outputs = {"screen"};
    backend->user_monitors = {left, Monitor("R" + name, 1920, 1920, false)};
    EXPECT_TRUE(watch.Look());
    const std::string log = folders.Log("screen.txt");
    EXPECT_LT(log.size(), 4000u) << log.size();
    EXPECT_NE(log.find("the displays changed during the exam: [L" + name.substr(0, 255) +
                       "…(30001 bytes) 0,0 1920x1080*; R"),
              std::string::npos)
        << log.substr(0, 1000);
}

// A program can define monitors without end: a line of the log names the first few and counts
// the rest, whatever their number.
TEST(DisplayWatch, NamesTheFirstMonitorsOfALineAndCountsTheRest) {
    auto defined = [](std::size_t count) {
        std::vector<MonitorInfo> monitors;
        for (std::size_t i = 0; i < count; ++i) {
            std::string name(1, 'M');
            name += std::to_string(i);
            monitors.push_back(Monitor(name, static_cast<int>(i) * 10, 10, i % 2 == 0));
        }
        return monitors;
    };
    const std::string eight = "M0 0,0 10x1080; M1 10,0 10x1080*; M2 20,0 10x1080; M3 30,0 "
                              "10x1080*; M4 40,0 10x1080; M5 50,0 10x1080*; M6 60,0 10x1080; M7 "
                              "70,0 10x1080*";
    const std::pair<std::size_t, std::string> cases[] = {
        {0, ""},
        {1, "M0 0,0 10x1080"},
        {8, eight},
        {9, eight + "; … and 1 more"},
        {900, eight + "; … and 892 more"},
    };
    for (const auto& [count, text] : cases) {
        EXPECT_EQ(DescribeMonitors(defined(count)), text) << count << " monitors";
    }
}

// A program defines hundreds of monitors again at every look. Each look takes them off, and the
// log keeps one line of each kind and a count, each naming a few monitors; the same when the
// display server refuses to delete them, one failure line and a count for all of them.
TEST(DisplayWatch, AFloodOfMonitorsTakesALineAndACountInTheLog) {
    struct Case {
        const char* what;
        bool refuseDelete;
        int looks;
    };
    const Case cases[] = {
        {"taken off at every look", false, 10},
        {"the display server refuses to delete them", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestFolders folders;
        auto backend = OneOutput("screen", 3840);
        backend->fail_delete_monitor = c.refuseDelete;
        {
            CDisplayWatch watch(backend);
            watch.Start();
            for (int look = 0; look < c.looks; ++look) {
                backend->user_monitors.clear();
                for (int i = 0; i < 200; ++i) {
                    MonitorInfo monitor = Monitor("part-" + std::to_string(i), i * 19, 19, false);
                    monitor.outputs = {"screen"};
                    backend->user_monitors.push_back(monitor);
                }
                EXPECT_TRUE(watch.Look());
            }
        }
        const std::string log = folders.Log("screen.txt");
        EXPECT_LT(log.size(), 4000u) << log.substr(0, 2000);
        EXPECT_NE(log.find("the displays changed during the exam: [part-0 0,0 19x1080*; "),
                  std::string::npos)
            << log.substr(0, 2000);
        EXPECT_NE(log.find("; … and 192 more]"), std::string::npos) << log.substr(0, 2000);
        // The first line as it is, the others counted (one count, or a few on a slow machine).
        EXPECT_LE(CountOf(log, "the displays changed during the exam"), 4) << log;
        if (c.looks > 1) {
            EXPECT_NE(log.find("the displays changed during the exam (repeated "),
                      std::string::npos)
                << log;
        }
        if (c.refuseDelete) {
            EXPECT_EQ(CountOf(log, "dname:["), 1) << log;
            EXPECT_NE(log.find("a monitor could not be deleted (repeated 199 times in"),
                      std::string::npos)
                << log;
        }
    }
}

} // namespace
