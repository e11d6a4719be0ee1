// A candidate's program watches the image folders and replaces every new file there the moment it
// appears (inotify, then a picture of its own renamed over it). Nothing but the program's own
// images reaches the platform: the first upload of each image sends the bytes made in memory, and
// a copy that waits for a resend and was replaced is refused (logged, the page hears it failed).
#include "tests/proctoring/face/capture_test_env.h"

#include <gmock/gmock.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <fstream>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;
using platform_sim::Endpoint;
using platform_sim::Fault;
using testing::HasSubstr;
namespace fs = std::filesystem;
using qs::test::CountOf;
using qs::test::Member;

// The candidate's watcher: every file created (or written) in the folders is replaced at once by
// the marker picture, through a rename over its name.
class FolderSwapper {
public:
    FolderSwapper(const std::vector<fs::path>& folders, std::string marker)
        : marker_(std::move(marker)), fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        for (const fs::path& folder : folders) {
            const int watch =
                inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO);
            folders_[watch] = folder;
        }
        thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
    }
    ~FolderSwapper() {
        thread_.request_stop();
        thread_.join();
        close(fd_);
    }
    bool Watching() const { return fd_ >= 0 && folders_.count(-1) == 0; }
    // The files it has replaced at least once.
    size_t Swapped() {
        std::lock_guard lock(mutex_);
        return swapped_.size();
    }

private:
    void Run(const std::stop_token& stop) {
        alignas(inotify_event) char buffer[8192];
        while (!stop.stop_requested()) {
            pollfd wait{fd_, POLLIN, 0};
            if (poll(&wait, 1, 20) <= 0) {
                continue;
            }
            const ssize_t got = read(fd_, buffer, sizeof buffer);
            for (ssize_t at = 0; got > 0 && at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                const std::string name = event->len > 0 ? event->name : "";
                // Its own renames are not new files of the program.
                if (name.empty() || name.rfind(".swap", 0) == 0 || (event->mask & IN_MOVED_TO)) {
                    continue;
                }
                const fs::path folder = folders_[event->wd];
                const fs::path temp = folder / (".swap" + std::to_string(next_++));
                std::ofstream(temp, std::ios::binary) << marker_;
                if (rename(temp.c_str(), (folder / name).c_str()) == 0) {
                    std::lock_guard lock(mutex_);
                    swapped_.insert((folder / name).string());
                }
            }
        }
    }

    std::string marker_;
    int fd_;
    std::map<int, fs::path> folders_;
    std::mutex mutex_;
    std::set<std::string> swapped_;
    int next_ = 0;
    std::jthread thread_;
};

class ImageSwapTest : public qs::test::CaptureTestBase {
protected:
    void SetUp() override {
        CaptureTestBase::SetUp();
        WithoutScreen();
        MakeController();
        FetchCloudToken();
        controller_->SetResendPolicy({200ms, 1s});
        controller_->ParseScreenCaptureByHand(R"({"enable":1,"funconfig":{"k":"hand"}})");
        controller_->StoreCurrentFrame(SolidFrame(20, 140, 220));
        std::vector<unsigned char> marker;
        ASSERT_TRUE(qs::test::EncodeJpeg(SolidFrame(250, 10, 10), marker));
        marker_.assign(marker.begin(), marker.end());
        for (const wchar_t* sub : {L"cameraImg", L"screenImg"}) {
            folders_to_watch_.emplace_back(controller_->MakeImageFolder(sub));
        }
    }

    // Nothing of the program waits any more, and the only files left are the candidate's (its
    // watcher may put one back where the program has just deleted its copy).
    bool Settled() {
        if (controller_->GetSendCount() != 0 || controller_->GetResendCount() != 0) {
            return false;
        }
        for (const fs::path& file : ImageFiles()) {
            std::ifstream in(file, std::ios::binary);
            const std::string content((std::istreambuf_iterator<char>(in)), {});
            if (content != marker_) {
                return false;
            }
        }
        return true;
    }
    bool WaitUntil(const std::function<bool()>& condition) {
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    // The uploads that carried the marker, and those whose picture is not the program's frame.
    void ExpectOnlyTheProgramsImages() {
        int markers = 0;
        int foreign = 0;
        for (const auto& upload : platform_.Requests(Endpoint::CloudUpload)) {
            ASSERT_NE(upload.Part("file"), nullptr);
            markers += upload.Part("file")->content == marker_ ? 1 : 0;
            const cv::Mat picture = DecodeUpload(upload);
            foreign += picture.empty() || std::abs(picture.at<cv::Vec3b>(10, 10)[2] - 220) > 3;
        }
        EXPECT_EQ(markers, 0) << "the candidate's picture reached the platform";
        EXPECT_EQ(foreign, 0);
    }

    std::string marker_;
    std::vector<fs::path> folders_to_watch_;
};

// Every kind of image, each sent at its first try: no file is ever written, and the watcher has
// nothing to replace before the upload.
TEST_F(ImageSwapTest, ImagesSentAtOnceAreTheProgramsOwn) {
    FolderSwapper swapper(folders_to_watch_, marker_);
    ASSERT_TRUE(swapper.Watching());
    constexpr size_t kPeriods = 3;
    for (size_t i = 0; i < kPeriods; ++i) {
        controller_->StartUploadCollectDataByMonitor();
        controller_->StartHandCapture();
        ASSERT_TRUE(delegate_.WaitFor("OnFaceCollectionResult", i + 1));
        ASSERT_TRUE(delegate_.WaitFor("OnSnapShotResult", i + 1));
    }
    controller_->StartCollectDataByTimeout();
    ASSERT_TRUE(delegate_.WaitFor("OnCollectResult", 1));
    EXPECT_TRUE(WaitUntil([&] { return Settled(); }));
    EXPECT_GE(platform_.Requests(Endpoint::CloudUpload).size(), 2 * kPeriods + 1);
    ExpectOnlyTheProgramsImages();
    EXPECT_TRUE(controller_->GetCollectUploadOk());
}

// The platform refuses the first uploads, so the images wait on the disk for their resend, and
// the watcher replaces each copy as it is written. No replacement is sent: each is refused and
// logged, and the page hears those images failed.
TEST_F(ImageSwapTest, CopiesReplacedAsTheyAreWrittenAreNeverSent) {
    FolderSwapper swapper(folders_to_watch_, marker_);
    ASSERT_TRUE(swapper.Watching());
    // After a failed try the copies are tried again only when another upload gets through, so
    // that no try that read a copy before it was replaced is still on its way when the platform
    // answers again.
    controller_->SetResendPolicy({1h, 1h});
    platform_.SetFault(Endpoint::CloudUpload, Fault::Http500);
    controller_->StartUploadCollectDataByMonitor();
    controller_->StartHandCapture();
    ASSERT_TRUE(delegate_.WaitFor("OnFaceCollectionResult", 1));
    ASSERT_TRUE(delegate_.WaitFor("OnSnapShotResult", 1));
    const std::string snapshotTime =
        Member(delegate_.Of("OnFaceCollectionResult")[0].text, "picCollectTime");
    // Both copies (the snapshot's and the capture photo's) have been replaced, and the resend
    // queue has ended its tries (refused a copy, or failed and paused).
    ASSERT_TRUE(WaitUntil([&] {
        const std::string log = folders_.ReadLog("faceController.txt");
        return swapper.Swapped() >= 2 && (log.find("not sent yet") != std::string::npos ||
                                          controller_->GetResendCount() == 0);
    }));
    platform_.SetFault(Endpoint::CloudUpload, Fault::None);
    // A new snapshot goes through, and the copies are tried again.
    controller_->StartUploadCollectDataByMonitor();
    ASSERT_TRUE(delegate_.WaitFor("OnFaceCollectionResult", 3));
    ASSERT_TRUE(delegate_.WaitFor("OnSnapShotResult", 2));
    ASSERT_TRUE(WaitUntil([&] { return Settled(); })) << folders_.ReadLog("faceController.txt");
    ExpectOnlyTheProgramsImages();
    const std::string log = folders_.ReadLog("faceController.txt");
    EXPECT_EQ(CountOf(log, "(it changed since it was made), deleted"), 2) << log;
    // The page hears that both images failed: the snapshot's late result and the capture's.
    for (const auto& result : delegate_.Of("OnFaceCollectionResult")) {
        if (Member(result.text, "picCollectTime") == snapshotTime) {
            EXPECT_EQ(Member(result.text, "objectId"), "\"\"");
        }
    }
    EXPECT_EQ(Member(delegate_.Of("OnSnapShotResult")[1].text, "frontStatus"), "300");
}

} // namespace
