#pragma once

// The bound on the orderly exit. Once the program has been asked to end (SIGTERM, SIGHUP, SIGINT,
// SIGQUIT), or has begun its exit itself (the exam window's confirmed "关闭"), it must end: a
// logout or a shutdown does not wait for it, and a program left running would keep the desktop
// locked for the next user. The orderly exit is given its time; when it
// has not ended the process by then (a step of it, or of the start still under way, waiting on
// something that never comes), the watch puts the desktop back itself and ends the process.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class ExitWatchdog {
public:
    // `undo` puts back what the start changed on the machine; `end` ends the process with a code
    // (_exit by default; tests pass their own). Both run on the watch's thread.
    ExitWatchdog(std::chrono::milliseconds bound, std::function<void()> undo,
                 std::function<void(int code)> end = {});
    // Stops a watch still waiting (the orderly exit got this far) and joins its thread.
    ~ExitWatchdog();
    ExitWatchdog(const ExitWatchdog&) = delete;
    ExitWatchdog& operator=(const ExitWatchdog&) = delete;

    // Starts the watch; later calls change nothing (the first signal's bound holds). Any thread
    // (it is called on the signal watch's thread as the signal arrives, never waiting on the UI
    // thread, and on the UI thread when the hub begins the exit without a signal).
    void Arm();

    // The exit code of a process that the watch ended.
    static constexpr int kExitCode = 3;
    // How long `undo` may take before the process ends without it.
    static constexpr unsigned kUndoBoundSeconds = 10;

private:
    void Watch(std::stop_token stop);

    const std::chrono::milliseconds bound_;
    std::function<void()> undo_;
    std::function<void(int)> end_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::jthread thread_;
};
