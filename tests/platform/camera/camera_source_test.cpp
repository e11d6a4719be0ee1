/*
 * Tests the camera sources that play files: a video clip, a still image and a picture sequence.
 * Each is read through ReadLatest at times set by an injected clock. Every frame is expected at
 * 640x480 with three 8-bit channels, whatever the input size, and its colour is checked with
 * IsMostly. Opening junk, a missing file, an empty sequence or a plain file given as a V4L2 node
 * must fail with a reason.
 */
#include "platform/camera/camera_source.h"

#include "tests/support/scoped_test_folders.h"
#include "tests/support/test_images.h"
#include "tests/support/test_media.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// The mean colour of a frame as (B, G, R).
cv::Scalar MeanOf(const cv::Mat& frame) {
    return cv::mean(frame);
}

// True when the chosen channel's mean is at least 150 and the other two are at most 100; indexes
// follow OpenCV's B, G, R order, so 2 is red.
bool IsMostly(const cv::Mat& frame, int channel) {
    const cv::Scalar mean = MeanOf(frame);
    for (int c = 0; c < 3; ++c) {
        if (c == channel ? mean[c] < 150 : mean[c] > 100) {
            return false;
        }
    }
    return true;
}

// A clip of half a second of red and half a second of blue at 10 frames a
// second, read with a clock the test moves: the picture follows the clock and
// starts again after the end of the file.
TEST(FileCameraSourceTest, PlaysAVideoAtItsFrameRateByTheClockAndLoops) {
    ScopedTestFolders folders;
    // Five red frames then five blue, 320x240 at 10 fps, coded with the lossless ffv1 codec so the
    // colours survive.
    const auto clip = MakeTestMedia(
        folders.Root() / "clip.mkv",
        "color=c=red:s=320x240:r=10:d=0.5[a];color=c=blue:s=320x240:r=10:d=0.5[b];[a][b]concat",
        "-c:v ffv1");
    auto now = std::chrono::steady_clock::time_point{};
    std::string error;
    // The lambda reads now by reference, so assigning to now moves the source's clock between
    // reads.
    auto source = qs::camera::OpenFileCameraSource(clip.string(), error, [&] { return now; });
    ASSERT_NE(source, nullptr) << error;

    struct Step {
        std::chrono::milliseconds at;
        int channel; // 2 red, 0 blue
    };
    // The clip lasts 1 s and then repeats: 650 ms is blue in the first pass, 1150 ms is 150 ms
    // into the second and red, 1750 ms is blue, and 2050 ms is red again.
    const std::vector<Step> steps = {
        {0ms, 2}, {250ms, 2}, {650ms, 0}, {950ms, 0}, {1150ms, 2}, {1750ms, 0}, {2050ms, 2},
    };
    for (const Step& step : steps) {
        now = std::chrono::steady_clock::time_point{} + step.at;
        const cv::Mat frame = source->ReadLatest();
        ASSERT_FALSE(frame.empty()) << step.at.count();
        EXPECT_EQ(frame.cols, 640);
        EXPECT_EQ(frame.rows, 480);
        EXPECT_EQ(frame.type(), CV_8UC3);
        EXPECT_TRUE(IsMostly(frame, step.channel))
            << "at " << step.at.count() << " ms the mean is " << MeanOf(frame);
    }
}

TEST(FileCameraSourceTest, AStillImageIsOneEndlessFrameAtCaptureSize) {
    ScopedTestFolders folders;
    const auto still = folders.Root() / "small.png";
    // Half the capture size, so the size check shows the still is brought up to 640x480.
    cv::Mat green(240, 320, CV_8UC3, cv::Scalar(0, 255, 0));
    ASSERT_TRUE(qs::test::WriteImage(still, green));
    std::string error;
    auto source = qs::camera::OpenFileCameraSource(still.string(), error);
    ASSERT_NE(source, nullptr) << error;
    // Read three times: a still image never runs out.
    for (int i = 0; i < 3; ++i) {
        const cv::Mat frame = source->ReadLatest();
        ASSERT_EQ(frame.size(), cv::Size(640, 480));
        EXPECT_TRUE(IsMostly(frame, 1));
    }
}

// Red for two frames, blue for three, at 25 frames a second by a clock the
// test moves, then red again.
TEST(FileCameraSourceTest, ASequencePlaysEachPictureForItsFramesAndLoops) {
    ScopedTestFolders folders;
    const auto red = folders.Root() / "red.png";
    const auto blue = folders.Root() / "blue.png";
    ASSERT_TRUE(qs::test::WriteImage(red, cv::Mat(240, 320, CV_8UC3, cv::Scalar(0, 0, 255))));
    ASSERT_TRUE(qs::test::WriteImage(blue, cv::Mat(240, 320, CV_8UC3, cv::Scalar(255, 0, 0))));
    auto now = std::chrono::steady_clock::time_point{};
    std::string error;
    // Red for 2 frames and blue for 3, at 40 ms a frame, make a 200 ms loop.
    auto source = qs::camera::OpenSequenceCameraSource({{red.string(), 2}, {blue.string(), 3}},
                                                       error, [&] { return now; });
    ASSERT_NE(source, nullptr) << error;
    struct Step {
        std::chrono::milliseconds at;
        int channel; // 2 red, 0 blue
    };
    // 80 ms is the first blue frame and 199 ms the last; 200 ms starts the loop again in red, 290
    // ms is 90 ms into it and blue, and 1000 ms is five whole loops later and red.
    const std::vector<Step> steps = {
        {0ms, 2}, {79ms, 2}, {80ms, 0}, {199ms, 0}, {200ms, 2}, {290ms, 0}, {1000ms, 2},
    };
    for (const Step& step : steps) {
        now = std::chrono::steady_clock::time_point{} + step.at;
        const cv::Mat frame = source->ReadLatest();
        ASSERT_EQ(frame.size(), cv::Size(640, 480));
        EXPECT_TRUE(IsMostly(frame, step.channel))
            << "at " << step.at.count() << " ms the mean is " << MeanOf(frame);
    }
    error.clear();
    // Both an empty sequence and a sequence with one undecodable picture fail at open with a
    // message.
    EXPECT_EQ(qs::camera::OpenSequenceCameraSource({}, error), nullptr);
    EXPECT_FALSE(error.empty());
    error.clear();
    const auto junk = folders.Root() / "junk.png";
    folders.WriteFile(junk, "no picture");
    EXPECT_EQ(qs::camera::OpenSequenceCameraSource({{red.string(), 1}, {junk.string(), 1}}, error),
              nullptr);
    EXPECT_FALSE(error.empty());
}

TEST(FileCameraSourceTest, AFileThatIsNoMediaFailsWithAReason) {
    ScopedTestFolders folders;
    const auto junk = folders.Root() / "junk.mkv";
    folders.WriteFile(junk, "this is not a video");
    std::string error;
    EXPECT_EQ(qs::camera::OpenFileCameraSource(junk.string(), error), nullptr);
    EXPECT_FALSE(error.empty());
    error.clear();
    EXPECT_EQ(qs::camera::OpenFileCameraSource((folders.Root() / "gone.mkv").string(), error),
              nullptr);
    EXPECT_FALSE(error.empty());
}

TEST(V4l2CameraSourceTest, APlainFileIsNoCameraNode) {
    ScopedTestFolders folders;
    // An ordinary file named like a node must still be refused with a reason.
    folders.WriteFile(folders.Root() / "video0", "");
    std::string error;
    EXPECT_EQ(qs::camera::OpenV4l2CameraSource((folders.Root() / "video0").string(), error),
              nullptr);
    EXPECT_FALSE(error.empty());
}

} // namespace
