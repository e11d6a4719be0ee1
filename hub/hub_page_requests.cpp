// The hub's answers to the exam browser window and its popups, and to the proctor's capture
// command. The page's requests come from the engine's callbacks: they only hand work on (to the
// face controller, to a window by a posted message, or to the UI thread) and never wait for the
// UI thread.

#include "browser/multi_tab_page_web_browser_ui.h"
#include "foundation/log_writer.h"
#include "hub/qs_web_exam_system_dlg.h"
#include "ui/monitor_settings_change.h"
#include "ui/window_messages.h"

#include <cctype>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>

namespace {

constexpr const wchar_t* kMonitorLog = L"imgmonitor.txt";

} // namespace

// The number a cookie's user id begins with: decimal with an optional sign, 0 when it begins with
// none; one beyond the range of a user id saturates instead of wrapping into another user's id.
int32_t LeadingUserId(const std::string& uid) {
    size_t i = 0;
    bool negative = false;
    if (i < uid.size() && (uid[i] == '+' || uid[i] == '-')) {
        negative = uid[i] == '-';
        ++i;
    }
    int64_t value = 0;
    for (; i < uid.size() && std::isdigit(static_cast<unsigned char>(uid[i])) != 0; ++i) {
        value = value * 10 + (uid[i] - '0');
        if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1) {
            value = int64_t{std::numeric_limits<int32_t>::max()} + 1;
        }
    }
    if (negative) {
        value = -value;
    }
    if (value > std::numeric_limits<int32_t>::max()) {
        value = std::numeric_limits<int32_t>::max();
    }
    return static_cast<int32_t>(value);
}

void CQSWebExamSystemDlg::OnBrowserWindowInit() {
    if (controllers_.check) {
        controllers_.check->StartScreenCheck();
    }
}

void CQSWebExamSystemDlg::OnBrowserWindowClosed() {
    PostMessage(hwnd_, WM_APP_EXIT, 0, 0);
}

void CQSWebExamSystemDlg::OnBrowserCreateFailed() {
    CloseAllAndExit();
}

void CQSWebExamSystemDlg::OnWebLogout() {
    PostMessage(hwnd_, WM_STOP_CONTROLLERS, 0, 0);
}

void CQSWebExamSystemDlg::OnFaceRecognitionRequest() {
    OpenWindow(WND_COLLECT_USER_FACE_INFO);
}

void CQSWebExamSystemDlg::OnFaceMonitorRequest(std::string json) {
    IFaceDetectionController* face = controllers_.face.get();
    if (face == nullptr) {
        return;
    }
    const CaptureSettings settings = face->ParseFaceMonitor(std::move(json));
    if (!settings.enable) {
        return;
    }
    WriteLog(kMonitorLog, "cap open1\r\n");
    if (windows_.IsLive(WND_FACE_MONITOR)) {
        WriteLog(kMonitorLog, "change time num1\r\n");
        windows_.PostRecord(WND_FACE_MONITOR, WM_MONITOR_SETTINGS, 0,
                            MakeMonitorIntervalChange(settings.interval));
    } else if (face->GetCameraState() == 2) {
        WriteLog(kMonitorLog, "create monitor ui1\r\n");
        OpenWindow(WND_FACE_MONITOR, 0);
    } else {
        WriteLog(kMonitorLog, "no camera1\r\n");
    }
}

void CQSWebExamSystemDlg::OnScreenCuttingRequest(std::string json) {
    const bool open =
        controllers_.face && controllers_.face->ParseScreenCuttingData(std::move(json));
    if (!windows_.Exists(WND_WEB_BROWSER)) {
        return;
    }
    if (!open) {
        // The lock goes on without a notice to the page: the page itself asked for it.
        RunOnUiThread([this] { SetExamLock(true, false); });
    }
    windows_.Post(WND_WEB_BROWSER, WM_SCREEN_CUTTING_STATE, 0, open ? 1 : 0);
}

void CQSWebExamSystemDlg::OnScreenCaptureRequest(std::string json) {
    IFaceDetectionController* face = controllers_.face.get();
    if (face == nullptr) {
        return;
    }
    const CaptureSettings settings = face->ParseScreenCaptureByAutomatic(std::move(json));
    if (settings.enable) {
        WriteLog(kMonitorLog, "cap open\r\n");
        if (windows_.IsLive(WND_FACE_MONITOR)) {
            WriteLog(kMonitorLog, "change time num\r\n");
            windows_.PostRecord(WND_FACE_MONITOR, WM_MONITOR_SETTINGS, 0,
                                MakeCaptureSettingsChange(settings));
        } else if (face->GetCameraState() == 2) {
            WriteLog(kMonitorLog, "create monitor ui\r\n");
            OpenWindow(WND_FACE_MONITOR, 1);
        } else {
            WriteLog(kMonitorLog, "no camera\r\n");
        }
        return;
    }
    WriteLog(kMonitorLog, "cap close\r\n");
    windows_.Post(WND_RESERVED, WM_CLOSE, 0, 0);
    windows_.Post(WND_FACE_MONITOR, WM_CLOSE, 0, 0);
    face->StopAll();
}

void CQSWebExamSystemDlg::OnCookiesVisited(std::string uid, std::string text) {
    if (!uid.empty() && controllers_.face) {
        controllers_.face->SetPuid(LeadingUserId(uid));
        controllers_.face->StartCloudInit();
    }
    // The record is filled anew by the run that starts now.
    SetLoginUserDetail(LoginUserDetail{});
    if (controllers_.login) {
        controllers_.login->InitLoginUserDetail(std::move(text));
    }
}

void CQSWebExamSystemDlg::OnStatusChange(bool on) {
    SetExamLock(on, true);
}

void CQSWebExamSystemDlg::OnUploadUrl(std::string json) {
    if (controllers_.face) {
        controllers_.face->ParseUploadUrl(std::move(json));
    }
}

void CQSWebExamSystemDlg::OnCourseData(std::string json) {
    if (controllers_.face) {
        controllers_.face->ParseCourseData(GetSchoolId(), std::move(json));
    }
}

void CQSWebExamSystemDlg::OnFormSignRequest(std::string json, std::string pageUrl) {
    if (controllers_.face) {
        controllers_.face->StartFormSign(std::move(json), std::move(pageUrl));
    }
}

void CQSWebExamSystemDlg::OnLogUploadRequest() {
    if (controllers_.log) {
        controllers_.log->StartUpload(GetSchoolId(), GetLoginUserDetail().puid);
    }
}

void CQSWebExamSystemDlg::OnUpdateFound() {
    if (windows_.IsLive(WND_UPDATE_VERSION)) {
        return;
    }
    const ApkInfo info = environment_.apkInfo ? environment_.apkInfo() : ApkInfo{};
    PostRecord(hwnd_, WM_OPEN_WINDOW, WND_UPDATE_VERSION,
               std::make_unique<VersionMessagePair>(info.version, info.message));
}

void CQSWebExamSystemDlg::OnZoomAction(int action) {
    windows_.Post(WND_WEB_BROWSER, WM_ZOOM_ACTION, 0, action);
}

void CQSWebExamSystemDlg::OnZoomPopupLeft() {
    windows_.Post(WND_WEB_BROWSER, WM_POPUP_LEFT, 0, 0);
}

void CQSWebExamSystemDlg::OnInputHintLeft() {
    windows_.Post(WND_WEB_BROWSER, WM_POPUP_LEFT, 0, 1);
}

void CQSWebExamSystemDlg::OnScreenCaptureCommand(std::string captureConfig) {
    // A proctor's capture needs the exam window, and a candidate whose face check reached the
    // page: before that there is nobody to compare the capture with.
    bool delivered = false;
    windows_.WithLive<CMultiTabPageWebBrowserUI>(
        WND_WEB_BROWSER, [&delivered](const CMultiTabPageWebBrowserUI& window) {
            delivered = window.IsFaceCheckDelivered();
        });
    if (!delivered || !controllers_.face) {
        return;
    }
    controllers_.face->ParseScreenCaptureByHand(std::move(captureConfig));
    controllers_.face->StartHandCapture();
}
