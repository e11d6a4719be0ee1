#pragma once

#include "platform/message_box/message_box.h"

#include <string>
#include <vector>

namespace qs::platform {

// Keeps every box it is asked to show and returns at once, as if the user had
// pressed OK.
class RecordingMessageBox final : public MessageBox {
public:
    struct ShownBox {
        std::string text;
        std::string caption;
    };

    void Show(const std::string& text, const std::string& caption) override;

    const std::vector<ShownBox>& shown() const { return shown_; }

private:
    std::vector<ShownBox> shown_;
};

} // namespace qs::platform
