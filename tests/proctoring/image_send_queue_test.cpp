#include "proctoring/image_send_queue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <chrono>
#include <condition_variable>
#include <optional>
#include <stop_token>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Mode = ImageSendQueue::Mode;
using testing::ElementsAre;
using testing::UnorderedElementsAre;

// Periods whose sending is held until the test lets it go, recording how each ran.
class Periods {
public:
    ImageSendQueue::Job Make(const std::string& name) {
        return [this, name](const std::stop_token& stop, Mode mode) {
            std::unique_lock lock(mutex_);
            if (mode == Mode::Defer) {
                ran_.push_back(name +
                               (stop.stop_requested() ? " given up at a stop" : " deferred"));
                changed_.notify_all();
                return;
            }
            ++sending_;
            most_ = std::max(most_, sending_);
            started_.push_back(name);
            changed_.notify_all();
            std::stop_token token = stop;
            changed_.wait(lock, token, [&] { return open_; });
            --sending_;
            ran_.push_back(name + (stop.stop_requested() ? " stopped" : " sent"));
            changed_.notify_all();
        };
    }
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool WaitFor(size_t started, size_t ran) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s,
                                 [&] { return started_.size() >= started && ran_.size() >= ran; });
    }
    std::vector<std::string> Started() {
        std::lock_guard lock(mutex_);
        return started_;
    }
    std::vector<std::string> Ran() {
        std::lock_guard lock(mutex_);
        return ran_;
    }
    int Most() {
        std::lock_guard lock(mutex_);
        return most_;
    }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    bool open_ = false;
    int sending_ = 0;
    int most_ = 0;
    std::vector<std::string> started_;
    std::vector<std::string> ran_;
};

// Two senders, two places to wait: the first two periods go out side by side, the next two wait
// in their order, and a fifth puts the oldest waiting one aside for the caller to defer.
TEST(ImageSendQueueTest, SendsInOrderNoMoreAtOnceThanItsSendersAndHandsBackTheOldestWaiting) {
    Periods periods;
    ImageSendQueue queue({2, 2});
    for (const char* name : {"p1", "p2"}) {
        EXPECT_FALSE(queue.Add(periods.Make(name)));
    }
    ASSERT_TRUE(periods.WaitFor(2, 0));
    EXPECT_FALSE(queue.Add(periods.Make("p3")));
    EXPECT_FALSE(queue.Add(periods.Make("p4")));
    std::optional<ImageSendQueue::Job> aside = queue.Add(periods.Make("p5"));
    ASSERT_TRUE(aside);
    (*aside)(std::stop_token(), Mode::Defer);
    EXPECT_EQ(queue.Count(), 4u);
    periods.Open();
    ASSERT_TRUE(periods.WaitFor(4, 5));
    // Each sender writes down its period as it starts on its own thread: two that start side
    // by side may write in either order, but the earlier two periods start before the later two.
    const std::vector<std::string> started = periods.Started();
    ASSERT_EQ(started.size(), 4u);
    EXPECT_THAT(std::vector<std::string>(started.begin(), started.begin() + 2),
                UnorderedElementsAre("p1", "p2"));
    EXPECT_THAT(std::vector<std::string>(started.begin() + 2, started.end()),
                UnorderedElementsAre("p4", "p5"));
    EXPECT_THAT(periods.Ran(),
                UnorderedElementsAre("p3 deferred", "p1 sent", "p2 sent", "p4 sent", "p5 sent"));
    EXPECT_EQ(periods.Most(), 2);
    // A sender counts as busy until its job has returned to the queue, just after the job's last
    // record: the count is waited for, not read at once.
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (queue.Count() != 0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(queue.Count(), 0u);
}

// A stop ends the sending under way and gives up what waits (with a stopped token, so nothing is
// reported); the next period starts new senders.
TEST(ImageSendQueueTest, AStopGivesUpWhatWaitsAndTheNextPeriodIsSentAgain) {
    Periods periods;
    ImageSendQueue queue({1, 5});
    queue.Add(periods.Make("p1"));
    ASSERT_TRUE(periods.WaitFor(1, 0));
    queue.Add(periods.Make("p2"));
    queue.RequestStop();
    queue.Stop(std::chrono::steady_clock::now() + 5s);
    ASSERT_TRUE(periods.WaitFor(1, 2));
    EXPECT_THAT(periods.Ran(), ElementsAre("p1 stopped", "p2 given up at a stop"));
    periods.Open();
    queue.Add(periods.Make("p3"));
    ASSERT_TRUE(periods.WaitFor(2, 3));
    EXPECT_EQ(periods.Ran().back(), "p3 sent");
}

// At the program's end the periods that wait are taken out to be given up, oldest first, while
// the upload under way is not cut off: it may already have been stored.
TEST(ImageSendQueueTest, TakingWhatWaitsLeavesTheUploadUnderWayToFinish) {
    Periods periods;
    ImageSendQueue queue({1, 5});
    queue.Add(periods.Make("p1"));
    ASSERT_TRUE(periods.WaitFor(1, 0));
    queue.Add(periods.Make("p2"));
    queue.Add(periods.Make("p3"));
    std::deque<ImageSendQueue::Job> waiting = queue.TakeWaiting();
    ASSERT_EQ(waiting.size(), 2u);
    std::stop_source given;
    given.request_stop();
    for (ImageSendQueue::Job& job : waiting) {
        job(given.get_token(), Mode::Defer);
    }
    EXPECT_EQ(queue.Count(), 1u);
    periods.Open();
    ASSERT_TRUE(periods.WaitFor(1, 3));
    EXPECT_THAT(periods.Ran(),
                ElementsAre("p2 given up at a stop", "p3 given up at a stop", "p1 sent"));
    EXPECT_THAT(periods.Started(), ElementsAre("p1"));
}

} // namespace
