#pragma once

// Messages between the page-process module and the WebKitGTK back-end that
// the engine keeps to itself.

// Focus moved inside a page; argument 0 is "1" when an editable field has it.
inline constexpr const char* kFocusMessageName = "__qs_focus";

// Browser side to page process: run a script in a sub-frame. Parameters
// (frame id, script, address): the script runs only while the frame still
// shows a page of the address's origin.
inline constexpr const char* kRunScriptMessageName = "__qs_run";
