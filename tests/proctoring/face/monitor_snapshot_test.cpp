#include "tests/proctoring/face/capture_test_env.h"

#include "proctoring/image_file_check.h"

#include <gmock/gmock.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;
using platform_sim::Endpoint;
using platform_sim::Fault;
using testing::HasSubstr;
using testing::Not;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using qs::test::CountOf;
using qs::test::Member;

class MonitorSnapshotTest : public qs::test::CaptureTestBase {
protected:
    void SetUp() override {
        CaptureTestBase::SetUp();
        MakeController();
    }
};

TEST_F(MonitorSnapshotTest, APageThatAsksAgainOnTheResultIsAnswered) {
    FetchCloudToken();
    qs::test::AskingAgainPage page([&] { controller_->StartUploadCollectDataByMonitor(); });
    controller_->SetDelegate(&page);
    controller_->StoreCurrentFrame(SolidFrame(20, 140, 220));
    controller_->StartUploadCollectDataByMonitor();
    EXPECT_TRUE(page.WaitFor("OnFaceCollectionResult", 2, 10s));
    EXPECT_EQ(platform_.Requests(Endpoint::CloudUpload).size(), 2u);
    EXPECT_FALSE(controller_->IsMonitorBusy());
    // The page goes before the controller would.
    controller_.reset();
}

TEST_F(MonitorSnapshotTest, ASnapshotOfTheCurrentFrameIsUploadedAndReported) {
    FetchCloudToken();
    controller_->ParseFaceMonitor(R"({"enable":1,"internalTime":30000,"funconfig":{"k":"v"}})");
    controller_->StoreCurrentFrame(SolidFrame(20, 140, 220));
    controller_->StartUploadCollectDataByMonitor();
    ASSERT_TRUE(delegate_.WaitFor("OnFaceCollectionResult"));
    const std::string json = delegate_.Of("OnFaceCollectionResult")[0].text;
    auto uploads = platform_.Requests(Endpoint::CloudUpload);
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].Header("Cookie"), "sid=s3cret;");
    EXPECT_EQ(uploads[0].Param("_token"), "tok-5f2c9a");
    ASSERT_GE(uploads[0].parts.size(), 2u);
    EXPECT_THAT(uploads[0].parts[0].filename, HasSubstr("_monitor.jpg"));
    EXPECT_EQ(uploads[0].Part("puid")->content, "42");
    const cv::Mat photo = DecodeUpload(uploads[0]);
    ASSERT_FALSE(photo.empty());
    EXPECT_NEAR(photo.at<cv::Vec3b>(100, 100)[2], 220, 3);

    EXPECT_THAT(json, HasSubstr(R"("objectId":"obj-)"));
    EXPECT_THAT(json, HasSubstr(R"("recognizeStatus":0)"));
    EXPECT_THAT(json, HasSubstr(R"("similarity":0)"));
    EXPECT_THAT(json, HasSubstr(R"("funconfig")"));
    EXPECT_THAT(json, Not(HasSubstr(R"("completeTime":"0")")));
    EXPECT_FALSE(controller_->IsMonitorBusy());
    EXPECT_TRUE(ImageFiles().empty());
    // The storage token stays out of the logs.
    for (const char* log : {"faceController.txt", "exam_services.txt"}) {
        EXPECT_THAT(folders_.ReadLog(log), Not(HasSubstr("tok-5f2c9a"))) << log;
    }
}

TEST_F(MonitorSnapshotTest, ASnapshotWithoutAFrameReportsNoImage) {
    FetchCloudToken();
    controller_->StartUploadCollectDataByMonitor();
    ASSERT_TRUE(delegate_.WaitFor("OnFaceCollectionResult"));
    const std::string json = delegate_.Of("OnFaceCollectionResult")[0].text;
    EXPECT_THAT(json, HasSubstr(R"("objectId":"")"));
    EXPECT_THAT(json, HasSubstr(R"("completeTime":"0")"));
    EXPECT_THAT(json, Not(HasSubstr(R"("picCollectTime":"0")")));
    EXPECT_TRUE(platform_.Requests(Endpoint::CloudUpload).empty());
    EXPECT_FALSE(controller_->IsMonitorBusy());
}

TEST_F(MonitorSnapshotTest, AFailedUploadIsReportedAndTheImageKept) {
    FetchCloudToken();
    platform_.SetFault(Endpoint::CloudUpload, Fault::Http500);
    controller_->StoreCurrentFrame(SolidFrame(1, 2, 3));
    controller_->StartUploadCollectDataByMonitor();
    ASSERT_TRUE(delegate_.WaitFor("OnFaceCollectionResult"));
    const std::string json = delegate_.Of("OnFaceCollectionResult")[0].text;
    EXPECT_THAT(json, HasSubstr(R"("objectId":"")"));
    EXPECT_THAT(json, Not(HasSubstr(R"("completeTime":"0")")));
    EXPECT_THAT(folders_.ReadLog("faceController.txt"), HasSubstr("人脸捕获时,上传图片失败"));
    EXPECT_EQ(ImageFiles().size(), 1u);
    EXPECT_FALSE(controller_->IsMonitorBusy());
}

TEST_F(MonitorSnapshotTest, UploadsGoToTheStorageTheSettingsName) {
    struct Case {
        const char* name;
        bool mirror;
        bool mirrorToken;
        bool pageUrl;
        bool cloudToken;
        Endpoint endpoint;    // where the upload goes
        const wchar_t* error; // or why none is made
    };
    const Case cases[] = {
        {"page address before token", false, false, true, true, Endpoint::PageUpload, L""},
        {"cloud token", false, false, false, true, Endpoint::CloudUpload, L""},
        {"nothing", false, false, false, false, Endpoint::CloudUpload, L"cloud token init fail!"},
        {"mirror without its token", true, false, true, true, Endpoint::CloudUpload,
         L"mirror cloud token init fail!"},
        {"mirror with its token", true, true, true, true, Endpoint::CloudUpload, L""},
    };
    const std::string path = (folders_.Root() / "photo.jpg").string();
    ASSERT_TRUE(qs::test::WriteImage(path, SolidFrame(9, 9, 9)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller_.reset();
        MakeController();
        if (c.cloudToken) {
            FetchCloudToken();
        }
        if (c.pageUrl) {
            controller_->ParseUploadUrl(R"({"uploadConfig":{"uploadUrl":")" +
                                        platform_.Url(Endpoint::PageUpload) + R"("}})");
        }
        if (c.mirror) {
            if (c.mirrorToken) {
                controller_->StartMirrorInit(L"1001");
                std::string domain, token;
                for (int i = 0; i < 500 && token.empty(); i++) {
                    std::this_thread::sleep_for(10ms);
                    controller_->GetMirrorCloud(domain, token);
                }
            }
            controller_->ParseCourseData(L"", R"({"courseId":"c","isMirror":1})");
        }
        platform_.ClearRequests();
        std::string objectId;
        std::wstring error;
        const bool ok = controller_->UploadImage(42, objectId, error, path);
        EXPECT_EQ(ok, std::wstring(c.error).empty());
        EXPECT_EQ(error, c.error);
        const auto uploads = platform_.Requests(c.endpoint);
        EXPECT_EQ(uploads.size(), ok ? 1u : 0u);
        if (c.mirrorToken && ok) {
            EXPECT_EQ(uploads[0].Param("_token"), "tok-5f2c9a");
        }
    }
}

TEST_F(MonitorSnapshotTest, AnImageCutShortIsNeverUploaded) {
    FetchCloudToken();
    const std::string whole = (folders_.Root() / "whole.jpg").string();
    ASSERT_TRUE(qs::test::WriteImage(whole, SolidFrame(9, 9, 9)));
    std::ifstream in(whole, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string cut = (folders_.Root() / "cut.jpg").string();
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    const std::string bmp = (folders_.Root() / "screen.jpg").string();
    std::ofstream(bmp, std::ios::binary) << std::string("BM\x10\x00\x00\x00", 6) << "0123456789";
    struct Case {
        std::string path;
        bool complete;
    };
    for (const Case& c : {Case{whole, true}, Case{cut, false}, Case{bmp, true}}) {
        EXPECT_EQ(qs::proctoring::IsCompleteImageFile(c.path), c.complete) << c.path;
        platform_.ClearRequests();
        std::string objectId;
        std::wstring error;
        EXPECT_EQ(controller_->UploadImage(42, objectId, error, c.path), c.complete) << c.path;
        EXPECT_EQ(platform_.Requests(Endpoint::CloudUpload).size(), c.complete ? 1u : 0u);
    }
}

// The platform answers every upload only after a while, longer than the page waits between two
// periods. Each period is still taken at once, with the frame of its own moment; its upload waits
// behind (or beside) the ones before it, and each period's result, with its objectId, reaches
// the page when its upload is answered. No period is answered "failed" for want of an image.
TEST_F(MonitorSnapshotTest, EveryPeriodIsTakenOnTimeWhileTheUploadsBeforeItWait) {
    WithoutScreen();
    struct Case {
        const char* name;
        const char* result; // the page's report
        const char* member; // the objectId's member in it
        std::function<void(CFaceDetectionController&)> start;
    };
    const Case cases[] = {
        {"monitoring snapshots", "OnFaceCollectionResult", "objectId",
         [](CFaceDetectionController& c) { c.StartUploadCollectDataByMonitor(); }},
        {"captures", "OnSnapShotResult", "frontFaceId",
         [](CFaceDetectionController& c) { c.StartHandCapture(); }},
    };
    constexpr int kPeriods = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller_.reset();
        MakeController();
        FetchCloudToken();
        controller_->ParseScreenCaptureByHand(R"({"enable":1,"funconfig":{"k":"hand"}})");
        platform_.SetStall(2500ms);
        platform_.SetFault(Endpoint::CloudUpload, Fault::Stall);
        delegate_.Clear();
        for (int i = 0; i < kPeriods; ++i) {
            // Each period's frame has a colour of its own.
            controller_->StoreCurrentFrame(SolidFrame(10, 10, static_cast<unsigned char>(60 * i)));
            c.start(*controller_);
            // The next period comes once this one has been taken (its upload has reached the
            // platform), or once the page has heard it was not.
            const auto end = Clock::now() + 20s;
            while (platform_.Requests(Endpoint::CloudUpload).size() < static_cast<size_t>(i + 1) &&
                   delegate_.Count(c.result) == 0 && Clock::now() < end) {
                std::this_thread::sleep_for(10ms);
            }
        }
        ASSERT_TRUE(delegate_.WaitFor(c.result, kPeriods, 30s));
        for (const auto& result : delegate_.Of(c.result)) {
            EXPECT_THAT(result.text, HasSubstr(std::string("\"") + c.member + R"(":"obj-)"))
                << result.text;
        }
        // Every period's own frame went out, in the order they were taken.
        const auto uploads = platform_.Requests(Endpoint::CloudUpload);
        ASSERT_EQ(uploads.size(), static_cast<size_t>(kPeriods));
        std::vector<int> reds;
        for (const auto& upload : uploads) {
            const cv::Mat photo = DecodeUpload(upload);
            ASSERT_FALSE(photo.empty());
            reds.push_back(photo.at<cv::Vec3b>(100, 100)[2]);
        }
        for (int i = 0; i < kPeriods; ++i) {
            EXPECT_NEAR(reds[i], 60 * i, 3) << "period " << i;
        }
        EXPECT_THAT(folders_.ReadLog("faceController.txt"), Not(HasSubstr("not taken")));
        EXPECT_THAT(folders_.ReadLog("imgmonitor.txt"), Not(HasSubstr("cap skipped")));
        EXPECT_TRUE(ImageFiles().empty());
        platform_.SetFault(Endpoint::CloudUpload, Fault::None);
        platform_.ClearRequests();
    }
}

TEST_F(MonitorSnapshotTest, StopAllEndsAStalledSnapshotWithinItsBoundAndDropsItsResult) {
    FetchCloudToken();
    platform_.SetStall(20s);
    platform_.SetFault(Endpoint::CloudUpload, Fault::Stall);
    controller_->StoreCurrentFrame(SolidFrame(5, 5, 5));
    controller_->StartUploadCollectDataByMonitor();
    ASSERT_TRUE(platform_.WaitForRequests(Endpoint::CloudUpload, 1, 5s));
    const auto begin = Clock::now();
    controller_->StopAll();
    EXPECT_LT(Clock::now() - begin, 3000ms);
    EXPECT_FALSE(controller_->IsMonitorBusy());

    // The next request is accepted and answered; the stopped one never is.
    platform_.SetFault(Endpoint::CloudUpload, Fault::None);
    controller_->StoreCurrentFrame(SolidFrame(5, 5, 5));
    controller_->StartUploadCollectDataByMonitor();
    ASSERT_TRUE(delegate_.WaitFor("OnFaceCollectionResult"));
    // The stopped snapshot's upload has ended (cut off by the stop); its result, which would
    // follow that log line, never comes.
    ASSERT_TRUE(WaitForLogText("faceController.txt", "人脸捕获时,上传图片失败"));
    const auto results = delegate_.Of("OnFaceCollectionResult");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_THAT(results[0].text, HasSubstr(R"("objectId":"obj-)"));
}

// A line slower than the images are made: more periods wait for their upload than the send
// queue holds. The oldest waiting one is not tried then: the page hears at once that it failed,
// its image waits on the disk for a resend, and once the platform answers every period's objectId
// reaches the page (late for the ones put aside); nothing is deleted unsent.
TEST_F(MonitorSnapshotTest, PeriodsBeyondWhatTheSendQueueHoldsWaitForAResendAndArriveLate) {
    FetchCloudToken();
    controller_->SetResendPolicy({200ms, 1s});
    controller_->SetSendPolicy({1, 1});
    platform_.SetFault(Endpoint::CloudUpload, Fault::Unanswered);
    constexpr int kPeriods = 4;
    std::set<std::string> periods;
    for (int i = 0; i < kPeriods; ++i) {
        controller_->StoreCurrentFrame(SolidFrame(10, 10, static_cast<unsigned char>(60 * i)));
        const size_t before = controller_->GetSendCount() + controller_->GetResendCount();
        controller_->StartUploadCollectDataByMonitor();
        // Taken and queued (or put aside for a resend) before the next period.
        const auto end = Clock::now() + 20s;
        while (controller_->GetSendCount() + controller_->GetResendCount() <= before &&
               Clock::now() < end) {
            std::this_thread::sleep_for(5ms);
        }
    }
    // The two put aside were told at once that they failed.
    EXPECT_TRUE(delegate_.WaitFor("OnFaceCollectionResult", 2, 20s));
    const std::string log = folders_.ReadLog("faceController.txt");
    EXPECT_EQ(CountOf(log, "too many periods wait for their upload: the oldest"), 2) << log;

    platform_.SetFault(Endpoint::CloudUpload, Fault::None);
    const auto end = Clock::now() + 60s;
    while ((controller_->GetSendCount() != 0 || controller_->GetResendCount() != 0 ||
            !ImageFiles().empty()) &&
           Clock::now() < end) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(controller_->GetSendCount() + controller_->GetResendCount(), 0u);
    std::set<std::string> taken;
    std::set<std::string> sent;
    for (const auto& result : delegate_.Of("OnFaceCollectionResult")) {
        const std::string time = Member(result.text, "picCollectTime");
        taken.insert(time);
        if (result.text.find(R"("objectId":"obj-)") != std::string::npos) {
            sent.insert(time);
        }
    }
    EXPECT_EQ(taken.size(), static_cast<size_t>(kPeriods));
    EXPECT_EQ(sent, taken);
    EXPECT_TRUE(ImageFiles().empty());
    EXPECT_THAT(folders_.ReadLog("faceController.txt"), Not(HasSubstr("dropped")));
}

} // namespace
