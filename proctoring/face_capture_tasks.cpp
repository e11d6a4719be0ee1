// The capture tasks: monitoring snapshots, screen captures with their camera
// snapshot, and form signing, with their busy flags and threads.
#include "proctoring/face_capture_tasks.h"

#include "foundation/bmp_to_jpeg_converter.h"
#include "foundation/capture_result.h"
#include "foundation/file_helpers.h"
#include "foundation/json_helper.h"
#include "foundation/log_writer.h"
#include "foundation/monitor_capture_result.h"
#include "foundation/rsa_sign.h"
#include "foundation/text_helpers.h"
#include "foundation/time_helpers.h"
#include "foundation/transfer_stop.h"
#include "platform/screen/screen_capture.h"
#include "proctoring/face_detection_controller.h"
#include "proctoring/upload_target_rules.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr const wchar_t* kLogName = L"faceController.txt";
constexpr const wchar_t* kMonitorLog = L"imgmonitor.txt";

void DeleteFile(const std::string& path) {
    std::remove(path.c_str());
}

bool FileExists(const std::string& path) {
    return PathExists(AnsiToWide(path));
}

} // namespace

CFaceCaptureTasks::CFaceCaptureTasks(CFaceDetectionController& owner) : owner_(owner) {}

// Stops -----------------------------------------------------------------------------

void CFaceCaptureTasks::RequestStop() {
    for (TaskThreadSlot* slot :
         {&monitorThread_, &captureThread_, &signThread_, &failedPeriodThread_}) {
        slot->RequestStop();
    }
}

void CFaceCaptureTasks::Stop(std::chrono::steady_clock::time_point deadline) {
    for (TaskThreadSlot* slot :
         {&monitorThread_, &captureThread_, &signThread_, &failedPeriodThread_}) {
        slot->Stop(deadline);
    }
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

void CFaceCaptureTasks::StartMonitorSnapshot() {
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
    qs::net::ScopedTransferStop transferStop(stop);
    const CameraFrame frame = owner_.GetCurrentFrame();
    if (frame.status != 0) {
        WriteLog(kLogName, "UploadCollectDataByMonitor|data is not 0\n");
    }
    if (frame.image.empty()) {
        WriteLog(kLogName, "UploadCollectDataByMonitor|mat data is empty\n");
    }
    const std::string path = WideToAnsi(owner_.MakeImagePath(L"cameraImg", L"_monitor"));
    MonitorCaptureResult result;
    result.similarity = 0;
    result.recognizeStatus = 0;
    result.picCollectTime = GetCurrentTimeMsText();
    result.funconfig = owner_.GetFaceMonitorSettings().funconfig;
    const int32_t userId = owner_.puid;
    bool unsent = false;
    std::wstring error;
    std::string digest;
    if (owner_.GetCollectDataToImage(path, frame.image)) {
        digest = CFaceUploadTargets::DigestOfNewImage(path);
        const bool ok = owner_.targets_.UploadImage(userId, result.objectId, error, path, digest);
        result.completeTime = GetCurrentTimeMsText();
        if (ok) {
            DeleteFile(path);
        } else {
            unsent = true;
            WriteLog(kLogName, FormatString("人脸捕获时,上传图片失败,img:[%s],time:[%s],err:[%s]",
                                            path.c_str(), result.completeTime.c_str(),
                                            WideToAnsi(error).c_str()));
        }
    } else {
        WriteLog(kLogName, FormatString("人脸捕获时,img:[%s],time:[%s],err:[%s]", path.c_str(),
                                        result.picCollectTime.c_str(), "从opencv中转jpg失败"));
    }
    const std::string text = CJsonHelper::Instance().BuildMonitorResult(result);
    ReleaseBusyFlagAndReport(stop, monitorBusy_, [&](CFaceDetectionControllerDelegate& delegate) {
        delegate.OnFaceCollectionResult(text);
    });
    if (unsent) {
        // Sent again later; the page then gets the snapshot's result once
        // more, with the objectId and the time the frame was taken.
        // A file changed while it waited is not sent: the late result then
        // says it failed (no objectId).
        owner_.targets_.ResendLater(
            stop, "monitor snapshot", userId, {path}, {digest}, error,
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
}

// Screen capture ------------------------------------------------------------------

void CFaceCaptureTasks::StartCapture(bool cameraSwitch, std::string funconfig) {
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
    qs::net::ScopedTransferStop transferStop(stop);
    const int32_t userId = owner_.puid;
    CaptureResult result;
    UnsentImage screen;
    UnsentImage camera;
    ScreenCut(userId, result.captureStatus, result.objectId, &screen);
    CaptureFromEasemob(cameraSwitch, result.frontStatus, result.collectStatus, result.frontFaceId,
                       &camera);
    result.funconfig = funconfig;
    const std::string text = CJsonHelper::Instance().BuildCaptureResult(result);
    ReleaseBusyFlagAndReport(stop, captureBusy_, [&](CFaceDetectionControllerDelegate& delegate) {
        delegate.OnSnapShotResult(text);
    });
    WriteLog(kMonitorLog, "cap end\r\n");
    // An image that can never be sent (changed since it was made, cut short)
    // goes now, alone: it must not take the other one's resend with it.
    for (UnsentImage* image : {&screen, &camera}) {
        if (!image->path.empty() && CFaceUploadTargets::CanNeverBeSent(image->error)) {
            owner_.targets_.ResendLater(stop, "screen capture", userId, {image->path},
                                        {image->digest}, image->error, nullptr);
            image->path.clear();
        }
    }
    std::vector<std::string> paths;
    std::vector<std::string> digests;
    for (const UnsentImage* image : {&screen, &camera}) {
        if (!image->path.empty()) {
            paths.push_back(image->path);
            digests.push_back(image->digest);
        }
    }
    if (paths.empty()) {
        return;
    }
    // The images that did not go are sent again later; the page then gets
    // the capture's result once more, with the parts sent now filled in.
    const bool screenUnsent = !screen.path.empty();
    const bool cameraUnsent = !camera.path.empty();
    owner_.targets_.ResendLater(
        stop, "screen capture", userId, std::move(paths), std::move(digests),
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

void CFaceCaptureTasks::ScreenCut(int32_t userId, int32_t& status, std::string& objectId,
                                  UnsentImage* unsent) {
    const char* name = "CFaceCaptureTasks::ScreenCut";
    objectId.clear();
    std::string path;
    {
        // The exam window is in the shot; its exclusion comes back on every path.
        qs::screen::ScopedExamWindowShot shot;
        path = GetScreenImage();
    }
    WriteLog(kLogName, FormatString("fun:[%s],screen:[%s]\n", name, path.c_str()));
    std::wstring error;
    if (path.empty() || !FileExists(path)) {
        status = 200;
        error = L"截屏失败";
    } else {
        if (!CBmpToJpegConverter::Instance().Convert(AnsiToWide(path))) {
            WriteLog(kLogName, FormatString("fun:[%s],screen:[%s],err:[BmptoJpg24|failed]\n", name,
                                            path.c_str()));
        }
        if (!FileExists(path)) {
            status = 200;
            error = L"截屏失败2";
        } else {
            // The file is final here (converted in place): its digest now
            // vouches for it if it has to wait for a resend.
            const std::string digest = CFaceUploadTargets::DigestOfNewImage(path);
            const bool ok = owner_.targets_.UploadImage(userId, objectId, error, path, digest);
            status = 300;
            if (!ok && unsent != nullptr) {
                *unsent = {path, error, digest};
            }
            if (ok) {
                status = objectId.empty() ? 301 : 1;
                WriteLog(kLogName, FormatString("fun:[%s],screen:[%s],obid:[%s]\n", name,
                                                path.c_str(), objectId.c_str()));
                // Uploaded images do not stay on the candidate's disk.
                DeleteFile(path);
                if (!objectId.empty()) {
                    return;
                }
            }
        }
    }
    WriteLog(kLogName,
             FormatString("截屏功能,img:[%s],status:[%d],time:[%s],err:[%s]", path.c_str(), status,
                          GetCurrentTimeMsText().c_str(), WideToAnsi(error).c_str()));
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
                                           int32_t& collectStatus, std::string& frontFaceId,
                                           UnsentImage* unsent) {
    collectStatus = -2;
    frontFaceId.clear();
    std::wstring error;
    const std::string path = WideToAnsi(owner_.MakeImagePath(L"cameraImg", L"_monitor"));
    DeleteFile(path);
    if (!cameraSwitch) {
        frontStatus = 500;
        error = L"摄像头未开启";
    } else {
        const CameraFrame frame = owner_.GetCurrentFrame();
        if (frame.status != 0) {
            WriteLog(kLogName, "CaptureFromEasemob|data is not 0\n");
        }
        if (frame.image.empty()) {
            WriteLog(kLogName, "CaptureFromEasemob|mat data is empty\n");
        }
        const bool written =
            !frame.image.empty() && owner_.GetCollectDataToImage(path, frame.image);
        if (!written) {
            frontStatus = 200;
            error = L"前置抓拍图片写入失败";
        } else if (!FileExists(path)) {
            frontStatus = 400;
            error = L"前置抓拍图片失败";
        } else {
            const std::string digest = CFaceUploadTargets::DigestOfNewImage(path);
            const bool ok =
                owner_.targets_.UploadImage(owner_.puid, frontFaceId, error, path, digest);
            frontStatus = ok ? (frontFaceId.empty() ? 301 : 1) : 300;
            collectStatus = frontFaceId.empty() ? 0 : 1;
            if (!ok && unsent != nullptr) {
                *unsent = {path, error, digest};
            }
            if (ok) {
                DeleteFile(path);
                if (!frontFaceId.empty()) {
                    return;
                }
            }
        }
    }
    WriteLog(kLogName,
             FormatString("截屏下的抓拍功能,img:[%s],fstatus:[%d],cstatus:[%d],time:[%s],err:[%s]",
                          path.c_str(), frontStatus, collectStatus, GetCurrentTimeMsText().c_str(),
                          WideToAnsi(error).c_str()));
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
