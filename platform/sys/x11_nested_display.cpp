#include "platform/sys/nested_display.h"

#include "platform/sys/unix_socket_table.h"

#include <X11/Xlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

namespace qs::sys {

namespace {

// X servers listen on 6000 + the display number.
constexpr int kFirstXPort = 6000;
constexpr int kLastXPort = 6063;
constexpr char kSocketFolder[] = "/tmp/.X11-unix/X";

class DisplayConnection {
public:
    explicit DisplayConnection(const std::string& name)
        : display_(::XOpenDisplay(name.empty() ? nullptr : name.c_str())) {}
    ~DisplayConnection() {
        if (display_ != nullptr) {
            ::XCloseDisplay(display_);
        }
    }
    DisplayConnection(const DisplayConnection&) = delete;
    DisplayConnection& operator=(const DisplayConnection&) = delete;
    ::Display* get() const { return display_; }

private:
    ::Display* display_;
};

// Every Unix socket of the machine's network namespace with its name as the rules take it
// ("@…" for an abstract one) and its peer. False with the reason when the list is not whole.
bool UnixSockets(std::map<unsigned long, UnixSocketEntry>& sockets, std::string& error) {
    std::vector<UnixSocket> listed;
    const bool complete = ReadUnixSockets(listed, error);
    for (UnixSocket& socket : listed) {
        UnixSocketEntry entry;
        // An abstract name starts with a zero byte; shown with "@" as ss does.
        entry.name = std::move(socket.name);
        if (!entry.name.empty() && entry.name[0] == '\0') {
            entry.name[0] = '@';
        }
        entry.name.resize(std::strlen(entry.name.c_str()));
        entry.peer = socket.peer;
        sockets[socket.inode] = std::move(entry);
    }
    return complete;
}

// The remote ports of the TCP connections the sockets made (not ones they accepted: a
// connection whose local port is listening was accepted).
std::vector<int> PortsReachedBy(const std::set<unsigned long>& inodes) {
    struct Connection {
        int localPort;
        int remotePort;
    };
    std::set<int> listening;
    std::vector<Connection> made;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream lines(table);
        std::string line;
        std::getline(lines, line); // the heading
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
            unsigned long inode = 0;
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >>
                  uid >> timeout >> inode)) {
                continue;
            }
            const auto port = [](const std::string& endpoint) {
                const size_t colon = endpoint.rfind(':');
                return colon == std::string::npos ? 0
                                                  : static_cast<int>(std::strtol(
                                                        endpoint.c_str() + colon + 1, nullptr, 16));
            };
            if (state == "0A") {
                listening.insert(port(local));
            } else if (state == "01" && inodes.count(inode) != 0) {
                made.push_back({port(local), port(remote)});
            }
        }
    }
    std::vector<int> ports;
    for (const Connection& connection : made) {
        if (listening.count(connection.localPort) == 0) {
            ports.push_back(connection.remotePort);
        }
    }
    return ports;
}

// What the process was started as: its executable when it can be read, else the first word of
// its command line (readable for every process).
std::string ExecutableOf(int pid) {
    const std::string folder = "/proc/" + std::to_string(pid);
    char target[4096] = {};
    const ssize_t length = ::readlink((folder + "/exe").c_str(), target, sizeof target - 1);
    if (length > 0) {
        return std::string(target, static_cast<size_t>(length));
    }
    std::ifstream commandLine(folder + "/cmdline");
    std::string first;
    std::getline(commandLine, first, '\0');
    return first;
}

class X11NestedDisplaySource final : public NestedDisplaySource {
public:
    explicit X11NestedDisplaySource(std::string display_name)
        : display_name_(std::move(display_name)) {}

    bool Find(std::optional<NestedDisplay>& nested, std::string& error) override {
        nested.reset();
        DisplayConnection display(display_name_);
        if (display.get() == nullptr) {
            return true; // no display: nothing is nested
        }
        // The server's process, by the credentials of the local connection's peer. A display
        // reached over TCP is the remote-access check's own matter.
        const int connection = ConnectionNumber(display.get());
        ucred credentials{};
        socklen_t length = sizeof credentials;
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof peer;
        if (::getpeername(connection, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 ||
            peer.ss_family != AF_UNIX) {
            return true;
        }
        if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
            credentials.pid <= 0) {
            error = "the display's server does not say which process it is";
            return false;
        }
        const int server = credentials.pid;
        const std::string executable = ExecutableOf(server);
        const std::optional<std::set<unsigned long>> held = SocketInodesOf(server);
        if (!held) {
            // Another account's server: only what it was started as can be seen.
            if (IsNestedServerExecutable(executable)) {
                nested = NestedDisplay{server, "", true, executable};
            }
            error = "the connections of the display's server (pid " + std::to_string(server) +
                    ") cannot be read";
            return false;
        }
        const std::set<unsigned long>& inodes = *held;
        std::map<unsigned long, UnixSocketEntry> sockets;
        std::string socketError;
        const bool complete = UnixSockets(sockets, socketError);
        if (const std::optional<std::string> outer =
                OuterDisplayOf(inodes, sockets, PortsReachedBy(inodes))) {
            nested = NestedDisplay{server, *outer, false, executable};
            return true;
        }
        if (!complete) {
            if (IsNestedServerExecutable(executable)) {
                nested = NestedDisplay{server, "", true, executable};
            }
            error = socketError;
            return false;
        }
        return true;
    }

private:
    std::string display_name_;
};

} // namespace

std::optional<int> X11DisplayOfSocketName(const std::string& name) {
    const std::string path = !name.empty() && name[0] == '@' ? name.substr(1) : name;
    const size_t prefix = sizeof kSocketFolder - 1;
    if (path.size() <= prefix || path.compare(0, prefix, kSocketFolder) != 0 ||
        path.size() - prefix > 4) {
        return std::nullopt;
    }
    int number = 0;
    for (size_t i = prefix; i < path.size(); ++i) {
        if (path[i] < '0' || path[i] > '9') {
            return std::nullopt;
        }
        number = number * 10 + (path[i] - '0');
    }
    return number;
}

std::optional<std::string> OuterDisplayOf(const std::set<unsigned long>& server_sockets,
                                          const std::map<unsigned long, UnixSocketEntry>& sockets,
                                          const std::vector<int>& x_ports_made) {
    for (unsigned long inode : server_sockets) {
        const auto own = sockets.find(inode);
        if (own == sockets.end() || own->second.peer == 0 ||
            server_sockets.count(own->second.peer) != 0) {
            continue; // no connection, or one to itself
        }
        // The server's end of a connection it accepted bears its own listening name; the peer
        // of a connection it made bears the name of the socket it called.
        const auto called = sockets.find(own->second.peer);
        if (called == sockets.end()) {
            continue;
        }
        if (const std::optional<int> display = X11DisplayOfSocketName(called->second.name)) {
            std::string name(1, ':');
            name += std::to_string(*display);
            return name;
        }
    }
    for (int port : x_ports_made) {
        if (port >= kFirstXPort && port <= kLastXPort) {
            return "tcp port " + std::to_string(port);
        }
    }
    return std::nullopt;
}

bool IsNestedServerExecutable(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return name == "Xephyr" || name == "Xnest";
}

std::unique_ptr<NestedDisplaySource> MakeX11NestedDisplaySource(std::string display_name) {
    return std::make_unique<X11NestedDisplaySource>(std::move(display_name));
}

} // namespace qs::sys
