/*
 * Drives the modal message windows from inside their own loops and checks what each one shows and
 * answers. Every test queues steps on a Driver before calling a blocking Show function. Those
 * steps run while the window's modal loop pumps: they find the open window through the locked
 * global pointers or by its class, inspect its controls, and then click a button or close it so
 * that the Show call returns. The value returned is then compared with what that button stands
 * for. The last test swaps in a recording host factory to watch the states a closing window goes
 * through.
 */
#include "ui_test_support.h"

#include "platform/dui/dui_text.h"
#include "platform/win/virtual_keys.h"
#include "ui/message_windows.h"

#include <map>
#include <thread>

namespace {

using MessageWindowsTest = UiTest;

// Takes the pointer's lock so the read does not overlap a change made from another thread; answers
// null when no window of that kind is open.
HWND OpenHint() {
    std::lock_guard lock(g_HintUILock);
    return g_pHintUI != nullptr ? g_pHintUI->GetHWND() : nullptr;
}

HWND OpenHintEx() {
    std::lock_guard lock(g_HintExUILock);
    return g_pHintExUI != nullptr ? g_pHintExUI->GetHWND() : nullptr;
}

HWND OpenExamCheckHint() {
    std::lock_guard lock(g_ExamCheckHintUILock);
    return g_pExamCheckHintUI != nullptr ? g_pExamCheckHintUI->GetHWND() : nullptr;
}

// Mode 1 gives a single full-screen topmost window whose only button answers 2, and the content's
// tooltip repeats the full message.
TEST_F(MessageWindowsTest, ModeOneShowsOneButtonAndAnswersTwo) {
    Driver driver;
    driver.Later([&] {
        const HWND hwnd = OpenHint();
        ASSERT_NE(hwnd, nullptr);
        EXPECT_FALSE(ControlOf(hwnd, L"HintCloseBtn")->IsVisible());
        EXPECT_FALSE(ControlOf(hwnd, L"two_btn_layout")->IsVisible());
        EXPECT_TRUE(ControlOf(hwnd, L"one_btn_layout")->IsVisible());
        EXPECT_EQ(ControlOf(hwnd, L"HintContentInfo")->GetText(), L"网络异常，请检查网络");
        EXPECT_EQ(ControlOf(hwnd, L"HintContentInfo")->GetToolTip(), L"网络异常，请检查网络");
        RECT rect;
        GetWindowRect(hwnd, &rect);
        // 1280 is the fake screen width installed by UiTest::SetUp.
        EXPECT_EQ(rect.right - rect.left, 1280) << "covers the screen";
        EXPECT_TRUE(IsTopmost(hwnd));
        // The keys that would close or confirm a dialog do nothing here.
        dui::DeliverKey(hwnd, VK_ESCAPE, false);
        dui::DeliverKey(hwnd, VK_RETURN, false);
        dui::DeliverKey(hwnd, VK_TAB, true);
        dui::DeliverKey(hwnd, VK_F4, true);
        EXPECT_TRUE(IsWindow(hwnd));
        EXPECT_TRUE(ClickControl(hwnd, L"HintOnlyOkBtn"));
    });
    // ShowHint blocks in a modal loop until the step above clicks the button; its third argument
    // is the align-left flag, 0 here.
    EXPECT_EQ(CHintUI::ShowHint(L"网络异常，请检查网络", 1, 0), 2);
    // Once ShowHint has returned, the global pointer has been cleared again.
    EXPECT_EQ(OpenHint(), nullptr);
}

TEST_F(MessageWindowsTest, AppliesEachModeOfTheMessageWindow) {
    // One row per mode: which button rows are visible, the three button labels, which control to
    // press and the answer expected, where a negative answer means the window is closed from
    // outside.
    struct Mode {
        int mode;
        bool close_shown;
        bool one_row;
        bool two_row;
        const wchar_t* ok_text;
        const wchar_t* cancel_text;
        const wchar_t* only_text;
        const wchar_t* press;
        int answer;
    };
    const Mode table[] = {
        {1, false, true, false, L"确定", L"取消", L"确定", L"HintOnlyOkBtn", 2},
        {2, true, false, true, L"确定", L"取消", L"确定", L"HintCancleBtn", 3},
        {4, false, true, false, L"确定", L"取消", L"立即退出", L"HintOnlyOkBtn", 2},
        {5, false, false, true, L"是", L"否", L"确定", L"HintOkBtn", 2},
        {6, false, false, true, L"确定", L"取消", L"确定", L"HintCloseBtn", -1},
        {3, true, false, true, L"确定", L"取消", L"确定", L"HintCloseBtn", 1},
    };
    for (const Mode& m : table) {
        SCOPED_TRACE(m.mode);
        Driver driver;
        driver.Later([&] {
            const HWND hwnd = OpenHint();
            ASSERT_NE(hwnd, nullptr);
            EXPECT_EQ(ControlOf(hwnd, L"HintCloseBtn")->IsVisible(), m.close_shown);
            EXPECT_EQ(ControlOf(hwnd, L"one_btn_layout")->IsVisible(), m.one_row);
            EXPECT_EQ(ControlOf(hwnd, L"two_btn_layout")->IsVisible(), m.two_row);
            EXPECT_EQ(ControlOf(hwnd, L"HintOkBtn")->GetText(), m.ok_text);
            EXPECT_EQ(ControlOf(hwnd, L"HintCancleBtn")->GetText(), m.cancel_text);
            EXPECT_EQ(ControlOf(hwnd, L"HintOnlyOkBtn")->GetText(), m.only_text);
            // Only mode 4 relabels the single button, so its width is also checked, at 100.
            if (m.mode == 4) {
                EXPECT_EQ(ControlOf(hwnd, L"HintOnlyOkBtn")->GetFixedWidth(), 100);
            }
            if (m.answer < 0) {
                // The hidden close button cannot be pressed; the window is closed from outside.
                EXPECT_FALSE(ClickControl(hwnd, m.press));
                // Closing the window from outside makes ShowHint answer 0, which is what the
                // expectation below substitutes for a negative answer.
                CloseOpenHintUI();
            } else {
                EXPECT_TRUE(ClickControl(hwnd, m.press));
            }
        });
        EXPECT_EQ(CHintUI::ShowHint(L"您确定要这样操作吗？", m.mode, 0),
                  m.answer < 0 ? 0 : m.answer);
    }
}

TEST_F(MessageWindowsTest, AlignLeftFlagLeftAlignsTheMessage) {
    for (int align_left : {0, 1}) {
        Driver driver;
        driver.Later([&] {
            const HWND hwnd = OpenHint();
            dui::CControlUI* content = ControlOf(hwnd, L"HintContentInfo");
            ASSERT_NE(content, nullptr);
            // The content keeps kAlignCenter in its style when the flag is 0 and loses it when the
            // flag is 1.
            EXPECT_EQ((content->GetTextStyle() & dui::kAlignCenter) == 0, align_left == 1);
            ClickControl(hwnd, L"HintOnlyOkBtn");
        });
        EXPECT_EQ(CHintUI::ShowHint(L"左对齐", 1, align_left), 2);
    }
}

// A second ShowHint without a parent closes the first one, so the outer call answers 0 while the
// inner one answers 2 from its button.
TEST_F(MessageWindowsTest, NewerMessageWindowClosesTheOlderOne) {
    Driver driver;
    int second = -1;
    HWND first_hwnd = nullptr;
    driver.Later([&] {
        first_hwnd = OpenHint();
        ASSERT_NE(first_hwnd, nullptr);
        // This step runs inside the second window's loop; it queues one more step so that the
        // check waits until the close posted by the newer window has been dispatched.
        driver.Later([&] {
            // Once the close posted by the newer window has been handled.
            driver.Later([&] {
                const HWND hwnd = OpenHint();
                ASSERT_NE(hwnd, nullptr);
                EXPECT_NE(hwnd, first_hwnd);
                EXPECT_FALSE(IsWindow(first_hwnd)) << "the older window is gone";
                ClickControl(hwnd, L"HintOnlyOkBtn");
            });
        });
        second = CHintUI::ShowHint(L"第二个", 1);
    });
    EXPECT_EQ(CHintUI::ShowHint(L"第一个", 1), 0);
    EXPECT_EQ(second, 2);
    EXPECT_EQ(OpenHint(), nullptr);
}

// ShowHintWithParent leaves the window that is already open in place, owns the new window to the
// given parent, and clears the global pointer when it returns, so the outer window can no longer
// be reached through OpenHint.
TEST_F(MessageWindowsTest, MessageWindowOverAParentLeavesTheOpenOneAlone) {
    Driver driver;
    HWND outer = nullptr;
    int inner = -1;
    driver.Later([&] {
        outer = OpenHint();
        driver.Later([&] {
            EXPECT_TRUE(IsWindow(outer));
            EXPECT_EQ(GetWindowOwner(OpenHint()), driver.hwnd());
            ClickControl(OpenHint(), L"HintOnlyOkBtn");
        });
        inner = CHintUI::ShowHintWithParent(L"内层", driver.hwnd(), 1);
        // The inner window cleared the pointer: the outer one is no longer named.
        EXPECT_EQ(OpenHint(), nullptr);
        // The pointer is null at this point, so this close leaves the outer window standing, which
        // the next expectation confirms.
        CloseOpenHintUI();
        EXPECT_TRUE(IsWindow(outer));
        ClickControl(outer, L"HintOnlyOkBtn");
    });
    EXPECT_EQ(CHintUI::ShowHint(L"外层", 1), 2);
    EXPECT_EQ(inner, 2);
}

// ShowHintEx answers 2 for the ok button and 3 for the cancel button; when it is closed from
// another thread it answers 0 and clears its pointer.
TEST_F(MessageWindowsTest, ConfirmWindowAnswersItsButtonsOrZeroWhenClosedFromAnotherThread) {
    const std::pair<const wchar_t*, int> presses[] = {{L"ok_btn", 2}, {L"cancle_btn", 3}};
    for (const auto& [button, answer] : presses) {
        Driver driver;
        driver.Later([&, button = button] {
            const HWND hwnd = OpenHintEx();
            EXPECT_EQ(ControlOf(hwnd, L"HintContentInfo")->GetText(), L"确定要退出考试吗？");
            EXPECT_TRUE(ClickControl(hwnd, button));
        });
        EXPECT_EQ(CHintExUI::ShowHintEx(L"确定要退出考试吗？", driver.hwnd(), 0), answer);
    }
    Driver driver;
    driver.Later([&] {
        // The exam window's stop routine closes it from the browser's thread.
        std::thread closer([] { CloseOpenHintExUI(); });
        // The UI thread waits here, so the close from the other thread has to complete without
        // this thread dispatching anything; the window goes once the loop resumes.
        closer.join();
    });
    EXPECT_EQ(CHintExUI::ShowHintEx(L"关闭", driver.hwnd(), 1), 0);
    EXPECT_EQ(OpenHintEx(), nullptr);
}

TEST_F(MessageWindowsTest, ModeOneOfTheConfirmWindowLabelsItsButtons) {
    Driver driver;
    driver.Later([&] {
        const HWND hwnd = OpenHintEx();
        EXPECT_EQ(ControlOf(hwnd, L"ok_btn")->GetText(), L"确定");
        EXPECT_EQ(ControlOf(hwnd, L"cancle_btn")->GetText(), L"取消");
        ClickControl(hwnd, L"ok_btn");
    });
    EXPECT_EQ(CHintExUI::ShowHintEx(L"x", nullptr, 1), 2);
}

// The check window answers 2 for its sure button and 1 for cancel, and its own close button
// answers 0, the same value an outside close gives.
TEST_F(MessageWindowsTest, CheckConfirmCloseButtonAnswersZeroLikeAnOutsideClose) {
    const std::pair<const wchar_t*, int> presses[] = {
        {L"ec_sure_btn", 2}, {L"ec_cancle_btn", 1}, {L"webHintClosebtn", 0}};
    for (const auto& [button, answer] : presses) {
        Driver driver;
        driver.Later([&, button = button] {
            const HWND hwnd = OpenExamCheckHint();
            ASSERT_NE(hwnd, nullptr);
            EXPECT_EQ(GetWindowTextW(hwnd), L"WebHintUI");
            EXPECT_EQ(ControlOf(hwnd, L"hintLabel")->GetText(), L"检测未通过，是否继续？");
            EXPECT_TRUE(ClickControl(hwnd, button));
        });
        EXPECT_EQ(CExamCheckHintUI::ShowExamCheckHint(L"检测未通过，是否继续？", nullptr), answer);
    }
}

// The warning window is found by class instead of through a global pointer. It keeps its layout
// size rather than covering the screen and is not topmost; its buttons answer 0, 1 and 2.
TEST_F(MessageWindowsTest, WarningWindowAnswersItsButtonsAndNeverClosesAnother) {
    const std::pair<const wchar_t*, int> presses[] = {
        {L"jump_btn", 0}, {L"close_btn", 1}, {L"sure_btn", 2}};
    for (const auto& [button, answer] : presses) {
        Driver driver;
        driver.Later([&, button = button] {
            const HWND hwnd = FindWindowOfClass(L"WarningHintUI");
            ASSERT_NE(hwnd, nullptr);
            RECT rect;
            GetWindowRect(hwnd, &rect);
            EXPECT_EQ(rect.right - rect.left, 680) << "keeps its layout size";
            // (1280 - 680) / 2 puts the left edge at 300.
            EXPECT_EQ(rect.left, (1280 - 680) / 2) << "centred";
            EXPECT_FALSE(IsTopmost(hwnd));
            EXPECT_TRUE(ClickControl(hwnd, button));
        });
        EXPECT_EQ(CWarningHintUI::ShowWarningHint(L"摄像头", nullptr), answer);
    }
    // Two warnings at once: the newer one leaves the older one open.
    Driver driver;
    driver.Later([&] {
        const HWND older = FindWindowOfClass(L"WarningHintUI");
        driver.Later([&, older] {
            EXPECT_TRUE(IsWindow(older));
            // The front of the z-order is the newer warning, so this click ends the inner
            // ShowWarningHint with 2.
            ClickControl(GetZOrder().front(), L"sure_btn");
            // Queued after the click, so the older window is answered only once the newer one has
            // gone; that is the 1 the outer call expects.
            driver.Later([older] { ClickControl(older, L"close_btn"); });
        });
        EXPECT_EQ(CWarningHintUI::ShowWarningHint(L"第二个", nullptr), 2);
    });
    EXPECT_EQ(CWarningHintUI::ShowWarningHint(L"第一个", nullptr), 1);
}

// Records every state a host is told, so a test can see how a window looked as it went.
struct HostLog {
    std::map<HWND, std::vector<dui::HostState>> states;
};

// A host that records each synced state under its window and does nothing for painting, cursors or
// native containers.
class RecordingHost : public dui::IWindowHost {
public:
    RecordingHost(HWND hwnd, HostLog* log) : hwnd_(hwnd), log_(log) {}
    void Sync(const dui::HostState& state) override { log_->states[hwnd_].push_back(state); }
    void Invalidate() override {}
    void* NativeContainer() override { return nullptr; }
    void SetCursorShape(int) override {}
    // Snapshots still render for real, through the kit's PNG renderer.
    bool Snapshot(const std::string& path) override { return dui::RenderWindowToPng(hwnd_, path); }

private:
    HWND hwnd_;
    HostLog* log_;
};

// While the factory is installed, every window created gets a RecordingHost that writes into the
// log.
TEST_F(MessageWindowsTest, ClosedMessageWindowShrinksToNothingBeforeItGoes) {
    HostLog log;
    dui::InstallWindowHostFactory(
        [&](HWND hwnd, dui::IHostClient*) { return std::make_unique<RecordingHost>(hwnd, &log); });
    Driver driver;
    HWND hint = nullptr;
    driver.Later([&] {
        hint = OpenHint();
        // Posting WM_CLOSE directly bypasses every button, so ShowHint answers 0.
        PostMessage(hint, WM_CLOSE, 1, 0);
    });
    EXPECT_EQ(CHintUI::ShowHint(L"x", 1), 0) << "closed from outside";
    // The factory is removed before the log is read, so no later window keeps pointing at this
    // stack-local log.
    dui::InstallWindowHostFactory(nullptr);
    ASSERT_TRUE(log.states.contains(hint));
    const auto& states = log.states[hint];
    // The state the host saw as the window was destroyed.
    const dui::HostState& last = states.back();
    EXPECT_EQ(last.rect.right - last.rect.left, 0);
    EXPECT_EQ(last.rect.bottom - last.rect.top, 0);
    EXPECT_FALSE(last.visible);
    bool was_full = false;
    // At least one recorded state must have the full screen width of 1280, which shows the shrink
    // to zero happened at close and not from the start.
    for (const auto& state : states) {
        was_full = was_full || state.rect.right - state.rect.left == 1280;
    }
    EXPECT_TRUE(was_full);
}

} // namespace
