#include "proctoring/face_detection_controller.h"

#include "foundation/file_helpers.h"
#include "foundation/json_helper.h"
#include "foundation/log_writer.h"
#include "foundation/text_helpers.h"
#include "foundation/time_helpers.h"

#include <filesystem>
#include <thread>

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
    // After StopForExit the images already taken have until its deadline to go.
    const bool boundRanOut = exitUploadsDeadline_ && !WaitForExitUploads(*exitUploadsDeadline_);
    // Every task is asked to stop at once; the slots then join their threads
    // as they are destroyed, before the state the threads use goes. Reports
    // already on their way out are let finish before the delegate is dropped.
    // The images still waiting are dropped, each period logged with the reason.
    gate_.Stop([this, boundRanOut] {
        stopping_ = true;
        delegate_ = nullptr;
        for (TaskThreadSlot* slot : {&controlThread_, &collectionThread_, &libraryThread_}) {
            slot->RequestStop();
        }
        camera_.RequestStop();
        captures_.RequestStop(boundRanOut ? CFaceCaptureTasks::kExitBoundRanOut
                                          : CFaceCaptureTasks::kProgramEnds);
        targets_.RequestStop(boundRanOut ? "the exit's bound ran out" : "the program ends");
    });
}

bool CFaceDetectionController::WaitForExitUploads(std::chrono::steady_clock::time_point deadline) {
    // Two queues, each with threads of its own: looked at every 20 ms, which
    // costs nothing next to an upload.
    const auto begin = std::chrono::steady_clock::now();
    size_t sending = captures_.GetSendCount();
    size_t resending = targets_.GetResendCount();
    while ((sending > 0 || resending > 0) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sending = captures_.GetSendCount();
        resending = targets_.GetResendCount();
    }
    const long long waitedMs =
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - begin)
                                   .count());
    if (sending == 0 && resending == 0) {
        WriteLog(kLogName, FormatString("CFaceDetectionController|the program ends: every image "
                                        "taken went, %lld ms waited for the last uploads\n",
                                        waitedMs));
        return true;
    }
    WriteLog(kLogName,
             FormatString("CFaceDetectionController|the exit's bound ran out after %lld ms with "
                          "%zu period(s) still sending or waiting for their first upload and %zu "
                          "image set(s) waiting for a resend: they are given up\n",
                          waitedMs, sending, resending));
    return false;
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

void CFaceDetectionController::RequestStops(CaptureStop captures) {
    gate_.Stop([this, captures] {
        stopping_ = true;
        camera_.RequestStop();
        for (TaskThreadSlot* slot : {&controlThread_, &collectionThread_}) {
            slot->RequestStop();
        }
        if (captures == CaptureStop::AllButTheSenders) {
            captures_.RequestStopForExit();
        } else {
            captures_.RequestStop();
        }
    });
}

void CFaceDetectionController::StopCameraAndThreads(
    std::chrono::steady_clock::time_point deadline) {
    camera_.Stop(deadline, std::stop_token());
    for (TaskThreadSlot* slot : {&controlThread_, &collectionThread_}) {
        slot->Stop(deadline);
    }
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
    RequestStops(CaptureStop::Everything);
    StopCameraAndThreads(deadline);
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

void CFaceDetectionController::StopForExit(std::chrono::steady_clock::time_point uploadsDeadline) {
    const auto deadline = std::chrono::steady_clock::now() + kStopWait;
    // As StopAll, but the senders go on with the uploads under way, and the
    // stop flag stays set: the page is closing, no result reaches it.
    RequestStops(CaptureStop::AllButTheSenders);
    exitUploadsDeadline_ = uploadsDeadline;
    // The resend queue sends everything at once before the waiting periods
    // join it, so that each is tried as soon as it comes.
    targets_.SendWhatWaitsNow(kExitSenders);
    captures_.GiveUpWaitingPeriods();
    WriteLog(kLogName, "CFaceDetectionController|the program ends: the images taken are sent "
                       "until the exit's bound\n");
    StopCameraAndThreads(deadline);
    captures_.StopTasks(deadline);
}

void CFaceDetectionController::StopMirrorInit() {
    targets_.StopMirrorInit();
}
