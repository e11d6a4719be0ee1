#pragma once

// Messages between the page-process module and the WebKitGTK back-end that
// the engine keeps to itself.

// Focus moved inside a page; argument 0 is "1" when an editable field has it.
inline constexpr const char* kFocusMessageName = "__qs_focus";
