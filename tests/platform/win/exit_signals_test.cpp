#include "platform/win/exit_signals.h"

#include "platform/win/message_loop.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

// Runs the UI thread's loop until `done` holds or the time is up.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        PumpMessagesFor(10);
    }
    return true;
}

// The signals a session sends at its end (SIGTERM, SIGHUP) and those of the terminal's keys
// (Ctrl+C: SIGINT, Ctrl+\: SIGQUIT): each reaches the watch's thread at once, then the UI thread,
// and none ends the process.
TEST(ExitSignalWatchTest, TheEndSignalsReachTheWatchAndTheUiThreadInsteadOfEndingTheProcess) {
    InitUiThread();
    const std::thread::id ui_thread = std::this_thread::get_id();
    std::mutex mutex;
    std::vector<int> received;
    std::vector<std::thread::id> received_on;
    std::vector<int> handed;
    std::vector<std::thread::id> handed_on;
    qs::win::ExitSignalWatch watch(
        [&](int signal) {
            std::lock_guard lock(mutex);
            received.push_back(signal);
            received_on.push_back(std::this_thread::get_id());
        },
        [&](int signal) {
            handed.push_back(signal);
            handed_on.push_back(std::this_thread::get_id());
        });
    ASSERT_TRUE(watch.Watching());
    for (int signal : kEndSignals) {
        // Sent to the process, as a session or a terminal does; any thread may take it.
        std::thread([signal] { ::kill(::getpid(), signal); }).join();
        const size_t before = handed.size();
        ASSERT_TRUE(PumpUntil([&] { return handed.size() > before; }, std::chrono::seconds(10)))
            << "signal " << signal << " never reached the loop";
    }
    const std::vector<int> expected(std::begin(kEndSignals), std::end(kEndSignals));
    EXPECT_EQ(handed, expected);
    for (const std::thread::id& thread : handed_on) {
        EXPECT_EQ(thread, ui_thread);
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(received, expected);
    for (const std::thread::id& thread : received_on) {
        EXPECT_NE(thread, ui_thread);
    }
}

// The UI thread is blocked (an X server that went away, a step that never returns): the signal
// is still answered at once, on the watch's own thread, and handed to the UI thread only once it
// runs again.
TEST(ExitSignalWatchTest, ASignalIsAnsweredWhileTheUiThreadNeverRuns) {
    InitUiThread();
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<int> received;
    std::vector<int> handed;
    qs::win::ExitSignalWatch watch(
        [&](int signal) {
            std::lock_guard lock(mutex);
            received.push_back(signal);
            arrived.notify_all();
        },
        [&](int signal) { handed.push_back(signal); });
    ASSERT_TRUE(watch.Watching());
    ::kill(::getpid(), SIGTERM);
    {
        // The UI thread waits here without running its loop.
        std::unique_lock lock(mutex);
        EXPECT_TRUE(arrived.wait_for(lock, std::chrono::seconds(30), [&] {
            return !received.empty();
        })) << "the signal waited for the UI thread";
        EXPECT_EQ(received, std::vector<int>{SIGTERM});
    }
    EXPECT_TRUE(handed.empty());
    EXPECT_TRUE(PumpUntil([&] { return !handed.empty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(handed, std::vector<int>{SIGTERM});
}

// One watch at a time: a second one leaves the signals to the first.
TEST(ExitSignalWatchTest, ASecondWatchWatchesNothing) {
    InitUiThread();
    int first = 0;
    int second = 0;
    qs::win::ExitSignalWatch watch({}, [&](int) { ++first; });
    {
        qs::win::ExitSignalWatch another({}, [&](int) { ++second; });
        EXPECT_FALSE(another.Watching());
    }
    ::kill(::getpid(), SIGINT);
    EXPECT_TRUE(PumpUntil([&] { return first == 1; }, std::chrono::seconds(10)));
    EXPECT_EQ(second, 0);
}

TEST(ExitSignalWatchDeathTest, WithoutAWatchEachSignalEndsTheProcessAgain) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int signal : kEndSignals) {
        SCOPED_TRACE(signal);
        EXPECT_EXIT(
            {
                InitUiThread();
                {
                    qs::win::ExitSignalWatch watch({}, [](int) {});
                }
                ::raise(signal);
                PumpMessagesFor(100);
                std::_Exit(0);
            },
            testing::KilledBySignal(signal), "");
    }
}

} // namespace
