#include "platform/win/exit_signals.h"

#include "platform/win/message_loop.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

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

TEST(ExitSignalWatchTest, TheSessionsEndSignalsReachTheUiThreadInsteadOfEndingTheProcess) {
    InitUiThread();
    const std::thread::id ui_thread = std::this_thread::get_id();
    std::vector<int> received;
    std::vector<std::thread::id> threads;
    qs::win::ExitSignalWatch watch([&](int signal) {
        received.push_back(signal);
        threads.push_back(std::this_thread::get_id());
    });
    for (int signal : {SIGTERM, SIGHUP}) {
        // Sent to the process, as a session does; any thread may take it.
        std::thread([signal] { ::kill(::getpid(), signal); }).join();
        const size_t before = received.size();
        ASSERT_TRUE(PumpUntil([&] { return received.size() > before; }, std::chrono::seconds(5)))
            << "signal " << signal << " never reached the loop";
    }
    EXPECT_EQ(received, (std::vector<int>{SIGTERM, SIGHUP}));
    for (const std::thread::id& thread : threads) {
        EXPECT_EQ(thread, ui_thread);
    }
}

TEST(ExitSignalWatchDeathTest, WithoutAWatchTheSignalEndsTheProcessAgain) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            InitUiThread();
            {
                qs::win::ExitSignalWatch watch([](int) {});
            }
            ::raise(SIGTERM);
            PumpMessagesFor(100);
            std::_Exit(0);
        },
        testing::KilledBySignal(SIGTERM), "");
}

} // namespace
