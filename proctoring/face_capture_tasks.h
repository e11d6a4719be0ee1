#pragma once

#include "foundation/capture_result.h"
#include "foundation/monitor_capture_result.h"
#include "foundation/task_thread_slot.h"
#include "proctoring/encoded_image.h"
#include "proctoring/face_detection_controller_delegate.h"
#include "proctoring/image_send_queue.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

class CFaceDetectionController;

// The face controller's capture tasks: the monitoring snapshot (the current
// camera frame uploaded for the page), the screen capture with its camera
// snapshot (by hand or automatic), and the signing of a page form. A snapshot
// or capture is taken on a thread slot of its own (qs-face-monitor,
// qs-face-capture) with the busy flag that keeps one taking under way; taking
// is local and short (a frame, a screen, their JPEGs in memory), so every
// period has its images on time. The images then wait for their upload in the
// send queue (ImageSendQueue, qs-face-send), behind the periods before them,
// and the page gets the period's result when its upload is answered (or, when
// it failed, a failed result and later the late one from the resend queue).
// A period that could not be taken at all still gets a (failed) result,
// handed over on the slot qs-face-failed. Forms are signed on qs-face-sign.
// Owned by CFaceDetectionController, whose frame, image files, upload targets
// and report gate the tasks use.
//
// Its one stop signal is the stop token of its slots and senders, asked
// through the owner's report gate (RequestStop): a task stopped that way
// neither reports nor keeps its busy flag, even when it is left behind, and
// its images still go to the resend queue, without a result. At the
// program's end (RequestStopForExit) the senders are not asked: the uploads
// under way go on, and the periods still waiting go to the resend queue
// (GiveUpWaitingPeriods), which the end makes send everything at once.
class CFaceCaptureTasks {
public:
    explicit CFaceCaptureTasks(CFaceDetectionController& owner);
    CFaceCaptureTasks(const CFaceCaptureTasks&) = delete;
    CFaceCaptureTasks& operator=(const CFaceCaptureTasks&) = delete;

    // Not taken while the last snapshot is still being taken (not sent: its
    // upload does not count): the request is logged and the page gets a failed
    // result for its period.
    void StartMonitorSnapshot();
    // Not taken while the last capture is still being taken: logged, and the
    // page gets a failed result for it.
    void StartCapture(bool cameraSwitch, std::string funconfig);

    // Signs a page form. pageUrl is the address of the page that asked: the
    // request is refused (logged, not answered) unless its origin is one of
    // the exam site's origins (SetFormSignOrigins, else the configured exam
    // platform and the mirror site).
    void StartFormSign(std::string json, std::string pageUrl);
    void SetFormSignOrigins(std::vector<std::string> origins);

    bool IsMonitorBusy() const { return monitorBusy_; }
    bool IsCaptureBusy() const { return captureBusy_; }
    // How long a snapshot or capture may hold its busy flag while it is taken:
    // a request that comes later stops the one under way (the page gets a
    // failed result for its period) and is taken. 60 s unless set.
    void SetBusyTimeLimit(std::chrono::milliseconds limit) { busyLimitMs_ = limit.count(); }

    // Asks every task to stop without waiting; called inside a stop of the
    // owner's report gate. why: what the log says of the periods given up by
    // this stop (their images go to the resend queue).
    void RequestStop(const wchar_t* why = kTaskStopped);
    // Waits for the tasks asked to stop until deadline; what has not ended by
    // then is left behind.
    void Stop(std::chrono::steady_clock::time_point deadline);
    // At the program's end, inside a stop of the owner's report gate: every
    // task but the senders is asked to stop; the uploads under way go on,
    // and no snapshot or capture is taken any more.
    void RequestStopForExit();
    // Then, outside the gate: the periods still waiting for their first
    // upload are given up on the calling thread (their copies written and
    // handed to the resend queue, without a result).
    void GiveUpWaitingPeriods();
    // Waits for the tasks (not the senders) asked to stop until deadline.
    void StopTasks(std::chrono::steady_clock::time_point deadline);

    // What the log says of a period given up by a stop.
    static constexpr const wchar_t* kTaskStopped = L"its task was stopped";
    static constexpr const wchar_t* kProgramEnds = L"the program ends";
    static constexpr const wchar_t* kExitBoundRanOut = L"the exit's bound ran out";
    // Frees both busy flags, once the tasks holding them were stopped.
    void ClearBusyFlags();

    // How many uploads of first sends run at once and how many periods may
    // wait for one (see ImageSendQueue); only while none waits.
    void SetSendPolicy(ImageSendQueue::Policy policy) { sendQueue_.SetPolicy(policy); }
    // Periods whose images wait for their first upload or are being sent.
    size_t GetSendCount() const { return sendQueue_.Count(); }

    // The task bodies, run on the slots' threads: each takes its period's
    // images and queues their upload.
    void UploadCollectDataByMonitor(std::stop_token stop);
    void CaptureScreenAndCamera(std::stop_token stop, bool cameraSwitch, std::string funconfig);
    // The screenshot of a capture: status 200 when none could be made,
    // otherwise its JPEG in image (status 300 until it is sent).
    void ScreenCut(int32_t& status, EncodedImage& image);
    // One screenshot written to a new BMP file; its path, or empty when the
    // screen could not be read.
    std::string GetScreenImage();
    // The camera photo of a capture: frontStatus 500 (not asked for) or 200
    // (no frame), otherwise its JPEG in image.
    void CaptureFromEasemob(bool cameraSwitch, int32_t& frontStatus, int32_t& collectStatus,
                            EncodedImage& image);

private:
    using Call = std::function<void(CFaceDetectionControllerDelegate&)>;

    // A period's images, taken (at takenMs, milliseconds since 1970),
    // waiting for their upload.
    struct MonitorPeriod {
        int32_t userId = -1;
        int64_t takenMs = 0;
        MonitorCaptureResult result;
        EncodedImage image;
    };
    struct CapturePeriod {
        int32_t userId = -1;
        int64_t takenMs = 0;
        CaptureResult result;
        EncodedImage screen;
        EncodedImage camera;
        // Who sends the camera photo: the capture's sender once the
        // screenshot is through, or, when the program's end comes while the
        // screenshot is being sent, the resend queue beside it (the two
        // uploads one after the other could outlast the exit's bound).
        std::atomic<bool> cameraTaken{false};
    };
    // An image of a capture that did not reach the storage, with its error.
    struct UnsentImage {
        EncodedImage* image = nullptr;
        std::wstring error;
    };

    // Hands a taken period to the send queue and frees the busy flag; a
    // period the queue gives up for now, or one whose task was stopped,
    // goes the deferred way (failed now, resend later) on this thread.
    void QueueSend(const std::stop_token& stop, std::atomic<bool>& busy, ImageSendQueue::Job job);
    void SendMonitorSnapshot(const std::stop_token& stop, ImageSendQueue::Mode mode,
                             MonitorPeriod& period);
    void SendCapture(const std::stop_token& stop, ImageSendQueue::Mode mode,
                     const std::shared_ptr<CapturePeriod>& shared);
    // Uploads one image of a capture (Mode::Send) or counts it unsent (Defer).
    bool SendCaptureImage(const std::stop_token& stop, ImageSendQueue::Mode mode, int32_t userId,
                          EncodedImage& image, std::string& objectId, UnsentImage& unsent);
    // Why a period run with mode was not sent, before any try: given up by a
    // stop (the stop's reason) or put aside by a full queue.
    std::wstring WhyNotSent(const std::stop_token& stop, ImageSendQueue::Mode mode) const;
    // Writes the copies of images that wait for a resend; a copy that cannot
    // be written is logged with the period and what went wrong (a full disk),
    // and its image is not handed to the resend queue (the page has been told
    // it failed).
    static void WriteCopies(const std::vector<EncodedImage*>& images, const std::string& period);

    // Whether the program is ending, so that no period is taken (logged).
    bool RefusedAtTheEnd(const char* what);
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
    // The reason of the last stop, for the periods it gives up.
    std::atomic<const wchar_t*> stopWhy_{kTaskStopped};
    // Set at the program's end: no period is taken any more.
    std::atomic<bool> exiting_{false};
    // The captures whose screenshot is being sent (their camera photo next).
    std::mutex sendingCapturesLock_;
    std::vector<std::shared_ptr<CapturePeriod>> sendingCaptures_;
    // What the capture under way was asked for, for its failed result when it
    // is stopped.
    std::mutex runningCaptureLock_;
    bool runningCameraSwitch_ = false;
    std::string runningFunconfig_;

    std::mutex signOriginsLock_;
    std::vector<std::string> signOrigins_;
    bool signOriginsSet_ = false;

    // Declared last, so that their threads are joined before the state above
    // goes. Four uploads at once: a platform that answers after several
    // seconds still takes a period's three images about as fast as they are
    // made, while one candidate never holds more than a few connections.
    ImageSendQueue sendQueue_{{4, 24}};
    TaskThreadSlot monitorThread_{"qs-face-monitor"};
    TaskThreadSlot captureThread_{"qs-face-capture"};
    TaskThreadSlot signThread_{"qs-face-sign"};
    TaskThreadSlot failedPeriodThread_{"qs-face-failed"};
};
