// The controller's server-side tasks: the upload address and course data of
// the page, the cloud token, the mirror set-up, form signing and the face
// libraries' start-up.
#include "proctoring/face_detection_controller.h"

#include "foundation/json_helper.h"
#include "foundation/log_writer.h"
#include "foundation/public_function.h"
#include "foundation/rsa_sign.h"
#include "foundation/text_helpers.h"
#include "foundation/time_helpers.h"
#include "net/services_api.h"
#include "foundation/transfer_stop.h"
#include "proctoring/dynamic_live_detect.h"
#include "proctoring/faster_mtcnn.h"
#include "proctoring/upload_target_rules.h"

#include <algorithm>
#include <thread>

namespace {

constexpr const wchar_t* kLogName = L"faceController.txt";
constexpr int kTries = 6;
constexpr int kWaitSteps = 50;
constexpr auto kWaitStep = std::chrono::milliseconds(20);

} // namespace

void CFaceDetectionController::ParseUploadUrl(std::string json) {
    std::string url;
    if (!json.empty()) {
        std::wstring error;
        if (!CJsonHelper::Instance().ReadUploadUrl(json, url, error)) {
            LogParseFailure("CFaceDetectionController::ParseUploadUrl", json, error);
        }
    }
    if (!url.empty() && !qs::proctoring::IsPlatformUploadUrl(url)) {
        // Photos and cookies go only to the platform's own storage: an
        // address elsewhere is dropped, and uploads then use the cloud token.
        WriteLog(kLogName, FormatString("fun:[%s],host:[%s],err:[%s]\n",
                                        "CFaceDetectionController::ParseUploadUrl",
                                        qs::proctoring::OriginOf(url).c_str(),
                                        "upload address is not a platform host"));
        url.clear();
    }
    std::lock_guard guard(uploadTargetLock_);
    uploadUrl_ = url;
}

void CFaceDetectionController::ParseCourseData(std::wstring fid, std::string json) {
    mirrorMode_ = false;
    if (json.empty()) {
        return;
    }
    std::string courseId;
    bool isMirror = false;
    std::wstring error;
    if (!CJsonHelper::Instance().ReadCourseData(json, courseId, isMirror, error)) {
        LogParseFailure("CFaceDetectionController::ParseCourseData", json, error);
        return;
    }
    mirrorMode_ = isMirror;
    if (isMirror) {
        StartMirrorInit(std::move(fid));
    }
}

bool CFaceDetectionController::WaitBetweenTries(const std::stop_token& stop,
                                                const std::atomic<bool>* flag) {
    for (int step = 0; step < kWaitSteps; step++) {
        if (stop.stop_requested() || (flag != nullptr && *flag)) {
            return false;
        }
        std::this_thread::sleep_for(kWaitStep);
    }
    return !stop.stop_requested() && (flag == nullptr || !*flag);
}

// Cloud token ---------------------------------------------------------------------

void CFaceDetectionController::StartCloudInit() {
    {
        std::lock_guard guard(uploadTargetLock_);
        cloudToken_.clear();
    }
    // A newer fetch replaces one still under way: the older one is stopped
    // and stores nothing.
    tokenThread_.Start([this](std::stop_token stop) {
        qs::net::ScopedTransferStop transferStop(stop);
        std::wstring error;
        const std::string token = GetCloudTokenWithRetry(stop, puid, error);
        if (!StoreUnlessStopped(stop, [&] {
                std::lock_guard guard(uploadTargetLock_);
                cloudToken_ = token;
            })) {
            return;
        }
        if (!error.empty()) {
            WriteLog(kLogName,
                     FormatString("cloud init result.err:[%s]", WideToAnsi(error).c_str()));
        }
    });
}

std::string CFaceDetectionController::GetCloudTokenWithRetry(std::stop_token stop, int32_t userId,
                                                             std::wstring& error) {
    // Only the task's own stop ends the tries: StopAll leaves the token alone.
    for (int attempt = 0; attempt < kTries; attempt++) {
        std::string token;
        error.clear();
        if (CServicesApi::GetInstance().GetCloudToken(userId, token, error)) {
            return token;
        }
        if (attempt + 1 < kTries && !WaitBetweenTries(stop, nullptr)) {
            break;
        }
    }
    return std::string();
}

// Mirror set-up -------------------------------------------------------------------

void CFaceDetectionController::StartMirrorInit(std::wstring fid) {
    if (mirrorRunning_.exchange(true)) {
        return;
    }
    if (!mirrorThread_.Start(
            [this, fid = std::move(fid)](std::stop_token stop) { MirrorInit(stop, fid); })) {
        mirrorRunning_ = false;
    }
}

std::string CFaceDetectionController::GetPanMirrorUrlWithRetry(std::stop_token stop,
                                                               const std::wstring& fid,
                                                               std::wstring& error) {
    if (fid.empty()) {
        return std::string();
    }
    for (int attempt = 0; attempt < kTries && !mirrorStop_ && !stop.stop_requested(); attempt++) {
        std::string domain;
        error.clear();
        if (CServicesApi::GetInstance().GetPanMirrorUrl(fid, domain, error)) {
            return domain;
        }
        if (attempt + 1 < kTries && !WaitBetweenTries(stop, &mirrorStop_)) {
            break;
        }
    }
    return std::string();
}

std::string CFaceDetectionController::GetMirrorCloudTokenWithRetry(std::stop_token stop,
                                                                   const std::string& domain,
                                                                   std::wstring& error) {
    for (int attempt = 0; attempt < kTries && !mirrorStop_ && !stop.stop_requested(); attempt++) {
        std::string token;
        error.clear();
        if (CServicesApi::GetInstance().GetMirrorCloudToken(puid, domain, token, error)) {
            return token;
        }
        if (attempt + 1 < kTries && !WaitBetweenTries(stop, &mirrorStop_)) {
            break;
        }
    }
    return std::string();
}

void CFaceDetectionController::MirrorInit(std::stop_token stop, std::wstring fid) {
    qs::net::ScopedTransferStop transferStop(stop);
    std::string domain, token;
    GetMirrorCloud(domain, token);
    std::wstring error;
    if (domain.empty()) {
        domain = GetPanMirrorUrlWithRetry(stop, fid, error);
    }
    if (!domain.empty() && token.empty()) {
        token = GetMirrorCloudTokenWithRetry(stop, domain, error);
        if (!token.empty()) {
            StoreUnlessStopped(stop, [&] {
                std::lock_guard guard(mirrorLock_);
                mirrorCloudDomain_ = domain;
                mirrorCloudToken_ = token;
            });
        }
    }
    if (!error.empty()) {
        WriteLog(kLogName, FormatString("mirror init result.err:[%s]", WideToAnsi(error).c_str()));
    }
    // A set-up left behind by StopMirrorInit must not clear the flag of a
    // newer one.
    StoreUnlessStopped(stop, [this] { mirrorRunning_ = false; });
}

// Form signing --------------------------------------------------------------------

void CFaceDetectionController::SetFormSignOrigins(std::vector<std::string> origins) {
    std::lock_guard guard(signOriginsLock_);
    signOrigins_.clear();
    for (const std::string& origin : origins) {
        std::string normal = qs::proctoring::OriginOf(origin);
        if (!normal.empty()) {
            signOrigins_.push_back(normal);
        }
    }
    signOriginsSet_ = true;
}

bool CFaceDetectionController::IsFormSignOrigin(const std::string& pageUrl) {
    const std::string origin = qs::proctoring::OriginOf(pageUrl);
    if (origin.empty()) {
        return false;
    }
    std::vector<std::string> origins;
    {
        std::lock_guard guard(signOriginsLock_);
        origins = signOriginsSet_ ? signOrigins_ : qs::proctoring::DefaultExamOrigins();
    }
    return std::find(origins.begin(), origins.end(), origin) != origins.end();
}

void CFaceDetectionController::StartFormSign(std::string json, std::string pageUrl) {
    if (!IsFormSignOrigin(pageUrl)) {
        WriteLog(kLogName, FormatString("fun:[%s],origin:[%s],err:[%s]\n",
                                        "CFaceDetectionController::StartFormSign",
                                        qs::proctoring::OriginOf(pageUrl).c_str(),
                                        "the page is not on the exam site"));
        return;
    }
    // A second request lets the first finish and answer; both are answered.
    signThread_.Start(
        [this, json = std::move(json)](std::stop_token stop) { SignForm(stop, json); },
        TaskThreadSlot::Replace::FinishPrevious);
}

void CFaceDetectionController::SignForm(std::stop_token stop, std::string json) {
    std::string text, typeFlag;
    std::wstring error;
    CJsonHelper::Instance().ReadSignRequest(json, text, typeFlag, error);
    const std::string signature = RsaSignText(text);
    const std::string answer = CJsonHelper::Instance().BuildSignResult(signature, typeFlag);
    Report(stop, StopGate::Ignore,
           [&](CFaceDetectionControllerDelegate& delegate) { delegate.OnFormSignResult(answer); });
}

// Face libraries ------------------------------------------------------------------

void CFaceDetectionController::StartInitLibraries() {
    libraryThread_.Start([this](std::stop_token stop) { InitLibraries(stop); },
                         TaskThreadSlot::Replace::FinishPrevious);
}

bool CFaceDetectionController::StopInitLibraries(std::chrono::milliseconds wait) {
    stopFlag = true;
    return libraryThread_.Stop(wait);
}

void CFaceDetectionController::InitLibraries(std::stop_token stop) {
    // IS_QV lives in a file any user can edit: turning the libraries off
    // there would end every face check without the blink test. It counts
    // only where the deployment's settings allow it.
    if (!CPublicFunction::GetIsQv()) {
        if (qs::proctoring::LivenessMayBeSwitchedOff()) {
            return;
        }
        WriteLog(kLogName,
                 FormatString("fun:[%s],err:[%s]\n", "CFaceDetectionController::InitLibraries",
                              "IS_QV is off but the deployment requires liveness"));
    }
    if (faceLibraryState_ == 0 && !stopFlag && !stop.stop_requested()) {
        const bool ok = CFasterMtcnn::GetInstance().Init();
        if (ok) {
            CFasterMtcnn::GetInstance().InitParam();
        }
        faceLibraryState_ = ok ? 1 : 2;
    }
    if (liveLibraryState_ == 0 && !stopFlag && !stop.stop_requested()) {
        liveLibraryState_ = CDynamicLiveDetect::GetInstance().Init() ? 1 : 2;
    }
    // The logs say which files are missing; the candidate learns it on screen, since a face
    // check could otherwise only end by time-out, with nothing said.
    if (faceLibraryState_ == 2 || liveLibraryState_ == 2) {
        Report(stop, StopGate::Consult, [](CFaceDetectionControllerDelegate& delegate) {
            delegate.OnFaceLibrariesUnavailable();
        });
    }
}
