#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

namespace qs::net {

// One named worker thread with a stop signal. Threads cannot be killed safely
// here, so stopping one means: ask it to stop, give it a while to end, and
// otherwise leave it to finish on its own (detached). A body that may be left
// behind must therefore check its stop token before every effect it has on
// the outside world, and keep alive (by shared ownership) whatever it uses.
class WorkerThread {
public:
    // Starts `body` on a new thread named `name` (up to 15 characters).
    static std::unique_ptr<WorkerThread> Start(const char* name,
                                               std::function<void(std::stop_token)> body);
    // Stops the thread as Stop does.
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    void RequestStop();
    // Asks the thread to stop and waits up to `wait` for it to end; true when
    // it ended (it is then joined), false when it was left behind. Called on
    // the thread itself, it only asks and leaves the thread to end.
    bool Stop(std::chrono::milliseconds wait);

private:
    struct Completion;
    WorkerThread() = default;

    std::shared_ptr<Completion> completion_;
    std::jthread thread_;
};

} // namespace qs::net
