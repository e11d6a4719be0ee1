#include "foundation/task_thread_slot.h"

#include "foundation/transfer_stop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A task that ignores its stop token for a while, as a stalled library call
// or transfer would, and then makes its one effect unless it was stopped.
struct StubbornTask {
    std::atomic<bool> started{false};
    std::atomic<bool> release{false};
    std::atomic<int> effects{0};
    std::atomic<bool> ended{false};

    TaskThreadSlot::Body Body() {
        return [this](std::stop_token stop) {
            started = true;
            while (!release) {
                std::this_thread::sleep_for(5ms);
            }
            if (!stop.stop_requested()) {
                effects++;
            }
            ended = true;
        };
    }
    void WaitStarted() {
        while (!started) {
            std::this_thread::sleep_for(1ms);
        }
    }
};

TEST(TaskThreadSlot, StopReturnsWithinItsBoundAndTheLateTaskMakesNoEffect) {
    StubbornTask task;
    {
        TaskThreadSlot slot("test-slot");
        ASSERT_TRUE(slot.Start(task.Body()));
        task.WaitStarted();
        const auto begin = Clock::now();
        EXPECT_FALSE(slot.Stop(500ms));
        const auto waited = Clock::now() - begin;
        EXPECT_GE(waited, 450ms);
        EXPECT_LT(waited, 1500ms);
        EXPECT_FALSE(slot.Running());
        EXPECT_EQ(slot.AbandonedCount(), 1u);
        // The task left behind runs on and ends; its effect is dropped.
        task.release = true;
    }
    // The slot's destruction joined the thread left behind.
    EXPECT_TRUE(task.ended);
    EXPECT_EQ(task.effects, 0);
}

TEST(TaskThreadSlot, ACooperativeTaskEndsAtItsStopAndIsJoined) {
    TaskThreadSlot slot("test-slot");
    std::atomic<bool> ended{false};
    ASSERT_TRUE(slot.Start([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            std::this_thread::sleep_for(2ms);
        }
        ended = true;
    }));
    EXPECT_TRUE(slot.Stop(500ms));
    EXPECT_TRUE(ended);
    EXPECT_EQ(slot.AbandonedCount(), 0u);
}

TEST(TaskThreadSlot, ABodysTransfersAreStoppedWithItsThread) {
    // The HTTP client ends a transfer when the calling thread's transfer stop is requested; a
    // body that never arranged one still has its transfers stopped with the slot's thread.
    TaskThreadSlot slot("test-slot");
    std::atomic<bool> started{false};
    std::atomic<bool> sawStopBefore{true};
    std::atomic<bool> sawStop{false};
    ASSERT_TRUE(slot.Start([&](std::stop_token stop) {
        sawStopBefore = qs::net::TransferStopRequested();
        started = true;
        while (!stop.stop_requested()) {
            std::this_thread::sleep_for(2ms);
        }
        sawStop = qs::net::TransferStopRequested();
    }));
    while (!started) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(slot.Stop(5s));
    EXPECT_FALSE(sawStopBefore);
    EXPECT_TRUE(sawStop);
}

TEST(TaskThreadSlot, StartNeverOverwritesARunningThread) {
    struct Case {
        TaskThreadSlot::Replace replace;
        int previousEffects;
    };
    for (const Case& c : {Case{TaskThreadSlot::Replace::StopPrevious, 0},
                          Case{TaskThreadSlot::Replace::FinishPrevious, 1},
                          Case{TaskThreadSlot::Replace::RunBeside, 1}}) {
        StubbornTask first;
        std::atomic<int> secondRuns{0};
        {
            TaskThreadSlot slot("test-slot");
            ASSERT_TRUE(slot.Start(first.Body()));
            first.WaitStarted();
            std::thread releaser([&] {
                std::this_thread::sleep_for(100ms);
                first.release = true;
            });
            ASSERT_TRUE(slot.Start([&](std::stop_token) { secondRuns++; }, c.replace));
            releaser.join();
            slot.Join();
            // Within the slot's life: its end would stop a thread still running beside.
            while (!first.ended) {
                std::this_thread::sleep_for(1ms);
            }
        }
        EXPECT_TRUE(first.ended);
        EXPECT_EQ(first.effects, c.previousEffects);
        EXPECT_EQ(secondRuns, 1);
    }
}

// A thread started beside an earlier one: the earlier one is neither stopped
// nor waited for by the start, and a stop of the slot reaches both.
TEST(TaskThreadSlot, AStopReachesThreadsRunningBesideTheCurrentOne) {
    TaskThreadSlot slot("test-slot");
    std::atomic<int> ended{0};
    std::atomic<int> started{0};
    const auto cooperative = [&](std::stop_token stop) {
        started++;
        while (!stop.stop_requested()) {
            std::this_thread::sleep_for(2ms);
        }
        ended++;
    };
    ASSERT_TRUE(slot.Start(cooperative));
    const auto begin = Clock::now();
    ASSERT_TRUE(slot.Start(cooperative, TaskThreadSlot::Replace::RunBeside));
    EXPECT_LT(Clock::now() - begin, 400ms);
    while (started < 2) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(slot.AbandonedCount(), 1u);
    EXPECT_TRUE(slot.Stop(5s));
    EXPECT_EQ(ended, 2);
    EXPECT_EQ(slot.AbandonedCount(), 0u);
}

TEST(TaskThreadSlot, StopOnTheSlotsOwnThreadOnlyAsks) {
    TaskThreadSlot slot("test-slot");
    std::atomic<bool> stoppedItself{false};
    std::atomic<bool> sawStop{false};
    ASSERT_TRUE(slot.Start([&](std::stop_token stop) {
        stoppedItself = !slot.Stop(500ms);
        sawStop = stop.stop_requested();
    }));
    while (slot.Running() || slot.AbandonedCount() > 0) {
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_TRUE(stoppedItself);
    EXPECT_TRUE(sawStop);
}

// A task that must not share a device with a predecessor left behind waits
// for it on its own thread: until it ends, for a bounded time, or until the
// waiting task is itself stopped.
TEST(TaskThreadSlot, WaitForAbandonedWaitsForThreadsLeftBehind) {
    StubbornTask first;
    TaskThreadSlot slot("test-slot");
    ASSERT_TRUE(slot.Start(first.Body()));
    first.WaitStarted();
    EXPECT_FALSE(slot.Stop(0ms));

    std::stop_source stopped;
    stopped.request_stop();
    auto begin = Clock::now();
    EXPECT_FALSE(slot.WaitForAbandoned(stopped.get_token(), 5s));
    EXPECT_LT(Clock::now() - begin, 1s);
    EXPECT_FALSE(slot.WaitForAbandoned(std::stop_token(), 50ms));

    std::thread releaser([&] {
        std::this_thread::sleep_for(200ms);
        first.release = true;
    });
    begin = Clock::now();
    EXPECT_TRUE(slot.WaitForAbandoned(std::stop_token(), 10s));
    EXPECT_TRUE(first.ended);
    EXPECT_GE(Clock::now() - begin, 150ms);
    releaser.join();
    EXPECT_EQ(first.effects, 0);
    EXPECT_TRUE(slot.WaitForAbandoned(std::stop_token(), 0ms));
}

} // namespace
