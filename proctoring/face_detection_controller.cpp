#include "proctoring/face_detection_controller.h"

#include "foundation/file_helpers.h"
#include "foundation/json_helper.h"
#include "foundation/log_writer.h"
#include "foundation/text_helpers.h"
#include "foundation/time_helpers.h"

#include <filesystem>

namespace {

constexpr const wchar_t* kLogName = L"faceController.txt";

} // namespace

CFaceDetectionController::CFaceDetectionController() {
    const std::wstring data = GetDataFolder();
    for (const wchar_t* folder : {L"temp/", L"temp2/", L"temp3/", L"temp4/"}) {
        DeleteFolderContents(data + folder, true);
    }
    imageBaseFolder_ = data + L"tempImg/";
    RemoveImagesLeftBehind();
}

void CFaceDetectionController::RemoveImagesLeftBehind() {
    // Photos of the candidate that an earlier run could not send (it ended
    // or crashed first) are of no use to this run: they are removed, not
    // kept on the disk for good.
    std::error_code error;
    size_t count = 0;
    const std::filesystem::path folder(WideToUtf8(imageBaseFolder_));
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_regular_file(error)) {
            ++count;
        }
    }
    if (count == 0) {
        return;
    }
    std::filesystem::remove_all(folder, error);
    WriteLog(kLogName, FormatString("CFaceDetectionController|%zu image(s) of an earlier run "
                                    "removed\n",
                                    count));
}

CFaceDetectionController::~CFaceDetectionController() {
    // Every task is asked to stop at once; the slots then join their threads
    // as they are destroyed, before the state the threads use goes. Reports
    // already on their way out are let finish before the delegate is dropped.
    gate_.Stop([this] {
        stopping_ = true;
        delegate_ = nullptr;
        for (TaskThreadSlot* slot : {&controlThread_, &collectionThread_, &libraryThread_}) {
            slot->RequestStop();
        }
        camera_.RequestStop();
        captures_.RequestStop();
        targets_.RequestStop();
    });
}

void CFaceDetectionController::Report(
    const std::stop_token& stop, StopGate gate,
    const std::function<void(CFaceDetectionControllerDelegate&)>& call) {
    ReportAfter(stop, gate, nullptr, call);
}

void CFaceDetectionController::ReportAfter(
    const std::stop_token& stop, StopGate gate, const std::function<void()>& before,
    const std::function<void(CFaceDetectionControllerDelegate&)>& call) {
    // The delegate is called with the gate open: it may post, lock or call
    // back into the controller without ever waiting on one of its locks.
    CFaceDetectionControllerDelegate* delegate = nullptr;
    gate_.Deliver(
        [&] {
            if (stop.stop_requested()) {
                return false;
            }
            if (before) {
                before();
            }
            if (gate == StopGate::Consult && stopping_) {
                return false;
            }
            delegate = delegate_;
            return delegate != nullptr;
        },
        [&] { call(*delegate); });
}

// Page settings ------------------------------------------------------------

void CFaceDetectionController::LogParseFailure(const char* name, const std::string& json,
                                               const std::wstring& error) {
    // The page's text is not written: it can carry upload addresses with
    // tokens, and the logs leave the machine in the log package.
    WriteLog(kLogName,
             FormatString("fun:[%s],time:[%s],json:[(%zu bytes)],err:[%s]", name,
                          GetCurrentTimeMsText().c_str(), json.size(), WideToAnsi(error).c_str()));
}

CaptureSettings CFaceDetectionController::ParseCaptureSettings(const char* name, std::string json,
                                                               CaptureSettings& stored,
                                                               std::mutex& lock) {
    CaptureSettings result;
    std::wstring error;
    const bool ok = CJsonHelper::Instance().ReadCaptureSettings(json, result, error);
    {
        std::lock_guard guard(lock);
        stored = result;
    }
    if (!ok) {
        LogParseFailure(name, json, error);
    }
    return result;
}

CaptureSettings CFaceDetectionController::ParseFaceMonitor(std::string json) {
    return ParseCaptureSettings("CFaceDetectionController::ParseFaceMonitor", std::move(json),
                                faceMonitorSettings_, faceMonitorLock_);
}

CaptureSettings CFaceDetectionController::ParseScreenCaptureByAutomatic(std::string json) {
    return ParseCaptureSettings("CFaceDetectionController::ParseScreenCaptureByAutomatic",
                                std::move(json), autoCaptureSettings_, autoCaptureLock_);
}

CaptureSettings CFaceDetectionController::ParseScreenCaptureByHand(std::string json) {
    return ParseCaptureSettings("CFaceDetectionController::ParseScreenCaptureByHand",
                                std::move(json), handCaptureSettings_, handCaptureLock_);
}

CaptureSettings CFaceDetectionController::GetFaceMonitorSettings() {
    std::lock_guard guard(faceMonitorLock_);
    return faceMonitorSettings_;
}

CaptureSettings CFaceDetectionController::GetScreenCaptureByAutomaticSettings() {
    std::lock_guard guard(autoCaptureLock_);
    return autoCaptureSettings_;
}

CaptureSettings CFaceDetectionController::GetScreenCaptureByHandSettings() {
    std::lock_guard guard(handCaptureLock_);
    return handCaptureSettings_;
}

bool CFaceDetectionController::ParseScreenCuttingData(std::string json) {
    bool isOpen = false;
    std::wstring error;
    if (!CJsonHelper::Instance().ReadIsOpen(json, isOpen, error)) {
        LogParseFailure("CFaceDetectionController::ParseScreenCuttingData", json, error);
        return false;
    }
    return isOpen;
}

std::string CFaceDetectionController::BuildLifecycleStatusJson(bool status) {
    return CJsonHelper::Instance().BuildStatusResult(status);
}

std::string CFaceDetectionController::BuildFaceCheckResultJson(int result) {
    CJsonHelper& json = CJsonHelper::Instance();
    switch (result) {
    case FACE_COLLECT_NO_CAMERA:
        return json.BuildCollectResult("", "", -3, 0);
    case FACE_COLLECT_CAMERA_FAILED:
        return json.BuildCollectResult("", "", -4, 0);
    case FACE_COLLECT_TIMEOUT:
    case FACE_COLLECT_LIVE: {
        std::lock_guard guard(collectLock_);
        return json.BuildCollectResult("", collectedObjectId_, result == FACE_COLLECT_LIVE ? 1 : 0,
                                       collectUploadOk_ ? 1 : 0);
    }
    default:
        return std::string();
    }
}

// Values shared with the owner -----------------------------------------------

std::string CFaceDetectionController::GetUploadUrl() {
    return targets_.GetUploadUrl();
}

std::string CFaceDetectionController::GetCloudToken() {
    return targets_.GetCloudToken();
}

void CFaceDetectionController::GetMirrorCloud(std::string& domain, std::string& token) {
    targets_.GetMirrorCloud(domain, token);
}

std::string CFaceDetectionController::GetCollectedObjectId() {
    std::lock_guard guard(collectLock_);
    return collectedObjectId_;
}

bool CFaceDetectionController::GetCollectUploadOk() {
    std::lock_guard guard(collectLock_);
    return collectUploadOk_;
}

bool CFaceDetectionController::StoreUnlessStopped(const std::stop_token& stop,
                                                  const std::function<void()>& store) {
    return gate_.StoreUnlessStopped(stop, store);
}

// Stops ------------------------------------------------------------------------

void CFaceDetectionController::StopCamera() {
    camera_.Stop(std::chrono::steady_clock::now() + kStopWait, std::stop_token());
}

void CFaceDetectionController::ResetSettings(CaptureSettings& settings, std::mutex& lock) {
    std::lock_guard guard(lock);
    settings.enable = false;
    settings.startCapture = true;
    settings.controlType = false;
    settings.interval = 0;
    settings.funconfig.clear();
}

void CFaceDetectionController::StopAll() {
    // One deadline for every thread: StopAll runs on the UI thread, and a
    // task that does not answer its stop at once is left behind rather than
    // waited for in turn.
    const auto deadline = std::chrono::steady_clock::now() + kStopWait;
    // Asked together through the report gate: once this is done no report or
    // store of these tasks can still go out, even from a task left behind, and
    // the control thread can no longer start a camera task. The cloud-token
    // fetch is not one of them: the token survives StopAll, and a fetch under
    // way ends on its own and stores what it got.
    gate_.Stop([this] {
        stopping_ = true;
        camera_.RequestStop();
        for (TaskThreadSlot* slot : {&controlThread_, &collectionThread_}) {
            slot->RequestStop();
        }
        captures_.RequestStop();
    });
    camera_.Stop(deadline, std::stop_token());
    for (TaskThreadSlot* slot : {&controlThread_, &collectionThread_}) {
        slot->Stop(deadline);
    }
    captures_.Stop(deadline);
    collectTimeOutFlag = false;
    stopping_ = false;
    captures_.ClearBusyFlags();
    ResetSettings(faceMonitorSettings_, faceMonitorLock_);
    ResetSettings(autoCaptureSettings_, autoCaptureLock_);
    ResetSettings(handCaptureSettings_, handCaptureLock_);
    {
        std::lock_guard guard(collectLock_);
        collectedObjectId_.clear();
        collectUploadOk_ = false;
    }
    timeOutCount_ = 0;
    camera_.Reset();
}

void CFaceDetectionController::StopMirrorInit() {
    targets_.StopMirrorInit();
}
