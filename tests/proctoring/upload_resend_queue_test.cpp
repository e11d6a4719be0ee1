#include "proctoring/upload_resend_queue.h"

#include "foundation/file_digest.h"
#include "foundation/transfer_stop.h"
#include "tests/proctoring/test_folders.h"
#include "tests/support/scoped_fifo_release.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Outcome = UploadResendQueue::Outcome;
using testing::ElementsAre;
using testing::HasSubstr;

// A storage that refuses every upload until it is opened, recording each try.
class Storage {
public:
    UploadResendQueue::Upload Upload() {
        return [this](int32_t userId, const std::string& path, const std::optional<std::string>&,
                      std::string& objectId, std::wstring& error) {
            std::unique_lock lock(mutex_);
            tries_.push_back({Clock::now(), path, userId});
            changed_.notify_all();
            changed_.wait(lock, [&] { return !held_; });
            if (unsendable_.count(path) != 0) {
                error = L"图片文件不完整";
                return Outcome::Unsendable;
            }
            if (!open_) {
                error = L"connect failed";
                return Outcome::Failed;
            }
            objectId = "obj-" + std::filesystem::path(path).filename().string();
            return Outcome::Sent;
        };
    }
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
    }
    // While held, a try waits before it answers: what a test queues meanwhile is there before
    // the queue decides what to try next, however slowly the test thread runs.
    void Hold(bool held) {
        std::lock_guard lock(mutex_);
        held_ = held;
        changed_.notify_all();
    }
    void MakeUnsendable(const std::string& path) {
        std::lock_guard lock(mutex_);
        unsendable_[path] = true;
    }
    bool WaitForTries(size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return tries_.size() >= count; });
    }
    struct Try {
        Clock::time_point at;
        std::string path;
        int32_t userId;
    };
    std::vector<Try> Tries() {
        std::lock_guard lock(mutex_);
        return tries_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    bool held_ = false;
    std::map<std::string, bool> unsendable_;
    std::vector<Try> tries_;
};

// What the sets' owners heard back.
class SentRecord {
public:
    UploadResendQueue::Sent For(const std::string& name) {
        return [this, name](const std::stop_token&, const UploadResendQueue::ObjectIds& ids) {
            std::lock_guard lock(mutex_);
            std::string line = name + ":";
            for (const std::optional<std::string>& id : ids) {
                line += " " + id.value_or("(not sent)");
            }
            lines_.push_back(line);
            changed_.notify_all();
        };
    }
    bool WaitFor(size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return lines_.size() >= count; });
    }
    std::vector<std::string> Lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

class UploadResendQueueTest : public ::testing::Test {
protected:
    std::string MakeFile(const std::string& name) {
        const std::filesystem::path path = folders_.Root() / name;
        std::ofstream(path) << "jpeg bytes";
        return path.string();
    }
    std::string Log() { return folders_.Log("faceController.txt"); }
    static bool WaitFor(const std::function<bool()>& condition) {
        const auto end = Clock::now() + 10s;
        while (!condition()) {
            if (Clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    TestFolders folders_;
    Storage storage_;
    SentRecord sent_;
};

TEST_F(UploadResendQueueTest, WaitsLongerAfterEachFailedTryAndSendsEverythingOnceThrough) {
    const std::string a1 = MakeFile("a1.jpg");
    const std::string a2 = MakeFile("a2.jpg");
    const std::string b = MakeFile("b.jpg");
    UploadResendQueue queue(L"faceController.txt", storage_.Upload());
    queue.SetPolicy({40ms, 160ms});
    storage_.Hold(true);
    queue.Add({"capture", 7, {a1, a2}, sent_.For("capture")});
    queue.Add({"snapshot", 7, {b}, sent_.For("snapshot")});
    storage_.Hold(false);
    ASSERT_TRUE(storage_.WaitForTries(6));
    storage_.Open();
    ASSERT_TRUE(sent_.WaitFor(2));

    // Never sooner than the pause after each failed try: 40, 80, 160, 160 ms...
    const std::vector<Storage::Try> tries = storage_.Tries();
    const std::chrono::milliseconds pauses[] = {40ms, 80ms, 160ms, 160ms, 160ms};
    for (size_t i = 0; i + 1 < 6; ++i) {
        EXPECT_GE(tries[i + 1].at - tries[i].at, pauses[i]) << i;
    }
    // The sets take turns, so one set the storage keeps refusing holds up no other.
    EXPECT_EQ(tries[0].path, a1);
    EXPECT_EQ(tries[1].path, b);
    EXPECT_EQ(tries[0].userId, 7);
    EXPECT_THAT(sent_.Lines(), testing::UnorderedElementsAre("capture: obj-a1.jpg obj-a2.jpg",
                                                             "snapshot: obj-b.jpg"));
    for (const std::string& path : {a1, a2, b}) {
        EXPECT_FALSE(std::filesystem::exists(path)) << path;
    }
    EXPECT_TRUE(WaitFor([&] { return queue.Size() == 0; }));
    EXPECT_EQ(CountOf(Log(), "sent,"), 2) << Log();
    EXPECT_GE(CountOf(Log(), "not sent yet"), 5) << Log();
}

TEST_F(UploadResendQueueTest, AnotherUploadGoingThroughEndsThePauseAtOnce) {
    const std::string a = MakeFile("a.jpg");
    UploadResendQueue queue(L"faceController.txt", storage_.Upload());
    // After one failed try the next would come only an hour later.
    queue.SetPolicy({1h, 1h});
    queue.Add({"snapshot", 7, {a}, sent_.For("snapshot")});
    ASSERT_TRUE(storage_.WaitForTries(1));
    ASSERT_TRUE(WaitFor([&] { return CountOf(Log(), "not sent yet") == 1; }));
    storage_.Open();
    queue.PlatformReached();
    ASSERT_TRUE(sent_.WaitFor(1));
    EXPECT_THAT(sent_.Lines(), ElementsAre("snapshot: obj-a.jpg"));
}

// Each test file takes "jpeg bytes", 10 bytes.
TEST_F(UploadResendQueueTest, DropsAndDeletesWhatCannotBeSentOrFindsNoRoom) {
    struct Case {
        const char* name;
        UploadResendQueue::Policy policy;
        int sets;
        bool unsendable;
        const char* why;
        size_t dropped;                // sets dropped, the oldest first
        std::vector<std::string> told; // what the owners heard
    };
    const Case cases[] = {
        // The page learns that the oldest period's images are gone for good.
        {"too many bytes",
         {1h, 1h, 25, 0},
         3,
         false,
         "no room for more copies",
         1,
         {"too many bytes: (not sent)"}},
        {"cut short", {20ms, 20ms}, 1, true, "图片文件不完整", 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> files;
        {
            UploadResendQueue queue(L"faceController.txt", storage_.Upload());
            queue.SetPolicy(c.policy);
            for (int i = 0; i < c.sets; ++i) {
                files.push_back(MakeFile(std::string(c.name) + std::to_string(i) + ".jpg"));
                if (c.unsendable) {
                    storage_.MakeUnsendable(files.back());
                }
                const int failedBefore = CountOf(Log(), "not sent yet");
                queue.Add({c.name, 7, {files.back()}, sent_.For(c.name)});
                if (i == 0 && c.sets > 1) {
                    // The first set has been tried and waits for its next try, in the queue.
                    ASSERT_TRUE(WaitFor(
                        [&] { return CountOf(Log(), "not sent yet") == failedBefore + 1; }));
                }
            }
            ASSERT_TRUE(WaitFor([&] { return CountOf(Log(), c.why) == 1; })) << Log();
            for (size_t i = 0; i < files.size(); ++i) {
                EXPECT_EQ(std::filesystem::exists(files[i]), i >= c.dropped) << files[i];
            }
            EXPECT_EQ(queue.Size(), files.size() - c.dropped);
            EXPECT_EQ(sent_.Lines(), c.told);
            sent_.Clear();
        }
        // The queue's end drops the rest.
        for (const std::string& file : files) {
            EXPECT_FALSE(std::filesystem::exists(file)) << file;
        }
    }
    EXPECT_TRUE(sent_.Lines().empty());
    EXPECT_EQ(CountOf(Log(), "dropped (the program ends)"), 2) << Log();
}

// The copies may take only what the disk can spare: with a margin larger than any disk's free
// space, each set goes as it comes (the page told), and none stays on the disk.
TEST_F(UploadResendQueueTest, KeepsNoCopyThatWouldTakeTheDisksLastFreeSpace) {
    UploadResendQueue queue(L"faceController.txt", storage_.Upload());
    queue.SetPolicy({1h, 1h, 1ull << 40, UINT64_MAX / 2});
    const std::string a = MakeFile("a.jpg");
    queue.Add({"snapshot", 7, {a}, sent_.For("snapshot")});
    EXPECT_FALSE(std::filesystem::exists(a));
    EXPECT_EQ(queue.Size(), 0u);
    EXPECT_THAT(sent_.Lines(), ElementsAre("snapshot: (not sent)"));
    EXPECT_THAT(Log(), HasSubstr("must leave"));
}

// The room the copies take, as the queue counts it: bytes of the sets oldest first, whether a set
// is being sent, the disk's free space.
TEST(UploadResendQueueRoomTest, DropsTheOldestSetsThatAreNotBeingSentUntilTheCopiesFit) {
    using Room = UploadResendQueue::RoomTaken;
    struct Case {
        const char* name;
        std::vector<Room> oldestFirst;
        std::optional<uint64_t> freeBytes;
        uint64_t maxBytes;
        uint64_t keepFreeBytes;
        std::vector<size_t> dropped;
    };
    const Case cases[] = {
        {"within both bounds", {{30}, {30}, {30}}, 1000, 100, 500, {}},
        {"exactly at the byte bound", {{30}, {30}, {40}}, 1000, 100, 500, {}},
        {"one byte over", {{30}, {30}, {41}}, 1000, 100, 500, {0}},
        {"the oldest is being sent", {{30, true}, {30}, {41}}, 1000, 100, 500, {1}},
        {"far over", {{60}, {20}, {20}, {30}}, 1000, 50, 500, {0, 1}},
        {"the disk short of its margin", {{30}, {30}, {30}}, 450, 1000, 500, {0, 1}},
        {"the free space unknown", {{30}, {30}, {30}}, std::nullopt, 1000, 500, {}},
        // Dropping every copy does not give the disk its margin back: none is kept.
        {"the disk full of other files", {{30}, {30, true}, {30}}, 10, 1000, 500, {0, 2}},
        {"both bounds", {{30}, {30}, {30}, {30}}, 480, 100, 500, {0}},
        {"nothing waits", {}, 0, 100, 500, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            UploadResendQueue::SetsToDrop(c.oldestFirst, c.freeBytes, c.maxBytes, c.keepFreeBytes),
            c.dropped)
            << c.name;
    }
}

// A set's files are checked against the digests they had when they were made: one replaced
// while it waited, one with no digest taken, and one changed under a try (which the storage then
// finds cut short) are not sent but deleted and reported as not sent; the unchanged one goes.
TEST_F(UploadResendQueueTest, SendsNoFileThatChangedSinceItWasMade) {
    const std::string kept = MakeFile("kept.jpg");
    const std::string replaced = MakeFile("replaced.jpg");
    const std::string undigested = MakeFile("undigested.jpg");
    const std::string underTry = MakeFile("under-try.jpg");
    std::vector<std::string> digests;
    for (const std::string& file : {kept, replaced, undigested, underTry}) {
        std::string digest, error;
        ASSERT_TRUE(FileSha256(file, 1024, digest, error)) << error;
        digests.push_back(file == undigested ? "" : digest);
    }
    std::ofstream(replaced) << "another picture";
    std::vector<std::string> tried;
    {
        UploadResendQueue queue(L"faceController.txt", [&](int32_t, const std::string& path,
                                                           const std::optional<std::string>&,
                                                           std::string& objectId,
                                                           std::wstring& error) {
            tried.push_back(std::filesystem::path(path).filename().string());
            if (path == underTry) {
                std::ofstream(path) << "half";
                error = L"图片文件不完整";
                return Outcome::Unsendable;
            }
            objectId = "obj-" + std::filesystem::path(path).filename().string();
            return Outcome::Sent;
        });
        queue.Add(
            {"capture", 7, {kept, replaced, undigested, underTry}, sent_.For("capture"), digests});
        ASSERT_TRUE(sent_.WaitFor(1));
    }
    EXPECT_THAT(sent_.Lines(),
                ElementsAre("capture: obj-kept.jpg (not sent) (not sent) (not sent)"));
    EXPECT_THAT(tried, ElementsAre("kept.jpg", "under-try.jpg"));
    for (const std::string& file : {kept, replaced, undigested, underTry}) {
        EXPECT_FALSE(std::filesystem::exists(file)) << file;
    }
    EXPECT_EQ(CountOf(Log(), "(it changed since it was made), deleted"), 2) << Log();
    EXPECT_EQ(CountOf(Log(), "(no digest was taken when it was made), deleted"), 1) << Log();
    EXPECT_THAT(Log(), HasSubstr("3 of 4 file(s) not sent (each logged with its reason)"));
}

// The candidate puts things of their own in the place of copies that wait: a FIFO (which holds
// whoever opens it for reading until a writer comes), a link to an endless device and a link to
// another picture. None of them holds the queue up or is sent: each is refused at once, logged
// with its period and deleted, and the other copies go.
TEST_F(UploadResendQueueTest, AFifoOrALinkInPlaceOfACopyHoldsNothingUpAndIsNotSent) {
    const std::string kept = MakeFile("kept.jpg");
    const std::string fifo = MakeFile("fifo.jpg");
    const std::string device = MakeFile("device.jpg");
    const std::string picture = MakeFile("picture.jpg");
    const std::string last = MakeFile("last.jpg");
    const std::string other = (folders_.Root() / "other.jpg").string();
    std::ofstream(other) << "jpeg bytes";
    std::map<std::string, std::string> digests;
    for (const std::string& file : {kept, fifo, device, picture, last}) {
        std::string error;
        ASSERT_TRUE(FileSha256(file, 1024, digests[file], error)) << error;
    }
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::remove(device);
    std::filesystem::create_symlink("/dev/zero", device);
    std::filesystem::remove(picture);
    // The same bytes as the copy had: only the link gives it away.
    std::filesystem::create_symlink(other, picture);
    storage_.Open();
    {
        UploadResendQueue queue(L"faceController.txt", storage_.Upload());
        // Should a reader wait on the FIFO, it is let go before the queue's end, so that the test
        // ends and says so.
        const qs::test::ScopedFifoRelease release(fifo);
        constexpr int64_t kTaken = 1714530153123;
        queue.Add({"capture",
                   7,
                   {kept, fifo},
                   sent_.For("capture"),
                   {digests[kept], digests[fifo]},
                   kTaken});
        queue.Add({"device", 7, {device}, sent_.For("device"), {digests[device]}});
        queue.Add({"picture", 7, {picture}, sent_.For("picture"), {digests[picture]}});
        queue.Add({"last", 7, {last}, sent_.For("last"), {digests[last]}});
        EXPECT_TRUE(sent_.WaitFor(4)) << Log();
        EXPECT_THAT(sent_.Lines(),
                    ElementsAre("capture: obj-kept.jpg (not sent)", "device: (not sent)",
                                "picture: (not sent)", "last: obj-last.jpg"));
        EXPECT_THAT(Log(), HasSubstr("capture taken "));
        EXPECT_THAT(Log(), HasSubstr("(1714530153123): file " + fifo +
                                     " not sent (not a regular file), deleted"));
    }
    EXPECT_THAT(Log(), HasSubstr("device: file " + device + " not sent (it is a link"));
    EXPECT_THAT(Log(), HasSubstr("picture: file " + picture + " not sent (it is a link"));
    for (const std::string& file : {kept, fifo, device, picture, last}) {
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(file))) << file;
    }
    // What a link pointed to is not the queue's to delete.
    EXPECT_TRUE(std::filesystem::exists(other));
}

TEST_F(UploadResendQueueTest, ItsEndStopsAnUploadUnderWayAndDeletesWhatWaits) {
    const std::string a = MakeFile("a.jpg");
    std::atomic<bool> uploading{false};
    std::atomic<bool> endedByStop{false};
    {
        // A storage that never answers: the transfer ends only on its stop, as the HTTP
        // client's does.
        UploadResendQueue queue(L"faceController.txt",
                                [&](int32_t, const std::string&, const std::optional<std::string>&,
                                    std::string&, std::wstring& error) {
                                    uploading = true;
                                    while (!qs::net::TransferStopRequested()) {
                                        std::this_thread::sleep_for(2ms);
                                    }
                                    endedByStop = true;
                                    error = L"stopped";
                                    return Outcome::Failed;
                                });
        queue.Add({"snapshot", 7, {a}, sent_.For("snapshot")});
        ASSERT_TRUE(WaitFor([&] { return uploading.load(); }));
    }
    EXPECT_TRUE(endedByStop);
    EXPECT_FALSE(std::filesystem::exists(a));
    EXPECT_EQ(CountOf(Log(), "snapshot dropped (the program ends)"), 1) << Log();
    EXPECT_TRUE(sent_.Lines().empty());
}

} // namespace
