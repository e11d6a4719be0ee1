#pragma once

// What the program does when its connection to the X server is lost (another client killed it,
// the server went away): it ends, but never silently. The loss is written to "base.txt", the
// desktop lock is undone over a new connection (the panels and the work area its file names; the
// keyboard and pointer grabs ended with the lost connection), and the program ends as a crash,
// so that the next start offers the report.

#include <string>

// The program's answer to the lost connection (dui::SetXConnectionLost); line says which was
// lost. Never returns.
[[noreturn]] void EndAfterLostXConnection(const std::string& line);
