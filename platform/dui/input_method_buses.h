#pragma once

// Asks the input method's bus whether a process holds the input method's name there: fcitx5
// holds "org.fcitx.Fcitx5" on the desktop's session bus, IBus's panel "org.freedesktop.IBus.Panel"
// on IBus's own bus (whose address IBus publishes: IBUS_ADDRESS, or the file under
// ~/.config/ibus/bus/ for the display). The session bus names the process of a name's owner
// (GetConnectionUnixProcessID). IBus's bus (1.5.27) answers no question about a connection's
// process: there the name must have an owner, and the process must hold a connection to IBus's
// bus itself (its socket's peer, as the kernel names it; IBus's panel leaves when another takes
// its name, so one panel at a time holds both).
//
// Every question is answered within a short time or not at all: the buses are asked on the UI
// thread, and a bus that does not answer in time counts as no bus. A bus that could not be
// reached is not tried again for a while.

#include "platform/dui/input_method_program.h"
#include "platform/dui/input_method_window_rules.h"

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace dui {

class InputMethodBuses {
public:
    InputMethodBuses();
    ~InputMethodBuses();
    InputMethodBuses(const InputMethodBuses&) = delete;
    InputMethodBuses& operator=(const InputMethodBuses&) = delete;

    // Whether the process holds the program's name on the program's bus.
    BusNameHeld NameHeld(const InputMethodProgram& program, pid_t pid);

    // The address of IBus's bus for this program's display: its own IBUS_ADDRESS, else the one
    // IBus published for the display; empty when there is none.
    static std::string IBusAddress();
    // The address of the desktop's session bus; empty when there is none.
    static std::string SessionAddress();
    // The socket a "unix:" address names, as the kernel names a bound socket (a leading NUL for an
    // abstract one); empty for another kind of address.
    static std::string SocketName(const std::string& address);
    // Whether the process holds a connection to the socket bound to `name`.
    static bool ProcessConnectedTo(pid_t pid, const std::string& name);

private:
    struct Bus;
    // The connection to the bus at the address; nothing when it is not reachable (now, or when it
    // was tried lately).
    GDBusConnection* Connect(const std::string& address);

    std::map<std::string, std::unique_ptr<Bus>> buses_;
};

} // namespace dui
