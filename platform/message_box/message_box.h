#pragma once

#include <memory>
#include <string>

namespace qs::platform {

// A modal box with a text, a caption and one OK button, owned by no window.
class MessageBox {
public:
    virtual ~MessageBox() = default;

    // Shows the box and returns once the user has closed it.
    virtual void Show(const std::string& text, const std::string& caption) = 0;
};

// The desktop's box: a GTK message dialog when a display can be opened at the
// time the box is needed; without one the caption and text go to standard
// error, so a program run from a terminal or a service still says why.
std::unique_ptr<MessageBox> CreateDesktopMessageBox();

} // namespace qs::platform
