// The input-hint and zoom popups, the page-load error window and the leave-page reminder on the
// headless window host.

#include "exam_window_fixture.h"
#include "tests/support/timed_action.h"

#include "browser/web_hint_ui.h"
#include "platform/dui/containers.h"
#include "platform/win/virtual_keys.h"

#include <functional>

namespace {

using qs::test::PumpUntil;
using qs::test::TimedAction;

using PopupTest = ExamWindowTest;

// Each field_N of the [inputHint] section in face_check_config.ini is one line. An empty field is
// skipped, and a 1500-character field is cut to 1023. A huge field_count stops at the fields that
// exist.
TEST_F(PopupTest, InputHintLinesComeFromTheSettingsFile) {
    struct Case {
        const char* what;
        std::string file;
        std::vector<std::wstring> lines;
    };
    const std::string long_line(1500, 'x');
    const Case table[] = {
        {"no section", "", {}},
        {"an empty line is skipped",
         "[inputHint]\nfield_count=3\nfield_1=只能使用搜狗输入法\nfield_2=\nfield_3=第三行\n",
         {L"只能使用搜狗输入法", L"第三行"}},
        {"a long line is cut",
         "[inputHint]\nfield_count=1\nfield_1=" + long_line + "\n",
         {std::wstring(1023, L'x')}},
        {"a damaged count is bounded", "[inputHint]\nfield_count=2000000000\nfield_1=a\n", {L"a"}},
    };
    for (const Case& c : table) {
        // Each case rewrites the same file, so no case sees the previous one's lines.
        folders.WriteProgramFile("face_check_config.ini", c.file);
        EXPECT_EQ(ReadInputHintFields(), c.lines) << c.what;
    }
}

// Three fields with one empty give two list entries, and the popup is 76 high for them. It starts
// parked.
TEST_F(PopupTest, InputHintPopupIsSizedToItsLinesAndParksOnceWhenLeft) {
    folders.WriteProgramFile("face_check_config.ini",
                             "[inputHint]\nfield_count=3\nfield_1=一\nfield_2=\nfield_3=三\n");
    CMultiTabPageWebBrowserUI* window = Open();
    ASSERT_NE(window, nullptr);
    const HWND popup = hub_window.input_hint->GetHWND();
    RECT rect;
    GetWindowRect(popup, &rect);
    EXPECT_EQ(rect.bottom - rect.top, 76);
    EXPECT_TRUE(IsPopupParked(popup));
    auto* list = dynamic_cast<dui::CContainerUI*>(
        hub_window.input_hint->GetPaintManager().FindControl(L"inputHintList"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetCount(), 2);

    // Over the toolbar control the popup comes up; moving into it keeps it; leaving parks it
    // once and tells the hub once.
    dui::CControlUI* control = window->GetPaintManager().FindControl(L"input_ver");
    window->GetPaintManager().LayoutNow();
    const RECT at = control->GetPos();
    // Moves the pointer to the centre of the "input_ver" toolbar control.
    dui::DeliverMouseMove(window->GetHWND(), {(at.left + at.right) / 2, (at.top + at.bottom) / 2});
    EXPECT_FALSE(IsPopupParked(popup));
    GetWindowRect(popup, &rect);
    // The popup comes up above the control, its bottom 6 pixels over the control's top.
    EXPECT_EQ(rect.bottom, at.top - 6);
    hub_window.input_hint->GetPaintManager().LayoutNow();
    dui::DeliverMouseMove(popup, {20, 20});
    EXPECT_FALSE(IsPopupParked(popup));
    dui::DeliverMouseLeave(popup);
    // After the leave, a move to a point outside the popup parks it.
    dui::DeliverMouseMove(popup, {-5, -5});
    EXPECT_TRUE(IsPopupParked(popup));
    // The hub hears "input hint left" exactly once, not once per event.
    EXPECT_EQ(std::count(hub.calls.begin(), hub.calls.end(), "input hint left"), 1);
}

// The timed action runs while the first ShowWebHint below is waiting. It opens a second error
// window, whose own timed action reads and closes it.
TEST_F(PopupTest, SecondLoadErrorClosesTheFirstWindowAndShowsItsOwn) {
    std::vector<int> answers;
    std::wstring second_url;
    TimedAction second([&] {
        // A newer error while the first window is up.
        TimedAction answer([&] {
            // g_pWebHintUI is read only under g_WebHintUILock, since the other window's code can
            // change it.
            std::lock_guard lock(g_WebHintUILock);
            ASSERT_NE(g_pWebHintUI, nullptr);
            second_url = g_pWebHintUI->GetPaintManager().FindControl(L"urlLabel")->GetText();
            // Escape, Enter, Alt+F4 and Alt+Tab do nothing in it.
            const HWND hwnd = g_pWebHintUI->GetHWND();
            dui::DeliverKey(hwnd, VK_ESCAPE, false);
            dui::DeliverKey(hwnd, VK_RETURN, false);
            dui::DeliverKey(hwnd, VK_F4, true);
            dui::DeliverKey(hwnd, VK_TAB, true);
            // The second window answers 2 and the first window answers 0. The first answer is
            // inserted at the front, so answers[0] is the first window's.
            g_pWebHintUI->Close(2);
        });
        answers.push_back(CWebHintUI::ShowWebHint({L"https://b.test/", -106, L"b"}, nullptr));
    });
    answers.insert(answers.begin(),
                   CWebHintUI::ShowWebHint({L"https://a.test/", -105, L"a"}, nullptr));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], 0) << "the first window was closed by the second";
    EXPECT_EQ(second_url, L"URL:https://b.test/");
}

TEST_F(PopupTest, ErrorWindowClosedFromOutsideAnswersZero) {
    int answer = -1;
    // Closing from outside, with no button pressed, makes ShowWebHint return 0.
    TimedAction stop([] { CloseOpenWebHintUI(); });
    answer = CWebHintUI::ShowWebHint({L"https://a.test/", -105, L"a"}, nullptr);
    EXPECT_EQ(answer, 0);
}

TEST_F(PopupTest, LeavePageReminderStandsOverItsParentAndAnswersItsButtons) {
    // With a 1920 by 1080 screen, the 360-wide reminder at left 780 is centred across it: (1920 -
    // 360) / 2.
    InstallScreenInfo(std::make_unique<FakeScreenInfo>(1920, 1080, 96));
    struct Case {
        const wchar_t* button;
        int answer;
    };
    const Case table[] = {
        {L"RemindConfirmBtn", 1}, {L"RemindCancelBtn", 0}, {L"RemindClosebtn", 0}};
    for (const Case& c : table) {
        RECT placed{};
        TimedAction click([&] {
            // The reminder is found by its window class in the z-order list, since ShowCloseRemind
            // is still blocking and returns no handle.
            const HWND remind = [] {
                for (HWND h : GetZOrder()) {
                    if (GetClassNameW(h) == L"WebCloseRemindUI") {
                        return h;
                    }
                }
                return HWND{};
            }();
            ASSERT_NE(remind, nullptr);
            GetWindowRect(remind, &placed);
            dui::CPaintManagerUI* pm = dui::CPaintManagerUI::FromWindow(remind);
            pm->LayoutNow();
            const RECT at = pm->FindControl(c.button)->GetPos();
            dui::DeliverClick(remind, {(at.left + at.right) / 2, (at.top + at.bottom) / 2});
        });
        EXPECT_EQ(CWebCloseRemindUI::ShowCloseRemind(nullptr), c.answer);
        EXPECT_EQ(placed.left, 780);
        EXPECT_EQ(placed.top, 82);
        EXPECT_EQ(placed.right - placed.left, 360);
    }
}

} // namespace
