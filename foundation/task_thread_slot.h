#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

// One named thread slot: the face-detection controller's tasks (control,
// camera, collection, ...) and the other workers of the program. Threads cannot be killed safely
// here, so a stop asks the task to stop through its stop token, waits a bounded time and otherwise
// leaves the task behind: its token stays stopped, so everything it would
// still report or store is dropped (a stale generation), while the thread
// keeps the slot's record and is joined when the slot is destroyed. Tasks are
// cooperative: their sleeps, transfers and library calls end soon after a
// stop, so that final join does not wait long. The slot's threads hold a
// transfer stop tied to their token (foundation/transfer_stop.h): an HTTP
// transfer made by a body ends soon after a stop request, without the body
// having to arrange it.
//
// A slot never overwrites a thread that still runs: Start first retires the
// previous thread, as the caller's replace rule says. Threads retired that way
// stay in the slot's care until they end: Stop and RequestStop reach them too.
class TaskThreadSlot {
public:
    using Body = std::function<void(std::stop_token)>;

    // What Start does with a thread still running in the slot.
    enum class Replace {
        // Ask it to stop, wait up to the bound, then leave it behind.
        StopPrevious,
        // Let it finish its work (its reports still count), waiting up to the
        // bound before the new thread starts beside it.
        FinishPrevious,
        // Start the new thread beside it at once; both do their work and
        // report (tasks of one slot that do not share a resource).
        RunBeside,
    };

    explicit TaskThreadSlot(std::string name);
    // Asks every thread of the slot to stop and joins them all.
    ~TaskThreadSlot();
    TaskThreadSlot(const TaskThreadSlot&) = delete;
    TaskThreadSlot& operator=(const TaskThreadSlot&) = delete;

    // Starts body on a new thread named after the slot. False when no thread
    // could be started (the slot then holds no running thread).
    bool Start(Body body, Replace replace = Replace::StopPrevious,
               std::chrono::milliseconds bound = std::chrono::milliseconds(500));

    // Asks every thread of the slot to stop (the current one and those that
    // still run from before it) and waits up to wait for them all; true when
    // they ended (or there was none), false when one was left behind. Called
    // on a thread of the slot, it does not wait for that thread.
    bool Stop(std::chrono::milliseconds wait);
    // The same, waiting until deadline at the latest: one deadline shared by
    // the stops of several slots.
    bool Stop(std::chrono::steady_clock::time_point deadline);
    // Waits for the slot's thread to end without asking it to stop.
    void Join();
    // Asks every thread of the slot to stop without waiting.
    void RequestStop();
    // Waits until every thread this slot has retired (left behind by a stop,
    // or running beside a newer one) has ended, up to wait; ends early (false)
    // when stop is requested. A task that must not share a device or a
    // library with a predecessor calls it on its own thread, so no caller of
    // Stop or Start waits for the device.
    bool WaitForAbandoned(const std::stop_token& stop, std::chrono::milliseconds wait);

    // Whether a thread of this slot is still running.
    bool Running() const;
    // Retired threads (see WaitForAbandoned) that have not ended yet; a thread
    // asking does not count itself.
    size_t AbandonedCount() const;

private:
    struct Task;

    std::unique_ptr<Task> TakeCurrent();
    void Abandon(std::unique_ptr<Task> task);
    void ReapAbandoned();

    std::string name_;
    mutable std::mutex mutex_;
    std::unique_ptr<Task> current_;
    std::vector<std::unique_ptr<Task>> abandoned_;
};
