#include "platform/sys/display_reach.h"

#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace qs::sys {

namespace {

// A program may listen on many ports; asking a few dozen, for a few seconds in all, is enough to
// find a server and keeps the check (and a stop that waits for it) short.
constexpr int kMaxProbes = 32;
constexpr int kProbeTimeoutMs = 500;
constexpr auto kProbeBudget = std::chrono::seconds(5);

struct ListeningSocket {
    std::string address; // where to ask it: the bound address, or loopback for "any"
    int port = 0;
};

// The listening TCP sockets of the machine by their inode (procfs).
std::map<unsigned long, ListeningSocket> ListeningSockets() {
    std::map<unsigned long, ListeningSocket> sockets;
    for (const bool six : {false, true}) {
        std::ifstream table(six ? "/proc/net/tcp6" : "/proc/net/tcp");
        std::string line;
        std::getline(table, line); // the heading
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
            unsigned long inode = 0;
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >>
                  uid >> timeout >> inode) ||
                state != "0A" || inode == 0) {
                continue;
            }
            const size_t colon = local.find(':');
            if (colon == std::string::npos) {
                continue;
            }
            ListeningSocket socket;
            socket.port = static_cast<int>(std::strtol(local.c_str() + colon + 1, nullptr, 16));
            const std::string hex = local.substr(0, colon);
            char text[INET6_ADDRSTRLEN] = {};
            if (!six && hex.size() == 8) {
                in_addr address{};
                address.s_addr = static_cast<uint32_t>(std::strtoul(hex.c_str(), nullptr, 16));
                socket.address = address.s_addr == INADDR_ANY
                                     ? "127.0.0.1"
                                     : inet_ntop(AF_INET, &address, text, sizeof text);
            } else if (six && hex.size() == 32) {
                in6_addr address{};
                for (int word = 0; word < 4; ++word) {
                    const uint32_t value = static_cast<uint32_t>(std::strtoul(
                        hex.substr(static_cast<size_t>(word) * 8, 8).c_str(), nullptr, 16));
                    std::memcpy(&address.s6_addr[word * 4], &value, sizeof value);
                }
                socket.address = IN6_IS_ADDR_UNSPECIFIED(&address)
                                     ? "::1"
                                     : inet_ntop(AF_INET6, &address, text, sizeof text);
            } else {
                continue;
            }
            sockets[inode] = socket;
        }
    }
    return sockets;
}

// The inodes of the sockets a process holds; empty when its descriptors cannot be read (a
// process of another account).
std::set<unsigned long> SocketInodes(int pid) {
    std::set<unsigned long> inodes;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* descriptors = ::opendir(folder.c_str());
    if (descriptors == nullptr) {
        return inodes;
    }
    while (const dirent* entry = ::readdir(descriptors)) {
        char target[64] = {};
        const std::string link = folder + "/" + entry->d_name;
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        if (length > 8 && std::strncmp(target, "socket:[", 8) == 0) {
            inodes.insert(std::strtoul(target + 8, nullptr, 10));
        }
    }
    ::closedir(descriptors);
    return inodes;
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

bool WaitFor(int fd, short events, int timeoutMs) {
    pollfd entry{fd, events, 0};
    return ::poll(&entry, 1, timeoutMs) == 1 && (entry.revents & events) != 0;
}

// Reads what arrives within the time, up to size bytes.
std::string ReadSome(int fd, size_t size, int timeoutMs) {
    std::string data;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (data.size() < size) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0 || !WaitFor(fd, POLLIN, static_cast<int>(left))) {
            break;
        }
        char buffer[64];
        const ssize_t got = ::recv(fd, buffer, std::min(sizeof buffer, size - data.size()), 0);
        if (got <= 0) {
            break;
        }
        data.append(buffer, static_cast<size_t>(got));
    }
    return data;
}

class X11DisplayReachSource final : public DisplayReachSource {
public:
    bool List(std::vector<DisplayServer>& out, std::string& error) override {
        out.clear();
        Display* display = ::XOpenDisplay(nullptr);
        if (display == nullptr) {
            return true; // no display: nothing reaches it
        }
        struct Closer {
            Display* display;
            ~Closer() { ::XCloseDisplay(display); }
        } closer{display};

        // The display itself over TCP: its windows are shown wherever that connection ends.
        const int connection = ConnectionNumber(display);
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof peer;
        if (::getpeername(connection, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0 &&
            (peer.ss_family == AF_INET || peer.ss_family == AF_INET6)) {
            DisplayServer server;
            server.protocol = "x11";
            server.xServer = true;
            server.port = ntohs(peer.ss_family == AF_INET
                                    ? reinterpret_cast<sockaddr_in*>(&peer)->sin_port
                                    : reinterpret_cast<sockaddr_in6*>(&peer)->sin6_port);
            out.push_back(server);
        }

        // The X server's process, and its clients'.
        std::map<int, bool> processes; // pid -> is the X server
        ucred credentials{};
        socklen_t credentialsLength = sizeof credentials;
        if (peer.ss_family == AF_UNIX &&
            ::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &credentials, &credentialsLength) ==
                0 &&
            credentials.pid > 0) {
            processes[credentials.pid] = true;
        }
        int eventBase = 0;
        int errorBase = 0;
        int major = 0;
        int minor = 0;
        if (!::XResQueryExtension(display, &eventBase, &errorBase) ||
            !::XResQueryVersion(display, &major, &minor) ||
            (major < 1 || (major == 1 && minor < 2))) {
            error = "the X server does not name its clients (X-Resource 1.2)";
            return processes.empty() ? false : Ask(processes, out);
        }
        XResClientIdSpec wanted{};
        wanted.client = 0; // every client
        wanted.mask = XRES_CLIENT_ID_PID_MASK;
        long count = 0;
        XResClientIdValue* ids = nullptr;
        if (::XResQueryClientIds(display, 1, &wanted, &count, &ids) == Success) {
            for (long i = 0; i < count; ++i) {
                const pid_t pid = ::XResGetClientPid(&ids[i]);
                if (pid > 0 && processes.find(pid) == processes.end()) {
                    processes[pid] = false;
                }
            }
            ::XResClientIdsDestroy(count, ids);
        }
        return Ask(processes, out);
    }

private:
    // Asks every listening socket of the processes what it speaks.
    static bool Ask(const std::map<int, bool>& processes, std::vector<DisplayServer>& out) {
        const std::map<unsigned long, ListeningSocket> listening = ListeningSockets();
        const auto deadline = std::chrono::steady_clock::now() + kProbeBudget;
        int probes = 0;
        for (const auto& [pid, xServer] : processes) {
            if (pid == ::getpid()) {
                continue;
            }
            // A port bound for IPv4 and IPv6 alike is asked once.
            std::set<int> asked;
            for (unsigned long inode : SocketInodes(pid)) {
                const auto found = listening.find(inode);
                if (found == listening.end() || probes >= kMaxProbes ||
                    std::chrono::steady_clock::now() >= deadline ||
                    !asked.insert(found->second.port).second) {
                    continue;
                }
                ++probes;
                const std::string protocol = ProbeRemoteDesktopProtocol(
                    found->second.address, found->second.port, kProbeTimeoutMs);
                if (!protocol.empty()) {
                    out.push_back({protocol, pid, found->second.port, xServer});
                }
            }
        }
        return true;
    }
};

} // namespace

std::string ProbeRemoteDesktopProtocol(const std::string& address, int port, int timeoutMs) {
    sockaddr_storage target{};
    socklen_t length = 0;
    if (auto* v4 = reinterpret_cast<sockaddr_in*>(&target);
        inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        length = sizeof(sockaddr_in);
    } else if (auto* v6 = reinterpret_cast<sockaddr_in6*>(&target);
               inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof(sockaddr_in6);
    } else {
        return std::string();
    }
    FileDescriptor socket(
        ::socket(target.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) {
        return std::string();
    }
    if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&target), length) != 0) {
        int failure = 0;
        socklen_t failureLength = sizeof failure;
        if (errno != EINPROGRESS || !WaitFor(socket.get(), POLLOUT, timeoutMs) ||
            ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &failure, &failureLength) != 0 ||
            failure != 0) {
            return std::string();
        }
    }
    // A VNC server speaks first: "RFB 003.008\n".
    const std::string greeting = ReadSome(socket.get(), 12, timeoutMs);
    if (greeting.rfind("RFB ", 0) == 0) {
        return "vnc";
    }
    if (!greeting.empty()) {
        return std::string();
    }
    // An RDP server answers an X.224 connection request (with an RDP negotiation request for
    // TLS and network-level authentication) with a connection confirm.
    static const unsigned char kConnectionRequest[] = {0x03, 0x00, 0x00, 0x13, 0x0e, 0xe0, 0x00,
                                                       0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x08,
                                                       0x00, 0x03, 0x00, 0x00, 0x00};
    if (::send(socket.get(), kConnectionRequest, sizeof kConnectionRequest, MSG_NOSIGNAL) !=
        static_cast<ssize_t>(sizeof kConnectionRequest)) {
        return std::string();
    }
    const std::string answer = ReadSome(socket.get(), 6, timeoutMs);
    if (answer.size() == 6 && static_cast<unsigned char>(answer[0]) == 0x03 && answer[1] == 0 &&
        (static_cast<unsigned char>(answer[5]) & 0xF0) == 0xD0) {
        return "rdp";
    }
    return std::string();
}

std::unique_ptr<DisplayReachSource> MakeX11DisplayReachSource() {
    return std::make_unique<X11DisplayReachSource>();
}

} // namespace qs::sys
