/*
 * Test listener that records each chat and connection callback as an event name ("cmd", "msg",
 * "connect", "disconnect", "pong") together with the name of the thread it came on, keeping the
 * command and other messages and the last disconnect error. All state sits behind one mutex; each
 * callback takes it and then calls Note, which appends and wakes waiters through the condition
 * variable. Tests call WaitFor to block until an event has been seen a given number of times, then
 * read copies of the recorded lists.
 */
#pragma once

#include "platform/im/em_listeners.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace qs::test {

// Records every listener call with the name of the thread it came on.
class RecordingListener : public qs::im::EMChatManagerListener,
                          public qs::im::EMGroupManagerListener,
                          public qs::im::EMConnectionListener {
public:
    // One event per call, however many messages it carries.
    void onReceiveCmdMessages(const qs::im::EMMessageList& messages) override {
        std::lock_guard lock(mutex_);
        for (const auto& message : messages) {
            commands_.push_back(message);
        }
        Note("cmd");
    }
    void onReceiveMessages(const qs::im::EMMessageList& messages) override {
        std::lock_guard lock(mutex_);
        for (const auto& message : messages) {
            others_.push_back(message);
        }
        Note("msg");
    }
    void onConnect() override {
        std::lock_guard lock(mutex_);
        Note("connect");
    }
    void onDisconnect(qs::im::EMErrorPtr error) override {
        std::lock_guard lock(mutex_);
        // Kept so a test can check the reason of the latest disconnect.
        lastError_ = error;
        Note("disconnect");
    }
    void onPong() override {
        std::lock_guard lock(mutex_);
        Note("pong");
    }

    // Waits until an event of that name was recorded `count` times.
    bool WaitFor(const std::string& event, std::size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        // Counts are cumulative since the listener was created, so WaitFor("connect", 2, ...)
        // waits for a second connect; if the count is already reached it returns true at once.
        return changed_.wait_for(lock, timeout, [&] { return CountLocked(event) >= count; });
    }
    std::size_t Count(const std::string& event) {
        std::lock_guard lock(mutex_);
        return CountLocked(event);
    }
    std::vector<std::string> Events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::string> Threads() {
        std::lock_guard lock(mutex_);
        return threads_;
    }
    qs::im::EMMessageList Commands() {
        std::lock_guard lock(mutex_);
        return commands_;
    }
    qs::im::EMErrorPtr LastError() {
        std::lock_guard lock(mutex_);
        return lastError_;
    }

private:
    // Called with mutex_ held by the callback. Thread names are read into a zeroed 32-byte buffer,
    // so the name stays terminated.
    void Note(const std::string& event) {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        events_.push_back(event);
        threads_.push_back(name);
        changed_.notify_all();
    }
    // Caller must hold mutex_; a linear count over all recorded events.
    std::size_t CountLocked(const std::string& event) const {
        std::size_t n = 0;
        for (const auto& e : events_) {
            n += e == event ? 1 : 0;
        }
        return n;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
    std::vector<std::string> threads_;
    qs::im::EMMessageList commands_;
    qs::im::EMMessageList others_;
    qs::im::EMErrorPtr lastError_;
};

} // namespace qs::test
