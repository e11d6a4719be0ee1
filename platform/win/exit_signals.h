#pragma once

// The signals with which a program is asked to end: SIGTERM at logout or shutdown (and from
// `kill`), SIGHUP when the terminal it was started from goes away, SIGINT and SIGQUIT from the
// terminal's keys (Ctrl+C, Ctrl+\). While a watch lives they no longer end the process at once:
// the handler only writes the signal's number to a pipe; the watch's own thread reads it, answers
// it at once there (the bound on the exit is armed even while the UI thread never runs again,
// e.g. blocked on an X server that is gone), and hands it on to the UI thread's main loop, where
// the program runs its orderly exit and puts back what it changed on the machine.

#include <functional>
#include <memory>
#include <thread>

namespace qs::win {

class ExitSignalWatch {
public:
    // `on_received` runs on the watch's thread ("qs-exit-signals") as soon as a signal arrives,
    // whatever the UI thread is doing; `on_signal` then runs on the UI thread (the default main
    // context). Either may be empty. Neither ever runs inside the signal handler. One watch at a
    // time: a second one made while one lives watches nothing (Watching() answers false).
    ExitSignalWatch(std::function<void(int signal)> on_received,
                    std::function<void(int signal)> on_signal);
    // The signals get back what they did before the watch (their default action: the process
    // ends). A hand-over to the UI thread still pending is dropped. UI thread.
    ~ExitSignalWatch();
    ExitSignalWatch(const ExitSignalWatch&) = delete;
    ExitSignalWatch& operator=(const ExitSignalWatch&) = delete;

    bool Watching() const { return watching_; }

private:
    struct Shared;
    void Read();

    std::function<void(int)> on_received_;
    std::shared_ptr<Shared> shared_;
    bool watching_ = false;
    int pipe_[2] = {-1, -1};
    std::jthread thread_;
};

} // namespace qs::win
