#pragma once

#include "foundation/capture_settings.h"
#include "proctoring/camera_backend.h"
#include "proctoring/camera_frame.h"
#include "proctoring/camera_loss_watch.h"
#include "proctoring/face_camera_session.h"
#include "proctoring/encoded_image.h"
#include "proctoring/face_capture_tasks.h"
#include "proctoring/face_detection_controller_delegate.h"
#include "proctoring/face_report_gate.h"
#include "proctoring/face_upload_targets.h"
#include "proctoring/upload_resend_queue.h"
#include "foundation/task_thread_slot.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

// The outcome of a face check, carried from the controller to the
// face-collection window and back to the owner.
enum FaceCollectResult {
    // The candidate closed the face-collection window.
    FACE_COLLECT_CLOSED = 0,
    // No camera: the candidate skipped the camera check.
    FACE_COLLECT_NO_CAMERA = 1,
    // The camera failed to open.
    FACE_COLLECT_CAMERA_FAILED = 2,
    // Time-out: the current frame was uploaded without the blink test.
    FACE_COLLECT_TIMEOUT = 3,
    // The blink test passed and the photo was uploaded.
    FACE_COLLECT_LIVE = 4,
    // Closed without a result; nothing is sent to the page.
    FACE_COLLECT_NONE = 5,
};

// The proctoring engine: the camera (its tasks, frame pump, preview and
// current frame, in its CFaceCameraSession), the page settings of face
// monitoring and screen capture, the upload targets (the page's upload
// address, the cloud-storage token, the mirror site's storage; held by its
// CFaceUploadTargets), and every proctoring task on worker threads of its own
// (the snapshots, captures and form signing in its CFaceCaptureTasks). Its owner (the hub) sets the
// delegate before first use and is its only client; outcomes go back through
// CFaceDetectionControllerDelegate, always from a worker thread.
//
// Stops are cooperative: a task asked to stop ends at its next check, and one
// that has not ended within its bound is left behind with a stopped token, so
// nothing it would still report or store reaches anyone.
class CFaceDetectionController {
public:
    // How long StopAll (all its threads and the camera together) and
    // StopCamera wait in all: they run on the UI thread, which must not
    // freeze for a task that is slow to notice its stop. What has not ended
    // by then is left behind; a camera task started later waits on its own
    // thread for a camera thread left behind before it touches the camera.
    static constexpr std::chrono::milliseconds kStopWait{250};
    // How long a camera task waits for a camera thread left behind to let go
    // of the camera; past it the open is reported failed.
    static constexpr std::chrono::milliseconds kCameraHandOverWait{10000};

    CFaceDetectionController();
    ~CFaceDetectionController();
    CFaceDetectionController(const CFaceDetectionController&) = delete;
    CFaceDetectionController& operator=(const CFaceDetectionController&) = delete;

    // Fields the owner writes directly.
    void SetDelegate(CFaceDetectionControllerDelegate* delegate) { delegate_ = delegate; }
    // The user's id, from the page's user id; passed to every upload.
    std::atomic<int32_t> puid{-1};
    // Set by the owner when the collection time has run out.
    std::atomic<bool> collectTimeOutFlag{false};
    // Non-zero: the frame pump draws every third frame into the preview target.
    void SetPreviewMode(int32_t mode) { camera_.SetPreviewMode(mode); }
    int32_t GetPreviewMode() const { return camera_.GetPreviewMode(); }

    // Page settings (called on CEF's UI thread or the IM thread).
    CaptureSettings ParseFaceMonitor(std::string json);
    CaptureSettings ParseScreenCaptureByAutomatic(std::string json);
    CaptureSettings ParseScreenCaptureByHand(std::string json);
    CaptureSettings GetFaceMonitorSettings();
    CaptureSettings GetScreenCaptureByAutomaticSettings();
    CaptureSettings GetScreenCaptureByHandSettings();
    // Keeps "uploadConfig"."uploadUrl" as the upload address when its host is
    // one of the platform's upload hosts; any other address is refused
    // (logged) and leaves no upload address.
    void ParseUploadUrl(std::string json);
    // fid is the school id. Sets mirror mode from "isMirror" and starts the
    // mirror set-up when it is on.
    void ParseCourseData(std::wstring fid, std::string json);
    bool ParseScreenCuttingData(std::string json);
    std::string BuildLifecycleStatusJson(bool status);
    // The page's face-check result for a FaceCollectResult; empty for a result
    // that sends nothing to the page.
    std::string BuildFaceCheckResultJson(int result);

    // Tasks: each returns at once, the work runs on the task's thread.
    void StartCameraCheck();
    void StartCameraRechoice();
    void StartOpenDefaultCamera() { camera_.StartOpenDefault(); }
    void StartOpenSelectedCamera(int index) { camera_.StartOpenSelected(index); }
    void RequestCameraRefresh();
    void RequestCameraSwitch(int index);
    void StartCollectData();
    void StartCollectDataByTimeout();
    // Taken at once; its upload waits behind the ones before it. Answered as
    // failed without an image only while the last snapshot is still being taken.
    void StartUploadCollectDataByMonitor() { captures_.StartMonitorSnapshot(); }
    // The same for a capture.
    void StartAutoCapture();
    void StartHandCapture();
    void StartInitLibraries();
    // At the owner's end: sets the stop flag and waits up to wait for the
    // library start-up; one still running then ends on its own (it is joined
    // when the controller goes). True when it had ended.
    bool StopInitLibraries(std::chrono::milliseconds wait);
    void StartCloudInit();
    // Signs a page form. pageUrl is the address of the page that asked: the
    // request is refused (logged, not answered) unless its origin is one of
    // the exam site's origins (SetFormSignOrigins, else the configured exam
    // platform and the mirror site).
    void StartFormSign(std::string json, std::string pageUrl) {
        captures_.StartFormSign(std::move(json), std::move(pageUrl));
    }
    void SetFormSignOrigins(std::vector<std::string> origins) {
        captures_.SetFormSignOrigins(std::move(origins));
    }
    // Does nothing while a mirror set-up runs.
    void StartMirrorInit(std::wstring fid);

    // Stops. Both may run on the UI thread and wait at most kStopWait in all.
    // StopCamera ends the camera thread (the pump and any open under way).
    void StopCamera();
    // Stops every task but the library start-up, the cloud-token fetch and
    // the mirror set-up, and resets the settings and the camera state.
    void StopAll();
    // At the program's orderly end, in place of StopAll: every task stops as
    // by StopAll (waited for up to kStopWait in all), and nothing more reaches
    // the page, which is closing; but the images already taken are the exam's
    // record and still go. The uploads under way are let finish, and the
    // periods waiting for their first upload and the images waiting for a
    // resend are all sent at once, up to kExitSenders side by side. The
    // controller's destruction waits for them until uploadsDeadline at the
    // latest, then ends what is still under way and logs each period given
    // up, with its kind and the time it was taken.
    void StopForExit(std::chrono::steady_clock::time_point uploadsDeadline);
    // Each upload waits on its own connection for the platform's answer: a
    // platform that answers only after 15 s still takes this many images in
    // one round within the exit's bound, while a slow line is not made any
    // slower by more of them (32 images of about 150 kB go in about 4 s at
    // 10 Mbit/s).
    static constexpr size_t kExitSenders = 32;
    void StopMirrorInit();
    // Whether more than one usable camera is listed.
    bool HasMultipleCameras();

    // The current frame: status and a deep copy of its image, taken under the
    // frame lock. A frame older than the age limit (the pump ended or the
    // camera stopped delivering) is not the camera's view: status 1, no image.
    CameraFrame GetCurrentFrame() { return camera_.GetCurrentFrame(); }
    void SetFrameMaxAge(std::chrono::milliseconds age) { camera_.SetFrameMaxAge(age); }
    // The frame pump's store: a good image (status 0) deep-copied into the
    // current frame. An empty image is not stored.
    void StoreCurrentFrame(const cv::Mat& image) { camera_.StoreFrame(std::stop_token(), image); }

    // States, for the owner and the tests.
    int32_t GetCameraState() const { return camera_.GetState(); }
    int32_t GetCameraIndex() const { return camera_.GetIndex(); }
    int32_t GetFaceLibraryState() const { return faceLibraryState_; }
    int32_t GetLiveLibraryState() const { return liveLibraryState_; }
    int32_t GetTimeOutCount() const { return timeOutCount_; }
    bool IsMirrorMode() const { return targets_.IsMirrorMode(); }
    bool IsMonitorBusy() const { return captures_.IsMonitorBusy(); }
    bool IsCaptureBusy() const { return captures_.IsCaptureBusy(); }
    std::string GetUploadUrl();
    std::string GetCloudToken();
    void GetMirrorCloud(std::string& domain, std::string& token);
    std::string GetCollectedObjectId();
    bool GetCollectUploadOk();
    std::wstring GetImageBaseFolder() const { return imageBaseFolder_; }

    // Camera side (frame pump and camera opening).
    // The preview target a camera window publishes when it lays out its
    // picture and clears when it closes; a clear with a sink other than the
    // published one changes nothing.
    void SetPaintTarget(PaintTarget target) { camera_.SetPaintTarget(std::move(target)); }
    void ClearPaintTarget(const std::shared_ptr<CameraPreviewSink>& sink) {
        camera_.ClearPaintTarget(sink);
    }
    PaintTarget GetPaintTarget() { return camera_.GetPaintTarget(); }
    // Draws one frame into the target: scaled into the area inside a one-pixel
    // grey (200, 200, 200) frame. Areas of 2 pixels or less across draw nothing.
    static void ShowMat(cv::Mat image, const PaintTarget& target) {
        CFaceCameraSession::ShowMat(std::move(image), target);
    }
    // Which back-end serves the open camera.
    using CameraBackendKind = CFaceCameraSession::BackendKind;
    CameraBackendKind GetOpenCameraBackend() const { return camera_.GetOpenBackend(); }
    bool IsFramePumpRunning() const { return camera_.IsPumpRunning(); }
    // When the frame pump counts the camera as lost and how often it tries to
    // open it again; for pumps started afterwards.
    void SetCameraLossPolicy(CameraLossWatch::Policy policy) { camera_.SetLossPolicy(policy); }
    // Puts other back-ends in place of the three real ones; only before the
    // first camera task (tests put refusing ones in front of real ones).
    void ReplaceCameraBackends(CameraBackends backends) {
        camera_.ReplaceBackends(std::move(backends));
    }
    // Opens the camera of the device list at index outside any camera task.
    bool OpenCameraByIndex(int index, std::wstring& error) {
        return camera_.OpenByIndex(std::stop_token(), index, error);
    }
    // The control tasks that list the cameras.
    void CheckCameraCount(std::stop_token stop);
    void CameraRechoice(std::stop_token stop);

    // Face collection.
    void CollectDataByLive(std::stop_token stop);
    void CollectDataByTimeout(std::stop_token stop);
    bool CheckFaceOnFrame(cv::Mat frame);
    void CheckLiveOnFrame(cv::Mat frame);
    // Sends the photo as it was made in memory; it is never written to the
    // disk (a photo that did not go is taken again, not resent).
    bool UploadCollectImage(std::stop_token stop, int32_t userId, const EncodedImage& image);

    // Image files and uploads, also used by the capture tasks.
    std::wstring MakeImageFolder(const std::wstring& subFolder);
    std::wstring MakeImagePath(const std::wstring& subFolder, const std::wstring& suffix);
    // Encodes the image as a JPEG in memory, with the digest of its bytes
    // (the path of encoded is left as it is); false (logged) for an empty
    // image or a failed encoding.
    bool GetCollectDataToImage(const cv::Mat& image, EncodedImage& encoded);
    bool UploadImage(int32_t userId, std::string& objectId, std::wstring& error,
                     const std::string& path,
                     const std::optional<std::string>& digest = std::nullopt);
    // Monitoring snapshots and capture images whose upload failed are sent
    // again later (UploadResendQueue); the policy says how often and how long.
    void SetResendPolicy(UploadResendQueue::Policy policy) { targets_.SetResendPolicy(policy); }
    // Image sets waiting to be sent again.
    size_t GetResendCount() const { return targets_.GetResendCount(); }
    // How many first uploads run at once and how many periods may wait for one.
    void SetSendPolicy(ImageSendQueue::Policy policy) { captures_.SetSendPolicy(policy); }
    // Periods whose images wait for their first upload or are being sent.
    size_t GetSendCount() const { return captures_.GetSendCount(); }
    // How long a snapshot or capture may hold its busy flag while it is
    // taken: a request that comes later stops the one under way (it reports
    // nothing; the page gets a failed result for it) instead of being dropped.
    // 60 s unless set.
    void SetBusyTimeLimit(std::chrono::milliseconds limit) { captures_.SetBusyTimeLimit(limit); }
    // One screenshot written to a new image file; its path, or empty when the
    // screen could not be read.
    std::string GetScreenImage() { return captures_.GetScreenImage(); }

    // The library start-up task.
    void InitLibraries(std::stop_token stop);

private:
    // The capture tasks report through the controller's gate and upload
    // through its targets; the camera reports and stores through its gate.
    friend class CFaceCaptureTasks;
    friend class CFaceCameraSession;

    // Whether a report may go out: the task was not stopped (or left behind)
    // and, for the reports that consult it, the stop flag is clear.
    enum class StopGate { Ignore, Consult };
    void Report(const std::stop_token& stop, StopGate gate,
                const std::function<void(CFaceDetectionControllerDelegate&)>& call);
    // The same, with before run where the report is let out (only for a task
    // not stopped): a change that must go together with its report.
    void ReportAfter(const std::stop_token& stop, StopGate gate,
                     const std::function<void()>& before,
                     const std::function<void(CFaceDetectionControllerDelegate&)>& call);

    void RemoveImagesLeftBehind();
    // Waits until no image waits for an upload any more, or deadline; true
    // when none waits.
    bool WaitForExitUploads(std::chrono::steady_clock::time_point deadline);
    CaptureSettings ParseCaptureSettings(const char* name, std::string json,
                                         CaptureSettings& stored, std::mutex& lock);
    void LogParseFailure(const char* name, const std::string& json, const std::wstring& error);
    void ResetSettings(CaptureSettings& settings, std::mutex& lock);

    // The stops StopAll and StopForExit share. RequestStops asks, inside a stop of the report
    // gate, the camera, the control and collection threads and the capture tasks to stop (at the
    // program's end all capture tasks but the senders, whose uploads go on); it sets the stop
    // flag. StopCameraAndThreads then waits for the camera and those two threads until deadline.
    enum class CaptureStop { Everything, AllButTheSenders };
    void RequestStops(CaptureStop captures);
    void StopCameraAndThreads(std::chrono::steady_clock::time_point deadline);

    // Runs store unless the task was stopped, inside the report gate, so
    // that a stop's reset is never undone by a task left behind.
    bool StoreUnlessStopped(const std::stop_token& stop, const std::function<void()>& store);

    // Set while StopAll runs and from the owner's end on (StopInitLibraries,
    // the destructor): the collection and the library start-up end on it, and
    // the reports that consult it are dropped. Each task's own stop is its
    // slot's token; this is the controller's, for every task at once.
    std::atomic<bool> stopping_{false};
    // Set by StopForExit: how long the destruction waits for the uploads.
    std::optional<std::chrono::steady_clock::time_point> exitUploadsDeadline_;
    std::wstring imageBaseFolder_;
    std::atomic<int32_t> timeOutCount_{0};

    std::mutex faceMonitorLock_;
    CaptureSettings faceMonitorSettings_;
    std::mutex autoCaptureLock_;
    CaptureSettings autoCaptureSettings_;
    std::mutex handCaptureLock_;
    CaptureSettings handCaptureSettings_;

    // Written by the collection (or control) thread before OnCollectResult.
    std::mutex collectLock_;
    std::string collectedObjectId_;
    bool collectUploadOk_ = false;

    std::atomic<int32_t> liveLibraryState_{0};
    std::atomic<int32_t> faceLibraryState_{0};

    std::atomic<CFaceDetectionControllerDelegate*> delegate_{nullptr};
    // Orders reports and stores against the stops: no report or store of a
    // stopped task follows the stop, and no delegate runs under a lock.
    FaceReportGate gate_;

    // The upload targets and their fetches, with the resend queue. Declared
    // before the task slots, whose threads upload through it, and after the
    // gate and the delegate, which its resend thread reports through.
    CFaceUploadTargets targets_{puid};

    // The camera, with its thread; its threads report through the gate and
    // the delegate above. The control thread stops and starts camera tasks
    // and the collection and capture tasks read the current frame, so their
    // slots are declared after it and go first.
    CFaceCameraSession camera_{*this};

    // Thread slots; declared last so that they are destroyed (and their
    // threads joined) before the state above.
    TaskThreadSlot controlThread_{"qs-face-control"};
    TaskThreadSlot collectionThread_{"qs-face-collect"};
    TaskThreadSlot libraryThread_{"qs-face-library"};
    // The snapshot, capture and signing slots; last, so that their threads
    // (which read the frame, upload through the targets and report through
    // the gate) are joined first.
    CFaceCaptureTasks captures_{*this};
};
