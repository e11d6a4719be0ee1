#pragma once

#include "foundation/task_thread_slot.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

// Images whose upload failed (the platform out of reach, a storage that
// refused them) are sent again later instead of staying on the candidate's
// disk for good. One worker thread tries the oldest waiting image set; while
// the platform stays out of reach the pause between tries doubles from the
// first pause to the longest, and as soon as one set goes through (or any
// other upload of the program does) the rest follow at once. A set that has
// waited longer than the keeping time, or the oldest waiting one when the
// queue is full, is dropped: its files are deleted and a log line says so;
// the owner of a set dropped for room hears of it too (its Sent, with the
// files not sent counted as refused), so the page learns that the period's
// images are gone for good, oldest first. At the
// queue's end (the program's exit) the sets still waiting are dropped the
// same way. Sent files are deleted; nothing is ever left behind.
//
// The files wait on the candidate's disk, so each is checked before every try
// against the digest it had when it was made (kept here, in memory), and the
// upload checks once more the very bytes it sends (Outcome::Changed): a file
// changed since is not sent but deleted, logged, and reported to the set's
// owner as not sent.
class UploadResendQueue {
public:
    struct Policy {
        std::chrono::milliseconds firstPause{std::chrono::seconds(5)};
        std::chrono::milliseconds longestPause{std::chrono::seconds(60)};
        std::chrono::milliseconds keepFor{std::chrono::minutes(30)};
        size_t maxSets = 100;
    };

    enum class Outcome {
        Sent,       // the storage took the file (objectId filled, possibly empty)
        Failed,     // not this time (error filled): tried again later
        Unsendable, // never will be (the file is gone or cut short): dropped
        Changed,    // the file no longer has its digest: refused like a changed file
    };
    // Uploads one file, checking what it sends against digest (none: not
    // checked). Runs on the queue's thread, whose transfers end soon after
    // the queue is stopped.
    using Upload = std::function<Outcome(int32_t userId, const std::string& path,
                                         const std::optional<std::string>& digest,
                                         std::string& objectId, std::wstring& error)>;
    // One entry per file of a set, in the set's order: the objectId the
    // storage gave (possibly empty), or none for a file that was not sent
    // because it changed after it was made.
    using ObjectIds = std::vector<std::optional<std::string>>;
    // Called on the queue's thread when every file of a set went through (or
    // was refused as changed), stop being the thread's; or, for a set dropped
    // to make room, on the thread that added the newer set, with the files
    // not sent counted as refused and a stop that is never requested.
    using Sent = std::function<void(const std::stop_token& stop, const ObjectIds& objectIds)>;

    struct ImageSet {
        std::string what; // for the log: "monitor snapshot", "screen capture"
        int32_t userId = -1;
        std::vector<std::string> paths; // the files, sent in this order
        Sent sent;
        // The SHA-256 (foundation/file_digest.h) each file had when it was
        // made, one per path; an empty text stands for a digest that could
        // not be taken, and such a file is never sent. No digests at all: not
        // checked.
        std::vector<std::string> digests = {};
    };

    UploadResendQueue(const wchar_t* logName, Upload upload);
    // Stops the thread (a transfer under way ends) and drops what still waits.
    ~UploadResendQueue();
    UploadResendQueue(const UploadResendQueue&) = delete;
    UploadResendQueue& operator=(const UploadResendQueue&) = delete;

    void SetPolicy(Policy policy);
    // Queues a set and starts the worker when it is not running.
    void Add(ImageSet set);
    // An upload went through elsewhere: the platform is back, every waiting
    // set is tried at once.
    void PlatformReached();
    // Asks the worker to stop without waiting (the destructor then joins it).
    void RequestStop();
    // Sets still waiting, the one being sent included.
    size_t Size() const;

private:
    struct Waiting {
        ImageSet set;
        ObjectIds objectIds; // of the files already sent (or refused)
        std::chrono::steady_clock::time_point added;
    };

    using Clock = std::chrono::steady_clock;

    void Run(std::stop_token stop);
    // Drops the oldest waiting sets while the queue holds more than it may; under the lock.
    void TrimLocked(std::vector<Waiting>& dropped);
    // Takes the sets past their keeping time out of the queue; under the lock.
    std::vector<Waiting> TakeExpiredLocked(Clock::time_point now);
    // When the worker has to look again: the next try or the first expiry.
    Clock::time_point NextWakeLocked() const;
    void Drop(const Waiting& waiting, const char* why);
    // Whether the file at index of the set still is what was made.
    bool IsUnchanged(const Waiting& waiting, size_t index) const;

    const wchar_t* logName_;
    Upload upload_;
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    Policy policy_;
    std::deque<Waiting> waiting_;
    std::chrono::steady_clock::time_point nextTry_{};
    int failedTries_ = 0;
    size_t inFlight_ = 0; // the set the worker is sending, out of the queue meanwhile
    bool started_ = false;
    bool stopping_ = false;
    TaskThreadSlot thread_{"qs-face-resend"};
};
