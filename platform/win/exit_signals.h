#pragma once

// The signals with which a desktop session ends a program: SIGTERM at logout or shutdown (and
// from `kill`), SIGHUP when the terminal it was started from goes away. While a watch lives they
// no longer end the process at once: each is handed to the UI thread's main loop (GLib's own
// self-pipe carries it out of the signal handler), where the program runs its orderly exit and
// puts back what it changed on the machine.

#include <functional>

namespace qs::win {

class ExitSignalWatch {
public:
    // `on_signal` runs on the UI thread (the default main context) with the signal's number,
    // never inside the signal handler.
    explicit ExitSignalWatch(std::function<void(int signal)> on_signal);
    // The signals end the process again.
    ~ExitSignalWatch();
    ExitSignalWatch(const ExitSignalWatch&) = delete;
    ExitSignalWatch& operator=(const ExitSignalWatch&) = delete;

private:
    struct Source;
    static int OnSignal(void* data);

    std::function<void(int)> on_signal_;
    struct Source* sources_ = nullptr;
    int count_ = 0;
};

} // namespace qs::win
