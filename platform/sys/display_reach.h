#pragma once

// Programs that serve the desktop this program runs on to the network: remote desktop servers
// found by what they do, not by their names. A server counts when it is the X server itself or
// one of the X server's clients (a program that can read the screen and send input), and
// - it listens on a TCP socket that answers as a VNC server (its "RFB" greeting) or as an RDP
//   server (a connection confirm to an X.224 connection request), or
// - it made a TCP connection to a VNC viewer that waits to be called (a reverse connection):
//   the connection's peer, asked as a server would ask it, answers with a viewer's version.
// An X connection that runs over TCP counts too: the windows are then shown on another machine
// (X forwarding).

#include <memory>
#include <string>
#include <vector>

namespace qs::sys {

struct DisplayServer {
    std::string protocol;  // "vnc", "rdp", or "x11" for the display itself reached over TCP
    int pid = -1;          // the serving process; -1 when unknown
    int port = 0;          // the listening port (for "x11": the X server's port); for a
                           // reverse connection the port of the viewer it reaches
    bool xServer = false;  // the X server itself rather than one of its clients
    bool outbound = false; // serving over a connection it made (a reverse connection)
};

class DisplayReachSource {
public:
    virtual ~DisplayReachSource() = default;
    // The servers that reach the display. Without a display there are none (true, empty);
    // false with the reason when the display cannot be asked, or not all of it (too many
    // sockets to ask): the servers found are given all the same.
    virtual bool List(std::vector<DisplayServer>& servers, std::string& error) = 0;
};

// The X display of $DISPLAY: the X server's process (by its connection's peer credentials) and
// its clients' processes (X-Resource extension), their TCP sockets (procfs, matched by inode):
// each listening one asked on loopback what it speaks, the peer of each connection they made
// asked whether it is a VNC viewer. All are asked at once, each within a second and a half, so
// that many silent sockets cannot use up the check's time; more than 64 are not asked and the
// answer says so. Processes of other accounts, whose sockets cannot be read, are not asked.
std::unique_ptr<DisplayReachSource> MakeX11DisplayReachSource();

// What one listening TCP socket at this address and port speaks: "vnc", "rdp" or "" (neither,
// or no answer within half a second for each of the two questions).
std::string ProbeRemoteDesktopProtocol(const std::string& address, int port);

// A fake list for tests.
class FakeDisplayReachSource final : public DisplayReachSource {
public:
    std::vector<DisplayServer> servers;
    bool fail = false;
    bool List(std::vector<DisplayServer>& out, std::string& error) override {
        // A display asked in part gives what it found and says it could not ask the rest.
        out = servers;
        if (fail) {
            error = "the display cannot be asked";
            return false;
        }
        return true;
    }
};

} // namespace qs::sys
