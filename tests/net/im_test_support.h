/*
 * Shared helpers for the IM tests. A delegate turns each callback into one text line and lets a
 * test block until enough lines have arrived. Builders make command messages as the client
 * receives them, and a reader gathers the dated files of a data log.
 */
#pragma once

#include "foundation/text_helpers.h"
#include "foundation/time_helpers.h"
#include "net/easemob_controller.h"
#include "platform/im/em_message.h"
#include "tests/support/scoped_test_folders.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace qs::test {

// Records what the IM channel hands to its owner, as one line per call:
// "capture:<text>" or "alert:<title>|<msg>|<okTitle>|<id>".
class RecordingEasemobDelegate : public CEasemobControllerDelegate {
public:
    void OnScreenCaptureCommand(std::string captureConfig) override {
        Add("capture:" + captureConfig);
    }
    void OnAppAlert(AlertRecord alert) override {
        Add("alert:" + WideToUtf8(alert.title) + "|" + WideToUtf8(alert.msg) + "|" +
            WideToUtf8(alert.okTitle) + "|" + std::to_string(alert.id));
    }
    // Returns a copy taken under the lock, so a test can inspect it while callbacks keep arriving.
    std::vector<std::string> Calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Returns true as soon as at least count calls have been recorded, including calls made before
    // the wait, and false if the timeout passes first.
    bool WaitForCalls(std::size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return calls_.size() >= count; });
    }

private:
    // Notifies under the lock so every waiter re-checks the count.
    void Add(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> calls_;
};

// A command message as the IM client hands it over.
inline qs::im::EMMessagePtr CommandMessage(const std::string& from, int64_t timestampMs,
                                           const std::string& action,
                                           qs::im::EMAttributeMap attributes = {}) {
    // The recipient is always cand1 and the body is a single command body carrying action.
    return std::make_shared<qs::im::EMMessage>(
        from, "cand1", timestampMs,
        qs::im::EMMessageBodyList{std::make_shared<qs::im::EMCmdMessageBody>(action)},
        std::move(attributes));
}

inline qs::im::EMAttributeMap TextAttribute(const std::string& name, const std::string& text) {
    return {{name, qs::im::EMAttributeValue::Text(text)}};
}

// Every day's file of a log in the data folder's "log/", concatenated.
inline std::string ReadDataLog(const ScopedTestFolders& folders, const std::string& name) {
    std::string text;
    const std::filesystem::path folder = folders.Data() / "log";
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        const std::string file = entry.path().filename().string();
        if (file.size() > name.size() && file.ends_with("_" + name)) {
            text += ScopedTestFolders::ReadFile(entry.path());
        }
    }
    return text;
}

} // namespace qs::test
