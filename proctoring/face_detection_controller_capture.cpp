// The image side of the controller: image files, uploads to the right
// storage, the monitoring snapshot and the screen capture with its camera
// snapshot.
#include "proctoring/face_detection_controller.h"

#include "foundation/bmp_to_jpeg_converter.h"
#include "foundation/capture_result.h"
#include "foundation/file_helpers.h"
#include "foundation/json_helper.h"
#include "foundation/log_writer.h"
#include "foundation/monitor_capture_result.h"
#include "foundation/text_helpers.h"
#include "foundation/time_helpers.h"
#include "net/services_api.h"
#include "foundation/transfer_stop.h"
#include "platform/screen/screen_capture.h"
#include "proctoring/image_file_check.h"

#include <opencv2/imgcodecs.hpp>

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

// Image files ---------------------------------------------------------------------

std::wstring CFaceDetectionController::MakeImageFolder(const std::wstring& subFolder) {
    const std::wstring folder =
        FormatWideString(L"%ls%d/%ls/", imageBaseFolder_.c_str(), puid.load(), subFolder.c_str());
    if (!PathExists(folder)) {
        CreateDirectoryTree(folder);
    }
    return folder;
}

std::wstring CFaceDetectionController::MakeImagePath(const std::wstring& subFolder,
                                                     const std::wstring& suffix) {
    const std::wstring folder = MakeImageFolder(subFolder);
    // A stamp can repeat after the clock was set back: a name already taken
    // gets the next stamp, so an older image is never overwritten.
    for (;;) {
        const std::wstring path = FormatWideString(L"%ls%ls%ls.jpg", folder.c_str(),
                                                   GetUniqueTimeMsText().c_str(), suffix.c_str());
        if (!PathExists(path)) {
            return path;
        }
    }
}

bool CFaceDetectionController::GetCollectDataToImage(const std::string& path,
                                                     const cv::Mat& image) {
    DeleteFile(path);
    if (image.empty()) {
        WriteLog(kLogName, "GetCollectDataToImage|mat is empty");
        return false;
    }
    bool written = false;
    try {
        written = cv::imwrite(path, image);
    } catch (const cv::Exception&) {
        written = false;
    }
    if (!written) {
        WriteLog(kLogName, "GetCollectDataToImage|imwrite failure");
        return false;
    }
    if (!FileHasContent(path)) {
        WriteLog(kLogName, "GetCollectDataToImage|imwrite success,but imgfile is empty");
        return false;
    }
    return true;
}

// Uploads ---------------------------------------------------------------------------

bool CFaceDetectionController::UploadImage(int32_t userId, std::string& objectId,
                                           std::wstring& error, const std::string& path) {
    return targets_.UploadImage(userId, objectId, error, path);
}

// Images that did not reach the storage ---------------------------------------------

void CFaceDetectionController::ReportLateResult(
    const std::stop_token& stop, int32_t userId,
    const std::function<void(CFaceDetectionControllerDelegate&)>& call) {
    // A page signed in as another user since then must not hear of it.
    if (userId != puid) {
        WriteLog(kLogName, "UploadResendQueue|result not handed on: another user is signed in\n");
        return;
    }
    Report(stop, StopGate::Consult, call);
}

// Busy flags ------------------------------------------------------------------------

bool CFaceDetectionController::TakeBusyFlag(std::atomic<bool>& busy,
                                            std::atomic<int64_t>& startedMs, TaskThreadSlot& slot) {
    const int64_t now = GetCurrentTimeMs();
    if (!busy.exchange(true)) {
        startedMs = now;
        return true;
    }
    if (now - startedMs < busyLimitMs_) {
        return false;
    }
    // The task under way has stalled past its time: it is stopped (its
    // upload ends) and reports nothing; the flag passes to the new task.
    gate_.Stop([&] { slot.RequestStop(); });
    slot.Stop(std::chrono::milliseconds(500));
    busy = true;
    startedMs = GetCurrentTimeMs();
    return true;
}

void CFaceDetectionController::ReleaseBusyFlagAndReport(
    const std::stop_token& stop, std::atomic<bool>& busy,
    const std::function<void(CFaceDetectionControllerDelegate&)>& call) {
    // The flag is cleared where the report is let out, so no stop can fall
    // between them: either the task still owns its flag and reports, or it was
    // stopped and does neither.
    ReportAfter(
        stop, StopGate::Consult, [&] { busy = false; }, call);
}

// Monitoring snapshot -----------------------------------------------------------

void CFaceDetectionController::StartUploadCollectDataByMonitor() {
    if (!TakeBusyFlag(monitorBusy_, monitorStartedMs_, monitorThread_)) {
        return;
    }
    if (!monitorThread_.Start([this](std::stop_token stop) { UploadCollectDataByMonitor(stop); })) {
        monitorBusy_ = false;
    }
}

void CFaceDetectionController::UploadCollectDataByMonitor(std::stop_token stop) {
    qs::net::ScopedTransferStop transferStop(stop);
    const CameraFrame frame = GetCurrentFrame();
    if (frame.status != 0) {
        WriteLog(kLogName, "UploadCollectDataByMonitor|data is not 0\n");
    }
    if (frame.image.empty()) {
        WriteLog(kLogName, "UploadCollectDataByMonitor|mat data is empty\n");
    }
    const std::string path = WideToAnsi(MakeImagePath(L"cameraImg", L"_monitor"));
    MonitorCaptureResult result;
    result.similarity = 0;
    result.recognizeStatus = 0;
    result.picCollectTime = GetCurrentTimeMsText();
    result.funconfig = GetFaceMonitorSettings().funconfig;
    const int32_t userId = puid;
    bool unsent = false;
    std::wstring error;
    if (GetCollectDataToImage(path, frame.image)) {
        const bool ok = UploadImage(userId, result.objectId, error, path);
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
        targets_.ResendLater(stop, "monitor snapshot", userId, {path}, error,
                             [this, result, userId](const std::stop_token& resendStop,
                                                    const std::vector<std::string>& objectIds) {
                                 MonitorCaptureResult late = result;
                                 late.objectId = objectIds.front();
                                 late.completeTime = GetCurrentTimeMsText();
                                 const std::string lateText =
                                     CJsonHelper::Instance().BuildMonitorResult(late);
                                 ReportLateResult(resendStop, userId,
                                                  [&](CFaceDetectionControllerDelegate& delegate) {
                                                      delegate.OnFaceCollectionResult(lateText);
                                                  });
                             });
    }
}

// Screen capture ------------------------------------------------------------------

void CFaceDetectionController::StartCapture(bool cameraSwitch, std::string funconfig) {
    if (!TakeBusyFlag(captureBusy_, captureStartedMs_, captureThread_)) {
        return;
    }
    if (!captureThread_.Start(
            [this, cameraSwitch, funconfig = std::move(funconfig)](std::stop_token stop) {
                CaptureScreenAndCamera(stop, cameraSwitch, funconfig);
            })) {
        captureBusy_ = false;
    }
}

void CFaceDetectionController::StartAutoCapture() {
    WriteLog(kMonitorLog, "auto cap start\r\n");
    const CaptureSettings settings = GetScreenCaptureByAutomaticSettings();
    StartCapture(settings.enable, settings.funconfig);
}

void CFaceDetectionController::StartHandCapture() {
    WriteLog(kMonitorLog, "hand cap start\r\n");
    CaptureSettings settings;
    {
        std::lock_guard guard(handCaptureLock_);
        settings = handCaptureSettings_;
    }
    StartCapture(settings.enable, settings.funconfig);
}

void CFaceDetectionController::CaptureScreenAndCamera(std::stop_token stop, bool cameraSwitch,
                                                      std::string funconfig) {
    qs::net::ScopedTransferStop transferStop(stop);
    const int32_t userId = puid;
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
    std::vector<std::string> paths;
    for (const UnsentImage* image : {&screen, &camera}) {
        if (!image->path.empty()) {
            paths.push_back(image->path);
        }
    }
    if (paths.empty()) {
        return;
    }
    // The images that did not go are sent again later; the page then gets
    // the capture's result once more, with the parts sent now filled in.
    const bool screenUnsent = !screen.path.empty();
    const bool cameraUnsent = !camera.path.empty();
    targets_.ResendLater(
        stop, "screen capture", userId, std::move(paths),
        screenUnsent ? screen.error : camera.error,
        [this, result, userId, screenUnsent, cameraUnsent](
            const std::stop_token& resendStop, const std::vector<std::string>& objectIds) {
            CaptureResult late = result;
            size_t next = 0;
            if (screenUnsent) {
                late.objectId = objectIds[next++];
                late.captureStatus = late.objectId.empty() ? 301 : 1;
            }
            if (cameraUnsent) {
                late.frontFaceId = objectIds[next++];
                late.frontStatus = late.frontFaceId.empty() ? 301 : 1;
                late.collectStatus = late.frontFaceId.empty() ? 0 : 1;
            }
            const std::string lateText = CJsonHelper::Instance().BuildCaptureResult(late);
            ReportLateResult(resendStop, userId, [&](CFaceDetectionControllerDelegate& delegate) {
                delegate.OnSnapShotResult(lateText);
            });
        });
}

void CFaceDetectionController::ScreenCut(int32_t userId, int32_t& status, std::string& objectId,
                                         UnsentImage* unsent) {
    const char* name = "CFaceDetectionController::ScreenCut";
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
            const bool ok = UploadImage(userId, objectId, error, path);
            status = 300;
            if (!ok && unsent != nullptr) {
                *unsent = {path, error};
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

std::string CFaceDetectionController::GetScreenImage() {
    const std::string path = WideToAnsi(MakeImagePath(L"screenImg", L""));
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

void CFaceDetectionController::CaptureFromEasemob(bool cameraSwitch, int32_t& frontStatus,
                                                  int32_t& collectStatus, std::string& frontFaceId,
                                                  UnsentImage* unsent) {
    collectStatus = -2;
    frontFaceId.clear();
    std::wstring error;
    const std::string path = WideToAnsi(MakeImagePath(L"cameraImg", L"_monitor"));
    DeleteFile(path);
    if (!cameraSwitch) {
        frontStatus = 500;
        error = L"摄像头未开启";
    } else {
        const CameraFrame frame = GetCurrentFrame();
        if (frame.status != 0) {
            WriteLog(kLogName, "CaptureFromEasemob|data is not 0\n");
        }
        if (frame.image.empty()) {
            WriteLog(kLogName, "CaptureFromEasemob|mat data is empty\n");
        }
        const bool written = !frame.image.empty() && GetCollectDataToImage(path, frame.image);
        if (!written) {
            frontStatus = 200;
            error = L"前置抓拍图片写入失败";
        } else if (!FileExists(path)) {
            frontStatus = 400;
            error = L"前置抓拍图片失败";
        } else {
            const bool ok = UploadImage(puid, frontFaceId, error, path);
            frontStatus = ok ? (frontFaceId.empty() ? 301 : 1) : 300;
            collectStatus = frontFaceId.empty() ? 0 : 1;
            if (!ok && unsent != nullptr) {
                *unsent = {path, error};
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
