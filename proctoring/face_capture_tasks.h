#pragma once

#include "foundation/task_thread_slot.h"
#include "proctoring/face_detection_controller_delegate.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

class CFaceDetectionController;

// The face controller's capture tasks: the monitoring snapshot (the current
// camera frame uploaded for the page), the screen capture with its camera
// snapshot (by hand or automatic), and the signing of a page form, each on a
// thread slot of its own (qs-face-monitor, qs-face-capture, qs-face-sign),
// with the busy flags that keep one snapshot and one capture under way. A
// period whose snapshot or capture cannot run still gets a (failed) result,
// handed over on a fourth slot (qs-face-failed).
// Owned by CFaceDetectionController, whose frame, image files, upload targets
// and report gate the tasks use.
//
// Its one stop signal is the stop token of its slots, asked through the
// owner's report gate (RequestStop): a task stopped that way neither reports
// nor keeps its busy flag, even when it is left behind.
class CFaceCaptureTasks {
public:
    explicit CFaceCaptureTasks(CFaceDetectionController& owner);
    CFaceCaptureTasks(const CFaceCaptureTasks&) = delete;
    CFaceCaptureTasks& operator=(const CFaceCaptureTasks&) = delete;

    // Not taken while a snapshot is under way: the request is logged and the
    // page gets a failed result for its period.
    void StartMonitorSnapshot();
    // Not taken while a capture is under way: logged, and the page gets a
    // failed result for it.
    void StartCapture(bool cameraSwitch, std::string funconfig);

    // Signs a page form. pageUrl is the address of the page that asked: the
    // request is refused (logged, not answered) unless its origin is one of
    // the exam site's origins (SetFormSignOrigins, else the configured exam
    // platform and the mirror site).
    void StartFormSign(std::string json, std::string pageUrl);
    void SetFormSignOrigins(std::vector<std::string> origins);

    bool IsMonitorBusy() const { return monitorBusy_; }
    bool IsCaptureBusy() const { return captureBusy_; }
    // How long a snapshot or capture may hold its busy flag: a request that
    // comes later stops the one under way (its upload ends, its images wait
    // in the resend queue, and the page gets a failed result for its period)
    // and is taken. 60 s unless set.
    void SetBusyTimeLimit(std::chrono::milliseconds limit) { busyLimitMs_ = limit.count(); }

    // Asks every task to stop without waiting; called inside a stop of the
    // owner's report gate.
    void RequestStop();
    // Waits for the tasks asked to stop until deadline; what has not ended by
    // then is left behind.
    void Stop(std::chrono::steady_clock::time_point deadline);
    // Frees both busy flags, once the tasks holding them were stopped.
    void ClearBusyFlags();

    // The task bodies, run on the slots' threads.
    void UploadCollectDataByMonitor(std::stop_token stop);
    void CaptureScreenAndCamera(std::stop_token stop, bool cameraSwitch, std::string funconfig);
    // An image of a capture that was written but did not reach the storage,
    // with the digest it had when it was made.
    struct UnsentImage {
        std::string path;
        std::wstring error;
        std::string digest;
    };
    void ScreenCut(int32_t userId, int32_t& status, std::string& objectId,
                   UnsentImage* unsent = nullptr);
    std::string GetScreenImage();
    void CaptureFromEasemob(bool cameraSwitch, int32_t& frontStatus, int32_t& collectStatus,
                            std::string& frontFaceId, UnsentImage* unsent = nullptr);

private:
    using Call = std::function<void(CFaceDetectionControllerDelegate&)>;

    void SignForm(std::stop_token stop, std::string json);
    bool IsFormSignOrigin(const std::string& pageUrl);
    enum class BusyTake {
        Free,      // the flag was free: the new task runs
        TakenOver, // the task holding it ran past its time and was stopped before its
                   // result went out: the new task runs, the old one's period has no result
        Busy,      // a task under way holds it: the new one does not run
    };
    // Takes a busy flag for a new task; a task holding it past the busy time
    // limit is stopped.
    BusyTake TakeBusyFlag(std::atomic<bool>& busy, std::atomic<int64_t>& startedMs,
                          TaskThreadSlot& slot);
    // Hands the page a failed result for a period whose task did not run (or
    // was stopped), from a thread of its own: the starters run on the UI
    // thread, and the delegate is only ever called on the controller's threads.
    void ReportFailedPeriod(Call call);
    std::string BuildFailedSnapshotResult(const std::string& picCollectTime);
    static std::string BuildFailedCaptureResult(bool cameraSwitch, const std::string& funconfig);
    // Ends a snapshot or capture: clears its busy flag, then reports its result,
    // both in one pass of the report gate. A page that asks again as soon as
    // it has the result finds the flag free; a task stopped before (StopAll, or a
    // newer task that took the flag over) does neither.
    void ReleaseBusyFlagAndReport(const std::stop_token& stop, std::atomic<bool>& busy,
                                  const Call& call);
    // Hands a late result on, unless another user has signed in since. Static:
    // the resend queue that calls it belongs to the owner and may outlive
    // this object by a moment at the owner's end.
    static void ReportLateResult(CFaceDetectionController& owner, const std::stop_token& stop,
                                 int32_t userId, const Call& call);

    CFaceDetectionController& owner_;

    std::atomic<bool> monitorBusy_{false};
    std::atomic<bool> captureBusy_{false};
    std::atomic<int64_t> monitorStartedMs_{0};
    std::atomic<int64_t> captureStartedMs_{0};
    std::atomic<int64_t> busyLimitMs_{60000};
    // What the capture under way was asked for, for its failed result when it
    // is stopped.
    std::mutex runningCaptureLock_;
    bool runningCameraSwitch_ = false;
    std::string runningFunconfig_;

    std::mutex signOriginsLock_;
    std::vector<std::string> signOrigins_;
    bool signOriginsSet_ = false;

    // Declared last, so that their threads are joined before the state above
    // goes.
    TaskThreadSlot monitorThread_{"qs-face-monitor"};
    TaskThreadSlot captureThread_{"qs-face-capture"};
    TaskThreadSlot signThread_{"qs-face-sign"};
    TaskThreadSlot failedPeriodThread_{"qs-face-failed"};
};
