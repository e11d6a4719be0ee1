// The face check on the real face and liveness networks, with the camera a
// file camera: the real controller counts and opens it, its frame pump reads
// it, and the collection measures what it reads. A picture sequence whose
// eyes are painted shut for some frames passes the blink test; a still
// picture never does and the check falls back to the current frame.

#include "tests/proctoring/face/capture_test_env.h"
#include "tests/support/test_paths.h"
#include "tests/support/test_images.h"
#include "tests/support/test_media.h"
#include "tools/blink_pictures/blink_pictures.h"

#include "proctoring/dynamic_live_detect.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <optional>

namespace {

using namespace std::chrono_literals;
using platform_sim::Endpoint;
using testing::HasSubstr;
namespace fs = std::filesystem;

// The built program folder: the face libraries and their packed models.
const fs::path kBuiltProgram = qs::test::BinaryDir() / "bin";

class FaceBlinkTest : public qs::test::CaptureTestBase {
protected:
    // The pictures are made once: the networks take a while to load.
    static void SetUpTestSuite() {
        face_ = SharedModelsFolder() / "face-centred-640x480.png";
        if (!fs::exists(face_) || !fs::exists(kBuiltProgram / "models/encrypted_x86model")) {
            return;
        }
        pictures_.emplace();
        std::string error;
        if (!qs::blink::MakeBlinkPictures(qs::test::ReadImage(face_), kBuiltProgram / "models",
                                          *pictures_, error)) {
            pictureError_ = error;
        }
    }
    static void TearDownTestSuite() { pictures_.reset(); }

    void SetUp() override {
        ASSERT_TRUE(pictures_) << "no face picture in " << SharedModelsFolder()
                               << " or no packed models in the program folder";
        ASSERT_TRUE(pictureError_.empty()) << pictureError_;
        CaptureTestBase::SetUp();
        // No V4L2 node of this machine is listed: the file camera is camera 0.
        ::setenv("QSEXAM_SYSFS_ROOT", (folders_.Root() / "empty-sys").c_str(), 1);
        ::setenv("QSEXAM_DEV_ROOT", (folders_.Root() / "empty-dev").c_str(), 1);
        for (const char* name : {"libface_detect_api.so", "liblive_detect_api.so", "models"}) {
            fs::create_symlink(kBuiltProgram / name, folders_.Program() / name);
        }
        open_ = folders_.Root() / "open.png";
        shut_ = folders_.Root() / "shut.png";
        ASSERT_TRUE(qs::test::WriteImage(open_, pictures_->open));
        ASSERT_TRUE(qs::test::WriteImage(shut_, pictures_->shut));
    }
    void TearDown() override {
        CaptureTestBase::TearDown();
        for (const char* name : {"QSEXAM_SYSFS_ROOT", "QSEXAM_DEV_ROOT", "QSEXAM_FAKE_CAMERAS"}) {
            ::unsetenv(name);
        }
    }

    // The camera check and the opening of the only camera, as the hub starts
    // them, with the libraries started and the cloud token fetched.
    void OpenCamera(const std::string& cameraList) {
        ::setenv("QSEXAM_FAKE_CAMERAS", cameraList.c_str(), 1);
        MakeController();
        controller_->StartInitLibraries();
        for (int i = 0; i < 3000 && controller_->GetLiveLibraryState() == 0; i++) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_EQ(controller_->GetFaceLibraryState(), 1);
        ASSERT_EQ(controller_->GetLiveLibraryState(), 1);
        FetchCloudToken();
        controller_->StartCameraCheck();
        ASSERT_TRUE(delegate_.WaitFor("OnCameraReady"));
        controller_->StartOpenDefaultCamera();
        ASSERT_TRUE(delegate_.WaitFor("OnCameraOpenResult"));
        ASSERT_EQ(delegate_.Of("OnCameraOpenResult")[0].number, 1);
    }

    // Mean absolute difference per channel value between two pictures.
    static double Difference(const cv::Mat& a, const cv::Mat& b) {
        cv::Mat diff;
        cv::absdiff(a, b, diff);
        const cv::Scalar mean = cv::mean(diff);
        return (mean[0] + mean[1] + mean[2]) / 3;
    }

    static fs::path face_;
    static std::optional<qs::blink::BlinkPictures> pictures_;
    static std::string pictureError_;
    fs::path open_, shut_;
};

fs::path FaceBlinkTest::face_;
std::optional<qs::blink::BlinkPictures> FaceBlinkTest::pictures_;
std::string FaceBlinkTest::pictureError_;

TEST_F(FaceBlinkTest, TheMadePicturesMeasureOpenAndShut) {
    EXPECT_GT(pictures_->openLeft, 6.f);
    EXPECT_GT(pictures_->openRight, 6.f);
    EXPECT_LT(pictures_->shutLeft, 4.f);
    EXPECT_LT(pictures_->shutRight, 4.f);
    EXPECT_EQ(pictures_->open.size(), cv::Size(640, 480));
    EXPECT_EQ(pictures_->shut.size(), cv::Size(640, 480));
}

TEST_F(FaceBlinkTest, ABlinkingCameraPassesTheBlinkTestAndThePhotoIsUploaded) {
    OpenCamera("眨眼摄像头=" + open_.string() + "*" + std::to_string(qs::blink::kOpenFrames) + "," +
               shut_.string() + "*" + std::to_string(qs::blink::kShutFrames));
    controller_->StartCollectData();
    ASSERT_TRUE(delegate_.WaitFor("OnCollectResult", 1, 90s))
        << "no blink seen; imgcollect.txt: " << folders_.ReadLog("imgcollect.txt");
    EXPECT_EQ(delegate_.Of("OnCollectResult")[0].number, FACE_COLLECT_LIVE);
    std::vector<std::string> order;
    for (const auto& event : delegate_.Events()) {
        if (event.name == "OnBlinkHint" || event.name == "OnStopAnimation" ||
            event.name == "OnCollectResult") {
            order.push_back(event.name +
                            (event.name == "OnBlinkHint" ? std::to_string(event.number) : ""));
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"OnBlinkHint1", "OnBlinkHint0", "OnStopAnimation",
                                               "OnCollectResult"}));
    EXPECT_EQ(delegate_.Count("OnCollectTimeOut"), 0u);

    // The photo is the camera's face, mirrored as the back-ends hand it out.
    const auto uploads = platform_.Requests(Endpoint::CloudUpload);
    ASSERT_EQ(uploads.size(), 1u);
    const cv::Mat photo = DecodeUpload(uploads[0]);
    ASSERT_EQ(photo.size(), cv::Size(640, 480));
    cv::Mat openSeen, shutSeen;
    cv::flip(pictures_->open, openSeen, 1);
    cv::flip(pictures_->shut, shutSeen, 1);
    EXPECT_LT(std::min(Difference(photo, openSeen), Difference(photo, shutSeen)), 6.0);

    const std::string json = controller_->BuildFaceCheckResultJson(FACE_COLLECT_LIVE);
    EXPECT_FALSE(controller_->GetCollectedObjectId().empty());
    EXPECT_THAT(json,
                HasSubstr(R"("currentFaceId":")" + controller_->GetCollectedObjectId() + R"(")"));
    EXPECT_THAT(json, HasSubstr(R"("collectStatus":1)"));
    EXPECT_THAT(json, HasSubstr(R"("LiveDetectionStatus":1)"));
    EXPECT_TRUE(ImageFiles().empty());
}

// A still face is found and measured frame after frame, but it never blinks:
// the collection runs until its time is out, and the hub's fallback uploads
// the current frame without the blink test. The demo picture's face is small
// for the measured region; the enlarged one measures open in every frame.
TEST_F(FaceBlinkTest, AStillFaceNeverPassesAndTheCheckFallsBackToTheCurrentFrame) {
    struct Case {
        const char* name;
        bool enlarged;
    };
    for (const Case& c : {Case{"demo picture", false}, Case{"enlarged open face", true}}) {
        SCOPED_TRACE(c.name);
        delegate_.Clear();
        platform_.ClearRequests();
        OpenCamera("静止摄像头=" + (c.enlarged ? open_ : face_).string());
        controller_->StartCollectData();
        ASSERT_TRUE(delegate_.WaitFor("OnBlinkHint", 1, 60s)) << "the face was not found";
        EXPECT_EQ(delegate_.Of("OnBlinkHint")[0].number, 1);
        // Enough measured frames for the blink rule to have had its chance.
        std::vector<EyeOpenness> records;
        for (int i = 0; i < 600 && records.size() < 10; i++) {
            std::this_thread::sleep_for(50ms);
            records = CDynamicLiveDetect::GetInstance().GetRecords();
        }
        ASSERT_GE(records.size(), 10u);
        if (c.enlarged) {
            for (const EyeOpenness& eyes : records) {
                EXPECT_GT(eyes.left, 6.f);
                EXPECT_GT(eyes.right, 6.f);
            }
        }
        EXPECT_EQ(delegate_.Count("OnCollectResult"), 0u);
        controller_->collectTimeOutFlag = true;
        ASSERT_TRUE(delegate_.WaitFor("OnCollectTimeOut"));
        EXPECT_EQ(delegate_.Of("OnCollectTimeOut")[0].number, 1);
        ASSERT_TRUE(delegate_.WaitFor("OnBlinkHint", 2));
        EXPECT_EQ(delegate_.Of("OnBlinkHint")[1].number, 0);
        EXPECT_EQ(delegate_.Count("OnCollectResult"), 0u);
        EXPECT_TRUE(platform_.Requests(Endpoint::CloudUpload).empty());

        // The hub's fallback after a time-out.
        controller_->StartCollectDataByTimeout();
        ASSERT_TRUE(delegate_.WaitFor("OnCollectResult"));
        EXPECT_EQ(delegate_.Of("OnCollectResult")[0].number, FACE_COLLECT_TIMEOUT);
        ASSERT_EQ(platform_.Requests(Endpoint::CloudUpload).size(), 1u);
        const std::string json = controller_->BuildFaceCheckResultJson(FACE_COLLECT_TIMEOUT);
        EXPECT_THAT(json, HasSubstr(R"("collectStatus":1)"));
        EXPECT_THAT(json, HasSubstr(R"("LiveDetectionStatus":0)"));
        controller_->StopAll();
        controller_.reset();
    }
}

} // namespace
