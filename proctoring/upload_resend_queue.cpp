/*
 * Keeps image sets whose upload failed and sends them again on worker threads. Add measures a
 * set's files and the disk's free space before taking mutex_, queues the set, drops the oldest
 * sets when room runs out and starts the first worker. Each worker's Run picks a waiting file
 * under the lock, sends it through SendFile with the lock released, then records the result and
 * ends the set with Finish or Drop. The pause state (failedTries_, nextTry_, probing_) is shared
 * by every worker, and PlatformReached and SendAllNow reset it. RequestStop comes before the
 * destructor joins the threads and drops what is left.
 */
#include "proctoring/upload_resend_queue.h"

#include "foundation/file_digest.h"
#include "foundation/log_writer.h"
#include "foundation/text_helpers.h"
#include "foundation/time_helpers.h"
#include "proctoring/encoded_image.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace {

// duration_cast truncates toward zero, so 59.9 s is logged as 59.
long long Seconds(std::chrono::steady_clock::duration duration) {
    return static_cast<long long>(
        std::chrono::duration_cast<std::chrono::seconds>(duration).count());
}

// Whole megabytes, rounded down: 200 MB plus one byte gives 200.
unsigned long long Megabytes(uint64_t bytes) {
    return static_cast<unsigned long long>(bytes / (1024 * 1024));
}

// What a file the program has just written takes on the disk; nothing for
// anything else that stands at the path.
uint64_t FileBytes(const std::string& path) {
    struct stat status {};
    // lstat does not follow a link, so a link counts 0 bytes instead of its target's size, and so
    // does anything that is not a regular file.
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) {
        return 0;
    }
    return static_cast<uint64_t>(status.st_size);
}

// The free space an unprivileged user may still take on the disk that holds
// the set's files; none when it cannot be read.
std::optional<uint64_t> FreeBytes(const std::vector<std::string>& paths) {
    if (paths.empty()) {
        return std::nullopt;
    }
    // The first path's folder stands for the whole set; a bare file name, with no folder, is
    // looked up in the current directory.
    const std::string folder = std::filesystem::path(paths.front()).parent_path().string();
    struct statvfs disk {};
    if (::statvfs(folder.empty() ? "." : folder.c_str(), &disk) != 0) {
        return std::nullopt;
    }
    // f_bavail counts the blocks an unprivileged user may still take, in units of f_frsize.
    return static_cast<uint64_t>(disk.f_bavail) * static_cast<uint64_t>(disk.f_frsize);
}

} // namespace

// Example: sets of 300, 200 (being sent) and 100 MB with maxBytes 512 MB give a total of 600, so
// index 0 goes and the total falls to 300, which ends the loop. A set being sent is skipped and
// the loop goes on to newer sets. If every set is being sent, nothing is dropped however much they
// take. With no freeBytes only maxBytes counts.
std::vector<size_t> UploadResendQueue::SetsToDrop(const std::vector<RoomTaken>& oldestFirst,
                                                  std::optional<uint64_t> freeBytes,
                                                  uint64_t maxBytes, uint64_t keepFreeBytes) {
    uint64_t total = 0;
    for (const RoomTaken& set : oldestFirst) {
        total += set.bytes;
    }
    uint64_t freed = 0;
    std::vector<size_t> dropped;
    for (size_t i = 0; i < oldestFirst.size(); ++i) {
        const bool tooMuch = total > maxBytes;
        // freeBytes was read after the newest set was written, so each dropped set's bytes are
        // added back to it.
        const bool diskShort = freeBytes && *freeBytes + freed < keepFreeBytes;
        if (!tooMuch && !diskShort) {
            break;
        }
        if (oldestFirst[i].sending) {
            continue;
        }
        dropped.push_back(i);
        total -= oldestFirst[i].bytes;
        freed += oldestFirst[i].bytes;
    }
    return dropped;
}

UploadResendQueue::UploadResendQueue(const wchar_t* logName, Upload upload)
    : logName_(logName), upload_(std::move(upload)) {}

// The threads are asked to stop and joined first, the extra ones before the first, so no worker
// still holds an iterator into waiting_ when it is emptied.
UploadResendQueue::~UploadResendQueue() {
    RequestStop(nullptr);
    for (const auto& thread : exitThreads_) {
        thread->Join();
    }
    thread_.Join();
    // Nothing runs any more: what still waits is dropped.
    WaitingList left;
    std::string why;
    {
        std::lock_guard lock(mutex_);
        left.swap(waiting_);
        why = stopWhy_;
    }
    // Sets dropped here are only logged and their files deleted; their owners' Sent is not called.
    for (const Waiting& waiting : left) {
        Drop(waiting, why);
    }
}

void UploadResendQueue::SetPolicy(Policy policy) {
    std::lock_guard lock(mutex_);
    policy_ = policy;
    changed_.notify_all();
}

void UploadResendQueue::Add(ImageSet set) {
    Waiting waiting;
    // Every file starts as Waiting with no objectId, one entry per path, so the vectors always
    // line up with set.paths.
    const size_t files = set.paths.size();
    waiting.objectIds.resize(files);
    waiting.files.assign(files, FileState::Waiting);
    waiting.added = Clock::now();
    for (const std::string& path : set.paths) {
        waiting.bytes += FileBytes(path);
    }
    const std::optional<uint64_t> freeBytes = FreeBytes(set.paths);
    waiting.set = std::move(set);

    std::vector<Waiting> dropped;
    std::string why;
    bool stopping = false;
    uint64_t maxBytes = 0;
    uint64_t keepFreeBytes = 0;
    {
        std::lock_guard lock(mutex_);
        // Copied, because it decides after the lock is released whether the owners are told.
        stopping = stopping_;
        if (stopping_) {
            why = stopWhy_;
            dropped.push_back(std::move(waiting));
        } else {
            waiting_.push_back(std::move(waiting));
            // The new set is queued before the trim so its bytes count. Being the newest, it goes
            // only when every older set was dropped or is being sent.
            TrimLocked(freeBytes, dropped);
            maxBytes = policy_.maxBytes;
            keepFreeBytes = policy_.keepFreeBytes;
            if (!started_) {
                // started_ takes Start's result, so a start that failed is tried again at the next
                // Add or SendAllNow.
                started_ = thread_.Start([this](std::stop_token stop) { Run(stop); });
            }
        }
        changed_.notify_all();
    }
    if (!stopping && !dropped.empty()) {
        // Only a drop made for room gets this reason; after a stop the stop's own reason stands.
        why = FormatString("no room for more copies: they may take %llu MB and must leave %llu MB "
                           "free on the disk; the oldest first, the page is told they failed",
                           Megabytes(maxBytes), Megabytes(keepFreeBytes));
    }
    for (Waiting& gone : dropped) {
        Drop(gone, why);
        if (!stopping && gone.set.sent) {
            // The page hears that these images are gone for good: the files
            // not sent count as failed.
            gone.set.sent(std::stop_token(), gone.objectIds);
        }
    }
}

void UploadResendQueue::PlatformReached() {
    std::lock_guard lock(mutex_);
    // No failure is counted, so no worker is paused and there is nothing to wake.
    if (failedTries_ == 0) {
        return;
    }
    failedTries_ = 0;
    nextTry_ = Clock::now();
    changed_.notify_all();
}

void UploadResendQueue::SendAllNow(size_t senders) {
    std::lock_guard lock(mutex_);
    if (stopping_) {
        return;
    }
    finishing_ = true;
    failedTries_ = 0;
    nextTry_ = Clock::now();
    if (!started_) {
        started_ = thread_.Start([this](std::stop_token stop) { Run(stop); });
    }
    // thread_ counts as one of the senders: 4 senders add 3 threads, while 0 or 1 add none. A
    // thread that fails to start ends the adding.
    while (exitThreads_.size() + 1 < senders) {
        auto thread = std::make_unique<TaskThreadSlot>("qs-face-resend");
        if (!thread->Start([this](std::stop_token stop) { Run(stop); })) {
            break;
        }
        exitThreads_.push_back(std::move(thread));
    }
    changed_.notify_all();
}

void UploadResendQueue::RequestStop(const char* why) {
    {
        std::lock_guard lock(mutex_);
        // The first stop's reason holds: the end's own stop comes after the exit's bound ran out.
        if (!stopping_ && why != nullptr) {
            stopWhy_ = why;
        }
        stopping_ = true;
    }
    thread_.RequestStop();
    for (const auto& thread : exitThreads_) {
        thread->RequestStop();
    }
    changed_.notify_all();
}

size_t UploadResendQueue::Size() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

std::string UploadResendQueue::PeriodText(const std::string& what, int64_t takenMs) {
    // When the time of taking is 0 or negative, only the kind is named.
    if (takenMs <= 0) {
        return what;
    }
    return FormatString("%s taken %s (%lld)", what.c_str(), FormatTimeMs(takenMs).c_str(),
                        static_cast<long long>(takenMs));
}

void UploadResendQueue::Drop(const Waiting& waiting, const std::string& why) {
    size_t deleted = 0;
    for (size_t i = 0; i < waiting.files.size(); ++i) {
        // Done files were already deleted, sent or refused. deleted counts only the removals that
        // succeeded, so files already gone add nothing.
        if (waiting.files[i] != FileState::Done && std::remove(waiting.set.paths[i].c_str()) == 0) {
            ++deleted;
        }
    }
    WriteLog(logName_,
             FormatString("UploadResendQueue|%s dropped (%s), %zu file(s) deleted, %lld s "
                          "after it failed\n",
                          Period(waiting.set).c_str(), why.c_str(), deleted,
                          Seconds(Clock::now() - waiting.added)));
}

void UploadResendQueue::LogRefused(const Waiting& waiting, size_t index,
                                   const std::string& why) const {
    WriteLog(logName_, FormatString("UploadResendQueue|%s: file %s not sent (%s), deleted\n",
                                    Period(waiting.set).c_str(), waiting.set.paths[index].c_str(),
                                    why.c_str()));
}

bool UploadResendQueue::IsUnchanged(const Waiting& waiting, size_t index, std::string& why) const {
    const std::vector<std::string>& digests = waiting.set.digests;
    // A set made without digests is never checked.
    if (digests.empty()) {
        return true;
    }
    std::string now, error;
    // A file with no digest of its own, because there are fewer digests than paths or its text is
    // empty, is refused.
    if (index >= digests.size() || digests[index].empty()) {
        why = "no digest was taken when it was made";
    } else if (!FileSha256(waiting.set.paths[index], qs::proctoring::kMaxImageFileBytes, now,
                           error)) {
        why = error;
    } else if (now != digests[index]) {
        why = "it changed since it was made";
    } else {
        return true;
    }
    LogRefused(waiting, index, why);
    return false;
}

void UploadResendQueue::TrimLocked(std::optional<uint64_t> freeBytes,
                                   std::vector<Waiting>& dropped) {
    // The sets take turns, so the oldest is not always in front.
    std::vector<WaitingList::iterator> oldestFirst;
    // std::list iterators stay valid when other elements are erased, so every index returned below
    // still points at its own set.
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        oldestFirst.push_back(it);
    }
    std::stable_sort(oldestFirst.begin(), oldestFirst.end(),
                     [](const auto& a, const auto& b) { return a->added < b->added; });
    std::vector<RoomTaken> room;
    for (const auto& it : oldestFirst) {
        // A set with a file under way counts as being sent, and SetsToDrop never drops it.
        room.push_back({it->bytes, it->sending > 0});
    }
    for (size_t index : SetsToDrop(room, freeBytes, policy_.maxBytes, policy_.keepFreeBytes)) {
        dropped.push_back(std::move(*oldestFirst[index]));
        waiting_.erase(oldestFirst[index]);
    }
}

bool UploadResendQueue::PausedLocked() const {
    // Paused only after a failure, either while a probe is under way or until nextTry_ comes.
    return failedTries_ > 0 && (probing_ || Clock::now() < nextTry_);
}

bool UploadResendQueue::PickLocked(WaitingList::iterator& set, size_t& index) {
    if (PausedLocked()) {
        return false;
    }
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        // An abandoned set is only waiting for its files under way to end before it is dropped.
        if (it->abandoned) {
            continue;
        }
        for (size_t i = 0; i < it->files.size(); ++i) {
            if (it->files[i] == FileState::Waiting) {
                set = it;
                index = i;
                return true;
            }
        }
    }
    return false;
}

UploadResendQueue::Try UploadResendQueue::SendFile(const Waiting& waiting, size_t index) {
    const ImageSet& set = waiting.set;
    const std::string& path = set.paths[index];
    Try result;
    // Checked at every try: the file may be replaced while it waits.
    if (!IsUnchanged(waiting, index, result.why)) {
        std::remove(path.c_str());
        result.result = Try::Result::Refused;
        return result;
    }
    // The upload checks the bytes it sends too: a file replaced after the
    // check above is refused there, never sent.
    std::optional<std::string> digest;
    if (!set.digests.empty()) {
        digest = index < set.digests.size() ? set.digests[index] : std::string();
    }
    std::wstring error;
    // upload_ runs without the lock, so other workers and Add go on meanwhile.
    switch (upload_(set.userId, path, digest, result.objectId, error)) {
    case Outcome::Sent:
        std::remove(path.c_str());
        result.result = Try::Result::Sent;
        return result;
    case Outcome::Changed:
        result.why = "it changed since it was made";
        LogRefused(waiting, index, result.why);
        std::remove(path.c_str());
        result.result = Try::Result::Refused;
        return result;
    case Outcome::Unsendable:
        // Gone or cut short because it was being changed under the try:
        // refused like any changed file, so the owner hears of it.
        if (!set.digests.empty() && !IsUnchanged(waiting, index, result.why)) {
            std::remove(path.c_str());
            result.result = Try::Result::Refused;
            return result;
        }
        result.why = WideToAnsi(error);
        result.result = Try::Result::Abandoned;
        return result;
    case Outcome::Failed:
        break;
    }
    // Outcome::Failed ends up here, as does any value the switch does not handle.
    result.why = WideToAnsi(error);
    result.result = Try::Result::Failed;
    return result;
}

void UploadResendQueue::Finish(const std::stop_token& stop, Waiting& waiting) {
    // Each file not sent has a line of its own that says why.
    const std::string left =
        waiting.left.empty()
            ? std::string()
            : FormatString(", %zu of %zu file(s) not sent (each logged with its reason)",
                           waiting.left.size(), waiting.files.size());
    WriteLog(logName_, FormatString("UploadResendQueue|%s sent, %lld s after it failed%s\n",
                                    Period(waiting.set).c_str(),
                                    Seconds(Clock::now() - waiting.added), left.c_str()));
    // The worker's own stop token is passed on, so the owner can see when the queue stops.
    if (waiting.set.sent) {
        waiting.set.sent(stop, waiting.objectIds);
    }
}

void UploadResendQueue::Run(std::stop_token stop) {
    // The lock is held all the time except around SendFile, Finish and Drop.
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        WaitingList::iterator it;
        size_t index = 0;
        if (!PickLocked(it, index)) {
            const auto canPick = [this] {
                WaitingList::iterator ignoredSet;
                size_t ignoredIndex = 0;
                return PickLocked(ignoredSet, ignoredIndex);
            };
            if (failedTries_ > 0 && !probing_) {
                // Paused: the next try, or an upload elsewhere that went through.
                changed_.wait_until(lock, stop, nextTry_, canPick);
            } else {
                // With a probe out, other workers wait with no deadline until it ends and
                // notifies.
                changed_.wait(lock, stop, canPick);
            }
            continue;
        }
        Waiting& waiting = *it;
        // Marking the file Sending keeps other workers from picking it. Because sending is above
        // 0, neither TrimLocked nor another worker's Run erases the set, so the reference stays
        // valid while the lock is released.
        waiting.files[index] = FileState::Sending;
        ++waiting.sending;
        // While the platform is out of reach, this try alone finds out whether it is back.
        const bool probe = failedTries_ > 0;
        // Other workers now see the queue as paused until this try ends.
        probing_ = probing_ || probe;
        lock.unlock();

        const Try tried = SendFile(waiting, index);

        lock.lock();
        // Only the probe itself clears probing_.
        if (probe) {
            probing_ = false;
        }
        --waiting.sending;
        switch (tried.result) {
        case Try::Result::Sent:
            waiting.files[index] = FileState::Done;
            waiting.objectIds[index] = tried.objectId;
            // It went through: the others are tried at once.
            failedTries_ = 0;
            nextTry_ = Clock::now();
            break;
        case Try::Result::Refused:
            waiting.files[index] = FileState::Done;
            // Refused files stay without an objectId, so the owner sees them as not sent.
            waiting.objectIds[index] = std::nullopt;
            waiting.left.push_back(tried.why);
            break;
        case Try::Result::Abandoned:
            // Left waiting, so that the drop deletes it with the set's other files.
            waiting.files[index] = FileState::Waiting;
            waiting.abandoned = tried.why;
            break;
        case Try::Result::Failed:
            waiting.files[index] = FileState::Waiting;
            // A try cut short by a stop counts no failure and sets no pause.
            if (stop.stop_requested()) {
                break;
            }
            // Still out of reach: wait longer each time, and try another set
            // next, so that one set the storage keeps refusing holds up no
            // other. At the program's end no pause is long.
            ++failedTries_;
            {
                // The pause doubles with each failure. With 5 s and 60 s, failures 1 to 4 give 5,
                // 10, 20 and 40 s; the fifth doubles 40 s to 80 s, which the line below cuts to 60
                // s.
                auto pause = policy_.firstPause;
                for (int i = 1; i < failedTries_ && pause < policy_.longestPause; ++i) {
                    pause *= 2;
                }
                pause = std::min(pause, policy_.longestPause);
                if (finishing_) {
                    // Once SendAllNow has run, no pause is longer than 1000 ms.
                    pause = std::min<std::chrono::milliseconds>(pause, kExitPause);
                }
                nextTry_ = Clock::now() + pause;
                WriteLog(logName_,
                         FormatString("UploadResendQueue|%s not sent yet, err:[%s], %zu waiting, "
                                      "next try in %lld ms\n",
                                      Period(waiting.set).c_str(), tried.why.c_str(),
                                      waiting_.size(), static_cast<long long>(pause.count())));
            }
            // splice within one list keeps it valid, and the set goes to the back so the next pick
            // starts with another set.
            waiting_.splice(waiting_.end(), waiting_, it);
            break;
        }
        const bool done = std::all_of(waiting.files.begin(), waiting.files.end(),
                                      [](FileState state) { return state == FileState::Done; });
        // A set ends only when no other worker has a file of it under way. An abandoned set waits
        // for those files to end first.
        if (waiting.sending == 0 && (waiting.abandoned || done)) {
            // The set is moved out and erased under the lock, so no worker sees it while Drop or
            // Finish runs unlocked.
            Waiting ended = std::move(waiting);
            waiting_.erase(it);
            lock.unlock();
            if (ended.abandoned) {
                Drop(ended, *ended.abandoned);
            } else {
                Finish(stop, ended);
            }
            lock.lock();
        }
        // Wakes the waiters so they check PickLocked again against the new state.
        changed_.notify_all();
    }
}
