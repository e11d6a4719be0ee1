/*
 * Tests SaveDesktopLockState and LoadDesktopLockState, which keep a KeptDesktopLock (display name,
 * work area, and panel windows with their class, desktop and state names) in a file of lines such
 * as "display", "workarea" and "panel". A saved state reads back field for field and leaves no
 * temporary file beside it. Loading skips malformed panel lines and fails without a display line
 * or without a file. Saving fails without a display name or when the folder is missing, and then
 * fills the error text.
 */
#include "platform/win/desktop_lock_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using testing::ElementsAre;

class DesktopLockStateTest : public testing::Test {
protected:
    // One file per case: the cases run side by side, and each removes its file at the end.
    std::string Path() const {
        return testing::TempDir() + "desktop_lock_state_" +
               testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
    }
    void TearDown() override { std::filesystem::remove(Path()); }
};

TEST_F(DesktopLockStateTest, WhatIsKeptReadsBackAsItWas) {
    qs::win::KeptDesktopLock state;
    state.display = ":0";
    state.workArea = {0, 30, 1920, 1050, 1920, 30, 1920, 1050};
    // The two panels keep desktop 0xFFFFFFFF and -1, which must read back as different values,
    // 0xFFFFFFFFL and -1.
    state.panels = {{0x1a00003,
                     "xfce4-panel Xfce4-panel",
                     0xFFFFFFFF,
                     {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR"}},
                    {0x2200007, "tint2 Tint2", -1, {}}};
    std::string error;
    ASSERT_TRUE(qs::win::SaveDesktopLockState(Path(), state, error)) << error;
    // No temporary file of this one is left beside it (other programs' files there are theirs).
    const std::string name = std::filesystem::path(Path()).filename().string();
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(Path()).parent_path())) {
        const std::string other = entry.path().filename().string();
        // A leftover is any other entry whose name begins with this file's full name; unrelated
        // files in the shared temporary folder are ignored.
        EXPECT_FALSE(other != name && other.starts_with(name)) << "left behind: " << entry.path();
    }

    qs::win::KeptDesktopLock read;
    ASSERT_TRUE(qs::win::LoadDesktopLockState(Path(), read));
    EXPECT_EQ(read.display, ":0");
    EXPECT_EQ(read.workArea, state.workArea);
    ASSERT_EQ(read.panels.size(), 2u);
    EXPECT_EQ(read.panels[0].window, 0x1a00003u);
    EXPECT_EQ(read.panels[0].windowClass, "xfce4-panel Xfce4-panel");
    EXPECT_EQ(read.panels[0].desktop, 0xFFFFFFFFL);
    EXPECT_THAT(read.panels[0].states,
                ElementsAre("_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR"));
    EXPECT_EQ(read.panels[1].desktop, -1);
    EXPECT_TRUE(read.panels[1].states.empty());
}

// In the second case only one of the four panel lines is expected to load. The third case fails
// for lack of a display line, yet its panel line is still read into the output.
TEST_F(DesktopLockStateTest, DamagedLinesAreSkippedAndAFileWithoutDisplayIsNone) {
    struct Case {
        const char* text;
        bool loads;
        size_t panels;
    } cases[] = {
        {"display :0\nworkarea 0 0 10 10\npanel 42 -1 - a A\n", true, 1},
        {"display :0\npanel x -1 - a A\npanel 0 -1 - a A\npanel 43\npanel 44 2 S b\n", true, 1},
        {"workarea 0 0 10 10\npanel 42 -1 - a A\n", false, 1},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        // Truncates and rewrites the same file on each round, so no earlier case's lines carry
        // into the next.
        std::ofstream(Path(), std::ios::trunc) << c.text;
        qs::win::KeptDesktopLock read;
        EXPECT_EQ(qs::win::LoadDesktopLockState(Path(), read), c.loads) << c.text;
        EXPECT_EQ(read.panels.size(), c.panels) << c.text;
    }
    // With the file gone, loading reports false.
    std::filesystem::remove(Path());
    qs::win::KeptDesktopLock none;
    EXPECT_FALSE(qs::win::LoadDesktopLockState(Path(), none));
}

TEST_F(DesktopLockStateTest, NothingIsKeptWithoutADisplayNameOrAWritableFolder) {
    qs::win::KeptDesktopLock state;
    std::string error;
    // An empty display name is enough to make saving fail.
    EXPECT_FALSE(qs::win::SaveDesktopLockState(Path(), state, error));
    state.display = ":0";
    // A path under a folder that does not exist fails; the error is checked only after this second
    // call, so it may have been set by either call.
    EXPECT_FALSE(qs::win::SaveDesktopLockState(testing::TempDir() + "missing/folder/state.txt",
                                               state, error));
    EXPECT_FALSE(error.empty());
}

} // namespace
