#pragma once

// A delegate that records every report of the controller, for the tests to
// wait on and inspect.

#include "proctoring/face_detection_controller_delegate.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace qs::test {

class RecordingFaceDelegate : public CFaceDetectionControllerDelegate {
public:
    struct Event {
        std::string name;
        std::string text;
        int number = 0;
    };

    void OnNoCamera() override { Add({"OnNoCamera", "", 0}); }
    void OnCameraReady() override { Add({"OnCameraReady", "", 0}); }
    void OnCameraOpenResult(bool ok) override { Add({"OnCameraOpenResult", "", ok}); }
    void OnCameraList(std::vector<std::string> names) override {
        Add({"OnCameraList", "", static_cast<int>(names.size())});
    }
    void OnChosenCameraResult(bool ok, std::wstring) override {
        Add({"OnChosenCameraResult", "", ok});
    }
    void OnCollectTimeOut(int count) override { Add({"OnCollectTimeOut", "", count}); }
    void OnBlinkHint(bool show) override { Add({"OnBlinkHint", "", show}); }
    void OnStopAnimation() override { Add({"OnStopAnimation", "", 0}); }
    void OnCollectResult(int result) override { Add({"OnCollectResult", "", result}); }
    void OnFaceCollectionResult(std::string json) override {
        Add({"OnFaceCollectionResult", json, 0});
    }
    void OnSnapShotResult(std::string json) override { Add({"OnSnapShotResult", json, 0}); }
    void OnFormSignResult(std::string json) override { Add({"OnFormSignResult", json, 0}); }

    // Waits until `count` reports of that name arrived.
    bool WaitFor(const std::string& name, size_t count = 1,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return CountLocked(name) >= count; });
    }
    size_t Count(const std::string& name) {
        std::lock_guard lock(mutex_);
        return CountLocked(name);
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }
    std::vector<Event> Events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // The reports of one name, in order.
    std::vector<Event> Of(const std::string& name) {
        std::lock_guard lock(mutex_);
        std::vector<Event> found;
        for (const Event& event : events_) {
            if (event.name == name) {
                found.push_back(event);
            }
        }
        return found;
    }

private:
    void Add(Event event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        changed_.notify_all();
    }
    size_t CountLocked(const std::string& name) const {
        size_t count = 0;
        for (const Event& event : events_) {
            count += event.name == name ? 1 : 0;
        }
        return count;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

// A page that asks again as soon as it has its first snapshot or capture result, from inside
// the report, before the controller's thread has gone on.
class AskingAgainPage : public RecordingFaceDelegate {
public:
    explicit AskingAgainPage(std::function<void()> ask) : ask_(std::move(ask)) {}

    void OnFaceCollectionResult(std::string json) override {
        RecordingFaceDelegate::OnFaceCollectionResult(std::move(json));
        AskOnce();
    }
    void OnSnapShotResult(std::string json) override {
        RecordingFaceDelegate::OnSnapShotResult(std::move(json));
        AskOnce();
    }

private:
    void AskOnce() {
        if (asks_.fetch_sub(1) > 0) {
            ask_();
        }
    }

    std::function<void()> ask_;
    std::atomic<int> asks_{1};
};

} // namespace qs::test
