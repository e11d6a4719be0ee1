/*
 * Records each shown box's text and caption in order, returning immediately.
 */
#include "platform/message_box/recording_message_box.h"

namespace qs::platform {

void RecordingMessageBox::Show(const std::string& text, const std::string& caption) {
    shown_.push_back({text, caption});
}

} // namespace qs::platform
