/*
 * Opens the exam browser window the way the hub does and records what the window tells the hub.
 * RecordingHub implements all three delegate interfaces and turns each callback into one string in
 * calls. HubWindow owns the three window objects that Open creates and frees each one when its
 * WM_WINDOW_CLOSED arrives. ExamWindowTest sets up a fake screen, the services file, the skin and
 * a fake engine, and tears the engine down only after every browser has finished closing.
 * ExitConfirmAnswer polls for the close-program question and clicks the given button once for each
 * question window.
 */
#pragma once

// The exam browser window as the hub opens it, with a recording hub: a hub window that frees
// the window objects on WM_WINDOW_CLOSED as the hub does, and a delegate that writes each call
// as one line.

#include "browser/multi_tab_page_web_browser_ui.h"
#include "browser/page_popups.h"
#include "browser_test_support.h"
#include "platform/win/screen_info.h"
#include "tests/support/pump_until.h"
#include "tests/support/timed_action.h"
#include "tests/ui/ui_test_support.h"
#include "ui/message_windows.h"
#include "ui/skin_resource.h"
#include "ui/window_messages.h"

#include <memory>
#include <string>
#include <vector>

// Calls that carry a payload put the JSON after a prefix that ends in a space. Tests therefore
// match these calls by prefix, for example "face monitor " or "upload url ". A form sign call also
// appends " from " and the page URL.
class RecordingHub : public CMultiTabPageWebBrowserUIDelegate,
                     public CInputHintUIDelegate,
                     public CPageChangeUIDelegate {
public:
    void OnBrowserWindowInit() override { calls.push_back("init"); }
    void OnBrowserExitStarted() override { calls.push_back("exit started"); }
    void OnBrowserWindowClosed() override { calls.push_back("closed"); }
    void OnBrowserCreateFailed() override { calls.push_back("create failed"); }
    void OnWebLogout() override { calls.push_back("logout"); }
    void OnFaceRecognitionRequest() override { calls.push_back("face recognition"); }
    void OnFaceMonitorRequest(std::string json) override {
        calls.push_back("face monitor " + json);
    }
    void OnScreenCuttingRequest(std::string json) override {
        calls.push_back("screen cutting " + json);
    }
    void OnScreenCaptureRequest(std::string json) override {
        calls.push_back("screen capture " + json);
    }
    void OnCookiesVisited(std::string uid, std::string extra) override {
        calls.push_back("cookies " + uid + " " + extra);
    }
    void OnStatusChange(bool on) override { calls.push_back(on ? "status on" : "status off"); }
    void OnUploadUrl(std::string json) override { calls.push_back("upload url " + json); }
    void OnCourseData(std::string json) override { calls.push_back("course " + json); }
    void OnFormSignRequest(std::string json, std::string page_url) override {
        calls.push_back("form sign " + json + " from " + page_url);
    }
    void OnLogUploadRequest() override { calls.push_back("log upload"); }
    void OnUpdateFound() override { calls.push_back("update found"); }
    void OnInputHintLeft() override { calls.push_back("input hint left"); }
    void OnZoomAction(int action) override { calls.push_back("zoom " + std::to_string(action)); }
    void OnZoomPopupLeft() override { calls.push_back("zoom popup left"); }

    // The swap hands back every recorded call and leaves calls empty. A test can take once before
    // an action and once after, then compare exactly what the action caused, for example {"zoom
    // 1"} after a click on add_btn.
    std::vector<std::string> Take() {
        std::vector<std::string> taken;
        taken.swap(calls);
        return taken;
    }
    std::vector<std::string> calls;
};

// The hub's window: keeps the three objects and frees each on its WM_WINDOW_CLOSED.
class HubWindow : public IWindowProc {
public:
    HWND hwnd = nullptr;
    CMultiTabPageWebBrowserUI* exam = nullptr;
    CInputHintUI* input_hint = nullptr;
    CPageChangeUI* page_change = nullptr;
    // Every WM_WINDOW_CLOSED wparam is added here in arrival order, including ids that match none
    // of the three objects.
    std::vector<int> closed_ids;

    HWND Create() {
        WindowCreateParams params;
        params.class_name = L"QSWebExamSystemDlg";
        hwnd = CreateWindowEx(this, params);
        return hwnd;
    }
    // Only objects still alive are freed here: WindowProc has already set any object it freed to
    // null, and deleting null does nothing.
    ~HubWindow() override {
        if (IsWindow(hwnd)) {
            DestroyWindow(hwnd);
        }
        delete exam;
        delete input_hint;
        delete page_change;
    }
    // Setting a freed pointer to null lets tests wait for hub_window.exam == nullptr to know the
    // exam window has finished closing. Messages other than WM_WINDOW_CLOSED go to DefWindowProc.
    LRESULT WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override {
        if (message == WM_WINDOW_CLOSED) {
            closed_ids.push_back(static_cast<int>(wparam));
            if (wparam == WND_WEB_BROWSER) {
                delete exam;
                exam = nullptr;
            } else if (wparam == WND_INPUT_HINT) {
                delete input_hint;
                input_hint = nullptr;
            } else if (wparam == WND_PAGE_CHANGE) {
                delete page_change;
                page_change = nullptr;
            }
            return 0;
        }
        return DefWindowProc(window, message, wparam, lparam);
    }
};

class ExamWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitUiThread();
        // A fake screen of 1280 by 1024 pixels at 96 dpi.
        InstallScreenInfo(std::make_unique<FakeScreenInfo>(1280, 1024, 96));
        // The update check asks a closed port on loopback and fails at once.
        folders.WriteProgramFile("services.ini", "[services]\nexam_platform=https://exam.test\n"
                                                 "app_info=http://127.0.0.1:9\n");
        InstallSkinResource();
        // The engine member is already built by its initializer before SetUp runs, so each test
        // installs its own fresh fake engine.
        CefInstallEngine(engine);
        ASSERT_NE(hub_window.Create(), nullptr);
    }

    // The order matters here. The window is destroyed and its messages pumped first. Each fake
    // browser then finishes closing and the engine's queued tasks run, and messages are pumped
    // again. Only after all this is the engine uninstalled.
    void TearDown() override {
        if (hub_window.exam != nullptr && IsWindow(hub_window.exam->GetHWND())) {
            DestroyWindow(hub_window.exam->GetHWND());
        }
        PumpPendingMessages();
        for (const auto& browser : engine->Browsers()) {
            engine->FinishClose(browser);
        }
        engine->RunPendingTasks();
        PumpPendingMessages();
        CefInstallEngine(nullptr);
    }

    // Opens the window on the start address and lets its main tab's browser be created.
    CMultiTabPageWebBrowserUI* Open(std::wstring start = L"https://exam.test/exam") {
        hub_window.exam = new CMultiTabPageWebBrowserUI();
        hub_window.input_hint = new CInputHintUI();
        hub_window.page_change = new CPageChangeUI();
        // The recording hub serves all three delegate roles. On a null result Settle is skipped,
        // and the three objects stay in hub_window for its destructor to free.
        const HWND hwnd =
            OpenExamBrowserWindow(*hub_window.exam, *hub_window.input_hint, *hub_window.page_change,
                                  hub_window.hwnd, &hub, &hub, &hub, std::move(start));
        if (hwnd == nullptr) {
            return nullptr;
        }
        Settle();
        return hub_window.exam;
    }

    // Runs the engine's tasks and the window's messages until both are quiet.
    void Settle() {
        // This runs a fixed five rounds of messages then tasks and never checks whether anything
        // is still pending. One round's tasks can post messages that queue further tasks.
        for (int round = 0; round < 5; ++round) {
            PumpPendingMessages();
            engine->RunPendingTasks();
        }
        PumpPendingMessages();
    }

    CefRefPtr<CefFakeBrowser> BrowserOfTab(int place) {
        CSingleWebBrowserUI* tab = hub_window.exam->GetTab(place);
        // Returns null when no tab exists at that place.
        return tab != nullptr ? engine->BrowserById(tab->GetBrowserId()) : nullptr;
    }

    std::vector<std::string> Scripts(const CefRefPtr<CefFakeBrowser>& browser) {
        std::vector<std::string> codes;
        if (browser) {
            // Collects the code of each script run on the main frame, in order. Returns an empty
            // list for a null browser.
            for (const auto& script : browser->main_frame->scripts()) {
                codes.push_back(script.code);
            }
        }
        return codes;
    }

    BrowserTestFolders folders;
    std::shared_ptr<CefFakeEngine> engine = std::make_shared<CefFakeEngine>();
    RecordingHub hub;
    HubWindow hub_window;
};

// Answers every "是否关闭程序？" that comes up with the button, and counts them.
class ExitConfirmAnswer {
public:
    explicit ExitConfirmAnswer(const wchar_t* button)
        : action_(
              [this, button] {
                  // Runs every 20 ms until stopped. The window handle is read under g_HintExUILock
                  // and the lock is released before clicking.
                  HWND confirm = nullptr;
                  {
                      std::lock_guard lock(g_HintExUILock);
                      confirm = g_pHintExUI != nullptr ? g_pHintExUI->GetHWND() : nullptr;
                  }
                  // A click ends the question only once its loop runs again; on a busy machine
                  // the timer can come round first and find the same question still up.
                  if (confirm == nullptr || confirm == answered_) {
                      return;
                  }
                  // A different question fails this expectation, but it is still counted and
                  // clicked so the dialog does not stay up.
                  EXPECT_EQ(ControlOf(confirm, L"HintContentInfo")->GetText(), L"是否关闭程序？");
                  ++asked;
                  answered_ = confirm;
                  ClickControl(confirm, button);
              },
              20, qs::test::TimedAction::Repeat::UntilStopped) {}
    int asked = 0;

private:
    // The last question window clicked. It keeps one question from being answered twice.
    HWND answered_ = nullptr;
    // Declared last, so asked and answered_ are initialised before the timer that uses them is
    // started.
    qs::test::TimedAction action_;
};
