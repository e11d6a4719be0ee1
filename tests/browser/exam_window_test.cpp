// The exam browser window on the fake engine and the headless window host.

#include "exam_window_fixture.h"
#include "tests/support/timed_action.h"

#include "browser/web_hint_ui.h"
#include "foundation/text_helpers.h"
#include "platform/dui/controls.h"
#include "platform/dui/paint_manager.h"
#include "platform/dui/window_host.h"
#include "platform/win/key_synthesizer.h"
#include "platform/win/virtual_keys.h"
#include "qs_version.h"
#include "tests/ui/ui_test_support.h"
#include "ui/message_windows.h"

#include <algorithm>

namespace {

using qs::test::PumpUntil;
using qs::test::TimedAction;

dui::CControlUI* Control(CMultiTabPageWebBrowserUI* window, const wchar_t* name) {
    return window->GetPaintManager().FindControl(name);
}

bool HasScript(const std::vector<std::string>& scripts, const std::string& code) {
    return std::find(scripts.begin(), scripts.end(), code) != scripts.end();
}

// Clicks a control of a window as the pointer would, at its centre.
void ClickControl(HWND window, dui::CControlUI* control) {
    ASSERT_NE(control, nullptr);
    dui::CPaintManagerUI::FromWindow(window)->LayoutNow();
    const RECT at = control->GetPos();
    dui::DeliverClick(window, {(at.left + at.right) / 2, (at.top + at.bottom) / 2});
}

// The keyboard as the X server reports it, installed for one test.
class ScopedKeyboard {
public:
    ScopedKeyboard() { qs::win::SetKeySynthesizer(&keys); }
    ~ScopedKeyboard() { qs::win::SetKeySynthesizer(nullptr); }
    qs::win::RecordingKeySynthesizer keys;
};

TEST_F(ExamWindowTest, OpensFullScreenAndTopmostWithTheExamPageInTheMainTab) {
    CMultiTabPageWebBrowserUI* window = Open();
    ASSERT_NE(window, nullptr);
    RECT rect;
    GetWindowRect(window->GetHWND(), &rect);
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.top, 0);
    EXPECT_EQ(rect.right, 1280);
    EXPECT_EQ(rect.bottom, 1024);
    EXPECT_TRUE(IsTopmost(window->GetHWND()));
    EXPECT_EQ(GetExamBrowserWindow(), window->GetHWND());

    ASSERT_EQ(engine->Browsers().size(), 1u);
    EXPECT_EQ(engine->Browsers()[0]->main_frame->GetURL(), "https://exam.test/exam");
    CSingleWebBrowserUI* main = window->GetTab(0);
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->GetTabId(), kMainTabId);
    EXPECT_EQ(main->GetBrowserId(), engine->Browsers()[0]->id);
    EXPECT_EQ(window->GetCurrentTab(), main);
    EXPECT_EQ(window->GetTab(1), nullptr);
    EXPECT_EQ(Control(window, L"versionLabel")->GetText(),
              std::wstring(L"版本号:V") + QS_VERSION_WTEXT);
    EXPECT_FALSE(Control(window, L"singlewebclose_btn")->IsVisible()) << "the main tab has none";
    EXPECT_EQ(hub.Take(), std::vector<std::string>{"init"});
    // The exam page's origin may use the bridge.
    const auto origins = window->GetClient()->GetBridgeOrigins();
    EXPECT_NE(std::find(origins.begin(), origins.end(), "https://exam.test"), origins.end());
}

TEST_F(ExamWindowTest, BridgeRequestsReachTheHubAndResultsReturnToThePageThatAsked) {
    CMultiTabPageWebBrowserUI* window = Open();
    ASSERT_NE(window, nullptr);
    window->OnOpenUrlInNewTab("https://exam.test/notice");
    Settle();
    const auto main = BrowserOfTab(0);
    const auto second = BrowserOfTab(1);
    ASSERT_TRUE(main && second);
    hub.Take();

    struct Case {
        const char* what;
        std::function<void()> request;
        std::string hub_call;
        UINT result_message;
        const char* key;
    };
    const int main_id = main->id;
    const int second_id = second->id;
    const Case table[] = {
        {"face check from the second tab", [&] { window->OnFaceCheck(second_id); },
         "face recognition", WM_JS_FACE_RECOGNITION_RESULT, "CLIENT_FACE_RECOGNITION_BLINK"},
        {"face monitor", [&] { window->OnFaceMonitor(main_id, R"({"m":1})"); },
         R"(face monitor {"m":1})", WM_JS_FACE_COLLECTION_RESULT, "CLIENT_FACE_COLLECTION"},
        {"screen capture", [&] { window->OnScreenAndCapture(main_id, R"({"s":2})"); },
         R"(screen capture {"s":2})", WM_JS_SNAP_SHOT_RESULT, "CLIENT_SNAP_SHOT"},
        {"form sign", [&] { window->OnFormSign(second_id, "a=1"); },
         "form sign a=1 from https://exam.test/notice", WM_JS_FORM_SIGN_RESULT, "CLIENT_FORM_SIGN"},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.what);
        c.request();
        EXPECT_EQ(hub.Take(), std::vector<std::string>{c.hub_call});
        const int asked = window->CallbackBrowser(c.key);
        ASSERT_NE(asked, 0);
        const auto asker = asked == main_id ? main : second;
        const auto other = asked == main_id ? second : main;
        const std::string json = R"({"result":1})";
        EXPECT_TRUE(PostNewRecord<std::string>(window->GetHWND(), c.result_message, 0, json));
        PumpPendingMessages();
        const std::string script = std::string(c.key) + "(" + json + ")";
        EXPECT_TRUE(HasScript(Scripts(asker), script));
        EXPECT_FALSE(HasScript(Scripts(other), script)) << "only the page that asked";
    }
    EXPECT_TRUE(window->IsFaceCheckDelivered());

    // Requests without a result key go straight to the hub.
    window->OnUploadConfig(R"({"u":1})");
    window->OnCourseData(R"({"c":2})");
    window->OnCookieUid("42", "x");
    EXPECT_EQ(hub.Take(), (std::vector<std::string>{R"(upload url {"u":1})", R"(course {"c":2})",
                                                    "cookies 42 x"}));
}

TEST_F(ExamWindowTest, HidingTheExitStripGivesItsRoomToThePageAtOnce) {
    CMultiTabPageWebBrowserUI* window = Open();
    ASSERT_NE(window, nullptr);
    const auto main = BrowserOfTab(0);
    ASSERT_TRUE(main);
    const int shown_top = window->GetClient()->GetBrowserInfo(main->id).rect.top;
    // The page's sign-in hides the exit controls.
    PostMessage(window->GetHWND(), WM_WEB_COOKIES_READY, 0, 0);
    PumpPendingMessages();
    const int hidden_top = window->GetClient()->GetBrowserInfo(main->id).rect.top;
    EXPECT_LT(hidden_top, shown_top) << "the page stays below a hidden strip";
    // The log-out shows them again, and the page moves down under the strip.
    PostMessage(window->GetHWND(), WM_WEB_COOKIES_READY, 0, 1);
    PumpPendingMessages();
    EXPECT_GT(window->GetClient()->GetBrowserInfo(main->id).rect.top, hidden_top);
}

TEST_F(ExamWindowTest, ResultWithoutARegisteredBrowserIsDropped) {
    CMultiTabPageWebBrowserUI* window = Open();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(PostNewRecord<std::string>(window->GetHWND(), WM_JS_SNAP_SHOT_RESULT, 0,
                                           std::string(R"({"x":1})")));
    PumpPendingMessages();
    EXPECT_TRUE(Scripts(BrowserOfTab(0)).empty());
    EXPECT_NE(folders.ReadLog("cefjs.txt").find("key:[CLIENT_SNAP_SHOT],dropped"),
              std::string::npos);
}

TEST_F(ExamWindowTest, LifecycleResultsRepeatingTheReportedLockStateAreDropped) {
    struct Case {
        const char* what;
        std::vector<int> states; // reports, each followed by a lifecycle result
        bool open_cutting_before_last;
        std::vector<bool> reaches_page;
    };
    const Case table[] = {
        {"first report", {1}, false, {true}},
        {"a repeat", {1, 1}, false, {true, false}},
        {"a third repeat", {1, 1, 1}, false, {true, false, false}},
        {"a change after a repeat", {1, 1, 0}, false, {true, false, true}},
        {"screen cutting opened", {0, 0}, true, {true, true}},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.what);
        CMultiTabPageWebBrowserUI* window = Open();
        ASSERT_NE(window, nullptr);
        const auto main = BrowserOfTab(0);
        window->OnScreenCutting(main->id, "{}");
        for (std::size_t i = 0; i < c.states.size(); ++i) {
            if (c.open_cutting_before_last && i + 1 == c.states.size()) {
                PostMessage(window->GetHWND(), WM_SCREEN_CUTTING_STATE, 0, 1);
            }
            PostMessage(window->GetHWND(), WM_EXAM_LOCK_STATE, 0, c.states[i]);
            const std::string json = "{\"n\":" + std::to_string(i) + "}";
            PostNewRecord<std::string>(window->GetHWND(), WM_JS_WEB_LIFECYCLE_RESULT, 0, json);
            PumpPendingMessages();
            EXPECT_EQ(HasScript(Scripts(main), "CLIENT_WEB_LIFECYCLE(" + json + ")"),
                      c.reaches_page[i])
                << "report " << i;
            EXPECT_EQ(window->IsLocked(), c.states[i] > 0);
        }
        DestroyWindow(window->GetHWND());
        PumpPendingMessages();
        for (const auto& browser : engine->Browsers()) {
            engine->FinishClose(browser);
        }
        Settle();
    }
}

TEST_F(ExamWindowTest, LockedWindowRefusesToHideOrMoveAndLeavingPageFullscreenStaysOnTop) {
    CMultiTabPageWebBrowserUI* window = Open();
    ASSERT_NE(window, nullptr);
    const HWND hwnd = window->GetHWND();
    ShowWindow(hwnd, SW_HIDE);
    EXPECT_TRUE(IsWindowVisible(hwnd));
    SetWindowPos(hwnd, nullptr, 10, 10, 300, 300, SWP_NOZORDER | SWP_NOACTIVATE);
    RECT rect;
    GetWindowRect(hwnd, &rect);
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.right, 1280);

    // The page's fullscreen covers the screen with the content; leaving it keeps the locked
    // window topmost.
    PostMessage(hwnd, WM_WEB_FULLSCREEN, 0, 1);
    PumpPendingMessages();
    const RECT content = window->GetCurrentTab()->ContentRect(false);
    GetWindowRect(hwnd, &rect);
    EXPECT_EQ(rect.left, -content.left);
    EXPECT_EQ(rect.top, -content.top);
    PostMessage(hwnd, WM_WEB_FULLSCREEN, 0, 0);
    PumpPendingMessages();
    GetWindowRect(hwnd, &rect);
    EXPECT_EQ(rect.top, 0);
    EXPECT_EQ(rect.bottom, 1024);
    EXPECT_TRUE(IsTopmost(hwnd));

    // Unlocked, the window may be hidden.
    PostMessage(hwnd, WM_EXAM_LOCK_STATE, 0, 0);
    PumpPendingMessages();
    ShowWindow(hwnd, SW_HIDE);
    EXPECT_FALSE(IsWindowVisible(hwnd));
}

// The desktop's own minimising ("show desktop", a window manager's key) never takes the locked
// window away; the switch-out button does, and the desktop bringing the window back switches in.
TEST_F(ExamWindowTest, WhileLockedOnlyTheSwitchOutButtonMinimisesTheWindow) {
    CMultiTabPageWebBrowserUI* window = Open();
    ASSERT_NE(window, nullptr);
    const HWND hwnd = window->GetHWND();
    EXPECT_FALSE(dui::DeliverDesktopMinimize(hwnd));
    EXPECT_FALSE(IsIconic(hwnd));

    PostMessage(hwnd, WM_SCREEN_CUTTING_STATE, 0, 1);
    PumpPendingMessages();
    window->GetPaintManager().LayoutNow();
    dui::CControlUI* button = Control(window, L"status_change_btn");
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->IsVisible());
    hub.Take();
    const RECT at = button->GetPos();
    dui::DeliverClick(hwnd, {(at.left + at.right) / 2, (at.top + at.bottom) / 2});
    EXPECT_EQ(hub.Take(), std::vector<std::string>{"status off"});
    EXPECT_TRUE(IsIconic(hwnd)) << "minimised while the lock was still on";
    EXPECT_EQ(button->GetText(), L"切入");

    // The candidate brings it back from the desktop: the lock goes on again.
    EXPECT_FALSE(dui::DeliverDesktopRestore(hwnd));
    EXPECT_EQ(hub.Take(), std::vector<std::string>{"status on"});
    EXPECT_EQ(button->GetText(), L"切出");
}

// After "切出" the page may end screen cutting: the hub locks again without telling the page. The
// window comes back and holds as locked, and what the page was last told stays as it was.
TEST_F(ExamWindowTest, ALockWithoutThePagesNoticeBringsTheSwitchedOutWindowBackLocked) {
    CMultiTabPageWebBrowserUI* window = Open();
    ASSERT_NE(window, nullptr);
    const HWND hwnd = window->GetHWND();
    const auto main = BrowserOfTab(0);
    window->OnScreenCutting(main->id, "{}");
    PostMessage(hwnd, WM_SCREEN_CUTTING_STATE, 0, 1);
    PumpPendingMessages();
    window->GetPaintManager().LayoutNow();
    dui::CControlUI* button = Control(window, L"status_change_btn");
    ASSERT_NE(button, nullptr);
    const RECT at = button->GetPos();
    dui::DeliverClick(hwnd, {(at.left + at.right) / 2, (at.top + at.bottom) / 2});
    // The hub switches the lock off with the page's notice.
    PostMessage(hwnd, WM_EXAM_LOCK_STATE, 0, 0);
    PostNewRecord<std::string>(hwnd, WM_JS_WEB_LIFECYCLE_RESULT, 0, std::string("{\"off\":1}"));
    PumpPendingMessages();
    ASSERT_TRUE(IsIconic(hwnd));
    ASSERT_FALSE(window->IsLocked());
    ASSERT_TRUE(HasScript(Scripts(main), "CLIENT_WEB_LIFECYCLE({\"off\":1})"));

    // The page ends screen cutting: the lock goes on without its notice.
    PostMessage(hwnd, WM_SCREEN_CUTTING_STATE, 0, 0);
    PostMessage(hwnd, WM_EXAM_LOCK_STATE, kLockStateWithoutNotice, 1);
    PumpPendingMessages();
    EXPECT_TRUE(window->IsLocked());
    EXPECT_FALSE(IsIconic(hwnd)) << "the window stayed switched out under the lock";
    EXPECT_TRUE(IsTopmost(hwnd));
    EXPECT_FALSE(dui::DeliverDesktopMinimize(hwnd));
    EXPECT_FALSE(IsIconic(hwnd));

    // The page was last told "unlocked": the next notice of the lock reaches it.
    PostMessage(hwnd, WM_EXAM_LOCK_STATE, 0, 1);
    PostNewRecord<std::string>(hwnd, WM_JS_WEB_LIFECYCLE_RESULT, 0, std::string("{\"on\":1}"));
    PumpPendingMessages();
    EXPECT_TRUE(HasScript(Scripts(main), "CLIENT_WEB_LIFECYCLE({\"on\":1})"));
}

TEST_F(ExamWindowTest, ZoomActionsStepThePageAndTheZoomPopupShowsThePercent) {
    CMultiTabPageWebBrowserUI* window = Open();
    ASSERT_NE(window, nullptr);
    const auto main = BrowserOfTab(0);
    for (LPARAM action : {1, 1, 0}) {
        PostMessage(window->GetHWND(), WM_ZOOM_ACTION, 0, action);
    }
    PumpPendingMessages();
    ASSERT_EQ(main->host->zoom_calls.size(), 3u);
    EXPECT_GT(main->host->zoom_calls[1], main->host->zoom_calls[0]);
    EXPECT_LT(main->host->zoom_calls[2], main->host->zoom_calls[1]);
    PostMessage(window->GetHWND(), WM_ZOOM_ACTION, 0, 2);
    PumpPendingMessages();
    EXPECT_EQ(main->host->zoom_level, 0.0);

    // The client's percent goes to the zoom popup's label.
    window->OnZoomChange(87);
    PumpPendingMessages();
    dui::CPaintManagerUI* popup =
        dui::CPaintManagerUI::FromWindow(hub_window.page_change->GetHWND());
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->FindControl(L"page_zoom_label")->GetText(), L"87%");
    // The popup's buttons ask the hub.
    hub.Take();
    const RECT add = popup->FindControl(L"add_btn")->GetPos();
    ShowWindow(hub_window.page_change->GetHWND(), SW_SHOW);
    dui::DeliverClick(hub_window.page_change->GetHWND(),
                      {(add.left + add.right) / 2, (add.top + add.bottom) / 2});
    EXPECT_EQ(hub.Take(), std::vector<std::string>{"zoom 1"});
}

TEST_F(ExamWindowTest, PopupsLoadInTheSecondTabAndNeverMakeAThird) {
    CMultiTabPageWebBrowserUI* window = Open();
    ASSERT_NE(window, nullptr);
    // Two popups in a row, the second before the second tab's browser exists: neither is lost.
    window->OnOpenUrlInNewTab("https://exam.test/first");
    PumpPendingMessages();
    window->OnOpenUrlInNewTab("https://exam.test/second");
    Settle();
    ASSERT_EQ(engine->Browsers().size(), 2u);
    const auto second = BrowserOfTab(1);
    ASSERT_TRUE(second);
    const auto loads = second->main_frame->loads();
    EXPECT_NE(std::find(loads.begin(), loads.end(), "https://exam.test/second"), loads.end())
        << "the second popup's address reached the second tab";
    EXPECT_EQ(window->GetCurrentTab(), window->GetTab(1));
    EXPECT_TRUE(Control(window, L"WebTitleHorLayout")->IsVisible());

    window->OnOpenUrlInNewTab("https://exam.test/third");
    Settle();
    EXPECT_EQ(engine->Browsers().size(), 2u) << "a third tab is never made";

    // The second tab's close button closes its browser; its tab goes and the main tab is
    // current again.
    PostMessage(window->GetHWND(), WM_CLOSE, kCloseTab, kSecondTabId);
    PumpPendingMessages();
    EXPECT_EQ(second->host->close_calls.size(), 1u);
    PostMessage(window->GetHWND(), WM_WEB_BROWSER_CLOSED, 0, kSecondTabId);
    PumpPendingMessages();
    EXPECT_EQ(window->GetTab(1), nullptr);
    EXPECT_EQ(window->GetCurrentTab(), window->GetTab(0));
    EXPECT_FALSE(Control(window, L"WebTitleHorLayout")->IsVisible());
}

TEST_F(ExamWindowTest, ClosingKindsAndTheFinalCloseEndTheWindowAndRestoreTheMachine) {
    CMultiTabPageWebBrowserUI* window = Open();
    ASSERT_NE(window, nullptr);
    const HWND hwnd = window->GetHWND();
    const auto main = BrowserOfTab(0);
    hub.Take();

    // A plain close leaves the exam open.
    PostMessage(hwnd, WM_CLOSE, 0, 0);
    PumpPendingMessages();
    ASSERT_TRUE(IsWindow(hwnd));

    // The exit kind asks every browser to close, and tells the hub that the program's end has
    // begun (its bound runs from then on, however long the pages take); once the engine has
    // closed the last one the final kind runs the stop routine and the window goes; the hub
    // hears it and frees the object.
    const auto client = window->GetClient();
    PostMessage(hwnd, WM_CLOSE, 1, 0);
    Settle();
    EXPECT_EQ(client->GetCloseMode(), CBrowserClient::kCloseAll);
    EXPECT_EQ(main->host->close_calls.size(), 1u);
    if (IsWindow(hwnd)) {
        engine->FinishClose(main);
        Settle();
    }
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(hub_window.exam, nullptr);
    EXPECT_EQ(hub.Take(), (std::vector<std::string>{"exit started", "closed"}));
    EXPECT_NE(
        std::find(hub_window.closed_ids.begin(), hub_window.closed_ids.end(), WND_WEB_BROWSER),
        hub_window.closed_ids.end());
    EXPECT_EQ(GetExamBrowserWindow(), nullptr);
}

// The window manager's close request, Alt+F4 and the exit keys of the page (Ctrl+Q, Ctrl+F2,
// reported on their press and again on their release) go the way "关闭" does: the candidate is
// asked, and nothing at all happens while "关闭" is not offered (after the page's sign-in).
TEST_F(ExamWindowTest, CloseRequestsAndExitKeysAskAsTheExitButtonDoesAndNothingWhileItIsHidden) {
    CMultiTabPageWebBrowserUI* window = Open();
    ASSERT_NE(window, nullptr);
    const HWND hwnd = window->GetHWND();
    const auto client = window->GetClient();
    struct Request {
        const char* name;
        std::function<void()> make;
    };
    const Request requests[] = {
        {"the window manager's close request",
         [&] { SendMessage(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0); }},
        {"Alt+F4", [&] { dui::DeliverKey(hwnd, VK_F4, true); }},
        {"an exit key",
         [&] {
             window->OnExitKey(true);
             window->OnExitKey(true);
         }},
    };
    for (const Request& request : requests) {
        ExitConfirmAnswer cancel(L"cancle_btn");
        request.make();
        Settle();
        EXPECT_EQ(cancel.asked, 1) << request.name;
        ASSERT_TRUE(IsWindow(hwnd)) << request.name;
        EXPECT_NE(client->GetCloseMode(), CBrowserClient::kCloseAll) << request.name;
        EXPECT_TRUE(IsTopmost(hwnd)) << request.name;
    }

    // Signed in: "关闭" is gone, and so is every other way out.
    PostMessage(hwnd, WM_WEB_COOKIES_READY, 0, 0);
    Settle();
    ASSERT_FALSE(Control(window, L"exit_btn")->IsVisible());
    for (const Request& request : requests) {
        ExitConfirmAnswer never(L"ok_btn");
        request.make();
        Settle();
        EXPECT_EQ(never.asked, 0) << request.name;
        ASSERT_TRUE(IsWindow(hwnd)) << request.name;
        EXPECT_NE(client->GetCloseMode(), CBrowserClient::kCloseAll) << request.name;
    }

    // Logged out again, a confirmed request closes the pages as "关闭" does.
    PostMessage(hwnd, WM_WEB_LOGOUT, 0, BrowserOfTab(0)->GetIdentifier());
    Settle();
    ASSERT_TRUE(Control(window, L"exit_btn")->IsVisible());
    ExitConfirmAnswer confirm(L"ok_btn");
    window->OnExitKey(true);
    window->OnExitKey(true);
    Settle();
    EXPECT_EQ(confirm.asked, 1);
    EXPECT_EQ(client->GetCloseMode(), CBrowserClient::kCloseAll);
}

TEST_F(ExamWindowTest, LoadErrorShowsTheErrorWindowAndRefreshReloadsTheTabThatFailed) {
    CMultiTabPageWebBrowserUI* window = Open();
    ASSERT_NE(window, nullptr);
    window->OnOpenUrlInNewTab("https://exam.test/notice");
    Settle();
    const auto main = BrowserOfTab(0);
    const auto second = BrowserOfTab(1);
    ASSERT_EQ(window->GetCurrentTab(), window->GetTab(1));
    main->main_frame->SetURL("https://exam.test/exam");

    // The error window comes up inside the handler; a click on refresh answers it.
    std::wstring url_text;
    std::wstring error_text;
    HWND error_window = nullptr;
    TimedAction clicker(
        [&] {
            std::lock_guard lock(g_WebHintUILock);
            if (g_pWebHintUI == nullptr) {
                return;
            }
            // Clicked again at each turn while the same window is still up: a click that comes
            // before the window is laid out on a busy machine misses the button.
            error_window = g_pWebHintUI->GetHWND();
            dui::CPaintManagerUI& pm = g_pWebHintUI->GetPaintManager();
            url_text = pm.FindControl(L"urlLabel")->GetText();
            error_text = pm.FindControl(L"errLabel")->GetText();
            pm.LayoutNow();
            const RECT refresh = pm.FindControl(L"cef_refresh_btn")->GetPos();
            dui::DeliverClick(error_window, {(refresh.left + refresh.right) / 2,
                                             (refresh.top + refresh.bottom) / 2});
        },
        20, TimedAction::Repeat::UntilStopped);
    window->OnLoadError({L"https://exam.test/exam", -105, L"<b>net::ERR_NAME_NOT_RESOLVED</b>"});
    EXPECT_TRUE(PumpUntil([&] { return main->reload_count > 0; }, 30000));
    clicker.Stop();
    EXPECT_EQ(main->reload_count, 1);
    EXPECT_EQ(url_text, L"URL:https://exam.test/exam");
    EXPECT_EQ(error_text, L"Error:<b>net::ERR_NAME_NOT_RESOLVED</b>(-105)");
    EXPECT_EQ(second->reload_count, 0) << "the current tab did not fail";
    EXPECT_EQ(window->GetLastLoadError(), -105);
}

TEST_F(ExamWindowTest, WindowClosedWhileItsErrorWindowIsUpIsNotTouchedAfterwards) {
    CMultiTabPageWebBrowserUI* window = Open();
    ASSERT_NE(window, nullptr);
    const auto main = BrowserOfTab(0);
    // While the error window runs its loop, the last browser closes: the final close destroys
    // the exam window, the hub frees it, and the error window is closed by the stop routine.
    TimedAction closer(
        [&] {
            engine->FinishClose(main);
            engine->RunPendingTasks();
            // Still inside the error window's loop: the final close and the hub's freeing run here.
            PumpPendingMessages();
            PumpPendingMessages();
        },
        30);
    const HWND hwnd = window->GetHWND();
    window->OnLoadError({L"https://exam.test/exam", -106, L"offline"});
    EXPECT_TRUE(PumpUntil([&] { return !IsWindow(hwnd) && hub_window.exam == nullptr; }));
    PumpMessagesFor(50);
}

} // namespace

// The toolbar takes the focus from the page when it is clicked, and the page forgets the keys it
// saw held: Ctrl counts as the keyboard has it when "刷新" is clicked.
TEST_F(ExamWindowTest, RefreshWithCtrlHeldReloadsWithoutTheCache) {
    CMultiTabPageWebBrowserUI* window = Open();
    ASSERT_NE(window, nullptr);
    const auto main = BrowserOfTab(0);
    ScopedKeyboard keyboard;
    engine->SetKeyHeld(cef_vk::kControl, false);
    for (const wchar_t* button : {L"refresh_btn", L"err_refresh_btn"}) {
        SCOPED_TRACE(WideToUtf8(button));
        main->reload_count = 0;
        main->reload_ignore_cache_count = 0;
        keyboard.keys.SetKeyDown(qs::win::kVkControl, true);
        ClickControl(window->GetHWND(), Control(window, button));
        EXPECT_EQ(main->reload_ignore_cache_count, 1);
        EXPECT_EQ(main->reload_count, 0);
        keyboard.keys.SetKeyDown(qs::win::kVkControl, false);
        ClickControl(window->GetHWND(), Control(window, button));
        EXPECT_EQ(main->reload_ignore_cache_count, 1);
        EXPECT_EQ(main->reload_count, 1);
        // The error panel's button shows only on a failed load.
        window->OnLoadEnd(kMainTabId, main->id, false);
        PumpPendingMessages();
    }
}

TEST_F(ExamWindowTest, HelpButtonShowsOnlyWithAHelpPageAndOpensItInTheSecondTab) {
    struct Case {
        const char* what;
        const char* services;
        bool shown;
    };
    const Case table[] = {
        {"no help page", "", false},
        {"a plain http page", "[browser]\nhelp_url=http://help.exam.test/faq\n", false},
        {"an https page", "[browser]\nhelp_url=https://help.exam.test/faq\n", true},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.what);
        folders.WriteProgramFile("services.ini",
                                 std::string("[services]\nexam_platform=https://exam.test\n"
                                             "app_info=http://127.0.0.1:9\n") +
                                     c.services);
        CMultiTabPageWebBrowserUI* window = Open();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(Control(window, L"helpVer")->IsVisible(), c.shown);
        if (c.shown) {
            ClickControl(window->GetHWND(), Control(window, L"help_btn"));
            Settle();
            ASSERT_NE(window->GetTab(1), nullptr);
            EXPECT_EQ(window->GetTab(1)->GetAddress(), L"https://help.exam.test/faq");
        }
        DestroyWindow(window->GetHWND());
        PumpPendingMessages();
        for (const auto& browser : engine->Browsers()) {
            engine->FinishClose(browser);
        }
        Settle();
    }
}

// Once the page has signed in the exit strip is gone: the tab bar alone sits above the pages.
TEST_F(ExamWindowTest, ChoosingTheFirstTabShowsItsPageBelowTheTabBar) {
    CMultiTabPageWebBrowserUI* window = Open();
    ASSERT_NE(window, nullptr);
    PostMessage(window->GetHWND(), WM_WEB_COOKIES_READY, 0, 0);
    PumpPendingMessages();
    window->OnOpenUrlInNewTab("https://exam.test/notice");
    Settle();
    const auto main = BrowserOfTab(0);
    const auto second = BrowserOfTab(1);
    ASSERT_TRUE(main && second);
    ASSERT_EQ(window->GetCurrentTab(), window->GetTab(1));
    dui::CControlUI* bar = Control(window, L"WebTitleHorLayout");
    ASSERT_TRUE(bar->IsVisible());

    ClickControl(window->GetHWND(),
                 window->GetTab(0)->GetTitleItem()->FindControlByName(L"BookmarkPageOption"));
    Settle();
    ASSERT_EQ(window->GetCurrentTab(), window->GetTab(0));
    EXPECT_TRUE(bar->IsVisible());
    EXPECT_TRUE(main->host->visible);
    EXPECT_FALSE(second->host->visible);
    EXPECT_EQ(main->host->rect.y, bar->GetPos().bottom) << "the page covers the tab bar";
}

// "交卷" closes the second tab: the tab bar goes and the page takes its room at once.
TEST_F(ExamWindowTest, ExamEndClosesTheSecondTabAndThePageTakesTheTabBarsRoom) {
    CMultiTabPageWebBrowserUI* window = Open();
    ASSERT_NE(window, nullptr);
    PostMessage(window->GetHWND(), WM_WEB_COOKIES_READY, 0, 0);
    PumpPendingMessages();
    window->OnOpenUrlInNewTab("https://exam.test/notice");
    Settle();
    const auto main = BrowserOfTab(0);
    const auto second = BrowserOfTab(1);
    ASSERT_TRUE(main && second);
    ClickControl(window->GetHWND(),
                 window->GetTab(0)->GetTitleItem()->FindControlByName(L"BookmarkPageOption"));
    Settle();

    window->OnExamEnd();
    Settle();
    ASSERT_EQ(second->host->close_calls.size(), 1u);
    engine->FinishClose(second);
    Settle();
    ASSERT_EQ(window->GetTab(1), nullptr);
    EXPECT_FALSE(Control(window, L"WebTitleHorLayout")->IsVisible());
    EXPECT_EQ(main->host->rect.y, 0) << "a blank band stays above the page";
    EXPECT_EQ(window->GetClient()->GetBrowserInfo(main->id).rect.top, 0);
}

// A result for a page that is gone (a capture the proctor asked for after "交卷" closed the tab
// that asked) is dropped, and the log says so.
TEST_F(ExamWindowTest, ResultForAClosedTabIsDroppedWithALogLine) {
    CMultiTabPageWebBrowserUI* window = Open();
    ASSERT_NE(window, nullptr);
    window->OnOpenUrlInNewTab("https://exam.test/notice");
    Settle();
    const auto main = BrowserOfTab(0);
    const auto second = BrowserOfTab(1);
    ASSERT_TRUE(main && second);
    window->OnScreenAndCapture(second->id, R"({"s":1})");
    window->OnExamEnd();
    Settle();
    engine->FinishClose(second);
    Settle();
    ASSERT_EQ(window->GetTab(1), nullptr);

    EXPECT_TRUE(PostNewRecord<std::string>(window->GetHWND(), WM_JS_SNAP_SHOT_RESULT, 0,
                                           std::string(R"({"code":1})")));
    PumpPendingMessages();
    EXPECT_TRUE(Scripts(main).empty());
    const std::string log = folders.ReadLog("cefjs.txt");
    EXPECT_NE(log.find("key:[CLIENT_SNAP_SHOT],dropped"), std::string::npos) << log;
}

// A result goes back to the frame whose call asked for it, not to whichever frame of the tab used
// the bridge last; the signer hears the address of the document that asked.
TEST_F(ExamWindowTest, ResultsGoToTheFrameThatAskedNotTheOneThatUsedTheBridgeLast) {
    CMultiTabPageWebBrowserUI* window = Open();
    ASSERT_NE(window, nullptr);
    const auto main = BrowserOfTab(0);
    ASSERT_TRUE(main);
    auto inner = std::make_shared<CefFakeFrame>(engine.get(), 777, false, "https://exam.test");
    inner->SetBrowser(main);
    inner->SetParent(main->main_frame);
    main->sub_frames.push_back(inner);
    // The main frame as its page process reports the document that calls.
    auto calling_main = std::make_shared<CefFakeFrame>(engine.get(), 1, true, "https://exam.test");
    calling_main->SetBrowser(main);
    const auto client = window->GetClient();
    auto call = [&](const CefRefPtr<CefFrame>& frame, const std::string& name,
                    const std::string& text) {
        CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(name);
        message->GetArgumentList()->SetString(0, text);
        EXPECT_TRUE(client->OnProcessMessageReceived(main, frame, PID_RENDERER, message)) << name;
    };
    struct Case {
        const char* what;
        CefRefPtr<CefFrame> asker;
        const char* request;
        UINT result_message;
        const char* key;
        CefRefPtr<CefFakeFrame> gets;
        CefRefPtr<CefFakeFrame> not_gets;
    };
    const Case table[] = {
        {"the main page asks for captures", calling_main, "ScreenAndCapture",
         WM_JS_SNAP_SHOT_RESULT, "CLIENT_SNAP_SHOT", main->main_frame, inner},
        {"the embedded page asks for a signature", inner, "CLIENT_FORM_SIGN",
         WM_JS_FORM_SIGN_RESULT, "CLIENT_FORM_SIGN", inner, main->main_frame},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.what);
        call(c.asker, c.request, "{}");
        // The other frame uses the bridge afterwards for something else.
        call(c.asker == inner ? CefRefPtr<CefFrame>(calling_main) : CefRefPtr<CefFrame>(inner),
             "GetCourseData", "{}");
        PostNewRecord<std::string>(window->GetHWND(), c.result_message, 0, std::string("{}"));
        PumpPendingMessages();
        const std::string script = std::string(c.key) + "({})";
        auto ran = [&](const CefRefPtr<CefFakeFrame>& frame) {
            for (const auto& run : frame->scripts()) {
                if (run.code == script) {
                    return true;
                }
            }
            return false;
        };
        EXPECT_TRUE(ran(c.gets));
        EXPECT_FALSE(ran(c.not_gets));
    }
    const auto calls = hub.Take();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "form sign {} from https://exam.test"),
              calls.end())
        << ::testing::PrintToString(calls);
}
