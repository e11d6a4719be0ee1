#pragma once

// The program's own answer to the X server's errors and to the loss of its connection. The
// toolkit's handlers end the program on an error outside its traps (a request about a window
// another program has just destroyed is enough) and on a lost connection, without a word: the
// desktop lock stays, the page and the platform hear nothing. These handlers instead write the
// error down and go on, and on a lost connection hand the end to the program (it writes it down,
// undoes the desktop lock over a new connection and ends as a crash does, with a report the next
// start offers).
//
// The toolkit's error traps keep working: opening one puts the toolkit's handler in place for as
// long as it is open (it keeps the one it found, this one, and puts it back when the last trap
// closes). Errors of the program's own traps (qs::x11::ErrorTrap) never reach a handler.

#include <functional>
#include <string>

namespace dui {

// Installs both handlers for the process, once; after the toolkit opened its display (which
// installs the toolkit's), on the toolkit's thread, with no toolkit trap open.
void InstallXFailureHandlers();

// Where an X error outside every trap is written: every error, as one line naming the error, the
// request, the resource and the serial, with its kind (the error and the request, see
// x_error_report.h), by which the receiver folds a flood of them. Called on the thread whose
// connection got the error, inside Xlib: it must make no X request.
void SetXErrorReport(std::function<void(const std::string& kind, const std::string& line)> report);

// What the program does when a connection to the X server is lost (killed by another client, the
// server gone): called once, with a line saying which, on the thread that found it. It is to end
// the program; if it returns, the program ends with exit status 1. Other threads that find a
// connection lost meanwhile wait for the end.
void SetXConnectionLost(std::function<void(const std::string&)> lost);

} // namespace dui
