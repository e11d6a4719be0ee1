#pragma once

// Messages between the page-process module and the WebKitGTK back-end that
// the engine keeps to itself.

// Focus moved inside a page; argument 0 is "1" when an editable field has it.
inline constexpr const char* kFocusMessageName = "__qs_focus";

// Browser side to page process: run a script in a frame. Parameters (frame id,
// main, script, address): the script runs in the page's main frame (main set)
// or in the sub-frame of that id, only while the frame still shows a document
// of the address's origin.
inline constexpr const char* kRunScriptMessageName = "__qs_run";
