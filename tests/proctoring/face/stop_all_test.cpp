#include "tests/proctoring/face/capture_test_env.h"

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using platform_sim::Endpoint;
using platform_sim::Fault;
using Clock = std::chrono::steady_clock;

// A camera whose open hangs for a while, deaf to stop requests, as a driver
// call that does not return would, and then succeeds with a grey picture.
class HangingCamera : public CameraBackend {
public:
    explicit HangingCamera(std::atomic<int>& hangsEnded) : hangsEnded_(hangsEnded) {}
    bool Open(const std::string&, const std::string&, int) override {
        hanging = true;
        std::this_thread::sleep_for(3s);
        opened_ = true;
        hangsEnded_++;
        return true;
    }
    CameraFrame Read() override {
        CameraFrame frame;
        frame.status = opened_ ? 0 : 3;
        if (opened_) {
            frame.image = cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(128));
        }
        return frame;
    }
    void Close() override {
        if (opened_.exchange(false)) {
            closedAfterOpen = true;
        }
    }
    void RequestStop() override {}
    void ClearStop() override {}
    std::atomic<bool> hanging{false};
    // The camera task that opened it has let go of it.
    std::atomic<bool> closedAfterOpen{false};

private:
    std::atomic<bool> opened_{false};
    std::atomic<int>& hangsEnded_;
};

class StopAllTest : public qs::test::CaptureTestBase {
protected:
    void SetUp() override {
        CaptureTestBase::SetUp();
        // One file camera and no device of this machine.
        const auto picture = folders_.Root() / "camera.png";
        ASSERT_TRUE(qs::test::WriteImage(picture, SolidFrame(128, 128, 128)));
        ::setenv("QSEXAM_SYSFS_ROOT", (folders_.Root() / "empty-sys").c_str(), 1);
        ::setenv("QSEXAM_DEV_ROOT", (folders_.Root() / "empty-dev").c_str(), 1);
        ::setenv("QSEXAM_FAKE_CAMERAS", ("Cam=" + picture.string()).c_str(), 1);
        MakeController();
    }
    void TearDown() override {
        CaptureTestBase::TearDown();
        ::unsetenv("QSEXAM_SYSFS_ROOT");
        ::unsetenv("QSEXAM_DEV_ROOT");
        ::unsetenv("QSEXAM_FAKE_CAMERAS");
    }
    std::atomic<int> hangsEnded_{0};
};

// The page switches the automatic capture off while a camera open hangs and
// a snapshot and a time-out photo wait on a stalled upload: StopAll on the UI
// thread waits for them all together, briefly, and none of them reports.
TEST_F(StopAllTest, WaitsBrieflyForEveryTaskTogetherAndNoneOfThemReports) {
    FetchCloudToken();
    CameraBackends backends;
    auto camera = std::make_unique<HangingCamera>(hangsEnded_);
    HangingCamera* hanging = camera.get();
    backends.ffmpeg = std::move(camera);
    controller_->ReplaceCameraBackends(std::move(backends));
    controller_->CheckCameraCount({});
    ASSERT_TRUE(delegate_.WaitFor("OnCameraReady"));
    controller_->StartOpenSelectedCamera(0);

    platform_.SetStall(20s);
    platform_.SetFault(Endpoint::CloudUpload, Fault::Stall);
    controller_->StoreCurrentFrame(SolidFrame(5, 5, 5));
    controller_->StartUploadCollectDataByMonitor();
    controller_->StartCollectDataByTimeout();
    ASSERT_TRUE(platform_.WaitForRequests(Endpoint::CloudUpload, 2, 5s));
    for (int i = 0; i < 500 && !hanging->hanging; i++) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(hanging->hanging);

    const auto begin = Clock::now();
    controller_->StopAll();
    EXPECT_LT(Clock::now() - begin, 1s);

    // The open comes back and the uploads end; nothing of them reaches the
    // page, and the camera is not left marked open.
    for (int i = 0; i < 500 && hangsEnded_ == 0; i++) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(hangsEnded_, 1);
    // Each task has ended: the camera task let go of the camera it opened, the snapshot's
    // upload was cut off (its result would follow that line), and the time-out photo wrote
    // its last line (after its result).
    for (int i = 0; i < 2000 && !(hanging->closedAfterOpen && !controller_->IsFramePumpRunning());
         i++) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(hanging->closedAfterOpen);
    ASSERT_TRUE(WaitForLogText("faceController.txt", "人脸捕获时,上传图片失败"));
    ASSERT_TRUE(WaitForLogText("imgcollect.txt", "collect timeout end"));
    EXPECT_EQ(delegate_.Count("OnChosenCameraResult"), 0u);
    EXPECT_EQ(delegate_.Count("OnFaceCollectionResult"), 0u);
    EXPECT_EQ(delegate_.Count("OnCollectResult"), 0u);
    EXPECT_EQ(controller_->GetCameraState(), 0);
    EXPECT_EQ(controller_->GetCurrentFrame().status, 1);
    EXPECT_FALSE(controller_->IsFramePumpRunning());
}

} // namespace
