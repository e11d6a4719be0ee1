// Face collection: one face in place, the blink rule on the measured frames,
// the photo and its upload; the time-out fallback with the current frame.
#include "proctoring/face_detection_controller.h"

#include "foundation/file_helpers.h"
#include "foundation/log_writer.h"
#include "foundation/text_helpers.h"
#include "foundation/time_helpers.h"
#include "foundation/transfer_stop.h"
#include "proctoring/dynamic_live_detect.h"
#include "proctoring/faster_mtcnn.h"

#include <opencv2/imgproc.hpp>

#include <thread>

namespace {

constexpr const wchar_t* kLogName = L"faceController.txt";
constexpr const wchar_t* kCollectLog = L"imgcollect.txt";

cv::Mat ToGray(const cv::Mat& frame) {
    cv::Mat gray;
    cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
    if (!gray.isContinuous()) {
        gray = gray.clone();
    }
    return gray;
}

} // namespace

void CFaceDetectionController::StartCollectData() {
    // One collection at a time: one still under way (a repeated start of the
    // top bar's animation) is stopped and reports nothing, instead of being
    // waited for without limit on the caller's thread. One stopped inside a
    // library call ends that call first; the new one waits for it on its own
    // thread before it uses the libraries.
    collectionThread_.Start([this](std::stop_token stop) {
        WriteLog(kCollectLog, "collect data start\r\n");
        CollectDataByLive(stop);
        WriteLog(kCollectLog, "collect data end\r\n");
    });
}

void CFaceDetectionController::StartCollectDataByTimeout() {
    controlThread_.Start([this](std::stop_token stop) { CollectDataByTimeout(stop); },
                         TaskThreadSlot::Replace::RunBeside);
}

bool CFaceDetectionController::CheckFaceOnFrame(cv::Mat frame) {
    if (frame.empty()) {
        return false;
    }
    const cv::Mat gray = ToGray(frame);
    return CFasterMtcnn::GetInstance().CheckFace(gray.data, gray.cols, gray.rows);
}

void CFaceDetectionController::CheckLiveOnFrame(cv::Mat frame) {
    if (frame.empty()) {
        return;
    }
    const cv::Mat gray = ToGray(frame);
    CDynamicLiveDetect::GetInstance().CheckAll(gray.data, gray.cols, gray.rows);
}

void CFaceDetectionController::CollectDataByLive(std::stop_token stop) {
    qs::net::ScopedTransferStop transferStop(stop);
    // A collection stopped before it got going leaves the flags to the stop.
    StoreUnlessStopped(stop, [this] {
        collectTimeOutFlag = false;
        camera_.SetPreviewMode(1);
    });
    bool waitingForFace = true;
    bool blinked = false;
    bool saved = false;
    EncodedImage photo;
    for (;;) {
        if (stopping_ || stop.stop_requested()) {
            break;
        }
        if (collectTimeOutFlag) {
            Report(stop, StopGate::Ignore, [&](CFaceDetectionControllerDelegate& delegate) {
                delegate.OnCollectTimeOut(++timeOutCount_);
            });
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        // The libraries' calls on one handle must not overlap: a collection
        // stopped inside one (replaced by this one, or ended by StopAll) is
        // let finish that call before this one makes any.
        if (faceLibraryState_ == 0 || collectionThread_.AbandonedCount() > 0) {
            continue;
        }
        const CameraFrame frame = GetCurrentFrame();
        if (waitingForFace) {
            if (CheckFaceOnFrame(frame.image)) {
                waitingForFace = false;
                Report(stop, StopGate::Ignore, [](CFaceDetectionControllerDelegate& delegate) {
                    delegate.OnBlinkHint(true);
                });
            }
            continue;
        }
        if (!blinked) {
            if (liveLibraryState_ == 0) {
                continue;
            }
            CheckLiveOnFrame(frame.image);
            if (!CDynamicLiveDetect::GetInstance().IsLive()) {
                continue;
            }
            blinked = true;
        }
        // The photo is a frame with the one face in place: the blink alone
        // says nothing about who is in front of the camera by then.
        if (!CheckFaceOnFrame(frame.image)) {
            continue;
        }
        photo.path = WideToAnsi(MakeImagePath(L"cameraImg", L"_collect"));
        // Made in memory: the upload sends the photo only as it was made.
        GetCollectDataToImage(frame.image, photo);
        saved = true;
        break;
    }
    CDynamicLiveDetect::GetInstance().ClearRecords();
    // A stopped collection leaves the preview and the count alone: the stop
    // reset them, and a newer camera or collection may own them by now.
    StoreUnlessStopped(stop, [this] {
        camera_.SetPreviewMode(0);
        if (stopping_ || timeOutCount_ == 2) {
            timeOutCount_ = 0;
        }
    });
    Report(stop, StopGate::Ignore,
           [](CFaceDetectionControllerDelegate& delegate) { delegate.OnBlinkHint(false); });
    if (!saved) {
        return;
    }
    WriteLog(kCollectLog, "collect check success\r\n");
    Report(stop, StopGate::Ignore,
           [](CFaceDetectionControllerDelegate& delegate) { delegate.OnStopAnimation(); });
    UploadCollectImage(stop, puid, photo);
    Report(stop, StopGate::Consult, [](CFaceDetectionControllerDelegate& delegate) {
        delegate.OnCollectResult(FACE_COLLECT_LIVE);
    });
}

void CFaceDetectionController::CollectDataByTimeout(std::stop_token stop) {
    qs::net::ScopedTransferStop transferStop(stop);
    WriteLog(kCollectLog, "collect timeout start\r\n");
    const CameraFrame frame = GetCurrentFrame();
    if (frame.status != 0) {
        WriteLog(kLogName, "CollectDataByTimeout|data is not 0\n");
    }
    if (frame.image.empty()) {
        WriteLog(kLogName, "CollectDataByTimeout|mat data is empty\n");
    }
    EncodedImage photo;
    photo.path = WideToAnsi(MakeImagePath(L"cameraImg", L"_collect"));
    GetCollectDataToImage(frame.image, photo);
    UploadCollectImage(stop, puid, photo);
    Report(stop, StopGate::Consult, [](CFaceDetectionControllerDelegate& delegate) {
        delegate.OnCollectResult(FACE_COLLECT_TIMEOUT);
    });
    WriteLog(kCollectLog, "collect timeout end\r\n");
}

bool CFaceDetectionController::UploadCollectImage(std::stop_token stop, int32_t userId,
                                                  const EncodedImage& image) {
    WriteLog(kCollectLog, "enter collect upload\r\n");
    std::string objectId;
    std::wstring error;
    bool ok = true;
    if (!image.Made()) {
        error = L"人脸检测时,图片不存在";
        ok = false;
        WriteLog(kLogName, FormatString("img:[%s],time:[%s],err:[%s]\n", image.path.c_str(),
                                        GetCurrentTimeMsText().c_str(), WideToAnsi(error).c_str()));
        WriteLog(kCollectLog, "img is not exist\r\n");
    } else if (targets_.UploadImageBytes(userId, objectId, error, image.path, image.bytes)) {
        WriteLog(kCollectLog, "img upload success\r\n");
    } else {
        // The page hears that the photo did not reach the platform, and the
        // candidate takes a new one: this one was never written to the disk.
        ok = false;
        WriteLog(kLogName, FormatString("img:[%s],time:[%s],err:[%s],人脸检测时,上传图片失败",
                                        image.path.c_str(), GetCurrentTimeMsText().c_str(),
                                        WideToAnsi(error).c_str()));
        WriteLog(kCollectLog, "img upload failure\r\n");
    }
    // A collection that was stopped leaves the owner's values alone.
    StoreUnlessStopped(stop, [&] {
        std::lock_guard guard(collectLock_);
        collectedObjectId_ = objectId;
        collectUploadOk_ = ok;
    });
    return ok;
}
