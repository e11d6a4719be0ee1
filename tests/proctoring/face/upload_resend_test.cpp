// Images taken while the platform cannot be reached are sent once it is back, the page hears of
// them, and no photo stays on the disk: against the platform simulator stopped and restarted.
#include "tests/proctoring/face/capture_test_env.h"
#include "tests/support/scoped_fifo_release.h"

#include "foundation/text_helpers.h"
#include "net/curl_interface.h"
#include "proctoring/face_upload_targets.h"

#include <gmock/gmock.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>

namespace {

using namespace std::chrono_literals;
using platform_sim::Endpoint;
using platform_sim::Fault;
using testing::HasSubstr;
using testing::Not;
namespace fs = std::filesystem;
using qs::test::CountOf;
using qs::test::Member;

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class UploadResendTest : public qs::test::CaptureTestBase {
protected:
    void SetUp() override {
        CaptureTestBase::SetUp();
        MakeController();
        FetchCloudToken();
        controller_->SetResendPolicy({200ms, 1s});
        controller_->ParseScreenCaptureByHand(R"({"enable":1,"funconfig":{"k":"hand"}})");
        controller_->StoreCurrentFrame(SolidFrame(20, 140, 220));
        port_ = platform_.Port();
    }
    void TearDown() override {
        CaptureTestBase::TearDown();
        restarted_.reset();
    }

    // The platform comes back at the address it had.
    void RestartPlatform() {
        platform_sim::Options options;
        options.port = port_;
        restarted_.emplace(options);
        ASSERT_TRUE(restarted_->Start());
    }
    // A monitoring snapshot and a capture (camera photo on) while the platform is away, each
    // reported as failed to the page.
    void SnapshotAndCaptureWhileAway() {
        controller_->StartUploadCollectDataByMonitor();
        ASSERT_TRUE(delegate_.WaitFor("OnFaceCollectionResult", 1));
        controller_->StartHandCapture();
        ASSERT_TRUE(delegate_.WaitFor("OnSnapShotResult", 1));
        EXPECT_EQ(Member(delegate_.Of("OnFaceCollectionResult")[0].text, "objectId"), "\"\"");
        EXPECT_EQ(Member(delegate_.Of("OnSnapShotResult")[0].text, "frontStatus"), "300");
        // A task queues its images right after the page has its result.
        ASSERT_TRUE(WaitForQueued(2));
    }
    bool WaitForQueued(size_t sets) {
        return WaitFor([&] { return controller_->GetResendCount() == sets; });
    }
    std::string Log() { return folders_.ReadLog("faceController.txt"); }

    // A snapshot and a capture each, count periods in all; each is taken and queued before the
    // next.
    void TakePeriods(size_t count) {
        for (size_t i = 0; i < count; ++i) {
            controller_->StoreCurrentFrame(SolidFrame(20, 140, static_cast<unsigned char>(i)));
            const size_t before = controller_->GetSendCount() + controller_->GetResendCount();
            if (i % 2 == 0) {
                controller_->StartUploadCollectDataByMonitor();
            } else {
                controller_->StartHandCapture();
            }
            ASSERT_TRUE(WaitFor([&] {
                return controller_->GetSendCount() + controller_->GetResendCount() > before;
            }));
        }
    }

    // The hub's bound on the uploads at the end.
    static constexpr auto kExitBound = std::chrono::seconds(18);

    int port_ = 0;
    std::optional<platform_sim::PlatformSim> restarted_;
};

TEST_F(UploadResendTest, ImagesTakenWhileThePlatformIsAwayAreSentWhenItIsBack) {
    platform_.Stop();
    SnapshotAndCaptureWhileAway();
    controller_->StartUploadCollectDataByMonitor();
    ASSERT_TRUE(delegate_.WaitFor("OnFaceCollectionResult", 2));
    const std::string firstCapture = delegate_.Of("OnSnapShotResult")[0].text;
    // A screenshot is in the capture only where a display is (a test run under Xvfb).
    const bool screenUnsent = Member(firstCapture, "captureStatus") == "300";
    const size_t files = 3 + (screenUnsent ? 1 : 0);
    ASSERT_TRUE(WaitForQueued(3));
    EXPECT_EQ(ImageFiles().size(), files);
    // Some tries fail while the platform is away.
    ASSERT_TRUE(WaitFor([&] { return CountOf(Log(), "not sent yet") >= 2; })) << Log();

    RestartPlatform();
    ASSERT_TRUE(delegate_.WaitFor("OnFaceCollectionResult", 4));
    ASSERT_TRUE(delegate_.WaitFor("OnSnapShotResult", 2));
    EXPECT_EQ(restarted_->Requests(Endpoint::CloudUpload).size(), files);
    EXPECT_TRUE(WaitFor([&] { return ImageFiles().empty(); }));
    EXPECT_TRUE(WaitForQueued(0));

    // The late snapshot results: sent now, taken then.
    const auto snapshots = delegate_.Of("OnFaceCollectionResult");
    for (size_t i = 2; i < 4; ++i) {
        EXPECT_THAT(Member(snapshots[i].text, "objectId"), HasSubstr("obj-"));
        EXPECT_NE(Member(snapshots[i].text, "completeTime"), "\"0\"");
    }
    EXPECT_THAT((std::vector<std::string>{Member(snapshots[2].text, "picCollectTime"),
                                          Member(snapshots[3].text, "picCollectTime")}),
                testing::UnorderedElementsAre(Member(snapshots[0].text, "picCollectTime"),
                                              Member(snapshots[1].text, "picCollectTime")));
    // The late capture result: the camera photo sent, the rest as it was.
    const std::string lateCapture = delegate_.Of("OnSnapShotResult")[1].text;
    EXPECT_THAT(Member(lateCapture, "frontFaceId"), HasSubstr("obj-"));
    EXPECT_EQ(Member(lateCapture, "frontStatus"), "1");
    EXPECT_EQ(Member(lateCapture, "collectStatus"), "1");
    EXPECT_EQ(Member(lateCapture, "funconfig"), Member(firstCapture, "funconfig"));
    if (screenUnsent) {
        EXPECT_EQ(Member(lateCapture, "captureStatus"), "1");
        EXPECT_THAT(Member(lateCapture, "objectId"), HasSubstr("obj-"));
    } else {
        EXPECT_EQ(Member(lateCapture, "captureStatus"), Member(firstCapture, "captureStatus"));
    }
    EXPECT_EQ(CountOf(Log(), "sent,"), 3) << Log();
    EXPECT_THAT(Log(), Not(HasSubstr("tok-5f2c9a")));
}

// The platform takes every upload in and never answers for a while (a hung server with its
// connections open), then answers again. The page asks for a snapshot and a capture every
// second, faster than a hung upload gives up. Every period is still taken (none is answered
// "failed" for want of an image), every image taken meanwhile reaches the platform once it
// answers, each period's objectId reaches the page, and nothing is deleted unsent. The answer
// time is shortened so that hung uploads give up within the test's few periods, as they give up
// within a minute's periods otherwise.
TEST_F(UploadResendTest, APlatformThatNeverAnswersCostsNoPeriodItsResultAndNoImage) {
    WithoutScreen();
    struct AnswerTime {
        AnswerTime() { CCurlInterface::GetInstance().SetUploadAnswerTime(3s); }
        ~AnswerTime() {
            CCurlInterface::GetInstance().SetUploadAnswerTime(
                CCurlInterface::kDefaultUploadAnswerTime);
        }
    } answerTime;
    platform_.SetFault(Endpoint::CloudUpload, Fault::Unanswered);
    constexpr size_t kPeriods = 8;
    for (size_t i = 0; i < kPeriods; ++i) {
        controller_->StartUploadCollectDataByMonitor();
        controller_->StartHandCapture();
        std::this_thread::sleep_for(1s);
    }
    EXPECT_THAT(Log(), Not(HasSubstr("not taken")));
    EXPECT_THAT(folders_.ReadLog("imgmonitor.txt"), Not(HasSubstr("cap skipped")));

    platform_.SetFault(Endpoint::CloudUpload, Fault::None);
    ASSERT_TRUE(WaitFor(
        [&] {
            return controller_->GetSendCount() == 0 && controller_->GetResendCount() == 0 &&
                   ImageFiles().empty();
        },
        90s))
        << Log();
    // Every period's snapshot had an image, and has its objectId now (late or not).
    std::set<std::string> periods;
    std::set<std::string> sent;
    for (const auto& result : delegate_.Of("OnFaceCollectionResult")) {
        EXPECT_NE(Member(result.text, "completeTime"), "\"0\"");
        periods.insert(Member(result.text, "picCollectTime"));
        if (Member(result.text, "objectId") != "\"\"") {
            sent.insert(Member(result.text, "picCollectTime"));
        }
    }
    EXPECT_EQ(periods.size(), kPeriods);
    EXPECT_EQ(sent, periods);
    int photos = 0;
    for (const auto& result : delegate_.Of("OnSnapShotResult")) {
        photos += Member(result.text, "frontStatus") == "1" ? 1 : 0;
    }
    EXPECT_EQ(photos, static_cast<int>(kPeriods));
    // Every image the client tried to send was taken by the platform in the end.
    std::set<std::string> images;
    std::set<std::string> answered;
    for (const auto& upload : platform_.Requests(Endpoint::CloudUpload)) {
        ASSERT_FALSE(upload.parts.empty());
        images.insert(upload.parts[0].filename);
        if (upload.status == 200) {
            answered.insert(upload.parts[0].filename);
        }
    }
    EXPECT_EQ(images.size(), 2 * kPeriods);
    EXPECT_EQ(answered, images);
    EXPECT_THAT(Log(), Not(HasSubstr("dropped")));
}

// The candidate replaces the photos and screenshots that wait to be sent with pictures of their
// own. When the platform is back no replacement is sent: each is logged and deleted, and the page
// hears that the image failed.
TEST_F(UploadResendTest, AnImageReplacedWhileItWaitsIsNotSentAndThePageHearsItFailed) {
    platform_.Stop();
    SnapshotAndCaptureWhileAway();
    const std::string firstCapture = delegate_.Of("OnSnapShotResult")[0].text;
    const bool screenUnsent = Member(firstCapture, "captureStatus") == "300";
    const auto waiting = ImageFiles();
    ASSERT_EQ(waiting.size(), 2u + (screenUnsent ? 1u : 0u));
    for (const auto& file : waiting) {
        // A whole, well-formed picture: only its digest tells it apart.
        ASSERT_TRUE(qs::test::WriteImage(file, SolidFrame(250, 10, 10)));
    }
    // The next tries find them changed; the platform comes back once they are all refused, so
    // that no try is left to refuse one after it is back.
    ASSERT_TRUE(WaitFor([&] {
        return CountOf(Log(), "it changed since it was made") == static_cast<int>(waiting.size());
    })) << Log();

    RestartPlatform();
    ASSERT_TRUE(delegate_.WaitFor("OnFaceCollectionResult", 2));
    ASSERT_TRUE(delegate_.WaitFor("OnSnapShotResult", 2));
    EXPECT_TRUE(WaitForQueued(0));
    EXPECT_TRUE(restarted_->Requests(Endpoint::CloudUpload).empty());
    EXPECT_TRUE(ImageFiles().empty());
    EXPECT_EQ(CountOf(Log(), "it changed since it was made"), static_cast<int>(waiting.size()))
        << Log();

    const std::string lateSnapshot = delegate_.Of("OnFaceCollectionResult")[1].text;
    EXPECT_EQ(Member(lateSnapshot, "objectId"), "\"\"");
    EXPECT_NE(Member(lateSnapshot, "completeTime"), "\"0\"");
    const std::string lateCapture = delegate_.Of("OnSnapShotResult")[1].text;
    EXPECT_EQ(Member(lateCapture, "frontFaceId"), "\"\"");
    EXPECT_EQ(Member(lateCapture, "frontStatus"), "300");
    EXPECT_EQ(Member(lateCapture, "collectStatus"), "0");
    if (screenUnsent) {
        EXPECT_EQ(Member(lateCapture, "objectId"), "\"\"");
        EXPECT_EQ(Member(lateCapture, "captureStatus"), "300");
    }
}

// A candidate's loop replaces a snapshot's file at the worst moments of its resend once the
// platform is back: just before the upload reads it, and just after.
// A file replaced before the read is refused (logged, deleted, the page hears it failed) and no
// byte of it reaches the platform; one replaced after the read changes nothing that is sent: the
// platform gets the snapshot as it was made.
TEST_F(UploadResendTest, AnImageReplacedAroundItsUploadNeverReachesThePlatform) {
    using Stage = CFaceUploadTargets::UploadStage;
    struct Case {
        const char* name;
        Stage stage;
        bool refused;
    };
    // The first upload fails and the swap hits the resend: a first upload reads no file (its
    // bytes were made in memory; see ImageSwapTest).
    const Case cases[] = {
        {"resend, replaced before the read", Stage::BeforeRead, true},
        {"resend, replaced after the read", Stage::BeforeSend, false},
    };
    const cv::Mat replacement = SolidFrame(250, 10, 10);
    // The one line a refused file gets (its error text shows in other lines too).
    const std::string refusal = "(it changed since it was made), deleted";
    struct HookScope {
        ~HookScope() { CFaceUploadTargets::SetUploadStageHookForTest(nullptr); }
    } hookScope;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        delegate_.Clear();
        platform_.ClearRequests();
        std::mutex lock;
        bool armed = false;
        std::string target; // the file to replace
        std::string original;
        std::string replaced;
        CFaceUploadTargets::SetUploadStageHookForTest([&](Stage stage, const std::string& path) {
            std::lock_guard guard(lock);
            if (!armed || stage != test.stage || !replaced.empty() || path != target) {
                return;
            }
            std::ifstream in(path, std::ios::binary);
            original.assign(std::istreambuf_iterator<char>(in), {});
            in.close();
            ASSERT_TRUE(qs::test::WriteImage(path, replacement));
            std::ifstream again(path, std::ios::binary);
            replaced.assign(std::istreambuf_iterator<char>(again), {});
        });
        const int refusedBefore = CountOf(Log(), refusal);
        // Tried again only when another upload gets through, so the swap hits the resend.
        controller_->SetResendPolicy({1h, 1h});
        platform_.SetFault(Endpoint::CloudUpload, Fault::Http500);
        const int triesBefore = CountOf(Log(), "not sent yet");
        controller_->StartUploadCollectDataByMonitor();
        ASSERT_TRUE(delegate_.WaitFor("OnFaceCollectionResult", 1));
        ASSERT_TRUE(WaitFor([&] { return CountOf(Log(), "not sent yet") > triesBefore; }));
        const auto waiting = ImageFiles();
        ASSERT_EQ(waiting.size(), 1u);
        {
            std::lock_guard guard(lock);
            target = waiting[0].string();
            armed = true;
        }
        platform_.SetFault(Endpoint::CloudUpload, Fault::None);
        controller_->StartUploadCollectDataByMonitor();
        ASSERT_TRUE(delegate_.WaitFor("OnFaceCollectionResult", 3));
        ASSERT_TRUE(WaitForQueued(0));
        ASSERT_TRUE(WaitFor([&] { return ImageFiles().empty(); }));
        CFaceUploadTargets::SetUploadStageHookForTest(nullptr);
        std::lock_guard guard(lock);
        ASSERT_FALSE(replaced.empty()) << "the file was never replaced\n" << Log();
        ASSERT_FALSE(original == replaced);

        // The snapshot's own result: the first one's time of taking, reported last for a resend.
        const auto all = delegate_.Of("OnFaceCollectionResult");
        std::string result = all[0].text;
        for (size_t i = 1; i < all.size(); ++i) {
            if (Member(all[i].text, "picCollectTime") == Member(all[0].text, "picCollectTime")) {
                result = all[i].text;
            }
        }
        const std::string fileName = fs::path(target).filename().string();
        int replacementsReceived = 0;
        std::vector<std::string> taken; // the file's bytes the platform answered for
        for (const auto& upload : platform_.Requests(Endpoint::CloudUpload)) {
            ASSERT_NE(upload.Part("file"), nullptr);
            replacementsReceived += upload.Part("file")->content == replaced ? 1 : 0;
            if (upload.Part("file")->filename == fileName && upload.status == 200) {
                taken.push_back(upload.Part("file")->content);
            }
        }
        // Compared as counts: the bytes themselves would flood the output.
        EXPECT_EQ(replacementsReceived, 0) << "the replacement reached the platform";
        if (test.refused) {
            EXPECT_TRUE(taken.empty());
            EXPECT_EQ(Member(result, "objectId"), "\"\"");
            EXPECT_TRUE(WaitFor([&] { return CountOf(Log(), refusal) > refusedBefore; }));
            EXPECT_EQ(CountOf(Log(), refusal), refusedBefore + 1) << Log();
        } else {
            ASSERT_EQ(taken.size(), 1u);
            EXPECT_TRUE(taken[0] == original)
                << "the snapshot as it was made did not reach the platform";
            EXPECT_THAT(Member(result, "objectId"), HasSubstr("obj-"));
        }
    }
}

// A capture whose screenshot is replaced before its resend reads it, while the platform refused
// both images at first: the screenshot is refused, and the photo still goes, instead of being
// deleted along with the refused screenshot.
TEST_F(UploadResendTest, ACaptureWithARefusedScreenshotStillResendsItsPhoto) {
    using Stage = CFaceUploadTargets::UploadStage;
    struct HookScope {
        ~HookScope() { CFaceUploadTargets::SetUploadStageHookForTest(nullptr); }
    } hookScope;
    std::atomic<bool> replaced{false};
    CFaceUploadTargets::SetUploadStageHookForTest([&](Stage stage, const std::string& path) {
        if (stage == Stage::BeforeRead && path.find("screenImg") != std::string::npos &&
            !replaced.exchange(true)) {
            ASSERT_TRUE(qs::test::WriteImage(path, SolidFrame(250, 10, 10)));
        }
    });
    platform_.SetFault(Endpoint::CloudUpload, Fault::Http500);
    controller_->StartHandCapture();
    ASSERT_TRUE(delegate_.WaitFor("OnSnapShotResult", 1));
    // Registered on an X display only: a capture without a screenshot would not test this.
    const std::string first = delegate_.Of("OnSnapShotResult")[0].text;
    ASSERT_NE(Member(first, "captureStatus"), "200")
        << "no screenshot was taken (DISPLAY: "
        << (std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "none") << ")";
    EXPECT_EQ(Member(first, "captureStatus"), "300");
    EXPECT_EQ(Member(first, "frontStatus"), "300");
    ASSERT_TRUE(WaitForQueued(1)) << Log();
    platform_.SetFault(Endpoint::CloudUpload, Fault::None);
    ASSERT_TRUE(delegate_.WaitFor("OnSnapShotResult", 2)) << Log();
    const std::string late = delegate_.Of("OnSnapShotResult")[1].text;
    EXPECT_THAT(Member(late, "frontFaceId"), HasSubstr("obj-"));
    EXPECT_EQ(Member(late, "frontStatus"), "1");
    EXPECT_EQ(Member(late, "captureStatus"), "300");
    EXPECT_TRUE(WaitFor([&] { return ImageFiles().empty(); }));
    for (const auto& upload : platform_.Requests(Endpoint::CloudUpload)) {
        ASSERT_NE(upload.Part("file"), nullptr);
        EXPECT_EQ(upload.Part("file")->filename.find("screen"), std::string::npos);
    }
    EXPECT_EQ(CountOf(Log(), "(it changed since it was made), deleted"), 1) << Log();
}

// The copies waiting for a resend may take only so much room: the oldest goes first and the page
// hears that it failed; the others are sent once the platform is back.
TEST_F(UploadResendTest, WhenTheCopiesHaveNoMoreRoomTheOldestGoesAndThePageHearsOfIt) {
    // Tried once while the platform is away, then only when another upload gets through: no
    // try of the oldest is under way when the room runs out.
    controller_->SetResendPolicy({1h, 1h});
    platform_.Stop();
    controller_->StartUploadCollectDataByMonitor();
    ASSERT_TRUE(delegate_.WaitFor("OnFaceCollectionResult", 1));
    ASSERT_TRUE(WaitForQueued(1));
    ASSERT_TRUE(WaitFor([&] { return CountOf(Log(), "not sent yet") == 1; })) << Log();
    const auto first = ImageFiles();
    ASSERT_EQ(first.size(), 1u);
    // Room for the snapshots of about two periods.
    const uint64_t bytes = fs::file_size(first[0]);
    controller_->SetResendPolicy({1h, 1h, bytes * 5 / 2, 0});
    for (size_t taken = 2; taken <= 3; ++taken) {
        controller_->StoreCurrentFrame(SolidFrame(20, 140, static_cast<unsigned char>(taken)));
        controller_->StartUploadCollectDataByMonitor();
        ASSERT_TRUE(delegate_.WaitFor("OnFaceCollectionResult", taken));
        ASSERT_TRUE(WaitFor(
            [&] { return CountOf(Log(), "人脸捕获时,上传图片失败") == static_cast<int>(taken); }));
    }
    ASSERT_TRUE(WaitFor([&] { return CountOf(Log(), "dropped (no room for more copies") == 1; }))
        << Log();
    EXPECT_FALSE(fs::exists(first[0]));
    // The first period's late result: gone for good.
    ASSERT_TRUE(delegate_.WaitFor("OnFaceCollectionResult", 4));
    const auto results = delegate_.Of("OnFaceCollectionResult");
    EXPECT_EQ(Member(results[3].text, "picCollectTime"), Member(results[0].text, "picCollectTime"));
    EXPECT_EQ(Member(results[3].text, "objectId"), "\"\"");

    // Back: the next snapshot goes through, and the two kept follow.
    RestartPlatform();
    controller_->StartUploadCollectDataByMonitor();
    ASSERT_TRUE(delegate_.WaitFor("OnFaceCollectionResult", 7));
    EXPECT_TRUE(WaitFor([&] { return ImageFiles().empty(); }));
    EXPECT_EQ(restarted_->Requests(Endpoint::CloudUpload).size(), 3u);
    int sent = 0;
    for (const auto& result : delegate_.Of("OnFaceCollectionResult")) {
        sent += Member(result.text, "objectId") != "\"\"" ? 1 : 0;
    }
    EXPECT_EQ(sent, 3);
}

// The candidate renames a FIFO over one waiting copy and puts a link to an endless device in the
// place of another. Once the platform is back neither holds the resend up: both are refused (the
// page hears that they failed), the third snapshot goes, and the controller's end returns.
TEST_F(UploadResendTest, AFifoOrALinkInPlaceOfACopyHoldsUpNoResendAndNoEnd) {
    // Tried once while the platform is away, then only when another upload gets through: no
    // try is under way while the copies are replaced.
    controller_->SetResendPolicy({1h, 1h});
    platform_.Stop();
    for (size_t taken = 1; taken <= 3; ++taken) {
        controller_->StoreCurrentFrame(SolidFrame(20, 140, static_cast<unsigned char>(taken)));
        controller_->StartUploadCollectDataByMonitor();
        ASSERT_TRUE(delegate_.WaitFor("OnFaceCollectionResult", taken));
        ASSERT_TRUE(WaitForQueued(taken));
    }
    ASSERT_TRUE(WaitFor([&] { return CountOf(Log(), "not sent yet") == 1; })) << Log();
    auto copies = ImageFiles();
    ASSERT_EQ(copies.size(), 3u);
    std::sort(copies.begin(), copies.end());
    const fs::path fifo = copies[0].parent_path() / "made-elsewhere";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::rename(fifo, copies[0]);
    fs::remove(copies[1]);
    fs::create_symlink("/dev/zero", copies[1]);
    // Should a reader wait on the FIFO, it is let go, so that the test ends and says so.
    const qs::test::ScopedFifoRelease release(copies[0].string());

    // Back: the next snapshot goes through, and the waiting ones follow.
    RestartPlatform();
    controller_->StartUploadCollectDataByMonitor();
    ASSERT_TRUE(delegate_.WaitFor("OnFaceCollectionResult", 7)) << Log();
    EXPECT_TRUE(WaitForQueued(0));
    int sent = 0;
    const auto results = delegate_.Of("OnFaceCollectionResult");
    for (size_t i = 3; i < results.size(); ++i) {
        sent += Member(results[i].text, "objectId") != "\"\"" ? 1 : 0;
    }
    // The new snapshot and the one copy left as it was made.
    EXPECT_EQ(sent, 2);
    EXPECT_EQ(restarted_->Requests(Endpoint::CloudUpload).size(), 2u);
    EXPECT_THAT(Log(), HasSubstr("not sent (not a regular file), deleted"));
    EXPECT_THAT(Log(), HasSubstr("not sent (it is a link, not the program's file), deleted"));
    EXPECT_TRUE(WaitFor([&] {
        for (const auto& copy : copies) {
            if (fs::exists(fs::symlink_status(copy))) {
                return false;
            }
        }
        return true;
    }));
}

// With the disk full the copy of a snapshot that failed cannot be written (here: a file stands
// at its name). The page is told it failed; the log says why no copy was kept, and nothing waits
// for a resend that would find no file and call it changed.
TEST_F(UploadResendTest, ASnapshotWhoseCopyCannotBeWrittenIsLoggedAsSuchAndNotKept) {
    using Stage = CFaceUploadTargets::UploadStage;
    struct HookScope {
        ~HookScope() { CFaceUploadTargets::SetUploadStageHookForTest(nullptr); }
    } hookScope;
    std::mutex lock;
    std::string taken;
    CFaceUploadTargets::SetUploadStageHookForTest([&](Stage stage, const std::string& path) {
        std::lock_guard guard(lock);
        if (stage == Stage::BeforeSend && taken.empty()) {
            taken = path;
            std::ofstream(path) << "in the way";
        }
    });
    platform_.SetFault(Endpoint::CloudUpload, Fault::Http500);
    controller_->StartUploadCollectDataByMonitor();
    ASSERT_TRUE(delegate_.WaitFor("OnFaceCollectionResult", 1));
    EXPECT_EQ(Member(delegate_.Of("OnFaceCollectionResult")[0].text, "objectId"), "\"\"");
    ASSERT_TRUE(WaitFor([&] { return controller_->GetSendCount() == 0; }));
    EXPECT_EQ(controller_->GetResendCount(), 0u);
    EXPECT_THAT(Log(), HasSubstr("not written for a resend (cannot create the file: File exists), "
                                 "the page is told it failed"));
    {
        std::lock_guard guard(lock);
        fs::remove(taken);
    }
    platform_.SetFault(Endpoint::CloudUpload, Fault::None);
    controller_->StartUploadCollectDataByMonitor();
    ASSERT_TRUE(delegate_.WaitFor("OnFaceCollectionResult", 2));
    EXPECT_THAT(Member(delegate_.Of("OnFaceCollectionResult")[1].text, "objectId"),
                HasSubstr("obj-"));
    EXPECT_THAT(Log(), Not(HasSubstr("changed")));
    EXPECT_EQ(controller_->GetResendCount(), 0u);
}

TEST_F(UploadResendTest, ImagesStillWaitingAtTheEndAreDeleted) {
    platform_.Stop();
    SnapshotAndCaptureWhileAway();
    EXPECT_FALSE(ImageFiles().empty());
    controller_.reset();
    EXPECT_TRUE(ImageFiles().empty());
    EXPECT_EQ(CountOf(Log(), "dropped (the program ends)"), 2) << Log();
}

TEST_F(UploadResendTest, TheEndDoesNotWaitForASendTheStorageLeavesUnanswered) {
    platform_.Stop();
    controller_->StartUploadCollectDataByMonitor();
    ASSERT_TRUE(delegate_.WaitFor("OnFaceCollectionResult", 1));
    // Back, but holding every upload longer than the program may take to end.
    platform_sim::Options options;
    options.port = port_;
    options.stall = 15s;
    restarted_.emplace(options);
    restarted_->SetFault(Endpoint::CloudUpload, platform_sim::Fault::Stall);
    ASSERT_TRUE(restarted_->Start());
    ASSERT_TRUE(restarted_->WaitForRequests(Endpoint::CloudUpload, 1, 20s));
    controller_.reset();
    // Gone while the storage still held the upload unanswered, the image deleted.
    const auto uploads = restarted_->Requests(Endpoint::CloudUpload);
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].status, 0);
    EXPECT_TRUE(ImageFiles().empty());
    EXPECT_EQ(CountOf(Log(), "dropped (the program ends)"), 1) << Log();
    EXPECT_EQ(delegate_.Count("OnFaceCollectionResult"), 1u);
}

// The program's orderly end (a logout's SIGTERM, the candidate's "关闭") while the platform
// answers each upload only after a while: one period is being sent, two wait for their first
// upload and the rest (put aside by the full send queue) wait for a resend. Every image already
// taken reaches the platform before the controller is gone, within the end's bound, none of them
// twice, and nothing is dropped; no period is taken any more.
TEST_F(UploadResendTest, AnOrderlyEndSendsTheImagesThatWaitWithinItsBound) {
    WithoutScreen();
    controller_->SetSendPolicy({1, 2});
    platform_.SetStall(3s);
    platform_.SetFault(Endpoint::CloudUpload, Fault::Stall);
    constexpr size_t kPeriods = 8;
    TakePeriods(kPeriods);
    const size_t waitingFirst = controller_->GetSendCount();
    const size_t waitingResend = controller_->GetResendCount();

    const auto begin = std::chrono::steady_clock::now();
    controller_->StopForExit(begin + kExitBound);
    // A window still open asks for more periods while the program ends: none is taken, none
    // waits behind the last uploads.
    controller_->StartUploadCollectDataByMonitor();
    controller_->StartHandCapture();
    controller_.reset();
    const auto took = std::chrono::steady_clock::now() - begin;
    std::cout << "at the end " << waitingFirst << " period(s) were sending or waiting for their "
              << "first upload and " << waitingResend << " for a resend; the end took "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms"
              << std::endl;

    std::map<std::string, int> stored; // each image's 200 answers
    for (const auto& upload : platform_.Requests(Endpoint::CloudUpload)) {
        ASSERT_NE(upload.Part("file"), nullptr);
        stored[upload.Part("file")->filename] += upload.status == 200 ? 1 : 0;
    }
    EXPECT_EQ(stored.size(), kPeriods);
    for (const auto& [name, count] : stored) {
        EXPECT_EQ(count, 1) << name;
    }
    EXPECT_TRUE(ImageFiles().empty());
    const std::string log = Log();
    EXPECT_THAT(log, Not(HasSubstr("dropped"))) << log;
    EXPECT_THAT(log, HasSubstr("every image taken went"));
    EXPECT_THAT(log, HasSubstr("monitor snapshot not taken: the program ends"));
    EXPECT_THAT(log, HasSubstr("screen capture not taken: the program ends"));
    // The periods the end gave up to the resend queue say so, not that the queue was full.
    EXPECT_THAT(log, HasSubstr("was stopped (the program ends)"));
}

// The same end with a platform that takes the uploads in and never answers: the end does not
// wait past its bound (the platform still holds every upload), and each period given up has a
// line of its own with its kind and the time it was taken. Nothing stays on the disk.
TEST_F(UploadResendTest, AnOrderlyEndGivesUpAtItsBoundAndLogsEachPeriodItDrops) {
    WithoutScreen();
    controller_->SetSendPolicy({1, 2});
    platform_.SetFault(Endpoint::CloudUpload, Fault::Unanswered);
    constexpr size_t kPeriods = 6;
    TakePeriods(kPeriods);
    ASSERT_TRUE(platform_.WaitForRequests(Endpoint::CloudUpload, 1, 20s));

    const auto begin = std::chrono::steady_clock::now();
    controller_->StopForExit(begin + 2s);
    controller_.reset();
    const auto took = std::chrono::steady_clock::now() - begin;
    std::cout << "the end with a platform that never answers took "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms"
              << std::endl;
    for (const auto& upload : platform_.Requests(Endpoint::CloudUpload)) {
        EXPECT_EQ(upload.status, 0) << "the end waited for the platform's answer";
    }
    const std::string log = Log();
    EXPECT_EQ(CountOf(log, "dropped (the exit's bound ran out)"), static_cast<int>(kPeriods))
        << log;
    const std::regex dropped(
        R"re(UploadResendQueue\|(monitor snapshot|screen capture) taken \d+-\d+-\d+ +\d+:\d+:\d+ \((\d+)\) dropped \(the exit's bound ran out\))re");
    std::map<std::string, std::set<std::string>> periods; // kind: the times taken
    for (auto it = std::sregex_iterator(log.begin(), log.end(), dropped);
         it != std::sregex_iterator(); ++it) {
        periods[(*it)[1]].insert((*it)[2]);
    }
    EXPECT_EQ(periods["monitor snapshot"].size(), kPeriods / 2) << log;
    EXPECT_EQ(periods["screen capture"].size(), kPeriods / 2) << log;
    // Each snapshot's line names the period the page knows (its picCollectTime).
    for (const auto& result : delegate_.Of("OnFaceCollectionResult")) {
        std::string time = Member(result.text, "picCollectTime");
        time = time.substr(1, time.size() - 2);
        EXPECT_EQ(periods["monitor snapshot"].count(time), 1u) << time;
    }
    EXPECT_THAT(log, Not(HasSubstr("was stopped (too many periods")));
    EXPECT_TRUE(ImageFiles().empty());
    // Bounded: the wait, and the transfers' ends after it.
    EXPECT_LT(took, 2s + 15s);
}

// The program ends while a capture's screenshot is being sent to a platform that answers only
// after a while: the camera photo, which would follow the screenshot, goes at once beside it, so
// that both reach the platform within the end's bound (one after the other they would not).
TEST_F(UploadResendTest, AnOrderlyEndSendsACapturesPhotoBesideItsScreenshot) {
    platform_.SetStall(4s);
    platform_.SetFault(Endpoint::CloudUpload, Fault::Stall);
    controller_->StartHandCapture();
    ASSERT_TRUE(platform_.WaitForRequests(Endpoint::CloudUpload, 1, 20s));
    // Registered on an X display only: a capture without a screenshot would not test this.
    const auto first = platform_.Requests(Endpoint::CloudUpload);
    ASSERT_NE(first[0].Part("file"), nullptr);
    // The camera photos' names end in "_monitor"; the screenshot goes first.
    ASSERT_EQ(first[0].Part("file")->filename.find("_monitor"), std::string::npos)
        << "no screenshot was taken (DISPLAY: "
        << (std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "none") << ")";

    // Both uploads take 4 s: one after the other they would outlast the bound.
    controller_->StopForExit(std::chrono::steady_clock::now() + 7s);
    controller_.reset();
    std::map<std::string, int> stored;
    for (const auto& upload : platform_.Requests(Endpoint::CloudUpload)) {
        ASSERT_NE(upload.Part("file"), nullptr);
        stored[upload.Part("file")->filename] += upload.status == 200 ? 1 : 0;
    }
    ASSERT_EQ(stored.size(), 2u);
    for (const auto& [name, count] : stored) {
        EXPECT_EQ(count, 1) << name;
    }
    EXPECT_THAT(Log(), Not(HasSubstr("dropped"))) << Log();
    EXPECT_TRUE(ImageFiles().empty());
}

TEST_F(UploadResendTest, AFaceCheckPhotoThatWasNotSentLeavesNoFile) {
    platform_.Stop();
    EncodedImage photo;
    photo.path = WideToAnsi(controller_->MakeImagePath(L"cameraImg", L"_collect"));
    ASSERT_TRUE(controller_->GetCollectDataToImage(SolidFrame(1, 2, 3), photo));
    EXPECT_FALSE(controller_->UploadCollectImage({}, 42, photo));
    // The page is told the photo did not go (collectStatus 0); no file was ever written.
    EXPECT_FALSE(controller_->GetCollectUploadOk());
    EXPECT_FALSE(fs::exists(photo.path));
    EXPECT_TRUE(ImageFiles().empty());
}

TEST_F(UploadResendTest, ImagesAnEarlierRunLeftBehindAreRemovedAtStart) {
    const fs::path left = folders_.Data() / "tempImg" / "42" / "screenImg" / "1700000000000.jpg";
    fs::create_directories(left.parent_path());
    std::ofstream(left) << "jpeg";
    controller_.reset();
    MakeController();
    EXPECT_FALSE(fs::exists(left));
    EXPECT_EQ(CountOf(Log(), "1 image(s) of an earlier run removed"), 1) << Log();
}

} // namespace
