/*
 * Runs each task of a slot on a jthread and keeps its record until it can be joined. current_
 * holds the newest task, and abandoned_ holds those retired by Start or Stop that may still run.
 * Each Task shares a Completion with its thread, so waits are bounded condition-variable waits.
 * Start, Stop and ReapAbandoned join only tasks seen finished, while Join and the destructor join
 * without a bound. mutex_ guards the two records, and waits and joins happen outside it.
 */
#include "foundation/task_thread_slot.h"

#include "foundation/transfer_stop.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <new>
#include <system_error>
#include <thread>

namespace {

// Shared by the thread and the slot, so a thread that ends after its slot
// record is gone (it could not join itself) still has it.
struct Completion {
    std::mutex mutex;
    std::condition_variable ended;
    // The thread sets this once, under mutex, as its last step. Waits test it in their predicate,
    // so a notify that comes before a wait is not missed.
    bool finished = false;
};

// A past deadline gives 0. The rest is rounded up, so 0.3 ms left waits 1 ms instead of giving up
// at once.
std::chrono::milliseconds Remaining(std::chrono::steady_clock::time_point deadline) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
        return std::chrono::milliseconds(0);
    }
    return std::chrono::ceil<std::chrono::milliseconds>(left);
}

} // namespace

struct TaskThreadSlot::Task {
    std::shared_ptr<Completion> done = std::make_shared<Completion>();
    std::jthread thread;

    bool IsFinished() {
        std::lock_guard lock(done->mutex);
        return done->finished;
    }
    bool WaitFor(std::chrono::milliseconds wait) {
        std::unique_lock lock(done->mutex);
        return done->ended.wait_for(lock, wait, [this] { return done->finished; });
    }
    // Joins, unless called on the thread itself, which cannot join itself.
    void JoinOrRelease() {
        if (!thread.joinable()) {
            return;
        }
        // A body that ends its own slot's task reaches this point on its own thread. Detaching
        // lets the record go while the thread finishes with its own copy of done.
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    }
};

// The name is cut once here to 15 characters, since pthread_setname_np may refuse longer names.
TaskThreadSlot::TaskThreadSlot(std::string name) : name_(std::move(name)) {
    if (name_.size() > 15) {
        name_.resize(15);
    }
}

TaskThreadSlot::~TaskThreadSlot() {
    std::unique_ptr<Task> current;
    std::vector<std::unique_ptr<Task>> abandoned;
    {
        std::lock_guard lock(mutex_);
        current = std::move(current_);
        abandoned = std::move(abandoned_);
    }
    if (current) {
        current->thread.request_stop();
        current->JoinOrRelease();
    }
    for (auto& task : abandoned) {
        task->thread.request_stop();
        task->JoinOrRelease();
    }
}

std::unique_ptr<TaskThreadSlot::Task> TaskThreadSlot::TakeCurrent() {
    std::lock_guard lock(mutex_);
    return std::move(current_);
}

void TaskThreadSlot::Abandon(std::unique_ptr<Task> task) {
    std::lock_guard lock(mutex_);
    abandoned_.push_back(std::move(task));
}

void TaskThreadSlot::ReapAbandoned() {
    std::vector<std::unique_ptr<Task>> ended;
    {
        std::lock_guard lock(mutex_);
        // Only tasks already seen finished are taken, so their join returns almost at once.
        for (auto it = abandoned_.begin(); it != abandoned_.end();) {
            if ((*it)->IsFinished()) {
                ended.push_back(std::move(*it));
                it = abandoned_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& task : ended) {
        task->JoinOrRelease();
    }
}

bool TaskThreadSlot::Start(Body body, Replace replace, std::chrono::milliseconds bound) {
    ReapAbandoned();
    // StopPrevious asks the task to stop and waits up to bound, FinishPrevious waits without
    // asking, and RunBeside retires the task at once. A previous task that is the calling thread,
    // or that outlasts the bound, is retired instead of joined.
    if (std::unique_ptr<Task> previous = TakeCurrent()) {
        if (replace == Replace::StopPrevious) {
            previous->thread.request_stop();
        }
        const bool self = previous->thread.get_id() == std::this_thread::get_id();
        if (replace == Replace::RunBeside) {
            Abandon(std::move(previous));
        } else if (!self && previous->WaitFor(bound)) {
            previous->JoinOrRelease();
        } else {
            Abandon(std::move(previous));
        }
    }
    std::unique_ptr<Task> task;
    try {
        task = std::make_unique<Task>();
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The slot holds the task before its thread can look for it, so a body
    // that stops its own slot finds itself there.
    std::lock_guard lock(mutex_);
    try {
        task->thread = std::jthread([done = task->done, body = std::move(body),
                                     name = name_](std::stop_token stop) mutable {
            pthread_setname_np(pthread_self(), name.c_str());
            {
                // Every HTTP transfer the body makes ends soon after a stop
                // request, so a thread asked to stop never stays in one.
                qs::net::ScopedTransferStop transferStop(stop);
                body(stop);
            }
            // The body's captures go before the slot learns of the end, so
            // nothing it held outlives a join.
            body = nullptr;
            std::lock_guard doneLock(done->mutex);
            done->finished = true;
            done->ended.notify_all();
        });
    } catch (const std::system_error&) {
        return false;
    }
    current_ = std::move(task);
    return true;
}

bool TaskThreadSlot::Stop(std::chrono::steady_clock::time_point deadline) {
    return Stop(Remaining(deadline));
}

bool TaskThreadSlot::Stop(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Retired tasks are asked to stop and their Completions are copied under the lock. The shared
    // pointers keep the Completions alive even if another thread reaps those tasks meanwhile.
    std::vector<std::shared_ptr<Completion>> earlier;
    {
        std::lock_guard lock(mutex_);
        for (const auto& task : abandoned_) {
            task->thread.request_stop();
            if (task->thread.get_id() != std::this_thread::get_id()) {
                earlier.push_back(task->done);
            }
        }
    }
    bool ended = true;
    // If the current task is the caller, or does not end in time, it is retired and the result
    // becomes false.
    if (std::unique_ptr<Task> task = TakeCurrent()) {
        task->thread.request_stop();
        if (task->thread.get_id() != std::this_thread::get_id() &&
            task->WaitFor(Remaining(deadline))) {
            task->JoinOrRelease();
        } else {
            Abandon(std::move(task));
            ended = false;
        }
    }
    // Those from before the current one are waited for within the same bound.
    for (const std::shared_ptr<Completion>& done : earlier) {
        std::unique_lock lock(done->mutex);
        if (!done->ended.wait_for(lock, Remaining(deadline), [&] { return done->finished; })) {
            ended = false;
        }
    }
    // The result is true only when no retired thread other than the caller still runs, including
    // any retired by a concurrent Start.
    ReapAbandoned();
    return ended && AbandonedCount() == 0;
}

void TaskThreadSlot::Join() {
    std::unique_ptr<Task> task = TakeCurrent();
    if (task) {
        task->JoinOrRelease();
    }
}

void TaskThreadSlot::RequestStop() {
    std::lock_guard lock(mutex_);
    if (current_) {
        current_->thread.request_stop();
    }
    for (const auto& task : abandoned_) {
        task->thread.request_stop();
    }
}

// The loop finds an unfinished retired task other than the caller, waits up to 20 ms on it, then
// looks again. With a 100 ms wait and a predecessor ending at 45 ms, it returns true soon after 45
// ms.
bool TaskThreadSlot::WaitForAbandoned(const std::stop_token& stop, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        std::shared_ptr<Completion> pending;
        {
            std::lock_guard lock(mutex_);
            for (const auto& task : abandoned_) {
                if (task->thread.get_id() != std::this_thread::get_id() && !task->IsFinished()) {
                    pending = task->done;
                    break;
                }
            }
        }
        if (!pending) {
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (stop.stop_requested() || now >= deadline) {
            return false;
        }
        // Short steps, so that a stop request ends the wait soon.
        const auto step = std::min<std::chrono::steady_clock::duration>(
            deadline - now, std::chrono::milliseconds(20));
        std::unique_lock lock(pending->mutex);
        pending->ended.wait_for(lock, step, [&] { return pending->finished; });
    }
}

// Only current_ is checked; AbandonedCount covers retired tasks.
bool TaskThreadSlot::Running() const {
    std::lock_guard lock(mutex_);
    return current_ && !current_->IsFinished();
}

size_t TaskThreadSlot::AbandonedCount() const {
    std::lock_guard lock(mutex_);
    size_t count = 0;
    for (const auto& task : abandoned_) {
        if (task->thread.get_id() != std::this_thread::get_id() && !task->IsFinished()) {
            count++;
        }
    }
    return count;
}
