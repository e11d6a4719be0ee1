#include "app/exit_watchdog.h"

#include "foundation/log_writer.h"
#include "foundation/text_helpers.h"

#include <pthread.h>
#include <unistd.h>

#include <csignal>

ExitWatchdog::ExitWatchdog(std::chrono::milliseconds bound, std::function<void()> undo,
                           std::function<void(int)> end)
    : bound_(bound), undo_(std::move(undo)), end_(std::move(end)) {
    if (!end_) {
        end_ = [](int code) { ::_exit(code); };
    }
}

ExitWatchdog::~ExitWatchdog() {
    if (thread_.joinable()) {
        thread_.request_stop();
        wake_.notify_all();
        thread_.join();
    }
}

void ExitWatchdog::Arm() {
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) {
        return;
    }
    thread_ = std::jthread([this](std::stop_token stop) { Watch(stop); });
}

void ExitWatchdog::Watch(std::stop_token stop) {
    pthread_setname_np(pthread_self(), "qs-exit-watch");
    {
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, stop, bound_, [] { return false; });
        if (stop.stop_requested()) {
            return;
        }
    }
    // Putting back (and the log line: its writer may wait on what held the exit) may itself wait
    // on what held the exit: the process ends regardless once the alarm goes off (its default
    // action ends the process).
    std::signal(SIGALRM, SIG_DFL);
    ::alarm(kUndoBoundSeconds);
    WriteLog(L"base.txt",
             FormatString("the orderly exit has not ended the program within %lld ms: the desktop "
                          "is put back and the program ends here\r\n",
                          static_cast<long long>(bound_.count())));
    if (undo_) {
        undo_();
    }
    end_(kExitCode);
    // Only an `end` of a test returns.
    ::alarm(0);
}
