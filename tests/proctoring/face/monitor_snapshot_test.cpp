#include "tests/proctoring/face/capture_test_env.h"

#include "net/curl_interface.h"
#include "proctoring/image_file_check.h"

#include <gmock/gmock.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using platform_sim::Endpoint;
using platform_sim::Fault;
using testing::HasSubstr;
using testing::Not;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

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
    ASSERT_TRUE(cv::imwrite(path, SolidFrame(9, 9, 9)));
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
    ASSERT_TRUE(cv::imwrite(whole, SolidFrame(9, 9, 9)));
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

TEST_F(MonitorSnapshotTest, ASecondRequestWhileOneRunsIsNotTakenButAnsweredAsFailed) {
    FetchCloudToken();
    platform_.SetStall(1500ms);
    platform_.SetFault(Endpoint::CloudUpload, Fault::Stall);
    controller_->StoreCurrentFrame(SolidFrame(5, 5, 5));
    controller_->StartUploadCollectDataByMonitor();
    ASSERT_TRUE(platform_.WaitForRequests(Endpoint::CloudUpload, 1, 5s));
    controller_->StartUploadCollectDataByMonitor();
    // The second period is answered at once, as failed (no image), while the first still waits
    // for the storage; then the first one's own result follows.
    ASSERT_TRUE(delegate_.WaitFor("OnFaceCollectionResult", 1, 10s));
    EXPECT_EQ(platform_.Requests(Endpoint::CloudUpload)[0].status, 0);
    const std::string failed = delegate_.Of("OnFaceCollectionResult")[0].text;
    EXPECT_THAT(failed, HasSubstr(R"("objectId":"")"));
    EXPECT_THAT(failed, HasSubstr(R"("completeTime":"0")"));
    EXPECT_THAT(failed, Not(HasSubstr(R"("picCollectTime":"0")")));
    ASSERT_TRUE(delegate_.WaitFor("OnFaceCollectionResult", 2, 10s));
    EXPECT_THAT(delegate_.Of("OnFaceCollectionResult")[1].text, HasSubstr(R"("objectId":"obj-)"));
    // It was not taken: no second upload, and the log says why the page heard a failure.
    EXPECT_EQ(platform_.Requests(Endpoint::CloudUpload).size(), 1u);
    EXPECT_THAT(folders_.ReadLog("faceController.txt"),
                HasSubstr("the last snapshot still runs, this one is not taken"));
    EXPECT_FALSE(controller_->IsMonitorBusy());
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

TEST_F(MonitorSnapshotTest, AStalledSnapshotGivesWayToALaterOneAndItsPeriodIsAnswered) {
    FetchCloudToken();
    // Uploads here are held past the busy time limit, which the stall time would cut short.
    struct StallTime {
        StallTime() { CCurlInterface::GetInstance().SetUploadStallTime(60s); }
        ~StallTime() {
            CCurlInterface::GetInstance().SetUploadStallTime(
                CCurlInterface::kDefaultUploadStallTime);
        }
    } stallTime;
    // The limit is long enough that the second start falls within it even on a loaded machine;
    // the third waits until the limit has surely passed since the first start.
    constexpr auto kLimit = 4s;
    controller_->SetBusyTimeLimit(kLimit);
    platform_.SetStall(20s);
    platform_.SetFault(Endpoint::CloudUpload, Fault::Stall);
    controller_->StoreCurrentFrame(SolidFrame(5, 5, 5));
    const auto first = Clock::now();
    controller_->StartUploadCollectDataByMonitor();
    const auto started = Clock::now(); // the busy time is counted from within the call
    ASSERT_TRUE(platform_.WaitForRequests(Endpoint::CloudUpload, 1, kLimit - 500ms));
    controller_->StartUploadCollectDataByMonitor(); // within the limit: not taken
    ASSERT_LT(Clock::now() - first, kLimit) << "the second start came too late to be refused";
    std::this_thread::sleep_until(started + kLimit + 100ms);
    // The next snapshot goes to the page's storage, which answers; the camera has gone on
    // giving frames meanwhile.
    controller_->StoreCurrentFrame(SolidFrame(5, 5, 5));
    controller_->ParseUploadUrl(R"({"uploadConfig":{"uploadUrl":")" +
                                platform_.Url(Endpoint::PageUpload) + R"("}})");
    const auto begin = Clock::now();
    controller_->StartUploadCollectDataByMonitor();
    EXPECT_LT(Clock::now() - begin, 2000ms);
    // Three periods, three results: the refused one and the stopped one failed, the last one
    // sent. The stopped one's upload was cut off; its own result never comes.
    ASSERT_TRUE(delegate_.WaitFor("OnFaceCollectionResult", 3, 8s));
    ASSERT_TRUE(WaitForLogText("faceController.txt", "人脸捕获时,上传图片失败"));
    const auto results = delegate_.Of("OnFaceCollectionResult");
    ASSERT_EQ(results.size(), 3u);
    int sent = 0;
    for (const auto& result : results) {
        sent += result.text.find(R"("objectId":"page-obj-)") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(sent, 1);
    EXPECT_THAT(folders_.ReadLog("faceController.txt"),
                HasSubstr("the last snapshot ran past its time and was stopped"));
    // Its image is not lost: it waits in the resend queue and goes with the storage back in
    // reach, without a late result.
    EXPECT_TRUE(platform_.WaitForRequests(Endpoint::PageUpload, 2, 10s));
    for (int i = 0; i < 500 && !ImageFiles().empty(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(ImageFiles().empty());
    EXPECT_EQ(platform_.Requests(Endpoint::CloudUpload).size(), 1u);
    EXPECT_EQ(delegate_.Count("OnFaceCollectionResult"), 3u);
    EXPECT_FALSE(controller_->IsMonitorBusy());
}

} // namespace
