#pragma once

#include "foundation/task_thread_slot.h"
#include "proctoring/camera_backend.h"
#include "proctoring/camera_frame.h"
#include "proctoring/camera_loss_watch.h"
#include "proctoring/face_detection_controller_delegate.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

class CFaceDetectionController;

// The face controller's camera: the three back-ends in their fallback order,
// the camera tasks on the qs-face-camera thread (open, refresh, switch, each
// followed by the frame pump), the pump itself with its lost-camera reopening,
// the preview drawing, the current frame and the camera's state and index.
// Owned by CFaceDetectionController, whose report gate and delegate it
// reports through.
//
// Its one stop signal is the stop token of the camera task, asked through the
// owner's report gate: the pump's loop ends on it, and the back-ends' stop
// flags follow it for as long as the task uses them (a first-frame wait or an
// open under way ends early). A task stopped that way neither reports nor
// stores, even when it is left behind.
class CFaceCameraSession {
public:
    // Which back-end serves the open camera.
    enum class BackendKind { None, DirectShow, OpenCv, Ffmpeg };

    explicit CFaceCameraSession(CFaceDetectionController& owner);
    CFaceCameraSession(const CFaceCameraSession&) = delete;
    CFaceCameraSession& operator=(const CFaceCameraSession&) = delete;

    // Camera tasks. Each stops the camera first (waiting up to the owner's
    // stop bound) and replaces the camera task under way; one left behind is
    // waited for by the new task on its own thread. Refresh and Switch are
    // called by a control task, whose token is requester: a control task that
    // was itself stopped stops and starts nothing.
    void StartOpenDefault();
    void StartOpenSelected(int index);
    void Refresh(const std::stop_token& requester);
    void Switch(const std::stop_token& requester, int index);

    // Asks the camera task to stop and puts the preview out, without waiting;
    // called inside a stop of the owner's report gate.
    void RequestStop();
    // Stops the camera task, waiting for it up to deadline; what has not
    // ended by then is left behind. A requester that was itself stopped
    // stops nothing (the camera may already be a newer one).
    void Stop(std::chrono::steady_clock::time_point deadline, const std::stop_token& requester);
    // After a stop of every task: no camera known, no current frame.
    void Reset();

    // Puts other back-ends in place of the three real ones; only before the
    // first camera task.
    void ReplaceBackends(CameraBackends backends);
    void SetLossPolicy(CameraLossWatch::Policy policy);

    // Opens the camera of the device list at index through the back-ends in
    // their fallback order. A task stopped meanwhile opens nothing and leaves
    // the camera state and index alone.
    bool OpenByIndex(const std::stop_token& stop, int index, std::wstring& error);

    // The current frame, see CFaceDetectionController::GetCurrentFrame.
    CameraFrame GetCurrentFrame();
    void SetFrameMaxAge(std::chrono::milliseconds age) { frameMaxAge_ = age; }
    // A good image deep-copied into the current frame, unless its task was
    // stopped; an empty image is not stored.
    void StoreFrame(const std::stop_token& stop, const cv::Mat& image);

    // The preview: the mode (0 off; otherwise every third frame is drawn
    // into the target) and the target a camera window publishes.
    void SetPreviewMode(int32_t mode) { previewMode_ = mode; }
    int32_t GetPreviewMode() const { return previewMode_; }
    void SetPaintTarget(PaintTarget target);
    void ClearPaintTarget(const std::shared_ptr<CameraPreviewSink>& sink);
    PaintTarget GetPaintTarget();
    static void ShowMat(cv::Mat image, const PaintTarget& target);

    // 0 no camera known, 1 listed, 2 open; the index is the open camera's
    // place in the device list.
    int32_t GetState() const { return state_; }
    void SetState(int32_t state) { state_ = state; }
    int32_t GetIndex() const { return index_; }
    BackendKind GetOpenBackend() const { return openBackend_; }
    bool IsPumpRunning() const { return pumpRunning_; }

    // The task bodies, run on the camera thread.
    void OpenDefaultCameraAndRead(std::stop_token stop);
    void OpenSelectedCameraAndRead(std::stop_token stop, int index);
    void RefreshCameraAndRead(std::stop_token stop);
    void SwitchCameraAndRead(std::stop_token stop, int index);
    // The frame pump: reads, stores and previews frames until its task is
    // stopped; a camera that stops delivering is let go of and opened again.
    void Pump(std::stop_token stop, int32_t mode);

private:
    // The back-ends while a camera task uses them; see Acquire.
    class BackendUse;

    // Reports to the owner's delegate unless the task was stopped.
    void Report(const std::stop_token& stop,
                const std::function<void(CFaceDetectionControllerDelegate&)>& call);
    // Stops the camera, then starts a camera task, unless requester was stopped.
    bool StartTask(const std::stop_token& requester, TaskThreadSlot::Body body);
    void CloseAll();
    void SetBackendStops();
    void ClearBackendStops();

    CFaceDetectionController& owner_;

    // Replaced only before the first camera task; afterwards only the camera
    // thread opens, reads and closes them, and other threads only set their
    // stop flags (through a task's stop).
    CameraBackends backends_;
    std::atomic<BackendKind> openBackend_{BackendKind::None};
    std::atomic<bool> pumpRunning_{false};
    std::atomic<int32_t> previewMode_{0};
    std::atomic<int32_t> state_{0};
    std::atomic<int32_t> index_{0};

    std::mutex paintTargetLock_;
    PaintTarget paintTarget_;

    std::mutex lossPolicyLock_;
    CameraLossWatch::Policy lossPolicy_;

    std::mutex frameLock_;
    CameraFrame currentFrame_;
    std::chrono::steady_clock::time_point frameTime_{};
    std::atomic<std::chrono::milliseconds> frameMaxAge_{std::chrono::milliseconds(2000)};

    // Declared last, so that its threads are joined before the state above
    // goes.
    TaskThreadSlot thread_{"qs-face-camera"};
};
