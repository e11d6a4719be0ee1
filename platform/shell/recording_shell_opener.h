#pragma once

#include "platform/shell/shell_opener.h"

#include <string>
#include <utility>
#include <vector>

namespace qs::platform {

// Keeps every address it is asked to open and answers as the test scripts it:
// a desktop with or without a registered handler.
class RecordingShellOpener final : public ShellOpener {
public:
    bool OpenUri(const std::string& uri, std::string& error) override;

    // What the next calls answer; `failure_text` is the reason given on refusal.
    void SetHandlerRegistered(bool registered) { handler_registered_ = registered; }
    void SetFailureText(std::string text) { failure_text_ = std::move(text); }

    const std::vector<std::string>& opened_uris() const { return opened_uris_; }

private:
    bool handler_registered_ = true;
    std::string failure_text_ = "no application is registered for this address";
    std::vector<std::string> opened_uris_;
};

} // namespace qs::platform
