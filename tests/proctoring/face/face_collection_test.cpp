#include "tests/proctoring/face/capture_test_env.h"

#include "proctoring/face_upload_targets.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <fstream>
#include <functional>

namespace {

using namespace std::chrono_literals;
using platform_sim::Endpoint;
using testing::HasSubstr;
namespace fs = std::filesystem;

// Frames whose first gray pixel tells the stand-in detector what they show.
cv::Mat FrameOf(unsigned char gray) {
    return cv::Mat(480, 640, CV_8UC3, cv::Scalar(gray, gray, gray));
}
const unsigned char kFaceInPlace = 200, kFaceOffPlace = 150, kTwoFaces = 100, kNobody = 30;
// A frame whose detection takes 800 ms in the stand-in library.
const unsigned char kSlowToDetect = 60;

bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

constexpr const char* kOpen = "10 10";
constexpr const char* kClosed = "2 2";

class FaceCollectionTest : public qs::test::CaptureTestBase {
protected:
    // A program folder with the stand-in libraries and the liveness script.
    void UseStandIns(const std::vector<std::string>& eyes) {
        for (const char* lib : {"face_detect_api", "live_detect_api"}) {
            fs::create_symlink(fs::path(QS_FAKE_FACE_DIR) / lib /
                                   ("lib" + std::string(lib) + ".so"),
                               folders_.Program() / ("lib" + std::string(lib) + ".so"));
        }
        fs::create_directories(folders_.Program() / "models/encrypted_x86model");
        fs::create_directories(DetectorFolder());
        std::ofstream script(folders_.Program() / "models/encrypted_x86model/script");
        for (const std::string& line : eyes) {
            script << line << "\n";
        }
    }

    // The face detector's model folder, where the stand-in notes its calls.
    fs::path DetectorFolder() const {
        return folders_.Program() / "models/2019_3_4/encrypted_x86model";
    }
    // How many frames the stand-in detector has looked at.
    std::uintmax_t Detections() const {
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(DetectorFolder() / "detections", ec);
        return ec ? 0 : size;
    }
    // Waits for the detector to look at a few more frames than it has so far,
    // storing the frame again meanwhile as the frame pump would: a frame left
    // unrenewed grows too old to be handed out on a slow machine.
    bool WaitForMoreDetections(std::uintmax_t more, const cv::Mat& frame) const {
        const std::uintmax_t target = Detections() + more;
        return WaitUntil([&] {
            controller_->StoreCurrentFrame(frame);
            return Detections() >= target;
        });
    }
    // A collection writes "collect data end" once it has ended, after its last report.
    bool WaitForCollectionsEnded(size_t count) {
        return WaitForLogText("imgcollect.txt", "collect data end", count);
    }

    void StartLibraries() {
        controller_->StartInitLibraries();
        for (int i = 0; i < 3000 && controller_->GetLiveLibraryState() == 0; i++) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_EQ(controller_->GetFaceLibraryState(), 1);
        ASSERT_EQ(controller_->GetLiveLibraryState(), 1);
    }
};

std::vector<std::string> BlinkScript() {
    return {kOpen, kOpen, kClosed, kClosed, kOpen, kOpen, kOpen, kOpen};
}

TEST_F(FaceCollectionTest, ABlinkTakesThePhotoUploadsItAndReportsLiveness) {
    UseStandIns(BlinkScript());
    MakeController();
    StartLibraries();
    FetchCloudToken();
    controller_->StoreCurrentFrame(FrameOf(kFaceInPlace));
    controller_->StartCollectData();
    ASSERT_TRUE(delegate_.WaitFor("OnCollectResult"));
    EXPECT_EQ(delegate_.Of("OnCollectResult")[0].number, FACE_COLLECT_LIVE);

    std::vector<std::string> order;
    for (const auto& event : delegate_.Events()) {
        order.push_back(event.name +
                        (event.name == "OnBlinkHint" ? std::to_string(event.number) : ""));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"OnBlinkHint1", "OnBlinkHint0", "OnStopAnimation",
                                               "OnCollectResult"}));
    auto uploads = platform_.Requests(Endpoint::CloudUpload);
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].Header("Cookie"), "sid=s3cret;");
    const cv::Mat photo = DecodeUpload(uploads[0]);
    ASSERT_FALSE(photo.empty());
    EXPECT_NEAR(photo.at<cv::Vec3b>(240, 320)[1], kFaceInPlace, 3);

    const std::string json = controller_->BuildFaceCheckResultJson(FACE_COLLECT_LIVE);
    EXPECT_THAT(json, HasSubstr(R"("currentFaceId":")" + controller_->GetCollectedObjectId()));
    EXPECT_THAT(json, HasSubstr(R"("collectStatus":1)"));
    EXPECT_THAT(json, HasSubstr(R"("LiveDetectionStatus":1)"));
    EXPECT_FALSE(controller_->GetCollectedObjectId().empty());
    // The uploaded photo does not stay on the disk.
    EXPECT_TRUE(ImageFiles().empty());
}

TEST_F(FaceCollectionTest, WithoutAFaceInPlaceOrABlinkTheCollectionEndsByTimeOut) {
    struct Case {
        const char* name;
        unsigned char frame;
        std::vector<std::string> eyes;
        bool faceFound;
    };
    // The wrappers are process-wide: the liveness script read first stays, so
    // the case that reaches the liveness library comes first.
    const Case cases[] = {
        {"face but no blink", kFaceInPlace, {kOpen}, true},
        {"no face", kNobody, {kOpen}, false},
        {"two faces", kTwoFaces, {kOpen}, false},
        {"face off its place", kFaceOffPlace, {kOpen}, false},
    };
    UseStandIns({kOpen});
    size_t collections = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qs::test::RecordingFaceDelegate delegate;
        MakeController();
        controller_->SetDelegate(&delegate);
        StartLibraries();
        controller_->StoreCurrentFrame(FrameOf(c.frame));
        controller_->StartCollectData();
        // The collection looks at the frame for a while, then its time is out.
        ASSERT_TRUE(WaitForMoreDetections(c.faceFound ? 1 : 10, FrameOf(c.frame)));
        controller_->collectTimeOutFlag = true;
        ASSERT_TRUE(delegate.WaitFor("OnCollectTimeOut"));
        ASSERT_TRUE(WaitForCollectionsEnded(++collections));
        EXPECT_EQ(delegate.Of("OnCollectTimeOut")[0].number, 1);
        ASSERT_FALSE(delegate.Of("OnBlinkHint").empty());
        EXPECT_EQ(delegate.Of("OnBlinkHint").back().number, 0);
        EXPECT_EQ(delegate.Of("OnBlinkHint").size(), c.faceFound ? 2u : 1u);
        EXPECT_EQ(delegate.Count("OnCollectResult"), 0u);
        EXPECT_EQ(controller_->GetTimeOutCount(), 1);
        controller_.reset();
    }
}

TEST_F(FaceCollectionTest, TheTimeOutFallbackUploadsTheCurrentFrame) {
    UseStandIns({kOpen});
    MakeController();
    FetchCloudToken();
    controller_->StoreCurrentFrame(FrameOf(kNobody));
    controller_->StartCollectDataByTimeout();
    ASSERT_TRUE(delegate_.WaitFor("OnCollectResult"));
    EXPECT_EQ(delegate_.Of("OnCollectResult")[0].number, FACE_COLLECT_TIMEOUT);
    ASSERT_EQ(platform_.Requests(Endpoint::CloudUpload).size(), 1u);
    const std::string json = controller_->BuildFaceCheckResultJson(FACE_COLLECT_TIMEOUT);
    EXPECT_THAT(json, HasSubstr(R"("collectStatus":1)"));
    EXPECT_THAT(json, HasSubstr(R"("LiveDetectionStatus":0)"));
}

TEST_F(FaceCollectionTest, TheTimeOutFallbackWithoutAFrameReportsAFailedUpload) {
    UseStandIns({kOpen});
    MakeController();
    FetchCloudToken();
    controller_->StartCollectDataByTimeout();
    ASSERT_TRUE(delegate_.WaitFor("OnCollectResult"));
    EXPECT_EQ(delegate_.Of("OnCollectResult")[0].number, FACE_COLLECT_TIMEOUT);
    EXPECT_TRUE(platform_.Requests(Endpoint::CloudUpload).empty());
    const std::string json = controller_->BuildFaceCheckResultJson(FACE_COLLECT_TIMEOUT);
    EXPECT_THAT(json, HasSubstr(R"("currentFaceId":"")"));
    EXPECT_THAT(json, HasSubstr(R"("collectStatus":0)"));
    EXPECT_THAT(folders_.ReadLog("imgcollect.txt"), HasSubstr("img is not exist"));
}

// The candidate's loop puts a picture of its own where the collection photo would be, just before
// the photo's upload: the photo is made in memory and never read from the disk, so the platform
// gets the program's own photo and nothing of the candidate's file.
TEST_F(FaceCollectionTest, APictureAtThePhotosPathBeforeItsUploadIsNeverSent) {
    UseStandIns({kOpen});
    MakeController();
    FetchCloudToken();
    struct HookScope {
        ~HookScope() { CFaceUploadTargets::SetUploadStageHookForTest(nullptr); }
    } hookScope;
    std::string planted;
    CFaceUploadTargets::SetUploadStageHookForTest(
        [&](CFaceUploadTargets::UploadStage stage, const std::string& path) {
            if (stage == CFaceUploadTargets::UploadStage::BeforeSend) {
                ASSERT_TRUE(qs::test::WriteImage(path, FrameOf(kNobody) + cv::Scalar(40, 40, 40)));
                planted = path;
            }
        });
    controller_->StoreCurrentFrame(FrameOf(kNobody));
    controller_->StartCollectDataByTimeout();
    ASSERT_TRUE(delegate_.WaitFor("OnCollectResult"));
    ASSERT_FALSE(planted.empty());
    EXPECT_EQ(delegate_.Of("OnCollectResult")[0].number, FACE_COLLECT_TIMEOUT);
    const auto uploads = platform_.Requests(Endpoint::CloudUpload);
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_NEAR(DecodeUpload(uploads[0]).at<cv::Vec3b>(10, 10)[0], kNobody, 3);
    const std::string json = controller_->BuildFaceCheckResultJson(FACE_COLLECT_TIMEOUT);
    EXPECT_THAT(json, HasSubstr(R"("collectStatus":1)"));
    // The only file there is the candidate's.
    const auto files = ImageFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].string(), planted);
}

// After the blink the candidate may have left: the photo waits for the face
// to be in place again.
TEST_F(FaceCollectionTest, ThePhotoIsTakenOnlyOnAFrameWithTheFaceInPlace) {
    UseStandIns(BlinkScript());
    MakeController();
    StartLibraries();
    FetchCloudToken();
    controller_->StoreCurrentFrame(FrameOf(kFaceInPlace));
    controller_->StartCollectData();
    ASSERT_TRUE(delegate_.WaitFor("OnBlinkHint"));
    controller_->StoreCurrentFrame(FrameOf(kTwoFaces));
    // The blink is seen on the frames before; the two faces are looked at again and again.
    ASSERT_TRUE(WaitForMoreDetections(15, FrameOf(kTwoFaces)));
    EXPECT_EQ(delegate_.Count("OnCollectResult"), 0u);
    EXPECT_TRUE(platform_.Requests(Endpoint::CloudUpload).empty());
    controller_->StoreCurrentFrame(FrameOf(kFaceInPlace));
    ASSERT_TRUE(delegate_.WaitFor("OnCollectResult"));
    auto uploads = platform_.Requests(Endpoint::CloudUpload);
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_NEAR(DecodeUpload(uploads[0]).at<cv::Vec3b>(10, 10)[0], kFaceInPlace, 3);
}

TEST_F(FaceCollectionTest, StopAllEndsACollectionWithoutAResult) {
    UseStandIns({kOpen});
    MakeController();
    StartLibraries();
    controller_->StoreCurrentFrame(FrameOf(kFaceInPlace));
    controller_->StartCollectData();
    ASSERT_TRUE(delegate_.WaitFor("OnBlinkHint"));
    const auto begin = std::chrono::steady_clock::now();
    controller_->StopAll();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
    ASSERT_TRUE(WaitForCollectionsEnded(1));
    EXPECT_EQ(delegate_.Count("OnCollectResult"), 0u);
    EXPECT_EQ(delegate_.Count("OnCollectTimeOut"), 0u);
}

// The libraries allow one call at a time on a handle. A collection that is
// stopped inside a slow detection (replaced by a new one, or ended by
// StopAll) finishes that call; the new collection waits for it before it
// makes a call of its own.
TEST_F(FaceCollectionTest, ANewCollectionWaitsForAStoppedOneToLeaveTheLibrary) {
    UseStandIns({kOpen});
    for (const bool stopAll : {false, true}) {
        SCOPED_TRACE(stopAll ? "StopAll, then a new collection" : "a collection replaced");
        qs::test::RecordingFaceDelegate delegate;
        MakeController();
        controller_->SetDelegate(&delegate);
        StartLibraries();
        controller_->StoreCurrentFrame(FrameOf(kSlowToDetect));
        controller_->StartCollectData();
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(DetectorFolder() / "slow"); }));
        if (stopAll) {
            controller_->StopAll();
        }
        controller_->StoreCurrentFrame(FrameOf(kFaceInPlace));
        controller_->StartCollectData();
        // The new collection finds the face (the frame renewed as the pump would while the
        // stopped one finishes its call); the stopped one reports nothing.
        ASSERT_TRUE(WaitUntil([&] {
            controller_->StoreCurrentFrame(FrameOf(kFaceInPlace));
            return delegate.Count("OnBlinkHint") > 0;
        }));
        EXPECT_EQ(delegate.Of("OnBlinkHint")[0].number, 1);
        EXPECT_FALSE(fs::exists(DetectorFolder() / "overlap"));
        controller_.reset();
        fs::remove(DetectorFolder() / "overlap");
    }
}

// The control thread's tasks run side by side: a camera count asked for
// while the time-out upload waits for the platform leaves that upload alone,
// and both report.
TEST_F(FaceCollectionTest, ACameraCountDuringTheTimeOutUploadLetsBothReport) {
    ::setenv("QSEXAM_SYSFS_ROOT", (folders_.Root() / "empty-sys").c_str(), 1);
    ::setenv("QSEXAM_DEV_ROOT", (folders_.Root() / "empty-dev").c_str(), 1);
    ::unsetenv("QSEXAM_FAKE_CAMERAS");
    UseStandIns({kOpen});
    MakeController();
    FetchCloudToken();
    platform_.SetStall(1500ms);
    platform_.SetFault(Endpoint::CloudUpload, platform_sim::Fault::Stall);
    controller_->StoreCurrentFrame(FrameOf(kNobody));
    controller_->StartCollectDataByTimeout();
    ASSERT_TRUE(platform_.WaitForRequests(Endpoint::CloudUpload, 1, 10s));
    controller_->StartCameraCheck();
    EXPECT_TRUE(delegate_.WaitFor("OnNoCamera"));
    ASSERT_TRUE(delegate_.WaitFor("OnCollectResult")) << "the time-out upload was cancelled";
    EXPECT_EQ(delegate_.Of("OnCollectResult")[0].number, FACE_COLLECT_TIMEOUT);
    EXPECT_TRUE(controller_->GetCollectUploadOk());
    ::unsetenv("QSEXAM_SYSFS_ROOT");
    ::unsetenv("QSEXAM_DEV_ROOT");
}

} // namespace
