// A camera that goes away while the frame pump reads it: the pump notices, lets the device go,
// opens it again once it is back, and keeps its log lines bounded meanwhile.
#include "proctoring/face_detection_controller.h"

#include "tests/proctoring/camera_test_support.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>

namespace {

using namespace std::chrono_literals;

// Records the delegate's callbacks as strings in arrival order. They may come from the pump's own
// threads, so every access holds the mutex. Next waits up to 15s for the oldest event and removes
// it, or returns "(none)" so that a failed assertion reports instead of hanging.
class OpenResults : public CFaceDetectionControllerDelegate {
public:
    void OnCameraReady() override { Add("ready"); }
    void OnCameraOpenResult(bool ok) override { Add(ok ? "open:1" : "open:0"); }

    std::string Next() {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, 15s, [this] { return !events_.empty(); })) {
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
        // The event is pushed under the lock before notifying, so a waiting Next sees it when it
        // wakes.
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
};

// Polls every 10ms and returns false once the limit has passed with the condition still false.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 15s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class CameraLossTest : public ::testing::Test {
protected:
    // The delegate is set before any call, so no callback is missed. The short frame age and loss
    // policy keep loss and recovery inside the tests' waits. CheckCameraCount must report ready
    // before StartOpenDefaultCamera, and the open counts as done only after a status-0 frame
    // arrives.
    void Open() {
        pump_.SetDelegate(&results_);
        pump_.SetFrameMaxAge(300ms);
        pump_.SetCameraLossPolicy({400ms, 100ms, 300ms});
        pump_.CheckCameraCount({});
        ASSERT_EQ(results_.Next(), "ready");
        pump_.StartOpenDefaultCamera();
        ASSERT_EQ(results_.Next(), "open:1");
        ASSERT_TRUE(WaitFor([&] { return pump_.GetCurrentFrame().status == 0; }));
    }
    // The grey level of the current frame, or -1 without a fresh frame.
    int CurrentLevel() {
        const CameraFrame frame = pump_.GetCurrentFrame();
        if (frame.status != 0 || frame.image.empty()) {
            return -1;
        }
        // Rounds the mean of channel 1, so a frame of grey 90 gives 90.
        return static_cast<int>(cv::mean(frame.image)[1] + 0.5);
    }
    std::string Log() { return folders_.Log("faceController.txt"); }

    CameraTestFolders folders_;
    OpenResults results_;
    // The pump is declared last, so it is destroyed first, while the delegate it points to and the
    // folders still exist.
    CFaceDetectionController pump_;
};

TEST_F(CameraLossTest, AFileCameraMovedAwayAndBackIsOpenedAgain) {
    const std::filesystem::path picture = folders_.Root() / "cam.png";
    const std::filesystem::path away = folders_.Root() / "away.png";
    ASSERT_TRUE(qs::test::WriteImage(picture, cv::Mat(480, 640, CV_8UC3, cv::Scalar(90, 90, 90))));
    CameraTestFolders::SetCameras("Cam=" + picture.string());
    Open();

    // Moving the picture away makes every read of the file camera fail.
    std::filesystem::rename(picture, away);
    ASSERT_TRUE(WaitFor([&] { return CountOf(Log(), "camera lost") == 1; })) << Log();
    EXPECT_TRUE(WaitFor([&] { return CurrentLevel() == -1; }));
    // Missing for a while: the pump keeps trying, the logs stay short.
    ASSERT_TRUE(WaitFor([&] { return CountOf(Log(), "camera still missing") >= 1; })) << Log();
    // The count is taken before the return, so the final check limits the read lines added after
    // recovery to 3.
    const int readsBefore = CountOf(folders_.Log("ffmpeg_debug.txt"), "ReadCameraStream|enter");

    std::filesystem::rename(away, picture);
    ASSERT_TRUE(WaitFor([&] { return CountOf(Log(), "camera back") == 1; })) << Log();
    EXPECT_TRUE(WaitFor([&] { return CurrentLevel() == 90; }));
    // The test expects state 2 once the camera is back.
    EXPECT_EQ(pump_.GetCameraState(), 2);
    // A second of good reads after the return adds no read lines of its own.
    const auto until = std::chrono::steady_clock::now() + 1s;
    EXPECT_TRUE(WaitFor([&] { return std::chrono::steady_clock::now() >= until; }));
    pump_.StopCamera();
    EXPECT_TRUE(WaitFor([&] { return !pump_.IsFramePumpRunning(); }));

    const std::string log = Log();
    // Bounds the log during the whole outage: at most 3 read-failure lines, exactly one loss line
    // and at most 3 still-missing lines.
    EXPECT_LE(CountOf(log, "读取摄像头数据失败"), 3) << log;
    EXPECT_EQ(CountOf(log, "camera lost"), 1) << log;
    EXPECT_LE(CountOf(log, "camera still missing"), 3) << log;
    EXPECT_LE(CountOf(folders_.Log("ffmpeg_debug.txt"), "ReadCameraStream|enter"), readsBefore + 3);
}

TEST_F(CameraLossTest, AStreamCutOffAndRestoredIsOpenedAgain) {
    CuttableStreamServer server;
    CameraTestFolders::SetCameras("Net=" + server.Url());
    Open();
    EXPECT_NEAR(CurrentLevel(), 128, 3);

    server.Cut();
    ASSERT_TRUE(WaitFor([&] { return CountOf(Log(), "camera lost") == 1; })) << Log();
    EXPECT_TRUE(WaitFor([&] { return CurrentLevel() == -1; }));
    ASSERT_TRUE(WaitFor([&] { return CountOf(Log(), "camera still missing") >= 1; })) << Log();

    // The new luma is set before the restore, so a level above 180 can only come from the reopened
    // stream.
    server.SetLuma(200);
    server.Restore();
    ASSERT_TRUE(WaitFor([&] { return CountOf(Log(), "camera back") == 1; })) << Log();
    // The restored stream's own frames, not the last one before the cut.
    EXPECT_TRUE(WaitFor([&] { return CurrentLevel() > 180; })) << CurrentLevel();
    // Two streams served means the pump connected again rather than reusing the first connection.
    EXPECT_EQ(server.Streams(), 2);
    pump_.StopCamera();
    EXPECT_LE(CountOf(Log(), "读取摄像头数据失败"), 3) << Log();
}

// Stopping the camera while it is missing ends the pump's tries at once.
TEST_F(CameraLossTest, AStopWhileTheCameraIsMissingEndsThePump) {
    CuttableStreamServer server;
    CameraTestFolders::SetCameras("Net=" + server.Url());
    Open();
    server.Cut();
    ASSERT_TRUE(WaitFor([&] { return CountOf(Log(), "camera still missing") >= 1; })) << Log();
    pump_.StopCamera();
    // The stop must end the pump within 3s, and no recovery may be logged.
    EXPECT_TRUE(WaitFor([&] { return !pump_.IsFramePumpRunning(); }, 3s));
    EXPECT_EQ(CountOf(Log(), "camera back"), 0);
}

} // namespace
