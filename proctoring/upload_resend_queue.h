#pragma once

#include "foundation/task_thread_slot.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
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
// other upload of the program does) the rest follow at once.
//
// The copies wait as long as the program runs: the platform takes an image
// whenever it comes (nothing it answers depends on an image's age), and what
// an earlier run left behind is removed at the next start. What bounds the
// queue is the room the copies take: at most maxBytes together, and never so
// much that the disk of the data folder keeps less than keepFreeBytes free.
// When a new set would go past either, the oldest waiting sets are dropped
// until it does not: their files are deleted, a log line says so, and their
// owners hear of it (their Sent, with the files not sent counted as refused),
// so the page learns that the period's images are gone for good, oldest first.
// At the queue's end (the program's exit) the sets still waiting are dropped
// the same way, each with a log line. Sent files are deleted; nothing is ever
// left behind.
//
// The files wait on the candidate's disk, so each is checked before every try
// against the digest it had when it was made (kept here, in memory), and the
// upload checks once more the very bytes it sends (Outcome::Changed): a file
// changed since is not sent but deleted, logged, and reported to the set's
// owner as not sent. A file that is not one the program made (a link, a FIFO,
// a device, another user's, one larger than an image) is refused the same way,
// without waiting on it, and the set's other files go on.
//
// At the program's orderly end (SendAllNow) every waiting file is tried at
// once, several side by side, until the owner stops the queue at the exit's
// bound.
class UploadResendQueue {
public:
    struct Policy {
        std::chrono::milliseconds firstPause{std::chrono::seconds(5)};
        std::chrono::milliseconds longestPause{std::chrono::seconds(60)};
        // A monitoring snapshot takes about 60 kB and a capture about 250 kB:
        // 512 MB keep more than three hours of both every 5 s, or a whole day
        // at the demo platform's 30 s, so that an outage as long as an exam
        // loses nothing the disk can hold.
        uint64_t maxBytes = 512ull * 1024 * 1024;
        // Room the copies leave to the candidate's system, the browser's
        // cache and the program's logs.
        uint64_t keepFreeBytes = 200ull * 1024 * 1024;
    };

    enum class Outcome {
        Sent,       // the storage took the file (objectId filled, possibly empty)
        Failed,     // not this time (error filled): tried again later
        Unsendable, // never will be (the file is gone or cut short): dropped
        Changed,    // the file no longer has its digest: refused like a changed file
    };
    // Uploads one file, checking what it sends against digest (none: not
    // checked). Runs on one of the queue's threads, whose transfers end soon
    // after the queue is stopped.
    using Upload = std::function<Outcome(int32_t userId, const std::string& path,
                                         const std::optional<std::string>& digest,
                                         std::string& objectId, std::wstring& error)>;
    // One entry per file of a set, in the set's order: the objectId the
    // storage gave (possibly empty), or none for a file that was not sent
    // because it changed after it was made (or was refused unread).
    using ObjectIds = std::vector<std::optional<std::string>>;
    // Called on a queue's thread when every file of a set went through (or
    // was refused), stop being the thread's; or, for a set dropped to make
    // room, on the thread that added the newer set, with the files not sent
    // counted as refused and a stop that is never requested.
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
        // When the period's images were taken (milliseconds since 1970), for
        // the log lines that name the period; 0: not known.
        int64_t takenMs = 0;
    };

    // Whether the waiting set at an index (oldest first) holds a file being
    // sent, and the bytes its files take.
    struct RoomTaken {
        uint64_t bytes = 0;
        bool sending = false;
    };
    // Which waiting sets go to make room, as indexes into oldestFirst, oldest
    // first: while the sets together take more than maxBytes, or the disk's
    // free space (freeBytes, with every set on it; none when it could not be
    // read) plus what the sets dropped so far free is less than keepFreeBytes.
    // A set being sent is never dropped.
    static std::vector<size_t> SetsToDrop(const std::vector<RoomTaken>& oldestFirst,
                                          std::optional<uint64_t> freeBytes, uint64_t maxBytes,
                                          uint64_t keepFreeBytes);

    UploadResendQueue(const wchar_t* logName, Upload upload);
    // Stops the threads (the transfers under way end) and drops what still
    // waits, with the reason of the stop (RequestStop).
    ~UploadResendQueue();
    UploadResendQueue(const UploadResendQueue&) = delete;
    UploadResendQueue& operator=(const UploadResendQueue&) = delete;

    void SetPolicy(Policy policy);
    // Queues a set and starts the worker when it is not running. A set added
    // after a stop is dropped at once, with the stop's reason.
    void Add(ImageSet set);
    // An upload went through elsewhere: the platform is back, every waiting
    // set is tried at once.
    void PlatformReached();
    // The program is ending: from now on every waiting file is tried at once,
    // up to senders files side by side (each set's files too), a failed try
    // waits at most kExitPause, and no set is held back by another. Sets may
    // still be added. The owner stops the queue at the exit's bound.
    void SendAllNow(size_t senders);
    static constexpr std::chrono::milliseconds kExitPause{1000};
    // Asks the threads to stop without waiting (the destructor then joins
    // them); why is the reason the log gives for each set dropped afterwards.
    void RequestStop(const char* why = "the program ends");
    // Sets still waiting, those being sent included.
    size_t Size() const;

    // How the log names a period: its kind ("monitor snapshot") and, when
    // known, the time its images were taken (local time and the page's
    // milliseconds since 1970).
    static std::string PeriodText(const std::string& what, int64_t takenMs);

private:
    using Clock = std::chrono::steady_clock;

    enum class FileState { Waiting, Sending, Done };
    struct Waiting {
        ImageSet set;
        ObjectIds objectIds;           // one per file, filled in as it is done
        std::vector<FileState> files;  // one per file
        std::vector<std::string> left; // why each file that was refused was not sent
        Clock::time_point added;
        uint64_t bytes = 0;
        size_t sending = 0; // files of the set under way
        // Set when a file of a set without digests can never be sent: the
        // set is dropped once no file of it is under way.
        std::optional<std::string> abandoned;
    };
    using WaitingList = std::list<Waiting>;
    // What a try of one file came to.
    struct Try {
        enum class Result { Sent, Refused, Abandoned, Failed } result = Result::Failed;
        std::string objectId;
        std::string why; // Refused, Abandoned, Failed
    };

    void Run(std::stop_token stop);
    // The next file to try: the first waiting one of the first set that may
    // be tried now; false when none may.
    bool PickLocked(WaitingList::iterator& set, size_t& index);
    bool PausedLocked() const;
    Try SendFile(const Waiting& waiting, size_t index);
    // Takes the oldest sets out of the queue while it holds more than it may; under the lock.
    void TrimLocked(std::optional<uint64_t> freeBytes, std::vector<Waiting>& dropped);
    // Logs and tells the owner of a set all of whose files are done.
    void Finish(const std::stop_token& stop, Waiting& waiting);
    void Drop(const Waiting& waiting, const std::string& why);
    // Whether the file at index of the set still is what was made; why it
    // is not otherwise (logged, the file deleted).
    bool IsUnchanged(const Waiting& waiting, size_t index, std::string& why) const;
    void LogRefused(const Waiting& waiting, size_t index, const std::string& why) const;
    static std::string Period(const ImageSet& set) { return PeriodText(set.what, set.takenMs); }

    const wchar_t* logName_;
    Upload upload_;
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    Policy policy_;
    WaitingList waiting_;
    Clock::time_point nextTry_{};
    int failedTries_ = 0;
    // While the platform is out of reach, one try at a time finds out whether it is back.
    bool probing_ = false;
    bool started_ = false;
    bool stopping_ = false;
    bool finishing_ = false;
    std::string stopWhy_ = "the program ends";
    TaskThreadSlot thread_{"qs-face-resend"};
    // The threads of the program's end, side by side with the first.
    std::vector<std::unique_ptr<TaskThreadSlot>> exitThreads_;
};
