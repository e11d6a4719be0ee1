#include "proctoring/screen_manager.h"

#include "platform/display/display_layout_file.h"
#include "test_folders.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using qs::display::DisplayMode;
using qs::display::FakeDisplayBackend;
using qs::display::OutputLayout;
using qs::display::Rotation;

OutputLayout Output(const std::string& name, bool active, bool primary, DisplayMode mode, int x,
                    int y, std::vector<DisplayMode> modes, Rotation rotation = Rotation::Normal) {
    OutputLayout output;
    output.name = name;
    output.connected = true;
    output.active = active;
    output.primary = primary;
    output.mode = mode;
    output.x = x;
    output.y = y;
    output.rotation = rotation;
    output.modes = std::move(modes);
    return output;
}

const DisplayMode k1080{11, 1920, 1080, 60000};
const DisplayMode k1440{12, 2560, 1440, 59951};
const DisplayMode k900{13, 1600, 900, 60000};
const DisplayMode k768{14, 1366, 768, 60000};

// A desktop of n displays: a primary 1080p laptop screen, a 1440p screen to its right and,
// turned upright, a 1600x900 screen beside that; plus an empty connector.
std::shared_ptr<FakeDisplayBackend> Desktop(int displays) {
    auto backend = std::make_shared<FakeDisplayBackend>();
    backend->outputs.push_back(Output("eDP-1", true, true, k1080, 0, 0, {k1080, k768}));
    if (displays >= 2) {
        backend->outputs.push_back(Output("DP-1", true, false, k1440, 1920, 0, {k1440, k1080}));
    }
    if (displays >= 3) {
        backend->outputs.push_back(
            Output("HDMI-1", true, false, k900, 4480, 100, {k900, k768}, Rotation::Left));
    }
    OutputLayout empty;
    empty.name = "DP-2";
    backend->outputs.push_back(empty);
    return backend;
}

std::string Describe(const std::vector<OutputLayout>& outputs) {
    std::string text;
    for (const auto& o : outputs) {
        if (!o.connected) {
            continue;
        }
        text += o.name + (o.active ? "" : " off") + (o.primary ? " primary" : "");
        if (o.active) {
            text += " " + std::to_string(o.mode.width) + "x" + std::to_string(o.mode.height) + "+" +
                    std::to_string(o.x) + "+" + std::to_string(o.y) + " r" +
                    std::to_string(static_cast<int>(o.rotation));
        }
        text += ";";
    }
    return text;
}

TEST(ScreenManager, OneDisplayIsLeftAlone) {
    TestFolders folders;
    auto backend = Desktop(1);
    CScreenManager manager(backend);
    EXPECT_FALSE(manager.HasMultipleMonitors());
    EXPECT_EQ(manager.Monitors().size(), 1u);
    EXPECT_TRUE(manager.SwitchDisplayMode(false));
    EXPECT_TRUE(manager.SwitchDisplayMode(true));
    EXPECT_TRUE(backend->applied.empty());
    EXPECT_FALSE(std::filesystem::exists(CScreenManager::LayoutFilePath()));
}

// Clone leaves the primary alone on the desktop; extend brings every display back exactly as
// it was, whatever its mode, position and rotation.
TEST(ScreenManager, CloneThenExtendRestoresEveryDisplay) {
    for (const int displays : {2, 3}) {
        SCOPED_TRACE(displays);
        TestFolders folders;
        auto backend = Desktop(displays);
        const std::string before = Describe(backend->outputs);
        CScreenManager manager(backend);
        ASSERT_TRUE(manager.HasMultipleMonitors());
        EXPECT_EQ(manager.Monitors().size(), static_cast<size_t>(displays));
        // The empty connector is no display device.
        EXPECT_EQ(manager.EnumurateMonitor().size(), static_cast<size_t>(displays));
        EXPECT_EQ(manager.PrimaryIndex(), 0);

        EXPECT_TRUE(manager.SwitchDisplayMode(false));
        EXPECT_EQ(Describe(backend->outputs),
                  displays == 2 ? "eDP-1 primary 1920x1080+0+0 r0;DP-1 off;"
                                : "eDP-1 primary 1920x1080+0+0 r0;DP-1 off;HDMI-1 off;");
        EXPECT_TRUE(std::filesystem::exists(CScreenManager::LayoutFilePath()));

        EXPECT_TRUE(manager.SwitchDisplayMode(true));
        EXPECT_EQ(Describe(backend->outputs), before);
        EXPECT_FALSE(std::filesystem::exists(CScreenManager::LayoutFilePath()));
    }
}

qs::display::MonitorInfo UserMonitor(const std::string& name, int x, int width,
                                     std::vector<std::string> outputs) {
    qs::display::MonitorInfo monitor;
    monitor.name = name;
    monitor.rect = {x, 0, width, 1080};
    monitor.width_mm = 508;
    monitor.height_mm = 286;
    monitor.outputs = std::move(outputs);
    monitor.automatic = false;
    return monitor;
}

std::string MonitorNames(FakeDisplayBackend& backend) {
    std::vector<qs::display::MonitorInfo> monitors;
    std::string error;
    backend.Monitors(monitors, error);
    std::string names;
    for (const auto& monitor : monitors) {
        names += monitor.name + ";";
    }
    return names;
}

// One output's picture divided into two screens by monitors of the user's: each is a display
// the candidate sees. The clone removes them (one picture again), the extend and the next start
// after a crash define them again, and a monitor that cannot be removed fails the clone.
TEST(ScreenManager, MonitorsAUserDefinedOnOneOutputCountAndAreTakenOffAndPutBack) {
    const DisplayMode wide{21, 3840, 1080, 60000};
    const auto split = [&] {
        auto backend = std::make_shared<FakeDisplayBackend>();
        backend->outputs.push_back(Output("screen", true, true, wide, 0, 0, {wide}));
        backend->user_monitors = {UserMonitor("left", 0, 1920, {"screen"}),
                                  UserMonitor("right", 1920, 1920, {})};
        return backend;
    };
    {
        TestFolders folders;
        auto backend = split();
        ASSERT_EQ(MonitorNames(*backend), "left;right;");
        CScreenManager manager(backend);
        ASSERT_TRUE(manager.HasMultipleMonitors());
        EXPECT_TRUE(manager.SwitchDisplayMode(false));
        EXPECT_EQ(MonitorNames(*backend), "screen;") << "one picture, one screen";
        EXPECT_TRUE(std::filesystem::exists(CScreenManager::MonitorFilePath()));
        EXPECT_TRUE(manager.SwitchDisplayMode(true));
        EXPECT_EQ(MonitorNames(*backend), "left;right;");
        ASSERT_EQ(backend->user_monitors.size(), 2u);
        EXPECT_EQ(backend->user_monitors[1].rect.x, 1920);
        EXPECT_EQ(backend->user_monitors[0].outputs, std::vector<std::string>{"screen"});
        EXPECT_EQ(backend->user_monitors[0].width_mm, 508);
        EXPECT_FALSE(std::filesystem::exists(CScreenManager::MonitorFilePath()));
    }
    {
        SCOPED_TRACE("a crash after the clone");
        TestFolders folders;
        auto backend = split();
        {
            CScreenManager crashed(backend);
            ASSERT_TRUE(crashed.HasMultipleMonitors());
            ASSERT_TRUE(crashed.SwitchDisplayMode(false));
        }
        EXPECT_TRUE(CScreenManager::RestoreLayoutLeftBehind(*backend));
        EXPECT_EQ(MonitorNames(*backend), "left;right;");
        EXPECT_FALSE(std::filesystem::exists(CScreenManager::MonitorFilePath()));
    }
    {
        SCOPED_TRACE("monitors that cannot be removed");
        TestFolders folders;
        auto backend = split();
        backend->fail_delete_monitor = true;
        CScreenManager manager(backend);
        ASSERT_TRUE(manager.HasMultipleMonitors());
        EXPECT_FALSE(manager.SwitchDisplayMode(false)) << "two screens still show";
        EXPECT_NE(folders.Log("screen.txt").find("monitors still show"), std::string::npos);
    }
}

TEST(ScreenManager, MonitorFileSkipsLinesItCannotRead) {
    TestFolders folders;
    const std::string path = CScreenManager::MonitorFilePath();
    std::vector<qs::display::MonitorInfo> monitors = {UserMonitor("left", 0, 1920, {"a", "b"}),
                                                      UserMonitor("right", 1920, 1920, {})};
    std::string error;
    ASSERT_TRUE(qs::display::SaveMonitorFile(path, monitors, error)) << error;
    {
        std::ofstream append(path, std::ios::app);
        append << "broken 1 x\nzero 0 0 0 0 0 0 0 -\n";
    }
    std::vector<qs::display::MonitorInfo> read;
    ASSERT_TRUE(qs::display::LoadMonitorFile(path, read));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].outputs, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(read[1].outputs.empty());
    EXPECT_EQ(read[1].rect.x, 1920);
    EXPECT_FALSE(read[1].automatic);
}

// A second clone before the extend must not keep the cloned layout as the user's.
TEST(ScreenManager, ARepeatedCloneKeepsTheFirstLayout) {
    TestFolders folders;
    auto backend = Desktop(3);
    const std::string before = Describe(backend->outputs);
    CScreenManager manager(backend);
    ASSERT_TRUE(manager.HasMultipleMonitors());
    EXPECT_TRUE(manager.CloneExternalDisplay());
    EXPECT_TRUE(manager.CloneExternalDisplay());
    manager.ExtendExternalDisplay();
    EXPECT_EQ(Describe(backend->outputs), before);
}

// The program ends after the clone without extending: the next start puts the layout back.
TEST(ScreenManager, TheNextStartRestoresALayoutLeftByACrash) {
    TestFolders folders;
    auto backend = Desktop(3);
    const std::string before = Describe(backend->outputs);
    {
        CScreenManager crashed(backend);
        ASSERT_TRUE(crashed.HasMultipleMonitors());
        ASSERT_TRUE(crashed.SwitchDisplayMode(false));
    }
    ASSERT_NE(Describe(backend->outputs), before);
    EXPECT_TRUE(CScreenManager::RestoreLayoutLeftBehind(*backend));
    EXPECT_EQ(Describe(backend->outputs), before);
    EXPECT_FALSE(std::filesystem::exists(CScreenManager::LayoutFilePath()));
    // Nothing left: nothing to do.
    const size_t applies = backend->applied.size();
    EXPECT_TRUE(CScreenManager::RestoreLayoutLeftBehind(*backend));
    EXPECT_EQ(backend->applied.size(), applies);
    EXPECT_NE(folders.Log("screen.txt").find("layout put back"), std::string::npos);
}

// A refused restore keeps the file, so a later start tries again.
TEST(ScreenManager, ARefusedRestoreKeepsTheLayoutFile) {
    TestFolders folders;
    auto backend = Desktop(2);
    CScreenManager manager(backend);
    ASSERT_TRUE(manager.HasMultipleMonitors());
    ASSERT_TRUE(manager.SwitchDisplayMode(false));
    backend->fail_apply = true;
    EXPECT_TRUE(manager.SwitchDisplayMode(true));
    EXPECT_TRUE(std::filesystem::exists(CScreenManager::LayoutFilePath()));
    EXPECT_FALSE(CScreenManager::RestoreLayoutLeftBehind(*backend));
    backend->fail_apply = false;
    EXPECT_TRUE(CScreenManager::RestoreLayoutLeftBehind(*backend));
    EXPECT_EQ(Describe(backend->outputs),
              "eDP-1 primary 1920x1080+0+0 r0;DP-1 2560x1440+1920+0 r0;");
    const std::string log = folders.Log("screen.txt");
    EXPECT_NE(log.find("fun:[CScreenManager::ExtendExternalDisplay],code:[-1],getlast:[0]"),
              std::string::npos)
        << log;
}

TEST(ScreenManager, AFailedCloneAnswersFalse) {
    TestFolders folders;
    auto backend = Desktop(2);
    CScreenManager manager(backend);
    ASSERT_TRUE(manager.HasMultipleMonitors());
    backend->fail_apply = true;
    EXPECT_FALSE(manager.SwitchDisplayMode(false));
    EXPECT_NE(
        folders.Log("screen.txt").find("fun:[CScreenManager::CloneExternalDisplay],code:[-1]"),
        std::string::npos);
}

// Without a kept layout (the displays were off before the program started), extend puts the
// first other display right of the primary at the primary's resolution, one pixel apart, and
// each further display right of the one before at its preferred mode.
TEST(ScreenManager, ExtendWithoutAKeptLayoutLinesTheDisplaysUp) {
    TestFolders folders;
    auto backend = Desktop(3);
    backend->outputs[1].active = false;
    backend->outputs[2].active = false;
    backend->outputs[0].active = true;
    // Two monitors must be counted for the switch to act: the desktop still shows two.
    backend->outputs[1].active = true;
    CScreenManager manager(backend);
    ASSERT_TRUE(manager.HasMultipleMonitors());
    backend->outputs[1].active = false;
    manager.ExtendExternalDisplay();
    EXPECT_EQ(Describe(backend->outputs), "eDP-1 primary 1920x1080+0+0 r0;DP-1 1920x1080+1921+0 "
                                          "r0;HDMI-1 1600x900+3841+0 r0;");
}

TEST(ScreenManager, NoPrimaryDeviceChangesNothing) {
    TestFolders folders;
    auto backend = Desktop(2);
    backend->outputs[0].primary = false;
    CScreenManager manager(backend);
    ASSERT_TRUE(manager.HasMultipleMonitors());
    EXPECT_EQ(manager.PrimaryIndex(), -1);
    // Nothing changes; both screens still show, which the clone answers as a failure.
    EXPECT_FALSE(manager.SwitchDisplayMode(false));
    manager.ExtendExternalDisplay();
    EXPECT_TRUE(backend->applied.empty());
}

TEST(ScreenManager, LayoutFileSkipsLinesItCannotRead) {
    TestFolders folders;
    const std::string path = (folders.Root() / "layout.txt").string();
    std::string error;
    auto outputs = Desktop(3)->outputs;
    ASSERT_TRUE(qs::display::SaveLayoutFile(path, outputs, error)) << error;
    {
        std::ofstream append(path, std::ios::app);
        append << "broken line\nDP-9 1 0 1 10 10 0 0 0 45\n";
    }
    std::vector<OutputLayout> loaded;
    ASSERT_TRUE(qs::display::LoadLayoutFile(path, loaded));
    // Every output with a name is kept (the empty connector too, as off), the bad lines not.
    EXPECT_EQ(loaded.size(), 4u);
    EXPECT_EQ(Describe(loaded), Describe(outputs) + "DP-2 off;");
    EXPECT_FALSE(qs::display::LoadLayoutFile(path + ".missing", loaded));
}

} // namespace
