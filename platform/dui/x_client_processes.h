#pragma once

// Which process holds each connection to the X server: the X resource extension (1.2) names the
// process of every local client, as the server learnt it when the client connected (a process
// keeps its connections across exec). One round trip for all the clients at once. A window is
// the client's whose id range holds its id (x_client_ids.h).

#include <sys/types.h>

#include <map>
#include <optional>

struct _XDisplay;

namespace dui {

class XClientProcesses {
public:
    // Asks the server; nothing is known when it has no X resource extension (or an older one).
    // The caller traps the errors of the connection meanwhile.
    explicit XClientProcesses(::_XDisplay* display);

    bool Known() const { return known_; }
    // The process of the connection that made the window; nothing for a client over the network
    // or one that is gone.
    std::optional<pid_t> ProcessOf(unsigned long window) const;
    // How many of the server's clients the process holds.
    int ConnectionsOf(pid_t pid) const;
    // Whether a client of that id base is still connected.
    bool Connected(unsigned long client_base) const;

private:
    ::_XDisplay* display_;
    bool known_ = false;
    // Each client's id base and process (0: not known).
    std::map<unsigned long, pid_t> clients_;
};

} // namespace dui
