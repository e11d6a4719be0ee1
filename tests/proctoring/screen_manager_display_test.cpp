#include "proctoring/screen_manager.h"

#include "test_folders.h"

#include <gtest/gtest.h>

namespace {

// Xvfb offers RandR 1.5 with one screen: one monitor, the primary one.
TEST(ScreenManagerOnX, CountsOneMonitorAndItsPrimaryOutput) {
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

} // namespace
