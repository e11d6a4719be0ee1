#include "proctoring/upload_resend_queue.h"

#include "foundation/file_digest.h"
#include "foundation/log_writer.h"
#include "foundation/text_helpers.h"

#include <algorithm>
#include <cstdio>

namespace {

long long Seconds(std::chrono::steady_clock::duration duration) {
    return static_cast<long long>(
        std::chrono::duration_cast<std::chrono::seconds>(duration).count());
}

} // namespace

UploadResendQueue::UploadResendQueue(const wchar_t* logName, Upload upload)
    : logName_(logName), upload_(std::move(upload)) {}

UploadResendQueue::~UploadResendQueue() {
    RequestStop();
    thread_.Join();
    // Nothing runs any more: what still waits is dropped.
    std::deque<Waiting> left;
    {
        std::lock_guard lock(mutex_);
        left.swap(waiting_);
    }
    for (const Waiting& waiting : left) {
        Drop(waiting, "the program ends");
    }
}

void UploadResendQueue::SetPolicy(Policy policy) {
    std::lock_guard lock(mutex_);
    policy_ = policy;
    changed_.notify_all();
}

void UploadResendQueue::Add(ImageSet set) {
    std::vector<Waiting> dropped;
    const char* why = "too many images wait, the oldest first; the page is told they failed";
    bool stopping = false;
    {
        std::lock_guard lock(mutex_);
        Waiting waiting{std::move(set), {}, Clock::now()};
        stopping = stopping_;
        if (stopping_) {
            why = "the program ends";
            dropped.push_back(std::move(waiting));
        } else {
            waiting_.push_back(std::move(waiting));
            TrimLocked(dropped);
            if (!started_) {
                started_ = thread_.Start([this](std::stop_token stop) { Run(stop); });
            }
        }
        changed_.notify_all();
    }
    for (Waiting& waiting : dropped) {
        Drop(waiting, why);
        if (!stopping && waiting.set.sent) {
            // The page hears that these images are gone for good: the files
            // not sent count as failed.
            waiting.objectIds.resize(waiting.set.paths.size());
            waiting.set.sent(std::stop_token(), waiting.objectIds);
        }
    }
}

void UploadResendQueue::PlatformReached() {
    std::lock_guard lock(mutex_);
    if (failedTries_ == 0) {
        return;
    }
    failedTries_ = 0;
    nextTry_ = Clock::now();
    changed_.notify_all();
}

void UploadResendQueue::RequestStop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    thread_.RequestStop();
    changed_.notify_all();
}

size_t UploadResendQueue::Size() const {
    std::lock_guard lock(mutex_);
    return waiting_.size() + inFlight_;
}

void UploadResendQueue::Drop(const Waiting& waiting, const char* why) {
    size_t deleted = 0;
    for (size_t i = waiting.objectIds.size(); i < waiting.set.paths.size(); ++i) {
        if (std::remove(waiting.set.paths[i].c_str()) == 0) {
            ++deleted;
        }
    }
    WriteLog(logName_,
             FormatString("UploadResendQueue|%s dropped (%s), %zu file(s) deleted, %lld s "
                          "after it failed\n",
                          waiting.set.what.c_str(), why, deleted,
                          Seconds(Clock::now() - waiting.added)));
}

bool UploadResendQueue::IsUnchanged(const Waiting& waiting, size_t index) const {
    const std::vector<std::string>& digests = waiting.set.digests;
    if (digests.empty()) {
        return true;
    }
    const std::string& path = waiting.set.paths[index];
    std::string now, error;
    const char* why = nullptr;
    if (index >= digests.size() || digests[index].empty()) {
        why = "no digest was taken when it was made";
    } else if (!FileSha256(path, now, error)) {
        why = error.c_str();
    } else if (now != digests[index]) {
        why = "it changed since it was made";
    }
    if (why == nullptr) {
        return true;
    }
    WriteLog(logName_, FormatString("UploadResendQueue|%s: file %s not sent (%s), deleted\n",
                                    waiting.set.what.c_str(), path.c_str(), why));
    return false;
}

void UploadResendQueue::TrimLocked(std::vector<Waiting>& dropped) {
    // The sets take turns, so the oldest is not always in front.
    while (!waiting_.empty() &&
           waiting_.size() + inFlight_ > std::max<size_t>(policy_.maxSets, 1)) {
        auto oldest =
            std::min_element(waiting_.begin(), waiting_.end(),
                             [](const Waiting& a, const Waiting& b) { return a.added < b.added; });
        dropped.push_back(std::move(*oldest));
        waiting_.erase(oldest);
    }
}

std::vector<UploadResendQueue::Waiting>
UploadResendQueue::TakeExpiredLocked(Clock::time_point now) {
    std::vector<Waiting> expired;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (now - it->added >= policy_.keepFor) {
            expired.push_back(std::move(*it));
            it = waiting_.erase(it);
        } else {
            ++it;
        }
    }
    return expired;
}

UploadResendQueue::Clock::time_point UploadResendQueue::NextWakeLocked() const {
    Clock::time_point wake = nextTry_;
    for (const Waiting& waiting : waiting_) {
        wake = std::min(wake, waiting.added + policy_.keepFor);
    }
    return wake;
}

void UploadResendQueue::Run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        std::vector<Waiting> expired = TakeExpiredLocked(Clock::now());
        if (!expired.empty()) {
            lock.unlock();
            for (const Waiting& waiting : expired) {
                Drop(waiting, "not sent in time");
            }
            lock.lock();
            continue;
        }
        if (waiting_.empty()) {
            changed_.wait(lock, stop, [this] { return !waiting_.empty(); });
            continue;
        }
        if (Clock::now() < nextTry_) {
            const Clock::time_point wake = NextWakeLocked();
            changed_.wait_until(lock, stop, wake, [this, wake] {
                return Clock::now() >= nextTry_ || NextWakeLocked() < wake;
            });
            continue;
        }
        Waiting current = std::move(waiting_.front());
        waiting_.pop_front();
        inFlight_ = 1;
        lock.unlock();

        Outcome outcome = Outcome::Sent;
        std::wstring error;
        while (current.objectIds.size() < current.set.paths.size()) {
            const std::string& path = current.set.paths[current.objectIds.size()];
            // Checked at every try: the file may be replaced while it waits.
            if (!IsUnchanged(current, current.objectIds.size())) {
                std::remove(path.c_str());
                current.objectIds.push_back(std::nullopt);
                continue;
            }
            std::string objectId;
            // The upload checks the bytes it sends too: a file replaced
            // after the check above is refused there, never sent.
            const size_t index = current.objectIds.size();
            std::optional<std::string> digest;
            if (!current.set.digests.empty()) {
                digest =
                    index < current.set.digests.size() ? current.set.digests[index] : std::string();
            }
            outcome = upload_(current.set.userId, path, digest, objectId, error);
            if (outcome == Outcome::Changed) {
                WriteLog(logName_,
                         FormatString("UploadResendQueue|%s: file %s not sent (%s), deleted\n",
                                      current.set.what.c_str(), path.c_str(),
                                      "it changed since it was made"));
                std::remove(path.c_str());
                current.objectIds.push_back(std::nullopt);
                outcome = Outcome::Sent;
                continue;
            }
            if (outcome == Outcome::Unsendable && !current.set.digests.empty() &&
                !IsUnchanged(current, current.objectIds.size())) {
                // Gone or cut short because it was being changed under the
                // try: refused like any changed file, so the owner hears of it.
                std::remove(path.c_str());
                current.objectIds.push_back(std::nullopt);
                outcome = Outcome::Sent;
                continue;
            }
            if (outcome != Outcome::Sent) {
                break;
            }
            std::remove(path.c_str());
            current.objectIds.push_back(std::move(objectId));
        }
        if (outcome == Outcome::Sent) {
            const auto refused =
                std::count(current.objectIds.begin(), current.objectIds.end(), std::nullopt);
            WriteLog(logName_,
                     FormatString("UploadResendQueue|%s sent, %lld s after it failed%s\n",
                                  current.set.what.c_str(), Seconds(Clock::now() - current.added),
                                  refused == 0 ? "" : ", its changed file(s) left out"));
            if (current.set.sent) {
                current.set.sent(stop, current.objectIds);
            }
            lock.lock();
            inFlight_ = 0;
            // It went through: the others are tried at once.
            failedTries_ = 0;
            nextTry_ = Clock::now();
            continue;
        }
        if (outcome == Outcome::Unsendable) {
            Drop(current, WideToAnsi(error).c_str());
            lock.lock();
            inFlight_ = 0;
            continue;
        }
        lock.lock();
        inFlight_ = 0;
        if (stop.stop_requested()) {
            waiting_.push_front(std::move(current));
            break;
        }
        // Still out of reach: wait longer each time, and try another set
        // next, so that one set the storage keeps refusing holds up no other.
        ++failedTries_;
        auto pause = policy_.firstPause;
        for (int i = 1; i < failedTries_ && pause < policy_.longestPause; ++i) {
            pause *= 2;
        }
        pause = std::min(pause, policy_.longestPause);
        nextTry_ = Clock::now() + pause;
        WriteLog(logName_,
                 FormatString("UploadResendQueue|%s not sent yet, err:[%s], %zu waiting, "
                              "next try in %lld ms\n",
                              current.set.what.c_str(), WideToAnsi(error).c_str(),
                              waiting_.size() + 1, static_cast<long long>(pause.count())));
        waiting_.push_back(std::move(current));
    }
}
