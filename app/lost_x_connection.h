#pragma once

// What the program does when its connection to the X server is lost (another client killed it,
// the server went away): it ends, but never silently. The loss is written to "base.txt", the
// desktop lock is undone over a new connection (the panels and the work area its file names; the
// keyboard and pointer grabs ended with the lost connection), and the program ends as a crash,
// so that the next start offers the report.

#include "foundation/repeated_log_limiter.h"

#include <string>

// Where X errors are written ("base.txt"). Some window managers make them by the hundred (a window
// destroyed under the toolkit's requests, each about another window): one line of each kind a
// period, then a count. It lives as long as the handlers (errors may come while the process
// ends); its last counts are written when the connection is lost and as the program ends.
RepeatedLogLimiter& XErrorLog();

// The program's answer to the lost connection (dui::SetXConnectionLost); line says which was
// lost. Never returns.
[[noreturn]] void EndAfterLostXConnection(const std::string& line);
