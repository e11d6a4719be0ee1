#include "proctoring/screen_manager.h"

#include "test_folders.h"

#include <gtest/gtest.h>

// After gtest: Xlib's macros (None, Bool, Status) would rename some of its names.
#include <X11/Xlib.h>

#include <chrono>
#include <thread>

namespace {

// Xvfb starts afresh whenever its last client leaves, and turns connections away while it
// does; the back-end opens a connection of its own for every call, so a test that is the
// server's only client would set off a restart between any two calls (and lose whatever a
// call left behind). A real desktop always has other clients: this connection, held for the
// whole test, plays them.
class ScreenManagerOnX : public ::testing::Test {
protected:
    void SetUp() override {
        // The previous test's exit may have set off a restart that is still under way.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while ((desktop_ = XOpenDisplay(nullptr)) == nullptr &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_NE(desktop_, nullptr) << "no X display";
    }
    void TearDown() override {
        if (desktop_ != nullptr) {
            XCloseDisplay(desktop_);
        }
    }

    Display* desktop_ = nullptr;
};

// What a later reader of the desktop sees of the outputs: which are on it, where and how.
void ExpectSameLayout(const std::vector<qs::display::OutputLayout>& before,
                      const std::vector<qs::display::OutputLayout>& after) {
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        SCOPED_TRACE(after[i].name);
        EXPECT_EQ(after[i].active, before[i].active);
        EXPECT_EQ(after[i].primary, before[i].primary);
        EXPECT_EQ(after[i].mode.id, before[i].mode.id);
        EXPECT_EQ(after[i].x, before[i].x);
        EXPECT_EQ(after[i].y, before[i].y);
        EXPECT_EQ(after[i].rotation, before[i].rotation);
    }
}

// Xvfb offers RandR 1.5 with one screen: one monitor, the primary one.
TEST_F(ScreenManagerOnX, CountsOneMonitorAndItsPrimaryOutput) {
    TestFolders folders;
    std::string error;
    std::shared_ptr<qs::display::DisplayBackend> backend =
        qs::display::MakeXrandrBackend("", error);
    ASSERT_TRUE(backend) << error;

    std::vector<qs::display::MonitorInfo> monitors;
    ASSERT_TRUE(backend->Monitors(monitors, error)) << error;
    ASSERT_EQ(monitors.size(), 1u);
    EXPECT_GT(monitors[0].rect.width, 0);

    std::vector<qs::display::OutputLayout> outputs;
    ASSERT_TRUE(backend->Outputs(outputs, error)) << error;
    int primaries = 0;
    for (const auto& output : outputs) {
        primaries += output.primary ? 1 : 0;
        if (output.active) {
            EXPECT_EQ(output.mode.width, monitors[0].rect.width);
            EXPECT_EQ(output.mode.height, monitors[0].rect.height);
        }
    }
    EXPECT_EQ(primaries, 1);

    CScreenManager manager(backend);
    EXPECT_FALSE(manager.HasMultipleMonitors());
    EXPECT_EQ(manager.Monitors().size(), 1u);
    EXPECT_TRUE(manager.SwitchDisplayMode(false));

    // The present layout applied as it is goes through the whole RandR path unchanged.
    ASSERT_TRUE(backend->Apply(outputs, error)) << error;
    std::vector<qs::display::OutputLayout> after;
    ASSERT_TRUE(backend->Outputs(after, error)) << error;
    ASSERT_EQ(after.size(), outputs.size());
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].active, outputs[i].active);
        EXPECT_EQ(after[i].mode.width, outputs[i].mode.width);
        EXPECT_EQ(after[i].x, outputs[i].x);
    }
}

// Xvfb turns no output: a layout that asks for it passes every check made before the
// display server is touched and is refused half-way, after the outputs went dark. The
// desktop must come back as it was, or every later reader finds no monitor at all.
TEST_F(ScreenManagerOnX, ARefusedLayoutLeavesTheDesktopAsItWas) {
    TestFolders folders;
    std::string error;
    std::shared_ptr<qs::display::DisplayBackend> backend =
        qs::display::MakeXrandrBackend("", error);
    ASSERT_TRUE(backend) << error;
    std::vector<qs::display::OutputLayout> before;
    ASSERT_TRUE(backend->Outputs(before, error)) << error;

    std::vector<qs::display::OutputLayout> turned;
    for (const auto& output : before) {
        if (output.active) {
            turned.push_back(output);
            turned.back().rotation = qs::display::Rotation::Inverted;
        }
    }
    ASSERT_FALSE(turned.empty());
    error.clear();
    EXPECT_FALSE(backend->Apply(turned, error));
    EXPECT_NE(error.find("refused"), std::string::npos) << error;
    EXPECT_EQ(error.find("put back"), std::string::npos) << error;

    std::vector<qs::display::OutputLayout> after;
    ASSERT_TRUE(backend->Outputs(after, error)) << error;
    ExpectSameLayout(before, after);
    std::vector<qs::display::MonitorInfo> monitors;
    ASSERT_TRUE(backend->Monitors(monitors, error)) << error;
    EXPECT_EQ(monitors.size(), 1u);
    if (HasFailure()) {
        // Leave the shared display as the next test expects it.
        backend->Apply(before, error);
    }
}

// The screen's one output divided into two screens by monitors of the user's (as
// `xrandr --setmonitor` does): the clone makes it one screen again, the extend divides it again.
TEST_F(ScreenManagerOnX, MonitorsDividingTheScreenAreTakenOffAndPutBack) {
    TestFolders folders;
    std::string error;
    std::shared_ptr<qs::display::DisplayBackend> backend =
        qs::display::MakeXrandrBackend("", error);
    ASSERT_TRUE(backend) << error;
    std::vector<qs::display::MonitorInfo> monitors;
    ASSERT_TRUE(backend->Monitors(monitors, error)) << error;
    ASSERT_EQ(monitors.size(), 1u);
    const qs::display::MonitorInfo whole = monitors[0];
    const int half = whole.rect.width / 2;
    qs::display::MonitorInfo left;
    left.name = "QS-LEFT";
    left.rect = {0, 0, half, whole.rect.height};
    left.width_mm = 250;
    left.height_mm = 200;
    left.outputs = whole.outputs;
    qs::display::MonitorInfo right = left;
    right.name = "QS-RIGHT";
    right.rect.x = half;
    right.outputs.clear();
    ASSERT_TRUE(backend->AddMonitor(left, error)) << error;
    ASSERT_TRUE(backend->AddMonitor(right, error)) << error;
    ASSERT_TRUE(backend->Monitors(monitors, error)) << error;
    ASSERT_EQ(monitors.size(), 2u);

    CScreenManager manager(backend);
    ASSERT_TRUE(manager.HasMultipleMonitors()) << "two screens on one output are two displays";
    EXPECT_TRUE(manager.SwitchDisplayMode(false));
    ASSERT_TRUE(backend->Monitors(monitors, error)) << error;
    ASSERT_EQ(monitors.size(), 1u);
    EXPECT_EQ(monitors[0].rect.width, whole.rect.width) << "one screen over the whole picture";

    EXPECT_TRUE(manager.SwitchDisplayMode(true));
    ASSERT_TRUE(backend->Monitors(monitors, error)) << error;
    ASSERT_EQ(monitors.size(), 2u);
    EXPECT_EQ(monitors[0].name, "QS-LEFT");
    EXPECT_EQ(monitors[1].rect.x, half);
    EXPECT_FALSE(monitors[1].automatic);
    for (const auto& monitor : monitors) {
        backend->DeleteMonitor(monitor.name, error);
    }
}

} // namespace
