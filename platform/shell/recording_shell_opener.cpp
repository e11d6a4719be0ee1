/*
 * Records each address asked for, then succeeds or fails with the set failure text as configured.
 */
#include "platform/shell/recording_shell_opener.h"

namespace qs::platform {

bool RecordingShellOpener::OpenUri(const std::string& uri, std::string& error) {
    opened_uris_.push_back(uri);
    if (handler_registered_) {
        error.clear();
        return true;
    }
    error = failure_text_;
    return false;
}

} // namespace qs::platform
