/*
 * CBrowserLink relays the exam browser window, its popups, the float button, the update prompt and
 * the log upload to the hub it was built with. Most handlers check that the needed controller
 * exists and then call it, post a message to a window in the hub's window table or to the hub
 * itself, or queue a lambda with RunOnUiThread. None of them waits for the work it hands on. The
 * hub's controllers, window table and login record are the state they share. LeadingUserId turns a
 * cookie's user id into the number given to the face controller.
 */
#include "hub/browser_link.h"

#include "foundation/log_writer.h"
#include "hub/hub_controllers.h"
#include "hub/hub_environment.h"
#include "hub/hub_link_host.h"
#include "hub/hub_window_table.h"
#include "hub/window_openers.h"
#include "ui/log_upload_result_view.h"
#include "ui/monitor_settings_change.h"
#include "ui/window_messages.h"

#include <cctype>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>

namespace {

// The log file that the face-monitor and screen-capture requests write to, one line for each
// branch they take.
constexpr const wchar_t* kMonitorLog = L"imgmonitor.txt";

} // namespace

// The number a cookie's user id begins with: decimal with an optional sign, 0 when it begins with
// none; one beyond the range of a user id saturates instead of wrapping into another user's id.
int32_t LeadingUserId(const std::string& uid) {
    // Worked cases: "" and "+" give 0, "123abc" gives 123, "-2147483648" gives the int32 minimum,
    // "99999999999" gives the int32 maximum, and "-99999999999" gives the int32 minimum.
    size_t i = 0;
    bool negative = false;
    if (i < uid.size() && (uid[i] == '+' || uid[i] == '-')) {
        negative = uid[i] == '-';
        ++i;
    }
    int64_t value = 0;
    for (; i < uid.size() && std::isdigit(static_cast<unsigned char>(uid[i])) != 0; ++i) {
        value = value * 10 + (uid[i] - '0');
        // The cap is one above the int32 maximum, not the maximum itself. This keeps the int64
        // from overflowing on long digit runs, and it still lets a minus sign reach exactly the
        // int32 minimum.
        if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1) {
            value = int64_t{std::numeric_limits<int32_t>::max()} + 1;
        }
    }
    if (negative) {
        value = -value;
    }
    // Only a positive value can still be out of range here, because the negated cap is the int32
    // minimum.
    if (value > std::numeric_limits<int32_t>::max()) {
        value = std::numeric_limits<int32_t>::max();
    }
    return static_cast<int32_t>(value);
}

void CBrowserLink::OnBrowserWindowInit() {
    // The screen check starts only when a check controller exists; otherwise the window's init
    // does nothing.
    if (hub_.Controllers().check) {
        hub_.Controllers().check->StartScreenCheck();
    }
}

void CBrowserLink::OnBrowserExitStarted() {
    hub_.BeginExit();
}

void CBrowserLink::OnBrowserWindowClosed() {
    // This is posted, not called, so the hub handles WM_APP_EXIT from its message loop after this
    // handler returns.
    PostMessage(hub_.GetSafeHwnd(), WM_APP_EXIT, 0, 0);
}

void CBrowserLink::OnBrowserCreateFailed() {
    hub_.CloseAllAndExit();
}

void CBrowserLink::OnWebLogout() {
    PostMessage(hub_.GetSafeHwnd(), WM_STOP_CONTROLLERS, 0, 0);
}

void CBrowserLink::OnFaceRecognitionRequest() {
    hub_.OpenWindow(WND_COLLECT_USER_FACE_INFO, 0);
}

void CBrowserLink::OnFaceMonitorRequest(std::string json) {
    IFaceDetectionController* face = hub_.Controllers().face.get();
    if (face == nullptr) {
        return;
    }
    // When the parsed settings are disabled, the request ends here and nothing is logged.
    const CaptureSettings settings = face->ParseFaceMonitor(std::move(json));
    if (!settings.enable) {
        return;
    }
    WriteLog(kMonitorLog, "cap open1\r\n");
    // A live monitor window only gets the new interval. Otherwise the monitor opens only when the
    // camera state is 2; in any other state the request is just logged.
    if (hub_.Windows().IsLive(WND_FACE_MONITOR)) {
        WriteLog(kMonitorLog, "change time num1\r\n");
        hub_.Windows().PostRecord(WND_FACE_MONITOR, WM_MONITOR_SETTINGS, 0,
                                  MakeMonitorIntervalChange(settings.interval));
    } else if (face->GetCameraState() == 2) {
        WriteLog(kMonitorLog, "create monitor ui1\r\n");
        hub_.OpenWindow(WND_FACE_MONITOR, 0);
    } else {
        WriteLog(kMonitorLog, "no camera1\r\n");
    }
}

void CBrowserLink::OnScreenCuttingRequest(std::string json) {
    // open is false when there is no face controller or when the controller rejects the data.
    const bool open =
        hub_.Controllers().face && hub_.Controllers().face->ParseScreenCuttingData(std::move(json));
    // Without an exam window, neither the lock nor the state post happens, even though the data
    // was already parsed.
    if (!hub_.Windows().Exists(WND_WEB_BROWSER)) {
        return;
    }
    if (!open) {
        // The lock goes on without a notice to the page: the page itself asked for it.
        hub_.RunOnUiThread([this] { hub_.SetExamLock(true, false); });
    }
    // lParam carries the outcome to the exam window: 1 when open, 0 when not.
    hub_.Windows().Post(WND_WEB_BROWSER, WM_SCREEN_CUTTING_STATE, 0, open ? 1 : 0);
}

void CBrowserLink::OnScreenCaptureRequest(std::string json) {
    IFaceDetectionController* face = hub_.Controllers().face.get();
    if (face == nullptr) {
        return;
    }
    // This follows the same three-way choice as the face-monitor request, but the live window gets
    // the whole settings record, and a new monitor opens with 1 instead of 0.
    const CaptureSettings settings = face->ParseScreenCaptureByAutomatic(std::move(json));
    if (settings.enable) {
        WriteLog(kMonitorLog, "cap open\r\n");
        if (hub_.Windows().IsLive(WND_FACE_MONITOR)) {
            WriteLog(kMonitorLog, "change time num\r\n");
            hub_.Windows().PostRecord(WND_FACE_MONITOR, WM_MONITOR_SETTINGS, 0,
                                      MakeCaptureSettingsChange(settings));
        } else if (face->GetCameraState() == 2) {
            WriteLog(kMonitorLog, "create monitor ui\r\n");
            hub_.OpenWindow(WND_FACE_MONITOR, 1);
        } else {
            WriteLog(kMonitorLog, "no camera\r\n");
        }
        return;
    }
    // When capture is disabled, both capture windows are asked to close and every face activity is
    // stopped.
    WriteLog(kMonitorLog, "cap close\r\n");
    hub_.Windows().Post(WND_RESERVED, WM_CLOSE, 0, 0);
    hub_.Windows().Post(WND_FACE_MONITOR, WM_CLOSE, 0, 0);
    face->StopAll();
}

void CBrowserLink::OnCookiesVisited(std::string uid, std::string text) {
    // An empty user id, or a missing face controller, skips the user id and cloud start, but the
    // login record below is still reset.
    if (!uid.empty() && hub_.Controllers().face) {
        // For example, a cookie id of "123abc" sets the user id to 123.
        hub_.Controllers().face->SetPuid(LeadingUserId(uid));
        hub_.Controllers().face->StartCloudInit();
    }
    // The record is filled anew by the run that starts now.
    hub_.SetLoginUserDetail(LoginUserDetail{});
    if (hub_.Controllers().login) {
        hub_.Controllers().login->InitLoginUserDetail(std::move(text));
    }
}

void CBrowserLink::OnStatusChange(bool on) {
    // Unlike the lock in the cutting request, this one passes true as the second argument.
    hub_.SetExamLock(on, true);
}

void CBrowserLink::OnUploadUrl(std::string json) {
    if (hub_.Controllers().face) {
        hub_.Controllers().face->ParseUploadUrl(std::move(json));
    }
}

void CBrowserLink::OnCourseData(std::string json) {
    if (hub_.Controllers().face) {
        hub_.Controllers().face->ParseCourseData(hub_.GetSchoolId(), std::move(json));
    }
}

void CBrowserLink::OnFormSignRequest(std::string json, std::string pageUrl) {
    if (hub_.Controllers().face) {
        hub_.Controllers().face->StartFormSign(std::move(json), std::move(pageUrl));
    }
}

void CBrowserLink::OnLogUploadRequest() {
    if (hub_.Controllers().log) {
        // The upload uses the user id from the login record, which OnCookiesVisited clears and
        // then has refilled.
        hub_.Controllers().log->StartUpload(hub_.GetSchoolId(), hub_.GetLoginUserDetail().puid);
    }
}

void CBrowserLink::OnUpdateFound() {
    // An update prompt that is already live is left as it is, so repeated finds never open a
    // second prompt.
    if (hub_.Windows().IsLive(WND_UPDATE_VERSION)) {
        return;
    }
    // When the environment has no apkInfo callable, the prompt opens with an empty version and
    // message.
    const ApkInfo info = hub_.Environment().apkInfo ? hub_.Environment().apkInfo() : ApkInfo{};
    // The version and message travel as a heap record handed over with the post.
    PostRecord(hub_.GetSafeHwnd(), WM_OPEN_WINDOW, WND_UPDATE_VERSION,
               std::make_unique<VersionMessagePair>(info.version, info.message));
}

void CBrowserLink::OnZoomAction(int action) {
    hub_.Windows().Post(WND_WEB_BROWSER, WM_ZOOM_ACTION, 0, action);
}

void CBrowserLink::OnZoomPopupLeft() {
    // The zoom popup and the input hint share one message; lParam 0 or 1 tells the exam window
    // which one left.
    hub_.Windows().Post(WND_WEB_BROWSER, WM_POPUP_LEFT, 0, 0);
}

void CBrowserLink::OnInputHintLeft() {
    hub_.Windows().Post(WND_WEB_BROWSER, WM_POPUP_LEFT, 0, 1);
}

void CBrowserLink::OnUpdateAnswer(int update) {
    PostMessage(hub_.GetSafeHwnd(), WM_UPDATE_ANSWER, 0, update);
}

void CBrowserLink::OnLogUploadResult(std::wstring error) {
    // Nothing is handed over while no exam window is open: there is nobody to tell.
    if (!hub_.Windows().IsLive(WND_WEB_BROWSER)) {
        return;
    }
    // The outcome travels with its own type to the UI thread, where the exam window shows it if
    // it is still open; the upload's thread never waits for that.
    hub_.RunOnUiThread([&hub = hub_, error = std::move(error)] {
        HubWindowTable& windows = hub.Windows();
        if (!windows.IsLive(WND_WEB_BROWSER)) {
            return;
        }
        // GetAs returns nullptr when the window is not a CLogUploadResultView, and then nothing is
        // shown.
        if (auto* view = windows.GetAs<CLogUploadResultView>(WND_WEB_BROWSER); view != nullptr) {
            view->ShowLogUploadResult(error);
        }
    });
}
