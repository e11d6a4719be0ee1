// The controller's server-side tasks: the upload address and course data of
// the page (kept by its upload targets) and the face libraries' start-up.
#include "proctoring/face_detection_controller.h"

#include "foundation/json_helper.h"
#include "foundation/log_writer.h"
#include "foundation/public_function.h"
#include "foundation/text_helpers.h"
#include "proctoring/dynamic_live_detect.h"
#include "proctoring/faster_mtcnn.h"
#include "proctoring/upload_target_rules.h"

namespace {

constexpr const wchar_t* kLogName = L"faceController.txt";

} // namespace

void CFaceDetectionController::ParseUploadUrl(std::string json) {
    std::string url;
    if (!json.empty()) {
        std::wstring error;
        if (!CJsonHelper::Instance().ReadUploadUrl(json, url, error)) {
            LogParseFailure("CFaceDetectionController::ParseUploadUrl", json, error);
        }
    }
    targets_.SetUploadUrl(std::move(url));
}

void CFaceDetectionController::ParseCourseData(std::wstring fid, std::string json) {
    targets_.SetMirrorMode(false);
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
    targets_.SetMirrorMode(isMirror);
    if (isMirror) {
        StartMirrorInit(std::move(fid));
    }
}

// Upload targets ------------------------------------------------------------------

void CFaceDetectionController::StartCloudInit() {
    targets_.StartCloudTokenFetch();
}

void CFaceDetectionController::StartMirrorInit(std::wstring fid) {
    targets_.StartMirrorInit(std::move(fid));
}

// Face libraries ------------------------------------------------------------------

void CFaceDetectionController::StartInitLibraries() {
    libraryThread_.Start([this](std::stop_token stop) { InitLibraries(stop); },
                         TaskThreadSlot::Replace::FinishPrevious);
}

bool CFaceDetectionController::StopInitLibraries(std::chrono::milliseconds wait) {
    stopping_ = true;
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
    if (faceLibraryState_ == 0 && !stopping_ && !stop.stop_requested()) {
        const bool ok = CFasterMtcnn::GetInstance().Init();
        if (ok) {
            CFasterMtcnn::GetInstance().InitParam();
        }
        faceLibraryState_ = ok ? 1 : 2;
    }
    if (liveLibraryState_ == 0 && !stopping_ && !stop.stop_requested()) {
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
