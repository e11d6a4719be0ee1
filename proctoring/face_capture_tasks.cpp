// The capture tasks: monitoring snapshots, screen captures with their camera
// snapshot, and form signing, with their busy flags and threads.
#include "proctoring/face_capture_tasks.h"

#include "foundation/capture_result.h"
#include "foundation/file_helpers.h"
#include "foundation/json_helper.h"
#include "foundation/log_writer.h"
#include "foundation/monitor_capture_result.h"
#include "foundation/rsa_sign.h"
#include "foundation/text_helpers.h"
#include "foundation/time_helpers.h"
#include "platform/screen/screen_capture.h"
#include "proctoring/face_detection_controller.h"
#include "proctoring/upload_resend_queue.h"
#include "proctoring/upload_target_rules.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

constexpr const wchar_t* kLogName = L"faceController.txt";
constexpr const wchar_t* kMonitorLog = L"imgmonitor.txt";
// Why a period put aside by the send queue (too many waiting before it) was
// not sent; it then waits for a resend like any failed upload.
constexpr const wchar_t* kWaitedTooLong = L"too many periods wait for their upload";
constexpr const char* kMonitorSnapshot = "monitor snapshot";
constexpr const char* kScreenCapture = "screen capture";

void DeleteFile(const std::string& path) {
    std::remove(path.c_str());
}

} // namespace

CFaceCaptureTasks::CFaceCaptureTasks(CFaceDetectionController& owner) : owner_(owner) {}

// Stops -----------------------------------------------------------------------------

void CFaceCaptureTasks::RequestStop(const wchar_t* why) {
    stopWhy_ = why;
    for (TaskThreadSlot* slot :
         {&monitorThread_, &captureThread_, &signThread_, &failedPeriodThread_}) {
        slot->RequestStop();
    }
    sendQueue_.RequestStop();
}

void CFaceCaptureTasks::Stop(std::chrono::steady_clock::time_point deadline) {
    StopTasks(deadline);
    sendQueue_.Stop(deadline);
}

void CFaceCaptureTasks::RequestStopForExit() {
    stopWhy_ = kProgramEnds;
    exiting_ = true;
    for (TaskThreadSlot* slot :
         {&monitorThread_, &captureThread_, &signThread_, &failedPeriodThread_}) {
        slot->RequestStop();
    }
}

void CFaceCaptureTasks::GiveUpWaitingPeriods() {
    // A stopped token: the periods go to the resend queue without a result,
    // as the periods a stop gives up do.
    std::stop_source given;
    given.request_stop();
    for (ImageSendQueue::Job& job : sendQueue_.TakeWaiting()) {
        job(given.get_token(), ImageSendQueue::Mode::Defer);
    }
    // The camera photos of the captures whose screenshot is being sent go beside it.
    std::vector<std::shared_ptr<CapturePeriod>> sending;
    {
        std::lock_guard guard(sendingCapturesLock_);
        sending = sendingCaptures_;
    }
    for (const std::shared_ptr<CapturePeriod>& period : sending) {
        if (period->cameraTaken.exchange(true)) {
            continue;
        }
        const std::string name = UploadResendQueue::PeriodText(kScreenCapture, period->takenMs);
        WriteCopies({&period->camera}, name);
        if (period->camera.copyWritten) {
            owner_.targets_.ResendLater(given.get_token(), kScreenCapture, period->takenMs,
                                        period->userId, {period->camera.path},
                                        {period->camera.digest}, kProgramEnds, nullptr);
        }
    }
}

void CFaceCaptureTasks::StopTasks(std::chrono::steady_clock::time_point deadline) {
    for (TaskThreadSlot* slot :
         {&monitorThread_, &captureThread_, &signThread_, &failedPeriodThread_}) {
        slot->Stop(deadline);
    }
}

std::wstring CFaceCaptureTasks::WhyNotSent(const std::stop_token& stop,
                                           ImageSendQueue::Mode mode) const {
    // Run without a try: given up by a stop, whose token it carries, or put
    // aside because too many periods waited before it.
    if (mode == ImageSendQueue::Mode::Defer && stop.stop_requested()) {
        return stopWhy_.load();
    }
    return kWaitedTooLong;
}

void CFaceCaptureTasks::ClearBusyFlags() {
    monitorBusy_ = false;
    captureBusy_ = false;
}

// Images that did not reach the storage ---------------------------------------------

void CFaceCaptureTasks::ReportLateResult(CFaceDetectionController& owner,
                                         const std::stop_token& stop, int32_t userId,
                                         const Call& call) {
    // A page signed in as another user since then must not hear of it.
    if (userId != owner.puid) {
        WriteLog(kLogName, "UploadResendQueue|result not handed on: another user is signed in\n");
        return;
    }
    owner.Report(stop, CFaceDetectionController::StopGate::Consult, call);
}

// Busy flags ------------------------------------------------------------------------

CFaceCaptureTasks::BusyTake CFaceCaptureTasks::TakeBusyFlag(std::atomic<bool>& busy,
                                                            std::atomic<int64_t>& startedMs,
                                                            TaskThreadSlot& slot) {
    const int64_t now = GetCurrentTimeMs();
    if (!busy.exchange(true)) {
        startedMs = now;
        return BusyTake::Free;
    }
    if (now - startedMs < busyLimitMs_) {
        return BusyTake::Busy;
    }
    // The task under way has stalled past its time: it is stopped (its
    // upload ends, its images wait in the resend queue) and reports nothing;
    // the flag passes to the new task.
    owner_.gate_.Stop([&] { slot.RequestStop(); });
    slot.Stop(std::chrono::milliseconds(500));
    // The old task frees its flag only together with its report, so a flag
    // still set means its result never went out.
    const bool reported = !busy.exchange(true);
    startedMs = GetCurrentTimeMs();
    return reported ? BusyTake::Free : BusyTake::TakenOver;
}

void CFaceCaptureTasks::ReportFailedPeriod(Call call) {
    // Each on a short thread of its own, beside any still handing one over:
    // the UI thread that starts it never waits.
    failedPeriodThread_.Start(
        [this, call = std::move(call)](std::stop_token stop) {
            owner_.Report(stop, CFaceDetectionController::StopGate::Consult, call);
        },
        TaskThreadSlot::Replace::RunBeside);
}

std::string CFaceCaptureTasks::BuildFailedSnapshotResult(const std::string& picCollectTime) {
    // What a snapshot without an image reports: no objectId, completeTime "0".
    MonitorCaptureResult result;
    result.similarity = 0;
    result.recognizeStatus = 0;
    result.picCollectTime = picCollectTime;
    result.funconfig = owner_.GetFaceMonitorSettings().funconfig;
    return CJsonHelper::Instance().BuildMonitorResult(result);
}

std::string CFaceCaptureTasks::BuildFailedCaptureResult(bool cameraSwitch,
                                                        const std::string& funconfig) {
    // No screenshot file, no camera snapshot written (or none asked for).
    CaptureResult result;
    result.captureStatus = 200;
    result.frontStatus = cameraSwitch ? 200 : 500;
    result.collectStatus = -2;
    result.funconfig = funconfig;
    return CJsonHelper::Instance().BuildCaptureResult(result);
}

void CFaceCaptureTasks::ReleaseBusyFlagAndReport(const std::stop_token& stop,
                                                 std::atomic<bool>& busy, const Call& call) {
    // The flag is cleared where the report is let out, so no stop can fall
    // between them: either the task still owns its flag and reports, or it was
    // stopped and does neither.
    owner_.ReportAfter(
        stop, CFaceDetectionController::StopGate::Consult, [&] { busy = false; }, call);
}

// Monitoring snapshot -----------------------------------------------------------

bool CFaceCaptureTasks::RefusedAtTheEnd(const char* what) {
    if (!exiting_) {
        return false;
    }
    // The windows still open at the program's end may ask for a period while it ends: one taken
    // now would only wait behind the last uploads and be given up at the exit's bound.
    WriteLog(kLogName, FormatString("%s not taken: the program ends\n", what));
    return true;
}

void CFaceCaptureTasks::StartMonitorSnapshot() {
    if (RefusedAtTheEnd(kMonitorSnapshot)) {
        return;
    }
    const int64_t runningSinceMs = monitorStartedMs_;
    const BusyTake take = TakeBusyFlag(monitorBusy_, monitorStartedMs_, monitorThread_);
    if (take != BusyTake::Free) {
        // The page counts on a result for every period: the one that did not
        // run (or was stopped) gets a failed one.
        const bool skipped = take == BusyTake::Busy;
        const std::string when = skipped ? GetCurrentTimeMsText() : std::to_string(runningSinceMs);
        WriteLog(kLogName,
                 FormatString("UploadCollectDataByMonitor|%s, the page is told the snapshot of "
                              "%s failed\n",
                              skipped ? "the last snapshot still runs, this one is not taken"
                                      : "the last snapshot ran past its time and was stopped",
                              when.c_str()));
        const std::string text = BuildFailedSnapshotResult(when);
        ReportFailedPeriod([text](CFaceDetectionControllerDelegate& delegate) {
            delegate.OnFaceCollectionResult(text);
        });
        if (skipped) {
            return;
        }
    }
    if (!monitorThread_.Start([this](std::stop_token stop) { UploadCollectDataByMonitor(stop); })) {
        monitorBusy_ = false;
    }
}

void CFaceCaptureTasks::UploadCollectDataByMonitor(std::stop_token stop) {
    const CameraFrame frame = owner_.GetCurrentFrame();
    if (frame.status != 0) {
        WriteLog(kLogName, "UploadCollectDataByMonitor|data is not 0\n");
    }
    if (frame.image.empty()) {
        WriteLog(kLogName, "UploadCollectDataByMonitor|mat data is empty\n");
    }
    auto period = std::make_shared<MonitorPeriod>();
    period->userId = owner_.puid;
    period->takenMs = GetCurrentTimeMs();
    period->image.path = WideToAnsi(owner_.MakeImagePath(L"cameraImg", L"_monitor"));
    MonitorCaptureResult& result = period->result;
    result.similarity = 0;
    result.recognizeStatus = 0;
    result.picCollectTime = std::to_string(period->takenMs);
    result.funconfig = owner_.GetFaceMonitorSettings().funconfig;
    if (!owner_.GetCollectDataToImage(frame.image, period->image)) {
        WriteLog(kLogName,
                 FormatString("人脸捕获时,img:[%s],time:[%s],err:[%s]", period->image.path.c_str(),
                              result.picCollectTime.c_str(), "从opencv中转jpg失败"));
        const std::string text = CJsonHelper::Instance().BuildMonitorResult(result);
        ReleaseBusyFlagAndReport(stop, monitorBusy_,
                                 [&](CFaceDetectionControllerDelegate& delegate) {
                                     delegate.OnFaceCollectionResult(text);
                                 });
        return;
    }
    QueueSend(stop, monitorBusy_,
              [this, period](const std::stop_token& sendStop, ImageSendQueue::Mode mode) {
                  SendMonitorSnapshot(sendStop, mode, *period);
              });
}

void CFaceCaptureTasks::SendMonitorSnapshot(const std::stop_token& stop, ImageSendQueue::Mode mode,
                                            MonitorPeriod& period) {
    MonitorCaptureResult result = period.result;
    const std::string& path = period.image.path;
    std::wstring error = WhyNotSent(stop, mode);
    const bool ok = mode == ImageSendQueue::Mode::Send &&
                    owner_.targets_.UploadImageBytes(period.userId, result.objectId, error, path,
                                                     period.image.bytes);
    result.completeTime = GetCurrentTimeMsText();
    if (!ok) {
        WriteLog(kLogName,
                 FormatString("人脸捕获时,上传图片失败,img:[%s],time:[%s],err:[%s]", path.c_str(),
                              result.completeTime.c_str(), WideToAnsi(error).c_str()));
    }
    const std::string name = UploadResendQueue::PeriodText(kMonitorSnapshot, period.takenMs);
    if (!ok) {
        // Its copy is on the disk before the page hears that it failed.
        WriteCopies({&period.image}, name);
    }
    const std::string text = CJsonHelper::Instance().BuildMonitorResult(result);
    owner_.Report(
        stop, CFaceDetectionController::StopGate::Consult,
        [&](CFaceDetectionControllerDelegate& delegate) { delegate.OnFaceCollectionResult(text); });
    // A snapshot without a copy has nothing left to send: the page was told
    // it failed, and the log says why its copy was not written.
    if (ok || (!period.image.copyWritten && !CFaceUploadTargets::CanNeverBeSent(error))) {
        return;
    }
    // Sent again later from its copy on the disk; the page then gets the
    // snapshot's result once more, with the objectId and the time the frame
    // was taken. A copy changed while it waited is not sent: the late result
    // then says it failed (no objectId).
    const int32_t userId = period.userId;
    owner_.targets_.ResendLater(
        stop, kMonitorSnapshot, period.takenMs, userId, {path}, {period.image.digest}, error,
        [&owner = owner_, result, userId](const std::stop_token& resendStop,
                                          const UploadResendQueue::ObjectIds& objectIds) {
            MonitorCaptureResult late = result;
            late.objectId = objectIds.front().value_or("");
            late.completeTime = GetCurrentTimeMsText();
            const std::string lateText = CJsonHelper::Instance().BuildMonitorResult(late);
            ReportLateResult(owner, resendStop, userId,
                             [&](CFaceDetectionControllerDelegate& delegate) {
                                 delegate.OnFaceCollectionResult(lateText);
                             });
        });
}

// Sending ---------------------------------------------------------------------------

void CFaceCaptureTasks::QueueSend(const std::stop_token& stop, std::atomic<bool>& busy,
                                  ImageSendQueue::Job job) {
    // Queued inside the report gate: either the period is in the queue before
    // a stop (which then gives it up without a result), or the stop came first
    // and this task gives it up itself.
    std::optional<ImageSendQueue::Job> deferred;
    if (!owner_.StoreUnlessStopped(stop, [&] { deferred = sendQueue_.Add(job); })) {
        job(stop, ImageSendQueue::Mode::Defer);
        return;
    }
    if (deferred) {
        WriteLog(kLogName,
                 "ImageSendQueue|too many periods wait for their upload: the oldest is not "
                 "tried now, the page is told it failed and it waits to be sent again\n");
        (*deferred)(stop, ImageSendQueue::Mode::Defer);
    }
    owner_.StoreUnlessStopped(stop, [&] { busy = false; });
}

void CFaceCaptureTasks::WriteCopies(const std::vector<EncodedImage*>& images,
                                    const std::string& period) {
    for (EncodedImage* image : images) {
        if (image->copyWritten) {
            continue;
        }
        std::string error;
        if (!qs::proctoring::WriteImageCopy(*image, error)) {
            WriteLog(kLogName,
                     FormatString("UploadResendQueue|%s: file %s not written for a resend (%s), "
                                  "the page is told it failed\n",
                                  period.c_str(), image->path.c_str(), error.c_str()));
        }
    }
}

// Screen capture ------------------------------------------------------------------

void CFaceCaptureTasks::StartCapture(bool cameraSwitch, std::string funconfig) {
    if (RefusedAtTheEnd(kScreenCapture)) {
        return;
    }
    const BusyTake take = TakeBusyFlag(captureBusy_, captureStartedMs_, captureThread_);
    if (take != BusyTake::Free) {
        const bool skipped = take == BusyTake::Busy;
        std::string text;
        if (skipped) {
            text = BuildFailedCaptureResult(cameraSwitch, funconfig);
        } else {
            std::lock_guard guard(runningCaptureLock_);
            text = BuildFailedCaptureResult(runningCameraSwitch_, runningFunconfig_);
        }
        WriteLog(kMonitorLog, skipped
                                  ? "cap skipped: the last capture still runs, the page is told "
                                    "this one failed\r\n"
                                  : "cap stopped: the last capture ran past its time, the page is "
                                    "told it failed\r\n");
        ReportFailedPeriod([text](CFaceDetectionControllerDelegate& delegate) {
            delegate.OnSnapShotResult(text);
        });
        if (skipped) {
            return;
        }
    }
    {
        std::lock_guard guard(runningCaptureLock_);
        runningCameraSwitch_ = cameraSwitch;
        runningFunconfig_ = funconfig;
    }
    if (!captureThread_.Start(
            [this, cameraSwitch, funconfig = std::move(funconfig)](std::stop_token stop) {
                CaptureScreenAndCamera(stop, cameraSwitch, funconfig);
            })) {
        captureBusy_ = false;
    }
}

void CFaceCaptureTasks::CaptureScreenAndCamera(std::stop_token stop, bool cameraSwitch,
                                               std::string funconfig) {
    auto period = std::make_shared<CapturePeriod>();
    period->userId = owner_.puid;
    period->takenMs = GetCurrentTimeMs();
    CaptureResult& result = period->result;
    result.funconfig = std::move(funconfig);
    ScreenCut(result.captureStatus, period->screen);
    CaptureFromEasemob(cameraSwitch, result.frontStatus, result.collectStatus, period->camera);
    if (!period->screen.Made() && !period->camera.Made()) {
        const std::string text = CJsonHelper::Instance().BuildCaptureResult(result);
        ReleaseBusyFlagAndReport(
            stop, captureBusy_,
            [&](CFaceDetectionControllerDelegate& delegate) { delegate.OnSnapShotResult(text); });
        WriteLog(kMonitorLog, "cap end\r\n");
        return;
    }
    QueueSend(stop, captureBusy_,
              [this, period](const std::stop_token& sendStop, ImageSendQueue::Mode mode) {
                  SendCapture(sendStop, mode, period);
              });
}

bool CFaceCaptureTasks::SendCaptureImage(const std::stop_token& stop, ImageSendQueue::Mode mode,
                                         int32_t userId, EncodedImage& image, std::string& objectId,
                                         UnsentImage& unsent) {
    std::wstring error = WhyNotSent(stop, mode);
    if (mode == ImageSendQueue::Mode::Send &&
        owner_.targets_.UploadImageBytes(userId, objectId, error, image.path, image.bytes)) {
        return true;
    }
    unsent = {&image, error};
    return false;
}

void CFaceCaptureTasks::SendCapture(const std::stop_token& stop, ImageSendQueue::Mode mode,
                                    const std::shared_ptr<CapturePeriod>& shared) {
    CapturePeriod& period = *shared;
    const int32_t userId = period.userId;
    CaptureResult result = period.result;
    UnsentImage screen;
    UnsentImage camera;
    // While its screenshot is sent, the program's end may take its camera photo over.
    const bool photoWaits =
        mode == ImageSendQueue::Mode::Send && period.screen.Made() && period.camera.Made();
    if (photoWaits) {
        std::lock_guard guard(sendingCapturesLock_);
        sendingCaptures_.push_back(shared);
    }
    if (period.screen.Made()) {
        const char* name = "CFaceCaptureTasks::ScreenCut";
        const std::string& path = period.screen.path;
        result.captureStatus = 300;
        if (SendCaptureImage(stop, mode, userId, period.screen, result.objectId, screen)) {
            result.captureStatus = result.objectId.empty() ? 301 : 1;
            WriteLog(kLogName, FormatString("fun:[%s],screen:[%s],obid:[%s]\n", name, path.c_str(),
                                            result.objectId.c_str()));
        }
        if (result.objectId.empty()) {
            WriteLog(kLogName,
                     FormatString("截屏功能,img:[%s],status:[%d],time:[%s],err:[%s]", path.c_str(),
                                  result.captureStatus, GetCurrentTimeMsText().c_str(),
                                  WideToAnsi(screen.error).c_str()));
        }
    }
    if (photoWaits) {
        std::lock_guard guard(sendingCapturesLock_);
        std::erase(sendingCaptures_, shared);
    }
    // Taken over by the program's end: it went to the resend queue, which
    // sends it without a result.
    if (period.camera.Made() && !period.cameraTaken.exchange(true)) {
        const std::string& path = period.camera.path;
        const bool ok =
            SendCaptureImage(stop, mode, userId, period.camera, result.frontFaceId, camera);
        result.frontStatus = ok ? (result.frontFaceId.empty() ? 301 : 1) : 300;
        result.collectStatus = result.frontFaceId.empty() ? 0 : 1;
        if (result.frontFaceId.empty()) {
            WriteLog(kLogName,
                     FormatString(
                         "截屏下的抓拍功能,img:[%s],fstatus:[%d],cstatus:[%d],time:[%s],err:[%s]",
                         path.c_str(), result.frontStatus, result.collectStatus,
                         GetCurrentTimeMsText().c_str(), WideToAnsi(camera.error).c_str()));
        }
    }
    // The copies of the images that will be sent again are on the disk
    // before the page hears that they failed.
    std::vector<EncodedImage*> toCopy;
    for (const UnsentImage* unsent : {&screen, &camera}) {
        if (unsent->image != nullptr && !CFaceUploadTargets::CanNeverBeSent(unsent->error)) {
            toCopy.push_back(unsent->image);
        }
    }
    const std::string name = UploadResendQueue::PeriodText(kScreenCapture, period.takenMs);
    WriteCopies(toCopy, name);
    const std::string text = CJsonHelper::Instance().BuildCaptureResult(result);
    owner_.Report(
        stop, CFaceDetectionController::StopGate::Consult,
        [&](CFaceDetectionControllerDelegate& delegate) { delegate.OnSnapShotResult(text); });
    WriteLog(kMonitorLog, "cap end\r\n");
    // An image that can never be sent (cut short) goes now, alone: it must
    // not take the other one's resend with it.
    for (UnsentImage* unsent : {&screen, &camera}) {
        if (unsent->image != nullptr && CFaceUploadTargets::CanNeverBeSent(unsent->error)) {
            owner_.targets_.ResendLater(stop, kScreenCapture, period.takenMs, userId,
                                        {unsent->image->path}, {unsent->image->digest},
                                        unsent->error, nullptr);
            unsent->image = nullptr;
        }
    }
    // An image without a copy has nothing left to send (the log says why its
    // copy was not written); it stays "upload failed" in the late result.
    for (UnsentImage* unsent : {&screen, &camera}) {
        if (unsent->image != nullptr && !unsent->image->copyWritten) {
            unsent->image = nullptr;
        }
    }
    std::vector<std::string> paths;
    std::vector<std::string> digests;
    for (const UnsentImage* unsent : {&screen, &camera}) {
        if (unsent->image != nullptr) {
            paths.push_back(unsent->image->path);
            digests.push_back(unsent->image->digest);
        }
    }
    if (paths.empty()) {
        return;
    }
    // The images that did not go are sent again later; the page then gets
    // the capture's result once more, with the parts sent now filled in.
    const bool screenUnsent = screen.image != nullptr;
    const bool cameraUnsent = camera.image != nullptr;
    owner_.targets_.ResendLater(
        stop, kScreenCapture, period.takenMs, userId, std::move(paths), std::move(digests),
        screenUnsent ? screen.error : camera.error,
        [&owner = owner_, result, userId, screenUnsent, cameraUnsent](
            const std::stop_token& resendStop, const UploadResendQueue::ObjectIds& objectIds) {
            // An image changed while it waited was not sent: it stays
            // "upload failed" (300).
            CaptureResult late = result;
            size_t next = 0;
            if (screenUnsent) {
                const std::optional<std::string>& id = objectIds[next++];
                late.objectId = id.value_or("");
                late.captureStatus = !id ? 300 : (id->empty() ? 301 : 1);
            }
            if (cameraUnsent) {
                const std::optional<std::string>& id = objectIds[next++];
                late.frontFaceId = id.value_or("");
                late.frontStatus = !id ? 300 : (id->empty() ? 301 : 1);
                late.collectStatus = late.frontFaceId.empty() ? 0 : 1;
            }
            const std::string lateText = CJsonHelper::Instance().BuildCaptureResult(late);
            ReportLateResult(owner, resendStop, userId,
                             [&](CFaceDetectionControllerDelegate& delegate) {
                                 delegate.OnSnapShotResult(lateText);
                             });
        });
}

void CFaceCaptureTasks::ScreenCut(int32_t& status, EncodedImage& image) {
    const char* name = "CFaceCaptureTasks::ScreenCut";
    image.path = WideToAnsi(owner_.MakeImagePath(L"screenImg", L""));
    qs::screen::ScreenImage screen;
    std::string error;
    bool taken = false;
    {
        // The exam window is in the shot; its exclusion comes back on every path.
        qs::screen::ScopedExamWindowShot shot;
        taken = qs::screen::CaptureScreen(screen, error);
    }
    WriteLog(kLogName, FormatString("fun:[%s],screen:[%s]\n", name, image.path.c_str()));
    if (!taken) {
        WriteLog(kLogName, FormatString("GetScreenImage|CDC初始化失败|%s", error.c_str()));
        status = 200;
        WriteLog(kLogName, FormatString("截屏功能,img:[%s],status:[%d],time:[%s],err:[%s]",
                                        image.path.c_str(), status, GetCurrentTimeMsText().c_str(),
                                        "截屏失败"));
        return;
    }
    std::vector<uint8_t> bgr = qs::screen::ToBgr(screen);
    const cv::Mat frame(screen.height, screen.width, CV_8UC3, bgr.data());
    if (bgr.empty() ||
        !qs::proctoring::EncodeJpeg(frame, qs::proctoring::kScreenJpegQuality, image, error)) {
        WriteLog(kLogName, FormatString("fun:[%s],screen:[%s],err:[BmptoJpg24|failed|%s]\n", name,
                                        image.path.c_str(), error.c_str()));
        status = 200;
        WriteLog(kLogName, FormatString("截屏功能,img:[%s],status:[%d],time:[%s],err:[%s]",
                                        image.path.c_str(), status, GetCurrentTimeMsText().c_str(),
                                        "截屏失败2"));
        return;
    }
    // Not sent yet: "upload failed" until its upload is answered.
    status = 300;
}

std::string CFaceCaptureTasks::GetScreenImage() {
    const std::string path = WideToAnsi(owner_.MakeImagePath(L"screenImg", L""));
    qs::screen::ScreenImage image;
    std::string error;
    if (!qs::screen::CaptureScreen(image, error)) {
        WriteLog(kLogName, FormatString("GetScreenImage|CDC初始化失败|%s", error.c_str()));
        return std::string();
    }
    if (!qs::screen::WriteBmpFile(image, path, error)) {
        WriteLog(kLogName, "GetScreenImage|打开文件失败");
        DeleteFile(path);
        return path;
    }
    if (!FileHasContent(path)) {
        DeleteFile(path);
        WriteLog(kLogName, "GetScreenImage|截屏图片生成失败");
    }
    return path;
}

void CFaceCaptureTasks::CaptureFromEasemob(bool cameraSwitch, int32_t& frontStatus,
                                           int32_t& collectStatus, EncodedImage& image) {
    collectStatus = -2;
    image.path = WideToAnsi(owner_.MakeImagePath(L"cameraImg", L"_monitor"));
    const char* error = nullptr;
    if (!cameraSwitch) {
        frontStatus = 500;
        error = "摄像头未开启";
    } else {
        const CameraFrame frame = owner_.GetCurrentFrame();
        if (frame.status != 0) {
            WriteLog(kLogName, "CaptureFromEasemob|data is not 0\n");
        }
        if (frame.image.empty()) {
            WriteLog(kLogName, "CaptureFromEasemob|mat data is empty\n");
        }
        if (frame.image.empty() || !owner_.GetCollectDataToImage(frame.image, image)) {
            frontStatus = 200;
            error = "前置抓拍图片写入失败";
        } else {
            // Not sent yet: "upload failed" until its upload is answered.
            frontStatus = 300;
            collectStatus = 0;
            return;
        }
    }
    WriteLog(kLogName,
             FormatString("截屏下的抓拍功能,img:[%s],fstatus:[%d],cstatus:[%d],time:[%s],err:[%s]",
                          image.path.c_str(), frontStatus, collectStatus,
                          GetCurrentTimeMsText().c_str(), error));
}

// Form signing --------------------------------------------------------------------

void CFaceCaptureTasks::SetFormSignOrigins(std::vector<std::string> origins) {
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

bool CFaceCaptureTasks::IsFormSignOrigin(const std::string& pageUrl) {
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

void CFaceCaptureTasks::StartFormSign(std::string json, std::string pageUrl) {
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

void CFaceCaptureTasks::SignForm(std::stop_token stop, std::string json) {
    std::string text, typeFlag;
    std::wstring error;
    CJsonHelper::Instance().ReadSignRequest(json, text, typeFlag, error);
    const std::string signature = RsaSignText(text);
    const std::string answer = CJsonHelper::Instance().BuildSignResult(signature, typeFlag);
    owner_.Report(
        stop, CFaceDetectionController::StopGate::Ignore,
        [&](CFaceDetectionControllerDelegate& delegate) { delegate.OnFormSignResult(answer); });
}
