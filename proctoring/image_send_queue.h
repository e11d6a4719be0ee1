#pragma once

#include "foundation/task_thread_slot.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

// The first upload of each period's images. A period's photo and screenshot
// are taken on time whatever the uploads are doing and wait here, in memory,
// behind the periods taken before them, for one of a few senders: a platform
// that answers slowly or a slow line then costs time, never a period's images.
// Up to `senders` uploads run at once (each on a thread of its own, named
// qs-face-send). When more than `maxWaiting` periods wait, the oldest waiting
// one is given up for now (Mode::Defer): its owner writes its files and hands
// it to the resend queue, which keeps it on disk and sends it later; the page
// hears then that its upload failed, as for any failed upload.
//
// Its stop signal is its senders' stop token: a stop (RequestStop) ends the
// uploads under way (through their transfer stop) and gives every period that
// was still waiting up with a stopped token, on the stopped senders' threads,
// so that their images still go to the resend queue but no result does. The
// next period starts new senders. At the program's end the waiting periods
// are taken out (TakeWaiting) while the uploads under way go on: cut off, an
// upload may already have been stored, and sent again it would be stored twice.
class ImageSendQueue {
public:
    struct Policy {
        size_t senders = 4;
        size_t maxWaiting = 24;
    };
    enum class Mode {
        Send,  // upload now
        Defer, // not tried now: handed on to the resend queue
    };
    // A period's sending; stop is the thread's that runs it.
    using Job = std::function<void(const std::stop_token& stop, Mode mode)>;

    explicit ImageSendQueue(Policy policy);
    // Stops the senders and waits for them; the periods still waiting are
    // given up as by a stop.
    ~ImageSendQueue();
    ImageSendQueue(const ImageSendQueue&) = delete;
    ImageSendQueue& operator=(const ImageSendQueue&) = delete;

    // Only while nothing waits; the number of senders counts from the next start.
    void SetPolicy(Policy policy);
    // Queues job behind the others and starts the senders when they are not
    // running. When more periods wait than the policy allows, the oldest waiting
    // one comes back out: the caller runs it with Mode::Defer, outside any lock.
    std::optional<Job> Add(Job job);
    // Takes the periods still waiting out of the queue, oldest first, for the
    // caller to give up; the uploads under way go on.
    std::deque<Job> TakeWaiting();
    // Asks every sender to stop without waiting.
    void RequestStop();
    // Waits for the senders asked to stop until deadline; the ones that have not
    // ended by then are left behind (they still give up what was waiting).
    void Stop(std::chrono::steady_clock::time_point deadline);
    // Periods waiting or being sent.
    size_t Count() const;

private:
    void Run(std::stop_token stop);
    // The sender slots made so far (they are never removed), taken under the lock.
    std::vector<TaskThreadSlot*> Senders() const;

    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    Policy policy_;
    std::deque<Job> waiting_;
    // Given up by a stop: the stopped senders run them with Mode::Defer.
    std::deque<Job> givenUp_;
    size_t sending_ = 0;
    bool running_ = false;
    // Declared last: their threads are joined before the state above goes.
    std::vector<std::unique_ptr<TaskThreadSlot>> senders_;
};
