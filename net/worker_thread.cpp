/*
 * Runs a body on a named jthread and records its end in a shared Completion. The thread's lambda
 * owns a share of it, so a detached thread can still mark itself finished after its WorkerThread
 * is gone. Stop waits on that record instead of joining, which lets it give up after the wait.
 */
#include "net/worker_thread.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <string>

namespace qs::net {

struct WorkerThread::Completion {
    std::mutex mutex;
    std::condition_variable ended;
    bool finished = false;
};

std::unique_ptr<WorkerThread> WorkerThread::Start(const char* name,
                                                  std::function<void(std::stop_token)> body) {
    std::unique_ptr<WorkerThread> worker(new WorkerThread());
    worker->completion_ = std::make_shared<Completion>();
    std::string threadName = name != nullptr ? name : "worker";
    // Thread names on this platform hold 16 bytes including the terminator, so longer names are
    // cut to 15 characters.
    threadName.resize(std::min<std::size_t>(threadName.size(), 15));
    worker->thread_ = std::jthread([completion = worker->completion_, body = std::move(body),
                                    threadName](std::stop_token stop) {
        pthread_setname_np(pthread_self(), threadName.c_str());
        body(stop);
        // Set under the lock only after the body returns. Stop's wait_for predicate reads this
        // flag, so a notify that comes before the wait begins is not lost.
        std::lock_guard lock(completion->mutex);
        completion->finished = true;
        completion->ended.notify_all();
    });
    return worker;
}

WorkerThread::~WorkerThread() {
    // The destructor gives the thread 500 ms, then leaves it behind.
    Stop(std::chrono::milliseconds(500));
}

void WorkerThread::RequestStop() {
    thread_.request_stop();
}

bool WorkerThread::Stop(std::chrono::milliseconds wait) {
    thread_.request_stop();
    if (!thread_.joinable()) {
        return true;
    }
    // A thread cannot join itself, so it is detached and left to end after its stop request.
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
        return false;
    }
    bool finished = false;
    {
        std::unique_lock lock(completion_->mutex);
        finished = completion_->ended.wait_for(lock, wait, [&] { return completion_->finished; });
    }
    if (finished) {
        thread_.join();
    } else {
        thread_.detach();
    }
    return finished;
}

} // namespace qs::net
