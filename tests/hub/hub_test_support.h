#pragma once

// The hub with recording controllers, a recording desktop lock and real windows of the kit on
// the headless host.

#include "foundation/text_helpers.h"
#include "hub/qs_web_exam_system_dlg.h"
#include "platform/shell/process_spawn.h"
#include "net/net_settings.h"
#include "tests/net/net_test_env.h"
#include "tests/ui/ui_test_support.h"
#include "tools/start_data/start_data_writer.h"
#include "ui/load_waiting_ui.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace hubtest {

// Every call the fakes see, in order.
inline std::vector<std::string>& Calls() {
    static std::vector<std::string> calls;
    return calls;
}

class FakeCheck : public IExamCheckController {
public:
    ~FakeCheck() override { Calls().push_back("~check"); }
    void SetDelegate(CExamCheckControllerDelegate*) override {
        Calls().push_back("check.delegate");
    }
    void SetSchoolId(std::wstring schoolId) override {
        Calls().push_back("check.school " + WideToUtf8(schoolId));
    }
};

class FakeFace : public IFaceDetectionController {
public:
    ~FakeFace() override { Calls().push_back("~face"); }
    void SetDelegate(CFaceDetectionControllerDelegate*) override {
        Calls().push_back("face.delegate");
    }
    void StartInitLibraries() override { Calls().push_back("face.StartInitLibraries"); }
    bool StopInitLibraries(std::chrono::milliseconds) override {
        Calls().push_back("face.StopInitLibraries");
        return true;
    }
    void StopAll() override { Calls().push_back("face.StopAll"); }
    void StopMirrorInit() override { Calls().push_back("face.StopMirrorInit"); }
    CaptureSettings GetFaceMonitorSettings() override { return {}; }
    CaptureSettings GetScreenCaptureByAutomaticSettings() override { return {}; }
    bool HasMultipleCameras() override { return false; }
    std::string BuildLifecycleStatusJson(bool locked) override {
        return locked ? "{\"status\":1}" : "{\"status\":0}";
    }
};

class FakeLogin : public ILoginController {
public:
    ~FakeLogin() override { Calls().push_back("~login"); }
    void SetDelegate(CLoginUIControllerDelegate*) override { Calls().push_back("login.delegate"); }
    void StopLoginThreads() override { Calls().push_back("login.StopLoginThreads"); }
    void StartEasemobLogout() override { Calls().push_back("login.StartEasemobLogout"); }
    void StopAllThreads() override { Calls().push_back("login.StopAllThreads"); }
};

class FakeIm : public IImController {
public:
    ~FakeIm() override { Calls().push_back("~im"); }
    void SetDelegate(CEasemobControllerDelegate*) override { Calls().push_back("im.delegate"); }
    void Unregister() override { Calls().push_back("im.Unregister"); }
};

class FakeLog : public ILogController {
public:
    ~FakeLog() override { Calls().push_back("~log"); }
    void SetDelegate(CLogControllerDelegate*) override { Calls().push_back("log.delegate"); }
    void Stop() override { Calls().push_back("log.Stop"); }
};

class RecordingApp : public CQSWebExamSystemDlgDelegate {
public:
    void SetKeyboardHook(bool on) override { Calls().push_back(on ? "hook on" : "hook off"); }
};

inline HubControllers FakeControllers() {
    HubControllers controllers;
    controllers.check = std::make_unique<FakeCheck>();
    controllers.login = std::make_unique<FakeLogin>();
    controllers.im = std::make_unique<FakeIm>();
    controllers.face = std::make_unique<FakeFace>();
    controllers.log = std::make_unique<FakeLog>();
    return controllers;
}

// Stands in for a window whose real class belongs to another component: a plain base window
// under the id, so the table's rules apply to it as to any window, that records what the hub
// sends it.
class StandInWindow : public CLoadWaitingUI {
public:
    explicit StandInWindow(int id) : id_(id) {}

protected:
    LRESULT HandleCustomMessage(UINT message, WPARAM wparam, LPARAM lparam,
                                bool& handled) override {
        const std::string who = std::to_string(id_) + " got ";
        switch (message) {
        case WM_JS_WEB_LIFECYCLE_RESULT: {
            std::unique_ptr<std::string> text = TakeRecord<std::string>(lparam);
            Calls().push_back(who + "lifecycle " + (text ? *text : std::string("-")));
            handled = true;
            return 0;
        }
        case WM_EXAM_LOCK_STATE:
            Calls().push_back(who + "lock " + std::to_string(lparam));
            handled = true;
            return 0;
        case WM_ESCAPE_KEY:
            Calls().push_back(who + "escape");
            handled = true;
            return 0;
        default:
            break;
        }
        return CLoadWaitingUI::HandleCustomMessage(message, wparam, lparam, handled);
    }

    LRESULT OnClose(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override {
        Calls().push_back(std::to_string(id_) + " got close " + std::to_string(wparam));
        return CLoadWaitingUI::OnClose(message, wparam, lparam, handled);
    }

private:
    int id_;
};

template <int Id> void OpenStandInWindow(CQSWebExamSystemDlg& hub, LPARAM lparam) {
    if (Id == WND_WEB_BROWSER) {
        std::unique_ptr<std::wstring> address = TakeRecord<std::wstring>(lparam);
        Calls().push_back("open 1014 " + (address ? WideToUtf8(*address) : std::string("-")));
    } else {
        FreeOpenWindowRecord(Id, lparam);
        Calls().push_back("open " + std::to_string(Id));
    }
    auto window = std::make_unique<StandInWindow>(Id);
    window->CreateAndShow(Id, L"LoadWaitingUI", L"LoadWaitingUI.xml", nullptr, L"",
                          hub.GetSafeHwnd());
    hub.Windows().Set(Id, std::move(window));
}

inline int CountWindowsOfClass(const std::wstring& className) {
    int count = 0;
    for (HWND hwnd : GetZOrder()) {
        count += GetClassNameW(hwnd) == className ? 1 : 0;
    }
    return count;
}

inline bool Contains(const std::vector<std::string>& calls, const std::string& call) {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

class HubTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        Calls().clear();
        // The UI fixture's data folder is replaced by the net folders' (program and data).
        ::setenv("QSEXAM_DATA_DIR", (folders_.Data().string() + "/").c_str(), 1);
    }

    HubEnvironment Environment() {
        HubEnvironment environment;
        environment.showHint = [this](const std::wstring& text) { hints_.push_back(text); };
        environment.spawnUpdater = [](const std::string&, const std::string&) { return false; };
        environment.apkInfo = [] { return ApkInfo{}; };
        environment.restoreDns = [] { Calls().push_back("restore dns"); };
        auto lock = std::make_unique<qs::win::RecordingDesktopLock>();
        lock_ = lock.get();
        environment.desktopLock = std::move(lock);
        environment.taskManagerTitles = {"Windows 任务管理器", "任务管理器"};
        return environment;
    }

    // A valid start data file in the program folder.
    void WriteStartData(const std::vector<qs::tools::StartDataRow>& rows,
                        const std::string& key = qs::net::GetLocalDatabaseKey()) {
        std::string error;
        ASSERT_TRUE(qs::tools::WriteStartDatabase((folders_.Program() / "UserExamInfo.db").string(),
                                                  key, rows, error))
            << error;
    }
    static qs::tools::StartDataRow GoodRow() {
        return {std::string("tk-1"), std::string("50001"), std::string("测试大学"),
                std::string("1")};
    }

    qs::test::NetTestFolders folders_;
    std::vector<std::wstring> hints_;
    qs::win::RecordingDesktopLock* lock_ = nullptr;
    RecordingApp app_;
};

} // namespace hubtest
