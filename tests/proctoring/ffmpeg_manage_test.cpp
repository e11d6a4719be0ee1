/*
 * Tests for CFFMpegManage. CameraTestFolders::SetCameras maps camera names to clips, still
 * pictures, picture sequences or a stalling network stream, and each test opens one by name and
 * index and then reads frames through ReadCameraStream. The read status, frame size, colour and
 * mirroring are checked, and the text written to the ffmpeg_err.txt log is searched as well.
 * Settings come from WriteConfig sections: IS_DSHOW picks whether a camera is tried by name first
 * or by index first, and FM_TIMEOUT sets how long a read may hang. Status 0 means a frame was
 * read, 1 means no camera is open, and 2 means an I/O error, which is how timeouts and stops show
 * up.
 */
#include "proctoring/ffmpeg_manage.h"

#include "tests/proctoring/camera_test_support.h"

#include <gtest/gtest.h>

#include <future>

namespace {

using namespace std::chrono_literals;

TEST(FFMpegManageTest, ScalesToAtMost640x480AndMirrorsEveryFrame) {
    CameraTestFolders folders;
    struct Case {
        std::string size;
        int width;
        int height;
    };
    // Each side is capped on its own rather than scaled together: 1280x720 becomes 640x480,
    // 800x240 becomes 640x240, and 320x240 is left as it is.
    const std::vector<Case> cases = {
        {"1280x720", 640, 480}, {"320x240", 320, 240}, {"800x240", 640, 240}};
    std::string cameras;
    for (const Case& c : cases) {
        cameras +=
            "Cam" + c.size + "=" + folders.MarkedClip(c.size + ".mkv", c.size).string() + ";";
    }
    CameraTestFolders::SetCameras(cameras);
    for (size_t i = 0; i < cases.size(); ++i) {
        CFFMpegManage camera;
        // Each clip is opened with a different index, 0 to 2, alongside its own name.
        ASSERT_TRUE(camera.OpenCameraFromFFMpeg("Cam" + cases[i].size, static_cast<int>(i)))
            << cases[i].size;
        const CameraFrame frame = camera.ReadCameraStream();
        ASSERT_EQ(frame.status, 0) << cases[i].size;
        EXPECT_EQ(frame.image.cols, cases[i].width);
        EXPECT_EQ(frame.image.rows, cases[i].height);
        EXPECT_EQ(frame.image.type(), CV_8UC3);
        // The marked clip's bright bar must show up on the right with a dark left side, which
        // proves the frame was mirrored.
        EXPECT_GT(RightBrightness(frame.image), 200) << "the bar is on the right once mirrored";
        EXPECT_LT(LeftBrightness(frame.image), 50);
    }
}

// A one-second clip read for two seconds: the file camera starts again at its end.
TEST(FFMpegManageTest, AFileCameraPlaysAgainFromItsStart) {
    CameraTestFolders folders;
    CameraTestFolders::SetCameras("Loop=" + folders.TestSourceClip("loop.mkv").string());
    CFFMpegManage camera;
    ASSERT_TRUE(camera.OpenCameraFromFFMpeg("Loop", 0));
    int frames = 0;
    // At least 60 of the 80 reads must return a frame, so reads must keep succeeding after the
    // clip's end, once it starts again.
    for (int i = 0; i < 80; ++i) {
        frames += camera.ReadCameraStream().status == 0 ? 1 : 0;
    }
    EXPECT_GE(frames, 60);
}

TEST(FFMpegManageTest, AStillPictureIsAnEndlessCamera) {
    CameraTestFolders folders;
    const auto picture = folders.Root() / "face:1.png"; // a colon is no protocol here
    cv::Mat white(480, 640, CV_8UC3, cv::Scalar(255, 255, 255));
    ASSERT_TRUE(qs::test::WriteImage(picture, white));
    CameraTestFolders::SetCameras("Face=" + picture.string());
    CFFMpegManage camera;
    ASSERT_TRUE(camera.OpenCameraFromFFMpeg("Face", 0));
    for (int i = 0; i < 10; ++i) {
        CameraFrame frame;
        // A read may briefly fail, so up to 5 reads are allowed to get each frame.
        for (int tries = 0; tries < 5 && frame.status != 0; ++tries) {
            frame = camera.ReadCameraStream();
        }
        ASSERT_EQ(frame.status, 0) << "read " << i;
        EXPECT_EQ(frame.image.size(), cv::Size(640, 480));
    }
}

// A picture sequence: one picture per read, each for its frames, in turn and
// again from the first; a quote in a picture's name is only a name.
TEST(FFMpegManageTest, APictureSequencePlaysOneFramePerReadAndLoops) {
    CameraTestFolders folders;
    const auto red = folders.Root() / "it's red.png";
    const auto blue = folders.Root() / "blue.png";
    ASSERT_TRUE(qs::test::WriteImage(red, cv::Mat(480, 640, CV_8UC3, cv::Scalar(0, 0, 255))));
    ASSERT_TRUE(qs::test::WriteImage(blue, cv::Mat(480, 640, CV_8UC3, cv::Scalar(255, 0, 0))));
    CameraTestFolders::SetCameras("Blink=" + red.string() + "*2," + blue.string() + "*3");
    CFFMpegManage camera;
    ASSERT_TRUE(camera.OpenCameraFromFFMpeg("Blink", 0));
    // The open read the first frame.
    std::string seen = "r";
    for (int i = 0; i < 14; ++i) {
        CameraFrame frame;
        for (int tries = 0; tries < 3 && frame.status != 0; ++tries) {
            frame = camera.ReadCameraStream();
        }
        ASSERT_EQ(frame.status, 0) << "read " << i;
        ASSERT_EQ(frame.image.size(), cv::Size(640, 480));
        const cv::Vec3b pixel = frame.image.at<cv::Vec3b>(240, 320);
        // OpenCV pixels are in BGR order, so index 2 is red and index 0 is blue. The centre pixel
        // at row 240, column 320 is tested.
        seen += pixel[2] > 200 && pixel[0] < 50 ? 'r' : pixel[0] > 200 && pixel[2] < 50 ? 'b' : '?';
    }
    EXPECT_EQ(seen, "rrbbbrrbbbrrbbb");
}

// IS_DSHOW on: by name first; a name that is not found falls back to the
// index, and that camera is then tried by index first on its next open.
TEST(FFMpegManageTest, TriesTheOtherWayAndRemembersCamerasThatOpenedByIndex) {
    CameraTestFolders folders;
    CameraTestFolders::SetCameras("Cam=" + folders.TestSourceClip("cam.mkv").string());
    struct Case {
        std::string config;
        std::string name;
        int index;
        bool ok;
        std::vector<std::string> logged;
    };
    // The order of the cases matters: the fourth case depends on the third having opened "Other"
    // by index. An index of -1 is invalid, so with field=0 the index attempt fails first and the
    // open then succeeds by name (way 1).
    const std::vector<Case> cases = {
        {"[IS_DSHOW]\nfield=1\n", "Cam", -1, true, {"打开成功"}},
        {"[IS_DSHOW]\nfield=0\n", "Cam", -1, true, {"vfw|设备索引无效", "way:[1],打开成功"}},
        {"[IS_DSHOW]\nfield=1\n", "Other", 0, true, {"dshow|", "way:[0],打开成功"}},
        // Remembered from the case before: by index first, without a by-name attempt.
        {"[IS_DSHOW]\nfield=1\n", "Other", 0, true, {"vfw-设备索引:[0]", "way:[0],打开成功"}},
        {"[IS_DSHOW]\nfield=1\n", "Other", 5, false, {"两种方式打开都失败了"}},
    };
    for (const Case& c : cases) {
        // The log is cleared before each case, so each search only matches the text of this open.
        std::filesystem::remove_all(folders.Data() / "log");
        folders.WriteConfig(c.config);
        // A new instance is made for each case, so the memory of which cameras opened by index
        // outlasts a single object.
        CFFMpegManage camera;
        EXPECT_EQ(camera.OpenCameraFromFFMpeg(c.name, c.index), c.ok) << c.name << c.index;
        const std::string log = folders.Log("ffmpeg_err.txt");
        for (const std::string& part : c.logged) {
            EXPECT_NE(log.find(part), std::string::npos) << part << " in\n" << log;
        }
    }
}

TEST(FFMpegManageTest, AHangingReadIsAbandonedAfterTheTimeOutWithAnIoError) {
    CameraTestFolders folders;
    folders.WriteConfig("[FM_TIMEOUT]\nfield=1\n");
    // Up to 40 reads are made until one returns status 2. The whole wait must stay under 10s, and
    // the log must record the timeout.
    StallingStreamServer server;
    CameraTestFolders::SetCameras("Net=" + server.Url());
    CFFMpegManage camera;
    ASSERT_TRUE(camera.OpenCameraFromFFMpeg("Net", 0));
    CameraFrame frame;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 40; ++i) {
        frame = camera.ReadCameraStream();
        if (frame.status == 2) {
            break;
        }
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(frame.status, 2);
    EXPECT_LT(waited, 10s);
    EXPECT_NE(folders.Log("ffmpeg_err.txt").find("fun:[interrupt_cb],read time out"),
              std::string::npos);
}

TEST(FFMpegManageTest, AStopRequestEndsABlockedReadAtOnce) {
    CameraTestFolders folders;
    // A 60-unit timeout means the read cannot end through the timeout within the 2s bound, so only
    // the stop can end it.
    folders.WriteConfig("[FM_TIMEOUT]\nfield=60\n");
    StallingStreamServer server(4);
    CameraTestFolders::SetCameras("Net=" + server.Url());
    CFFMpegManage camera;
    ASSERT_TRUE(camera.OpenCameraFromFFMpeg("Net", 0));
    auto reads = std::async(std::launch::async, [&] {
        for (int i = 0; i < 100; ++i) {
            if (camera.ReadCameraStream().status == 2) {
                return true;
            }
        }
        return false;
    });
    // The pause lets the background reads reach the stalled stream before the stop is asked for.
    std::this_thread::sleep_for(300ms);
    const auto start = std::chrono::steady_clock::now();
    camera.RequestStop();
    ASSERT_EQ(reads.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(reads.get());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

// A stop asked for just before an open begins is not forgotten by the open.
TEST(FFMpegManageTest, AStopRequestedBeforeAnOpenEndsIt) {
    CameraTestFolders folders;
    CameraTestFolders::SetCameras("Cam=" + folders.TestSourceClip("cam.mkv").string());
    CFFMpegManage camera;
    // A stop asked for before the open stays in force until ClearStop is called, so the open fails
    // and leaves nothing open.
    camera.RequestStop();
    EXPECT_FALSE(camera.OpenCameraFromFFMpeg("Cam", 0));
    EXPECT_FALSE(camera.IsOpen());
    camera.ClearStop();
    EXPECT_TRUE(camera.OpenCameraFromFFMpeg("Cam", 0));
}

TEST(FFMpegManageTest, AReadBeforeAnyOpenAnswersNoFrame) {
    CameraTestFolders folders;
    CFFMpegManage camera;
    const CameraFrame frame = camera.ReadCameraStream();
    // With no open before it, the read returns status 1 and an empty image, and writes its message
    // to the log.
    EXPECT_EQ(frame.status, 1);
    EXPECT_TRUE(frame.image.empty());
    EXPECT_NE(folders.Log("ffmpeg_err.txt").find("未初始化或初始化失败"), std::string::npos);
}

} // namespace
