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
// previous thread, as the caller's replace rule says.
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

    // Asks the slot's thread to stop and waits up to wait for it; true when it
    // ended (or there was none), false when it was left behind. Called on the
    // slot's own thread it only asks.
    bool Stop(std::chrono::milliseconds wait);
    // Waits for the slot's thread to end without asking it to stop.
    void Join();
    // Asks the slot's thread to stop without waiting.
    void RequestStop();
    // Waits until every thread this slot has left behind has ended, up to
    // wait; ends early (false) when stop is requested. A task that must not
    // share a device with a predecessor that was left behind calls it on its
    // own thread, so no caller of Stop or Start waits for the device.
    bool WaitForAbandoned(const std::stop_token& stop, std::chrono::milliseconds wait);

    // Whether a thread of this slot is still running.
    bool Running() const;
    // Threads left behind that have not ended yet.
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
