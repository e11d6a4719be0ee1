/*
 * Tests two camera back ends against file-backed cameras, listed through SetCameras as name=path
 * pairs joined by ';'. CCameraDS opens by exact name, with an optional path to choose among equal
 * names, and hands out 640x480 frames. COpenCVCamera opens by index after a settling pause of at
 * least two seconds and keeps the clip's own size. On either camera a read returns status 3 while
 * closed and status 0 for a good frame. RequestStop makes an open fail, and on CCameraDS a later
 * ClearStop lets the next open succeed.
 */
#include "proctoring/camera_ds.h"
#include "proctoring/camera_device_list.h"
#include "proctoring/opencv_camera.h"

#include "tests/proctoring/camera_test_support.h"

#include <gtest/gtest.h>

#include <future>

namespace {

using namespace std::chrono_literals;

TEST(CameraDSTest, OpensAFileCameraByNameAndHandsOutMirroredFrames) {
    CameraTestFolders folders;
    // The clip is 320x240, yet the frame must come out 640x480, bright on the right and dark on
    // the left.
    CameraTestFolders::SetCameras("Cam=" + folders.MarkedClip("cam.mkv", "320x240").string());
    CCameraDS camera;
    EXPECT_EQ(camera.ReadCameraStreamFromDShow().status, 3);
    ASSERT_TRUE(camera.OpenCameraFromDShow("Cam"));
    const CameraFrame frame = camera.ReadCameraStreamFromDShow();
    ASSERT_EQ(frame.status, 0);
    EXPECT_EQ(frame.image.size(), cv::Size(640, 480));
    EXPECT_GT(RightBrightness(frame.image), 200);
    EXPECT_LT(LeftBrightness(frame.image), 50);
    // A successful open writes a log line that carries the device name.
    EXPECT_NE(folders.Log("camerads.txt").find("name:[Cam],摄像头打开成功"), std::string::npos);
    camera.CloseCamera();
    EXPECT_EQ(camera.ReadCameraStreamFromDShow().status, 3);
    // The name differs only in case, and the open still fails.
    EXPECT_FALSE(camera.OpenCameraFromDShow("cam")); // names match exactly
}

// Two cameras of one name: the one asked for by its path is the one opened.
TEST(CameraDSTest, IdenticalNamesOpenTheDeviceAskedFor) {
    CameraTestFolders folders;
    const auto black = folders.Root() / "black.png";
    const auto white = folders.Root() / "white.png";
    ASSERT_TRUE(qs::test::WriteImage(black, cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(0))));
    ASSERT_TRUE(qs::test::WriteImage(white, cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(255))));
    // Both entries share one name, and the path argument picks the white image, so the mean must
    // exceed 200.
    CameraTestFolders::SetCameras("Same=" + black.string() + ";Same=" + white.string());
    CCameraDS camera;
    ASSERT_TRUE(camera.OpenCameraFromDShow("Same", white.string()));
    EXPECT_GT(cv::mean(camera.ReadCameraStreamFromDShow().image)[0], 200);
}

TEST(CameraDSTest, AStopRequestEndsAnOpenAsAFailure) {
    CameraTestFolders folders;
    CameraTestFolders::SetCameras("Cam=" + folders.TestSourceClip("cam.mkv").string());
    CCameraDS camera;
    // A stop requested before the open makes the open fail and leaves the camera closed until
    // ClearStop.
    camera.RequestStop();
    EXPECT_FALSE(camera.OpenCameraFromDShow("Cam"));
    EXPECT_EQ(camera.ReadCameraStreamFromDShow().status, 3);
    camera.ClearStop();
    EXPECT_TRUE(camera.OpenCameraFromDShow("Cam"));
}

TEST(OpenCVCameraTest, OpensByIndexAfterItsPauseAndLoopsAFileCamera) {
    CameraTestFolders folders;
    CameraTestFolders::SetCameras("Cam=" + folders.MarkedClip("cam.mkv", "320x240").string());
    COpenCVCamera camera;
    const CameraFrame before = camera.Read();
    EXPECT_EQ(before.status, 3);
    EXPECT_EQ(before.image.size(), cv::Size(640, 480));
    // Before any open, Read gives status 3 with an all-black 640x480 image, not an empty one.
    // reshape(1) lets countNonZero check all three channels.
    EXPECT_EQ(cv::countNonZero(before.image.reshape(1)), 0);
    EXPECT_FALSE(camera.Open(-1));
    // Only one camera is listed, so only index 0 is valid.
    EXPECT_FALSE(camera.Open(1));

    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(camera.Open(0));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);
    // Every one of the 60 reads must succeed, so the file camera has to loop past the clip's end.
    for (int i = 0; i < 60; ++i) { // more than the clip's 25 frames
        const CameraFrame frame = camera.Read();
        ASSERT_EQ(frame.status, 0);
        ASSERT_FALSE(frame.image.empty()) << "read " << i;
        EXPECT_EQ(frame.image.size(), cv::Size(320, 240)); // the camera's own size
        EXPECT_GT(RightBrightness(frame.image), 200);
    }
    camera.Close();
    EXPECT_EQ(camera.Read().status, 3);
}

// The stop comes once the device is open and the two-second settling pause
// has begun (without it the open would succeed after the pause); how soon
// the open then ends is a matter of speed, not checked here.
TEST(OpenCVCameraTest, AStopRequestCutsTheOpeningPauseShort) {
    CameraTestFolders folders;
    CameraTestFolders::SetCameras("Cam=" + folders.TestSourceClip("cam.mkv").string());
    COpenCVCamera camera;
    auto open = std::async(std::launch::async, [&] { return camera.Open(0); });
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // Polls in 5ms steps until the device reports open or the open has already returned, with a
    // 30s limit.
    while (!camera.IsOpened() && open.wait_for(5ms) != std::future_status::ready) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the device did not open";
    }
    camera.RequestStop();
    ASSERT_EQ(open.wait_for(30s), std::future_status::ready);
    // After the stop, the pending open returns false and the camera is left closed.
    EXPECT_FALSE(open.get());
    EXPECT_FALSE(camera.IsOpened());
}

} // namespace
