#include "proctoring/face_detection_controller.h"

#include "tests/proctoring/camera_test_support.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

namespace {

using namespace std::chrono_literals;

// Records the pump's reports and lets a test wait for the next one.
class RecordingDelegate : public CFaceDetectionControllerDelegate {
public:
    void OnNoCamera() override { Add("no-camera"); }
    void OnCameraReady() override { Add("ready"); }
    void OnCameraOpenResult(bool ok) override { Add(ok ? "open:1" : "open:0"); }
    void OnCameraList(std::vector<std::string> names) override {
        Add("list:" + std::to_string(names.size()));
    }
    void OnChosenCameraResult(bool ok, std::wstring error) override {
        Add(std::string(ok ? "chosen:1" : "chosen:0") + (error.empty() ? "" : ":error"));
    }
    void OnRefreshResult(bool ok) override { Add(ok ? "refresh:1" : "refresh:0"); }
    void OnCameraTestResult(bool ok) override { Add(ok ? "test:1" : "test:0"); }

    std::string Next(std::chrono::milliseconds wait = 15s) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, wait, [this] { return !events_.empty(); })) {
            return "(none)";
        }
        std::string event = events_.front();
        events_.erase(events_.begin());
        return event;
    }

private:
    void Add(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
};

// A working back-end that can be told to refuse every open, to put the
// next one in the fallback order to work.
class RefusingBackend : public CameraBackend {
public:
    RefusingBackend(std::unique_ptr<CameraBackend> inner, bool refuses)
        : inner_(std::move(inner)), refuses_(refuses) {}
    bool Open(const std::string& name, const std::string& path, int index) override {
        ++opens;
        return !refuses_ && inner_->Open(name, path, index);
    }
    CameraFrame Read() override { return inner_->Read(); }
    void Close() override { inner_->Close(); }
    void RequestStop() override { inner_->RequestStop(); }
    void ClearStop() override { inner_->ClearStop(); }
    std::atomic<int> opens{0};

private:
    std::unique_ptr<CameraBackend> inner_;
    bool refuses_;
};

// A working back-end that counts the opens it has finished, its reads and its
// closes, so that a test waits for a camera task to have got past a step
// instead of sleeping.
class CountingBackend : public CameraBackend {
public:
    explicit CountingBackend(std::unique_ptr<CameraBackend> inner) : inner_(std::move(inner)) {}
    bool Open(const std::string& name, const std::string& path, int index) override {
        const bool ok = inner_->Open(name, path, index);
        ++opensEnded;
        return ok;
    }
    CameraFrame Read() override {
        CameraFrame frame = inner_->Read();
        ++reads;
        return frame;
    }
    void Close() override {
        inner_->Close();
        ++closes;
    }
    void RequestStop() override { inner_->RequestStop(); }
    void ClearStop() override { inner_->ClearStop(); }
    std::atomic<int> opensEnded{0};
    std::atomic<int> reads{0};
    std::atomic<int> closes{0};

private:
    std::unique_ptr<CameraBackend> inner_;
};

// Puts a counting wrapper around the FFmpeg back-end (the one that serves
// file and stream cameras while IS_DIRECTSHOW is off) and answers it.
CountingBackend* CountFfmpeg(CFaceDetectionController& pump) {
    CameraBackends backends;
    auto* counting = new CountingBackend(std::move(backends.ffmpeg));
    backends.ffmpeg.reset(counting);
    pump.ReplaceCameraBackends(std::move(backends));
    return counting;
}

class RecordingSink : public CameraPreviewSink {
public:
    void PresentPreview(const cv::Mat& picture) override {
        std::lock_guard lock(mutex_);
        pictures.push_back(picture.clone());
    }
    size_t Count() {
        std::lock_guard lock(mutex_);
        return pictures.size();
    }
    cv::Mat Last() {
        std::lock_guard lock(mutex_);
        return pictures.empty() ? cv::Mat() : pictures.back();
    }
    std::mutex mutex_;
    std::vector<cv::Mat> pictures;
};

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(ControllerCameraTest, CountsCamerasAndReportsNoneOneOrAList) {
    CameraTestFolders folders;
    const auto clip = folders.TestSourceClip("cam.mkv");
    struct Case {
        std::string cameras;
        std::string report;
        int state;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"", "no-camera", 0, "no camera"},
        {"A=" + clip.string(), "ready", 1, "camera only one"},
        {"A=" + clip.string() + ";B=" + clip.string(), "list:2", 1, "more camera"},
    };
    for (const Case& c : cases) {
        CameraTestFolders::SetCameras(c.cameras);
        RecordingDelegate delegate;
        CFaceDetectionController pump;
        pump.SetDelegate(&delegate);
        pump.CheckCameraCount({});
        EXPECT_EQ(delegate.Next(0ms), c.report) << c.cameras;
        EXPECT_EQ(pump.GetCameraState(), c.state);
        EXPECT_NE(folders.Log("faceController.txt").find(c.logged), std::string::npos);
        pump.CameraRechoice({});
        EXPECT_EQ(delegate.Next(0ms).substr(0, 5), "list:");
        EXPECT_EQ(pump.GetCameraState(), 1);
    }
}

// IS_DIRECTSHOW off: FFmpeg alone. On: the first back-end, then OpenCV, then
// FFmpeg, each tried only when the ones before it refused.
TEST(ControllerCameraTest, OpensThroughTheBackEndsInTheirFallbackOrder) {
    CameraTestFolders folders;
    CameraTestFolders::SetCameras("Cam=" + folders.TestSourceClip("cam.mkv").string());
    using Backend = CFaceDetectionController::CameraBackendKind;
    struct Case {
        bool directShowSetting;
        bool refuseDirectShow;
        bool refuseOpenCv;
        bool refuseFfmpeg;
        Backend expected;
        std::vector<int> opens; // per back-end
    };
    const std::vector<Case> cases = {
        {false, false, false, false, Backend::Ffmpeg, {0, 0, 1}},
        {true, false, false, false, Backend::DirectShow, {1, 0, 0}},
        {true, true, false, false, Backend::OpenCv, {1, 1, 0}},
        {true, true, true, false, Backend::Ffmpeg, {1, 1, 1}},
        {true, true, true, true, Backend::None, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        folders.WriteConfig(c.directShowSetting ? "[IS_DIRECTSHOW]\nfield=1\n"
                                                : "[IS_DIRECTSHOW]\nfield=0\n");
        CameraBackends backends;
        auto* directShow = new RefusingBackend(std::move(backends.directShow), c.refuseDirectShow);
        auto* openCv = new RefusingBackend(std::move(backends.openCv), c.refuseOpenCv);
        auto* ffmpeg = new RefusingBackend(std::move(backends.ffmpeg), c.refuseFfmpeg);
        backends.directShow.reset(directShow);
        backends.openCv.reset(openCv);
        backends.ffmpeg.reset(ffmpeg);
        CFaceDetectionController pump;
        pump.ReplaceCameraBackends(std::move(backends));
        pump.CheckCameraCount({});
        std::wstring error;
        const bool ok = pump.OpenCameraByIndex(0, error);
        EXPECT_EQ(ok, c.expected != Backend::None);
        EXPECT_EQ(pump.GetOpenCameraBackend(), c.expected);
        EXPECT_EQ(std::vector<int>({directShow->opens, openCv->opens, ffmpeg->opens}), c.opens);
        EXPECT_EQ(pump.GetCameraState(), ok ? 2 : 1);
        EXPECT_EQ(error, ok ? L"" : L"启动摄像头失败");
    }
}

TEST(ControllerCameraTest, RefusesIndexesOutsideTheList) {
    CameraTestFolders folders;
    CameraTestFolders::SetCameras("Cam=" + folders.TestSourceClip("cam.mkv").string());
    CFaceDetectionController pump;
    pump.CheckCameraCount({});
    std::wstring error;
    EXPECT_FALSE(pump.OpenCameraByIndex(-1, error));
    EXPECT_EQ(error, L"摄像头打开失败,无效参数");
    EXPECT_FALSE(pump.OpenCameraByIndex(1, error));
    EXPECT_EQ(error, L"摄像头打开失败,无效参数2");
    EXPECT_EQ(pump.GetCameraState(), 1);
}

// The pump keeps the current frame fresh while it runs; once it is stopped
// the last picture is not handed out as the camera's view.
TEST(ControllerCameraTest, CurrentFrameIsFreshWhilePumpingAndNotAfterAStop) {
    CameraTestFolders folders;
    CameraTestFolders::SetCameras("Cam=" + folders.MarkedClip("cam.mkv", "640x480").string());
    RecordingDelegate delegate;
    CFaceDetectionController pump;
    pump.SetDelegate(&delegate);
    pump.SetFrameMaxAge(500ms);
    EXPECT_EQ(pump.GetCurrentFrame().status, 1);
    pump.CheckCameraCount({});
    ASSERT_EQ(delegate.Next(), "ready");
    pump.StartOpenDefaultCamera();
    ASSERT_EQ(delegate.Next(), "open:1");
    ASSERT_TRUE(WaitFor([&] { return pump.GetCurrentFrame().status == 0; }));
    const CameraFrame frame = pump.GetCurrentFrame();
    EXPECT_EQ(frame.image.size(), cv::Size(640, 480));
    EXPECT_GT(RightBrightness(frame.image), 200);
    EXPECT_EQ(pump.GetCameraState(), 2);

    const auto start = std::chrono::steady_clock::now();
    pump.StopCamera();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    // A pump slower than the stop's bound is left behind and ends on its own.
    EXPECT_TRUE(WaitFor([&] { return !pump.IsFramePumpRunning(); }));
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(pump.GetCurrentFrame().status, 1);
    EXPECT_TRUE(pump.GetCurrentFrame().image.empty());
}

// Asking again for the default camera while it is open would report success
// with the camera closed by the stop before; it is opened again instead.
TEST(ControllerCameraTest, OpeningTheDefaultCameraAgainReopensIt) {
    CameraTestFolders folders;
    CameraTestFolders::SetCameras("Cam=" + folders.TestSourceClip("cam.mkv").string());
    RecordingDelegate delegate;
    CFaceDetectionController pump;
    pump.SetDelegate(&delegate);
    pump.CheckCameraCount({});
    ASSERT_EQ(delegate.Next(), "ready");
    pump.StartOpenDefaultCamera();
    ASSERT_EQ(delegate.Next(), "open:1");
    ASSERT_TRUE(WaitFor([&] { return pump.IsFramePumpRunning(); }));
    pump.StartOpenDefaultCamera();
    ASSERT_EQ(delegate.Next(), "open:1");
    EXPECT_TRUE(WaitFor([&] { return pump.IsFramePumpRunning(); }));
    EXPECT_NE(pump.GetOpenCameraBackend(), CFaceDetectionController::CameraBackendKind::None);
    pump.StopAll();
    EXPECT_EQ(pump.GetCameraState(), 0);
    pump.StartOpenDefaultCamera();
    EXPECT_EQ(delegate.Next(), "open:0"); // no camera known: nothing is claimed open
}

// A stop while a camera is still opening ends the open; the camera thread
// never goes on to pump, so the stop returns.
TEST(ControllerCameraTest, AStopDuringAnOpenReturnsPromptly) {
    CameraTestFolders folders;
    folders.WriteConfig("[FM_TIMEOUT]\nfield=60\n");
    StallingStreamServer server(0);
    CameraTestFolders::SetCameras("Net=" + server.Url());
    RecordingDelegate delegate;
    CFaceDetectionController pump;
    pump.SetDelegate(&delegate);
    CountingBackend* ffmpeg = CountFfmpeg(pump);
    pump.CheckCameraCount({});
    ASSERT_EQ(delegate.Next(), "ready");
    pump.StartOpenSelectedCamera(0);
    std::this_thread::sleep_for(300ms);
    auto stopped = std::async(std::launch::async, [&] { pump.StopCamera(); });
    ASSERT_EQ(stopped.wait_for(3s), std::future_status::ready);
    // The stopped open has come back; its result goes nowhere.
    ASSERT_TRUE(WaitFor([&] { return ffmpeg->opensEnded > 0; }));
    EXPECT_EQ(delegate.Next(0ms), "(none)");
    EXPECT_FALSE(pump.IsFramePumpRunning());
}

TEST(ControllerCameraTest, DrawsThePreviewOnTheFirstTurnAndEveryThirdInsideAGreyFrame) {
    CameraTestFolders folders;
    const auto white = folders.Root() / "white.png";
    ASSERT_TRUE(qs::test::WriteImage(white, cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(255))));
    CameraTestFolders::SetCameras("Cam=" + white.string());
    RecordingDelegate delegate;
    CFaceDetectionController pump;
    pump.SetDelegate(&delegate);
    CountingBackend* ffmpeg = CountFfmpeg(pump);
    auto sink = std::make_shared<RecordingSink>();
    pump.SetPaintTarget({sink, {10, 20, 170, 140}});
    pump.CheckCameraCount({});
    ASSERT_EQ(delegate.Next(), "ready");
    pump.RequestCameraSwitch(0);
    ASSERT_EQ(delegate.Next(), "test:1");
    EXPECT_EQ(pump.GetPreviewMode(), 3);
    ASSERT_TRUE(WaitFor([&] { return sink->Count() >= 3; }));
    const cv::Mat picture = sink->Last();
    ASSERT_EQ(picture.size(), cv::Size(160, 120));
    EXPECT_EQ(picture.at<cv::Vec3b>(0, 0), cv::Vec3b(200, 200, 200));
    EXPECT_EQ(picture.at<cv::Vec3b>(119, 159), cv::Vec3b(200, 200, 200));
    EXPECT_EQ(picture.at<cv::Vec3b>(60, 80), cv::Vec3b(255, 255, 255));

    // A turn takes at least 40 ms and one picture is drawn every third turn,
    // so never more than one picture per 120 ms (however slow the machine).
    const size_t before = sink->Count();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitFor([&] { return sink->Count() >= before + 3; }));
    std::this_thread::sleep_for(500ms);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const size_t drawn = sink->Count() - before;
    EXPECT_LE(drawn, static_cast<size_t>(elapsed / 120ms) + 1);

    // Another window's sink cannot clear this target; its own clearing stops the drawing.
    pump.ClearPaintTarget(std::make_shared<RecordingSink>());
    EXPECT_EQ(pump.GetPaintTarget().sink, sink);
    pump.ClearPaintTarget(sink);
    // A turn that copied the target just before the clear may still draw once;
    // six turns after it would have drawn twice more.
    int reads = ffmpeg->reads;
    ASSERT_TRUE(WaitFor([&] { return ffmpeg->reads >= reads + 2; }));
    const size_t after = sink->Count();
    reads = ffmpeg->reads;
    ASSERT_TRUE(WaitFor([&] { return ffmpeg->reads >= reads + 6; }));
    EXPECT_EQ(sink->Count(), after);
    pump.StopCamera();
    EXPECT_EQ(pump.GetPreviewMode(), 0);
}

// A working back-end whose opens wait at a gate until the test opens it.
class GatedBackend : public CameraBackend {
public:
    explicit GatedBackend(std::unique_ptr<CameraBackend> inner) : inner_(std::move(inner)) {}
    bool Open(const std::string& name, const std::string& path, int index) override {
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
        lock.unlock();
        return inner_->Open(name, path, index);
    }
    CameraFrame Read() override { return inner_->Read(); }
    void Close() override { inner_->Close(); }
    void RequestStop() override { inner_->RequestStop(); }
    void ClearStop() override { inner_->ClearStop(); }

    bool WaitEntered() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [this] { return entered_; });
    }
    void OpenGate() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::unique_ptr<CameraBackend> inner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool open_ = false;
};

// The face monitor switches the preview on as it starts, which can be while
// the camera it shows is still opening: the pump that starts afterwards keeps
// that preview instead of putting its own "no preview" over it.
TEST(ControllerCameraTest, APreviewSwitchedOnWhileTheCameraOpensIsDrawn) {
    CameraTestFolders folders;
    folders.WriteConfig("[IS_DIRECTSHOW]\nfield=0\n");
    const auto white = folders.Root() / "white.png";
    ASSERT_TRUE(qs::test::WriteImage(white, cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(255))));
    CameraTestFolders::SetCameras("Cam=" + white.string());
    RecordingDelegate delegate;
    CFaceDetectionController pump;
    pump.SetDelegate(&delegate);
    CameraBackends backends;
    auto* gate = new GatedBackend(std::move(backends.ffmpeg));
    backends.ffmpeg.reset(gate);
    pump.ReplaceCameraBackends(std::move(backends));
    auto sink = std::make_shared<RecordingSink>();
    pump.SetPaintTarget({sink, {0, 0, 160, 120}});
    pump.CheckCameraCount({});
    ASSERT_EQ(delegate.Next(), "ready");

    pump.StartOpenDefaultCamera();
    ASSERT_TRUE(gate->WaitEntered());
    pump.SetPreviewMode(2);
    gate->OpenGate();
    ASSERT_EQ(delegate.Next(), "open:1");
    EXPECT_TRUE(WaitFor([&] { return sink->Count() > 0; })) << "no preview was drawn";
    EXPECT_EQ(pump.GetPreviewMode(), 2);
    pump.StopCamera();
    EXPECT_EQ(pump.GetPreviewMode(), 0);
}

TEST(ControllerCameraTest, ShowMatDrawsNothingIntoAreasTooSmallOrWithoutAFrame) {
    CameraTestFolders folders;
    auto sink = std::make_shared<RecordingSink>();
    const cv::Mat image(480, 640, CV_8UC3, cv::Scalar::all(90));
    const std::vector<PreviewRect> tiny = {
        {0, 0, 0, 0},
        {5, 5, 6, 6},
        {0, 0, 2, 100},
        {0, 0, 100, 2},
        {10, 10, 0, 0},
        {0, 0, INT32_MAX, INT32_MAX},
        {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
    };
    for (const PreviewRect& rect : tiny) {
        CFaceDetectionController::ShowMat(image, {sink, rect});
    }
    EXPECT_EQ(sink->Count(), 0u);
    CFaceDetectionController::ShowMat(cv::Mat(), {sink, {0, 0, 50, 50}});
    EXPECT_EQ(sink->Count(), 0u);
    EXPECT_NE(
        folders.Log("faceController.txt").find("CFaceDetectionController::ShowMat|mat is empty"),
        std::string::npos);
    CFaceDetectionController::ShowMat(image, {sink, {0, 0, 3, 3}});
    ASSERT_EQ(sink->Count(), 1u);
    EXPECT_EQ(sink->Last().at<cv::Vec3b>(1, 1), cv::Vec3b(90, 90, 90));
    CFaceDetectionController::ShowMat(image, {nullptr, {0, 0, 50, 50}});
    EXPECT_EQ(sink->Count(), 1u);
}

TEST(ControllerCameraTest, RefreshReopensACameraThatCannotBeSwitchedAndReportsIt) {
    CameraTestFolders folders;
    CameraTestFolders::SetCameras("Cam=" + folders.TestSourceClip("cam.mkv").string());
    RecordingDelegate delegate;
    CFaceDetectionController pump;
    pump.SetDelegate(&delegate);
    pump.CheckCameraCount({});
    ASSERT_EQ(delegate.Next(), "ready");
    pump.RequestCameraRefresh();
    EXPECT_EQ(delegate.Next(), "refresh:1");
    EXPECT_TRUE(WaitFor([&] { return pump.GetPreviewMode() == 2; }));
    pump.StopCamera();
}

// What a stalling back-end saw; owned by the test, so it outlives the
// controller that owns the back-end.
struct StallProbe {
    std::atomic<int64_t> openStallMs{0};
    std::atomic<int64_t> readStallMs{0};
    std::atomic<bool> stalling{false};
    std::atomic<bool> stallEnded{false};
    std::atomic<int> users{0};
    std::atomic<bool> overlapped{false};
    std::atomic<int> closes{0};
    std::atomic<int> reads{0};
};

// A working back-end whose next open or read hangs for a while, deaf to stop
// requests, as a driver call that does not return would. It notes when two
// threads use it at once.
class StallingBackend : public CameraBackend {
public:
    StallingBackend(std::unique_ptr<CameraBackend> inner, StallProbe& probe)
        : inner_(std::move(inner)), probe_(probe) {}
    bool Open(const std::string& name, const std::string& path, int index) override {
        Use use(probe_);
        Stall(probe_.openStallMs);
        return inner_->Open(name, path, index);
    }
    CameraFrame Read() override {
        Use use(probe_);
        Stall(probe_.readStallMs);
        ++probe_.reads;
        return inner_->Read();
    }
    void Close() override {
        Use use(probe_);
        inner_->Close();
        ++probe_.closes;
    }
    void RequestStop() override {
        if (!probe_.stalling) {
            inner_->RequestStop();
        }
    }
    void ClearStop() override { inner_->ClearStop(); }

private:
    struct Use {
        explicit Use(StallProbe& probe) : probe(probe) {
            if (probe.users++ > 0) {
                probe.overlapped = true;
            }
        }
        ~Use() { probe.users--; }
        StallProbe& probe;
    };
    void Stall(std::atomic<int64_t>& stallMs) {
        const int64_t ms = stallMs.exchange(0);
        if (ms > 0) {
            probe_.stalling = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            probe_.stalling = false;
            probe_.stallEnded = true;
        }
    }
    std::unique_ptr<CameraBackend> inner_;
    StallProbe& probe_;
};

// One file camera served by FFmpeg alone, behind a stalling back-end.
class ControllerStopTest : public ::testing::Test {
protected:
    void SetUp() override {
        folders_.WriteConfig("[IS_DIRECTSHOW]\nfield=0\n");
        CameraTestFolders::SetCameras("Cam=" + folders_.TestSourceClip("cam.mkv").string());
        pump_ = std::make_unique<CFaceDetectionController>();
        pump_->SetDelegate(&delegate_);
        pump_->SetFrameMaxAge(500ms);
        CameraBackends backends;
        backends.ffmpeg = std::make_unique<StallingBackend>(std::move(backends.ffmpeg), probe_);
        pump_->ReplaceCameraBackends(std::move(backends));
        pump_->CheckCameraCount({});
        ASSERT_EQ(delegate_.Next(), "ready");
    }
    void TearDown() override {
        pump_.reset();
        EXPECT_EQ(probe_.users, 0); // no thread of the controller outlives it
        EXPECT_FALSE(probe_.overlapped);
    }

    // StopAll runs on the UI thread: it must return well within a second
    // however long a task ignores its stop.
    void StopAllPromptly() {
        const auto begin = std::chrono::steady_clock::now();
        pump_->StopAll();
        EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
    }

    CameraTestFolders folders_;
    StallProbe probe_;
    RecordingDelegate delegate_;
    std::unique_ptr<CFaceDetectionController> pump_;
};

TEST_F(ControllerStopTest, StopAllLeavesAStalledOpenBehindAndItReportsAndStoresNothing) {
    probe_.openStallMs = 3000;
    pump_->StartOpenSelectedCamera(0);
    ASSERT_TRUE(WaitFor([&] { return probe_.stalling.load(); }));
    const int closes = probe_.closes;
    StopAllPromptly();
    // The open comes back after its stall and succeeds; the stopped task
    // neither reports it nor marks the camera open nor pumps a frame. It has
    // ended once it has closed the camera and its pump is down.
    ASSERT_TRUE(WaitFor([&] { return probe_.stallEnded.load(); }));
    ASSERT_TRUE(WaitFor([&] { return probe_.closes > closes && !pump_->IsFramePumpRunning(); }));
    EXPECT_EQ(delegate_.Next(0ms), "(none)");
    EXPECT_EQ(pump_->GetCameraState(), 0);
    EXPECT_EQ(pump_->GetCurrentFrame().status, 1);
    EXPECT_FALSE(pump_->IsFramePumpRunning());
    EXPECT_EQ(pump_->GetOpenCameraBackend(), CFaceDetectionController::CameraBackendKind::None);
    EXPECT_EQ(pump_->GetPreviewMode(), 0);
}

// The camera thread left behind still holds the camera; a camera opened
// right after StopAll waits for it on its own thread, then pumps, and the old
// thread's end does not close the new camera.
TEST_F(ControllerStopTest, ACameraOpenedRightAfterStopAllWorks) {
    // How fresh a frame must be, and how long a camera may stay silent before
    // it counts as lost, are speeds a loaded machine may miss; StopAll empties
    // the frame, so any picture after it is the new pump's.
    pump_->SetFrameMaxAge(60s);
    pump_->SetCameraLossPolicy({60s, 500ms, 5s});
    pump_->StartOpenSelectedCamera(0);
    ASSERT_EQ(delegate_.Next(), "chosen:1");
    ASSERT_TRUE(WaitFor([&] { return pump_->GetCurrentFrame().status == 0; }));
    probe_.readStallMs = 3000;
    ASSERT_TRUE(WaitFor([&] { return probe_.stalling.load(); }));
    StopAllPromptly();
    EXPECT_EQ(pump_->GetCurrentFrame().status, 1);

    pump_->StartCameraCheck();
    EXPECT_EQ(delegate_.Next(), "ready");
    const auto begin = std::chrono::steady_clock::now();
    pump_->StartOpenDefaultCamera();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s); // the UI thread did not wait
    EXPECT_EQ(delegate_.Next(), "open:1");
    EXPECT_TRUE(probe_.stallEnded);
    ASSERT_TRUE(WaitFor([&] { return pump_->GetCurrentFrame().status == 0; }));
    // A second's worth of reads later (at 25 a second) the new camera is still
    // open and delivers: the old thread's end did not close it.
    const int reads = probe_.reads;
    const int closes = probe_.closes;
    ASSERT_TRUE(WaitFor([&] { return probe_.reads >= reads + 25; }, 60s));
    EXPECT_EQ(probe_.closes, closes);
    EXPECT_EQ(pump_->GetOpenCameraBackend(), CFaceDetectionController::CameraBackendKind::Ffmpeg);
    EXPECT_EQ(pump_->GetCurrentFrame().status, 0);
    EXPECT_TRUE(pump_->IsFramePumpRunning());
    EXPECT_EQ(pump_->GetCameraState(), 2);
    EXPECT_EQ(delegate_.Next(0ms), "(none)");
}

// A refresh asks the control thread to stop the camera and start a new one;
// once StopAll has stopped that control task it starts no camera.
TEST_F(ControllerStopTest, AControlTaskStoppedByStopAllStartsNoCamera) {
    probe_.openStallMs = 2000;
    pump_->StartOpenSelectedCamera(0);
    ASSERT_TRUE(WaitFor([&] { return probe_.stalling.load(); }));
    pump_->RequestCameraRefresh();
    std::this_thread::sleep_for(100ms);
    StopAllPromptly();
    ASSERT_TRUE(WaitFor([&] { return probe_.stallEnded.load(); }));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(delegate_.Next(0ms), "(none)");
    EXPECT_FALSE(pump_->IsFramePumpRunning());
    EXPECT_EQ(pump_->GetCameraState(), 0);
}

// The controller's end joins a camera thread left behind by StopAll (the
// fixture's tear-down checks none is still inside the back-end).
TEST_F(ControllerStopTest, DestructionJoinsACameraThreadLeftBehind) {
    probe_.openStallMs = 1500;
    pump_->StartOpenSelectedCamera(0);
    ASSERT_TRUE(WaitFor([&] { return probe_.stalling.load(); }));
    StopAllPromptly();
    pump_.reset();
    EXPECT_TRUE(probe_.stallEnded);
    EXPECT_EQ(delegate_.Next(0ms), "(none)");
}

} // namespace
