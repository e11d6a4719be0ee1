#pragma once

// Builds a control tree from a layout file of the resource zip. The root element "Window"
// carries the window attributes (size, caption, sizebox, roundcorner) and the fonts; its first
// control element is the root of the tree.

#include "platform/dui/control.h"

#include <string>

namespace dui {

class CDialogBuilder {
public:
    // Answers the root control, or nullptr when the file is missing, is not well-formed XML or
    // holds no control. Window attributes are applied to the manager when one is given.
    CControlUI* Create(const std::wstring& file, IDialogBuilderCallback* callback = nullptr,
                       CPaintManagerUI* manager = nullptr, CControlUI* parent = nullptr);
    // The same from layout text (tests and rows built in code).
    CControlUI* CreateFromText(const std::string& xml, IDialogBuilderCallback* callback = nullptr,
                               CPaintManagerUI* manager = nullptr, CControlUI* parent = nullptr);
    const std::string& GetLastError() const { return error_; }

private:
    std::string error_;
};

// Makes a control of one of the kit's classes by its layout element name ("Button", ...).
CControlUI* CreateBuiltinControl(const std::wstring& element);

} // namespace dui
