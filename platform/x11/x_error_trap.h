#pragma once

// The X errors the program expects (a window that went away between a query and the next
// request, a key combination another client holds) are caught by one trap for the whole
// process. Xlib has one error handler per process, shared by every thread and every library in
// it (the toolkit keeps its own there); swapping it in and out from several threads leaves the
// wrong one behind. The trap never touches it: it catches errors per connection, before Xlib
// hands them to that handler, and only while a trap is open on that connection. Errors of
// connections without an open trap go to the process's handler as before.

#include <cstdint>
#include <vector>

struct _XDisplay;

namespace qs::x11 {

// Makes Xlib safe for use from several threads. Called first in a program whose threads use X
// connections of their own, before any other Xlib call; later calls do nothing.
void InitThreads();

// One error as the server reported it.
struct XErrorRecord {
    unsigned long serial = 0;   // the failed request's sequence number on its connection
    unsigned long resource = 0; // the window, atom, ... it named
    int errorCode = 0;          // BadWindow, BadAccess, ...
    int requestCode = 0;
    int minorCode = 0;
};

// While it lives, the errors of its connection are its own: they never reach the process's
// handler. Opened and closed on one thread; traps on one connection nest (the innermost one of
// the thread that reads the error takes it). Taking a trap waits for the server to answer the
// requests made before it, so their errors are not counted; closing it does the same for the
// requests made under it.
class ErrorTrap {
public:
    explicit ErrorTrap(_XDisplay* display);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Waits for the server to answer every request made so far, then answers the errors caught.
    std::vector<XErrorRecord> Errors();
    // The errors of requests from `serial` on (Xlib's NextRequest before the first of them).
    std::vector<XErrorRecord> ErrorsSince(unsigned long serial);

    struct Open; // the trap as the error hook sees it

private:
    _XDisplay* display_;
    Open* open_;
};

} // namespace qs::x11
