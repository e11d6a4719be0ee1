#pragma once

#include "proctoring/camera_ds.h"
#include "proctoring/camera_frame.h"
#include "proctoring/ffmpeg_manage.h"
#include "proctoring/opencv_camera.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One camera back-end as the frame pump drives it. The three back-ends keep
// their own interfaces; these adapters give the pump one way to open, read,
// close and stop them (and tests a way to put one in front of another).
class CameraBackend {
public:
    virtual ~CameraBackend() = default;
    // name and devicePath name the camera; enumIndex is its position in the full enumeration.
    virtual bool Open(const std::string& name, const std::string& devicePath, int enumIndex) = 0;
    virtual CameraFrame Read() = 0;
    virtual void Close() = 0;
    virtual void RequestStop() = 0;
    virtual void ClearStop() = 0;
};

std::unique_ptr<CameraBackend> MakeDirectShowBackend();
std::unique_ptr<CameraBackend> MakeOpenCvBackend();
std::unique_ptr<CameraBackend> MakeFfmpegBackend();

// The three back-ends in the order the pump reads them.
struct CameraBackends {
    std::unique_ptr<CameraBackend> directShow = MakeDirectShowBackend();
    std::unique_ptr<CameraBackend> openCv = MakeOpenCvBackend();
    std::unique_ptr<CameraBackend> ffmpeg = MakeFfmpegBackend();
};

// The events of the camera side, named as the controller's delegate names them.
// Called on the pump's camera thread or the caller's control thread, never
// expected to wait for the UI thread.
class CCameraFramePumpDelegate {
public:
    virtual ~CCameraFramePumpDelegate() = default;
    virtual void OnNoCamera() {}
    virtual void OnCameraReady() {}
    virtual void OnCameraOpenResult(bool /*ok*/) {}
    virtual void OnCameraList(std::vector<std::string> /*names*/) {}
    virtual void OnChosenCameraResult(bool /*ok*/, std::wstring /*error*/) {}
    virtual void OnRefreshResult(bool /*ok*/) {}
    virtual void OnCameraTestResult(bool /*ok*/) {}
};

// The camera side of the face-detection controller: the current frame shared
// by every image consumer, the preview target a camera window publishes, the
// camera thread that opens a camera and then pumps its frames every 40 ms, and
// the camera tasks (count, re-choice, open default or chosen, refresh, switch).
// The controller owns one and runs CheckCameraCount, CameraRechoice and the
// Request* calls on its control thread.
class CCameraFramePump {
public:
    // Which back-end serves the open camera.
    enum class Backend { None, DirectShow, OpenCv, Ffmpeg };

    using Backends = CameraBackends;

    explicit CCameraFramePump(CameraBackends backends = CameraBackends());
    ~CCameraFramePump();
    CCameraFramePump(const CCameraFramePump&) = delete;
    CCameraFramePump& operator=(const CCameraFramePump&) = delete;

    void SetDelegate(CCameraFramePumpDelegate* delegate) { delegate_ = delegate; }

    // Control-thread tasks.
    void CheckCameraCount();
    void CameraRechoice();
    // Camera-thread tasks, each started after StopCamera.
    void StartOpenDefaultCamera();
    void StartOpenSelectedCamera(int index);
    void RequestCameraRefresh();
    void RequestCameraSwitch(int index);

    // Ends the frame pump and any open under way; waits for the camera thread,
    // which every back-end lets go within about one read (40 ms) or FFmpeg's
    // next interrupt check. Any thread but the camera thread.
    void StopCamera();
    // StopCamera, then forgets the camera state, its index and the current frame.
    void StopAll();

    // Opens usable camera number index; the camera state and index change only on success.
    bool OpenCameraByIndex(int index, std::wstring& error);
    // The frame pump: runs on the calling thread until StopCamera or a failed read.
    void ReadCameraDataDispose(int previewMode);

    // A copy of the current frame. A frame older than the age limit (the pump
    // ended or the camera stopped delivering) is not current: status 1, no image.
    CameraFrame GetCurrentFrame() const;
    void SetFrameMaxAge(std::chrono::milliseconds age) { frameMaxAge_ = age; }

    // The preview target, published by the camera window and cleared when it
    // closes; clearing with a sink other than the published one changes nothing.
    void SetPaintTarget(PaintTarget target);
    void ClearPaintTarget(const std::shared_ptr<CameraPreviewSink>& sink);
    PaintTarget GetPaintTarget() const;

    // Draws one frame into the target: scaled into the area inside a one-pixel
    // grey (200, 200, 200) frame. Areas of 2 pixels or less across draw nothing.
    static void ShowMat(cv::Mat image, const PaintTarget& target);

    void SetPreviewMode(int mode) { previewMode_ = mode; }
    int GetPreviewMode() const { return previewMode_; }
    void SetStopFlag(bool stop) { stop_ = stop; }
    int GetCameraState() const { return cameraState_; }
    int GetCameraIndex() const { return cameraIndex_; }
    Backend GetOpenBackend() const { return openBackend_; }
    bool IsPumpRunning() const { return pumpRunning_; }

private:
    void OpenDefaultCameraAndRead();
    void OpenSelectedCameraAndRead(int index);
    void RefreshCameraAndRead();
    void SwitchCameraAndRead(int index);
    template <typename Task> void StartCameraThread(Task task);
    void RefreshDeviceList(std::vector<std::string>& names);
    void CloseAllBackends();

    Backends backends_;
    CCameraFramePumpDelegate* delegate_ = nullptr;

    std::mutex threadLock_;
    std::thread cameraThread_;

    std::atomic<bool> stop_{false};
    std::atomic<bool> pumpRun_{true};
    std::atomic<bool> pumpRunning_{false};
    std::atomic<int> cameraState_{0};
    std::atomic<int> cameraIndex_{0};
    std::atomic<int> previewMode_{0};
    std::atomic<Backend> openBackend_{Backend::None};
    std::atomic<std::chrono::milliseconds> frameMaxAge_{std::chrono::milliseconds(2000)};

    mutable std::mutex frameLock_;
    CameraFrame currentFrame_;
    std::chrono::steady_clock::time_point frameTime_{};

    mutable std::mutex paintTargetLock_;
    PaintTarget paintTarget_;
};
