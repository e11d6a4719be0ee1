#pragma once

// Whether the X display this program runs on is shown inside another display: a nested X server
// (one that draws its screen into a window of another X server, as Xephyr and Xnest do) is the
// program's display, so that the candidate's real desktop, with its own windows and keys, lies
// outside everything the program locks. Found by what the display's server does, not by its name:
// the X server of the program's display is itself a client of another X display (its own
// connection to that display's socket, or to an X port over TCP). Where the server's connections
// cannot be read (a server of another account), the executable it was started as is all there is
// to go by.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qs::sys {

struct NestedDisplay {
    int serverPid = -1;     // the X server of the program's display
    std::string shownOn;    // the display it is shown in: ":0", or "tcp port 6010" over TCP
    bool byName = false;    // found only by the executable's name (its connections unreadable)
    std::string executable; // what the server was started as, for the log
};

class NestedDisplaySource {
public:
    virtual ~NestedDisplaySource() = default;
    // The display the program's display is shown in, if any. False with the reason when the
    // display's server could not be looked at in full (what was found is given all the same).
    virtual bool Find(std::optional<NestedDisplay>& nested, std::string& error) = 0;
};

// The display `display_name` ("" for $DISPLAY): its server's process by the connection's peer
// credentials, the server's sockets (procfs), their peers (the kernel's socket diagnostics) and
// the machine's TCP connections (procfs).
std::unique_ptr<NestedDisplaySource> MakeX11NestedDisplaySource(std::string display_name = "");

// The rules, apart from the machine.

// The display number an X server's listening socket name stands for ("/tmp/.X11-unix/X3", or the
// abstract "@/tmp/.X11-unix/X3"); none for any other name.
std::optional<int> X11DisplayOfSocketName(const std::string& name);

// One Unix socket of the machine: its name (the listening socket's name for a connection it
// accepted; "@…" for an abstract one) and the inode of its peer (0 for none).
struct UnixSocketEntry {
    std::string name;
    unsigned long peer = 0;
};

// The display the server whose sockets are `server_sockets` is a client of: the first of its
// connections whose peer is an X server's socket (not one of the server's own), or a TCP
// connection it made to an X port (6000–6063; `x_ports_made` the remote ports of the server's
// outgoing TCP connections). Empty when it is a client of none.
std::optional<std::string> OuterDisplayOf(const std::set<unsigned long>& server_sockets,
                                          const std::map<unsigned long, UnixSocketEntry>& sockets,
                                          const std::vector<int>& x_ports_made);

// Whether an executable's file name is one of the nested X servers of the system ("Xephyr",
// "Xnest"): the fallback for a server whose connections cannot be read.
bool IsNestedServerExecutable(const std::string& path);

// A fake for tests.
class FakeNestedDisplaySource final : public NestedDisplaySource {
public:
    std::optional<NestedDisplay> nested;
    bool fail = false;
    bool Find(std::optional<NestedDisplay>& out, std::string& error) override {
        out = nested;
        if (fail) {
            error = "the display's server cannot be looked at";
            return false;
        }
        return true;
    }
};

} // namespace qs::sys
