// The exam window's rules as tables.

#include "browser/exam_window_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

using namespace exam_window;

// Formats a RECT as "left,top,right,bottom", so a failed comparison prints all four edges in one
// string instead of comparing the structs field by field.
std::string Show(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
           "," + std::to_string(r.bottom);
}

TEST(ExamWindowRulesTest, LockedPositionFilter) {
    // The screen size that "full screen again" matches: a request for exactly 0,0,1920,1080 passes
    // untouched.
    const SIZE screen{1920, 1080};
    struct Case {
        const char* what;
        WINDOWPOS in;
        bool changed;
        UINT flags_after;
        const char* log_part;
    };
    // A hide request loses SWP_HIDEWINDOW and keeps its other flags. A move away from full screen
    // ends with only SWP_NOSIZE | SWP_NOMOVE set. Requests whose flags differ from the rejected
    // ones, or that neither move nor resize, pass unchanged and log nothing.
    const Case table[] = {
        {"hide",
         {nullptr, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOMOVE},
         true,
         SWP_NOMOVE,
         "正在隐藏窗口！已拒绝！"},
        {"move away",
         {nullptr, nullptr, 5, 5, 800, 600, SWP_NOZORDER | SWP_NOACTIVATE},
         true,
         SWP_NOSIZE | SWP_NOMOVE,
         "x:[5],y:[5],w:[800],h:[600],改变窗口大小和位置拦截"},
        {"full screen again",
         {nullptr, nullptr, 0, 0, 1920, 1080, SWP_NOZORDER | SWP_NOACTIVATE},
         false,
         SWP_NOZORDER | SWP_NOACTIVATE,
         ""},
        {"other flags pass",
         {nullptr, nullptr, 5, 5, 800, 600, SWP_NOZORDER},
         false,
         SWP_NOZORDER,
         ""},
        {"topmost again",
         {nullptr, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE},
         false,
         SWP_NOMOVE | SWP_NOSIZE,
         ""},
    };
    for (const Case& c : table) {
        WINDOWPOS pos = c.in;
        std::string log;
        EXPECT_EQ(FilterLockedWindowPos(pos, screen, log), c.changed) << c.what;
        EXPECT_EQ(pos.flags, c.flags_after) << c.what;
        // For the unchanged cases log_part is empty, and find matches it at position 0. The check
        // that nothing was logged is therefore the one inside the if below.
        EXPECT_NE(log.find(c.log_part), std::string::npos) << c.what << ": " << log;
        if (!c.changed) {
            EXPECT_TRUE(log.empty()) << c.what;
        }
    }
}

TEST(ExamWindowRulesTest, TabBrowserAreaAtEachDpi) {
    const RECT client{0, 0, 1920, 1080};
    struct Case {
        int dpi;
        TabChrome chrome;
        bool progress;
        RECT expected;
    };
    // Each expectation traced at 96 DPI: 47 = 45 + 2 (progress offset) and 1035 = 1080 - 45. At
    // 120 DPI the chrome is 56 and the offset stays 2. At 144 DPI the offset becomes 3, and the
    // chrome adds 67 twice at the top and once at the bottom.
    const Case table[] = {
        // Tab bar, a 45-pixel toolbar and the progress offset at 96 DPI: 47 from the top, 45
        // from the bottom.
        {96, {true, false, true, 45}, true, {0, 47, 1920, 1035}},
        {96, {true, false, true, 45}, false, {0, 45, 1920, 1035}},
        {96, {false, true, true, 0}, false, {0, 45, 1920, 1035}},
        {96, {false, false, false, 0}, true, {0, 2, 1920, 1080}},
        {120, {true, false, true, 56}, true, {0, 2 + 56, 1920, 1024}},
        {144, {true, true, true, 0}, true, {0, 3 + 67 + 67, 1920, 1080 - 67}},
    };
    for (const Case& c : table) {
        const RECT got = TabContentRect(client, c.chrome, c.dpi, c.progress);
        EXPECT_EQ(Show(got), Show(c.expected)) << "dpi " << c.dpi;
    }
}

TEST(ExamWindowRulesTest, ExitButtonPopupsReminderAndPageFullscreenGeometry) {
    // At 96 DPI the button is 60 by 27, with its right edge 40 pixels from the window's right. At
    // 144 DPI every figure scales by 1.5: 90 by 40, 60 from the right.
    EXPECT_EQ(Show(ExitButtonRect(1920, 96)), "1820,9,1880,36");
    EXPECT_EQ(Show(ExitButtonRect(1920, 144)), "1770,13,1860,53");

    // A popup stands above its control, kept on the screen, or parked.
    const RECT control{1700, 1040, 1920, 1080};
    // Placed at the control's left (1700), the 250-wide popup would end at 1950, so it is pulled
    // back to 1670 to end at the screen's right edge. It sits 108 + 6 above the control's top:
    // 1040 - 114 = 926.
    const POINT above = PopupTarget(control, {250, 108}, 96, 1920, true);
    EXPECT_EQ(above.x, 1920 - 250);
    EXPECT_EQ(above.y, 1040 - 108 - 6);
    const POINT left = PopupTarget({100, 1040, 170, 1080}, {260, 48}, 96, 1920, true);
    EXPECT_EQ(left.x, 100);
    // With the last argument false, the popup goes to 10000,10000 whatever the control.
    const POINT parked = PopupTarget(control, {250, 108}, 96, 1920, false);
    EXPECT_EQ(parked.x, 10000);
    EXPECT_EQ(parked.y, 10000);
    // At 96 DPI the hover area reaches 10 pixels above the control's top.
    EXPECT_EQ(Show(PopupHoverArea({10, 100, 80, 145}, 96)), "10,90,80,145");

    // The reminder over a 1920-pixel parent at the origin, centred at every DPI.
    const POINT remind = CloseRemindPosition({0, 0, 1920, 1080}, 96);
    // 780 = (1920 - 360) / 2, so the reminder is 360 wide at 96 DPI and 540 at 144.
    EXPECT_EQ(remind.x, 780);
    EXPECT_EQ(remind.y, 82);
    const POINT remind_144 = CloseRemindPosition({0, 0, 1920, 1080}, 144);
    EXPECT_EQ(remind_144.x, (1920 - 540) / 2);

    // Page fullscreen: the content rectangle covers the screen exactly.
    const RECT window{0, 0, 1920, 1080};
    const RECT content{0, 45, 1920, 1035};
    // The window is moved up by the content's top (45) and grown by the toolbar below the content
    // (1080 - 1035 = 45). That gives 0,-45,1920,1125.
    const RECT target = PageFullscreenRect(window, content, {1920, 1080});
    EXPECT_EQ(Show(target), "0,-45,1920,1125");
    // The window keeps its chrome: the content starts at the screen's top and, with the
    // toolbar kept below it, ends at the screen's bottom.
    EXPECT_EQ(target.top + content.top, 0);
    const long toolbar = window.bottom - content.bottom;
    EXPECT_EQ(target.bottom - toolbar, 1080);
}

TEST(ExamWindowRulesTest, DnsRepairOnlyForUnresolvedNamesWithBothProxyFlagsAndNdsOff) {
    struct Case {
        int code;
        bool proxy, direct, nds;
        bool wanted;
    };
    // Only -105 with both proxy flags set and nds off asks for a repair. Clearing any one
    // condition, or using another code, refuses it.
    const Case table[] = {
        {-105, true, true, false, true},   {-105, true, false, false, false},
        {-105, false, true, false, false}, {-105, true, true, true, false},
        {-106, true, true, false, false},  {0, true, true, false, false},
    };
    for (const Case& c : table) {
        EXPECT_EQ(WantsDnsRepair(c.code, c.proxy, c.direct, c.nds), c.wanted)
            << c.code << c.proxy << c.direct << c.nds;
    }
}

TEST(ExamWindowRulesTest, CallbackKeysKeepTheLatestFramePerKey) {
    CallbackKeyTable table;
    EXPECT_FALSE(table.Lookup("CLIENT_SNAP_SHOT").has_value());
    // Registering on another thread and joining before the lookups orders every write before every
    // read. A second Register for CLIENT_SNAP_SHOT replaces the first one's browser and frame.
    std::thread engine_thread([&] {
        table.Register("CLIENT_SNAP_SHOT", {3, 0, true, "https://exam.test"});
        table.Register("CLIENT_FORM_SIGN", {4, 17, false, "https://exam.test"});
        table.Register("CLIENT_SNAP_SHOT", {5, 21, false, "https://exam.test"});
    });
    engine_thread.join();
    ASSERT_TRUE(table.Lookup("CLIENT_SNAP_SHOT").has_value());
    EXPECT_EQ(table.Lookup("CLIENT_SNAP_SHOT")->browser_id, 5);
    EXPECT_EQ(table.Lookup("CLIENT_SNAP_SHOT")->frame_id, 21);
    ASSERT_TRUE(table.Lookup("CLIENT_FORM_SIGN").has_value());
    EXPECT_EQ(table.Lookup("CLIENT_FORM_SIGN")->browser_id, 4);
}

TEST(ExamWindowRulesTest, FrontReportsFoldByWhatWasDoneNotByTheWindow) {
    // A trailing " (0x…)" with at least one hex digit, in any letter case, is cut off. An empty,
    // non-hex or mid-line suffix leaves the line as it is.
    const std::pair<std::string, std::string> cases[] = {
        {"a window of another program that skips the window manager rose over the window; put "
         "below it (0x2a00007)",
         "a window of another program that skips the window manager rose over the window; put "
         "below it"},
        {"taken off the screen (0xABCdef12)", "taken off the screen"},
        {"the window was taken off the screen by another program; shown again",
         "the window was taken off the screen by another program; shown again"},
        {"named (0x)", "named (0x)"},
        {"named (0xzz)", "named (0xzz)"},
        {"(0x1) then more", "(0x1) then more"},
        {"", ""},
    };
    for (const auto& [line, kind] : cases) {
        EXPECT_EQ(exam_window::FrontReportKind(line), kind) << line;
    }
}

} // namespace
