#include "platform/sys/display_reach.h"

#include "platform/files/file_descriptor.h"
#include "platform/sys/unix_socket_table.h"

#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <arpa/inet.h>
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
#include <utility>

namespace qs::sys {

namespace {

// Every candidate is asked at once, so that silent sockets cost the time of one question, not
// one each. A display whose clients hold more candidates than this is not fully asked, and the
// answer says so.
constexpr size_t kMaxProbes = 64;
constexpr int kProbeTimeoutMs = 500;

// One TCP socket of the machine's table (procfs).
struct TcpSocket {
    std::string localAddress; // where to ask a listening socket: its address, loopback for "any"
    int localPort = 0;
    // The local address as the table writes it (hex), its family, and whether it is "any": a
    // connection was accepted by a listener of the same port and family whose address is its
    // own or "any".
    std::string localHex;
    bool six = false;
    bool anyAddress = false;
    std::string remoteAddress; // the peer of an established connection
    int remotePort = 0;
    bool listening = false;
    bool established = false;
};

// "0100007F:1F90" (procfs's hex form) as an address to connect to and a port; "any" becomes
// loopback.
bool ParseEndpoint(const std::string& field, bool six, std::string& address, int& port) {
    const size_t colon = field.find(':');
    if (colon == std::string::npos) {
        return false;
    }
    port = static_cast<int>(std::strtol(field.c_str() + colon + 1, nullptr, 16));
    const std::string hex = field.substr(0, colon);
    char text[INET6_ADDRSTRLEN] = {};
    if (!six && hex.size() == 8) {
        in_addr value{};
        value.s_addr = static_cast<uint32_t>(std::strtoul(hex.c_str(), nullptr, 16));
        address = value.s_addr == INADDR_ANY ? "127.0.0.1"
                                             : inet_ntop(AF_INET, &value, text, sizeof text);
        return true;
    }
    if (six && hex.size() == 32) {
        in6_addr value{};
        for (int word = 0; word < 4; ++word) {
            const uint32_t part = static_cast<uint32_t>(
                std::strtoul(hex.substr(static_cast<size_t>(word) * 8, 8).c_str(), nullptr, 16));
            std::memcpy(&value.s6_addr[word * 4], &part, sizeof part);
        }
        address = IN6_IS_ADDR_UNSPECIFIED(&value) ? "::1"
                                                  : inet_ntop(AF_INET6, &value, text, sizeof text);
        return true;
    }
    return false;
}

// The listening and established TCP sockets of the machine by their inode (procfs).
std::map<unsigned long, TcpSocket> TcpSockets() {
    std::map<unsigned long, TcpSocket> sockets;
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
                inode == 0 || (state != "0A" && state != "01")) {
                continue;
            }
            TcpSocket socket;
            socket.listening = state == "0A";
            socket.established = state == "01";
            if (!ParseEndpoint(local, six, socket.localAddress, socket.localPort) ||
                !ParseEndpoint(remote, six, socket.remoteAddress, socket.remotePort)) {
                continue;
            }
            socket.six = six;
            socket.localHex = local.substr(0, local.find(':'));
            socket.anyAddress = socket.localHex.find_first_not_of('0') == std::string::npos;
            sockets[inode] = socket;
        }
    }
    return sockets;
}

// An X.224 connection request with an RDP negotiation request for TLS and network-level
// authentication: an RDP server answers it with a connection confirm.
constexpr unsigned char kConnectionRequest[] = {0x03, 0x00, 0x00, 0x13, 0x0e, 0xe0, 0x00,
                                                0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x08,
                                                0x00, 0x03, 0x00, 0x00, 0x00};
// A VNC server's greeting: a viewer answers it with its own version.
constexpr char kServerGreeting[] = "RFB 003.008\n";

// One question to one socket, asked beside the others (non-blocking).
//
// A listening socket is asked as a viewer would: a VNC server speaks first ("RFB …"); one that
// stays silent is sent an RDP connection request. The peer of a connection a display client
// made is asked as a server would: a VNC viewer waiting for servers to call it (the peer of a
// server's reverse connection) stays silent and answers a server's greeting with its version.
class Question {
public:
    enum class Kind { Listener, Peer };

    Question(Kind kind, const std::string& address, int port) : kind_(kind) {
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
            return;
        }
        socket_ = files::FileDescriptor(
            ::socket(target.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (socket_.get() < 0) {
            return;
        }
        deadline_ = Clock::now() + std::chrono::milliseconds(kProbeTimeoutMs);
        if (::connect(socket_.get(), reinterpret_cast<sockaddr*>(&target), length) == 0) {
            stage_ = Stage::Greeting;
        } else if (errno == EINPROGRESS) {
            stage_ = Stage::Connecting;
        } else {
            Finish();
        }
    }
    Question(Question&&) = default;

    bool Done() const { return stage_ == Stage::Done; }
    const std::string& Protocol() const { return protocol_; }
    int fd() const { return socket_.get(); }
    short Events() const { return stage_ == Stage::Connecting ? POLLOUT : POLLIN; }
    std::chrono::steady_clock::time_point Deadline() const { return deadline_; }

    // Goes on after poll: events that arrived (0 for none), and the time now.
    void Step(short events, std::chrono::steady_clock::time_point now) {
        if (Done()) {
            return;
        }
        if (stage_ == Stage::Connecting) {
            int failure = 0;
            socklen_t failureLength = sizeof failure;
            if ((events & (POLLOUT | POLLERR | POLLHUP)) != 0) {
                if (::getsockopt(socket_.get(), SOL_SOCKET, SO_ERROR, &failure, &failureLength) !=
                        0 ||
                    failure != 0) {
                    Finish();
                    return;
                }
                stage_ = Stage::Greeting;
                deadline_ = now + std::chrono::milliseconds(kProbeTimeoutMs);
            } else if (now >= deadline_) {
                Finish();
            }
            return;
        }
        if ((events & (POLLIN | POLLERR | POLLHUP)) != 0) {
            char buffer[16];
            const ssize_t got = ::recv(socket_.get(), buffer, sizeof buffer, 0);
            if (got <= 0) {
                Finish();
                return;
            }
            received_.append(buffer, static_cast<size_t>(got));
            Judge();
            return;
        }
        if (now < deadline_) {
            return;
        }
        if (stage_ == Stage::Greeting && received_.empty()) {
            // Silent: a listening RDP server, or a viewer waiting for a server, is asked.
            const bool sent =
                kind_ == Kind::Listener
                    ? ::send(socket_.get(), kConnectionRequest, sizeof kConnectionRequest,
                             MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof kConnectionRequest)
                    : ::send(socket_.get(), kServerGreeting, sizeof kServerGreeting - 1,
                             MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof kServerGreeting - 1);
            if (!sent) {
                Finish();
                return;
            }
            stage_ = Stage::Answer;
            deadline_ = now + std::chrono::milliseconds(kProbeTimeoutMs);
            return;
        }
        Finish();
    }

private:
    using Clock = std::chrono::steady_clock;
    enum class Stage { Connecting, Greeting, Answer, Done };

    void Finish() {
        stage_ = Stage::Done;
        socket_.Reset();
    }

    void Judge() {
        if (stage_ == Stage::Greeting) {
            // Whoever speaks first is a server: a VNC server when listening, and for the peer of
            // a client's connection no viewer waiting to be called.
            if (received_.size() >= 4) {
                if (kind_ == Kind::Listener && received_.rfind("RFB ", 0) == 0) {
                    protocol_ = "vnc";
                }
                Finish();
            }
            return;
        }
        if (kind_ == Kind::Peer && received_.size() >= 4) {
            if (received_.rfind("RFB ", 0) == 0) {
                protocol_ = "vnc";
            }
            Finish();
        } else if (kind_ == Kind::Listener && received_.size() >= 6) {
            if (static_cast<unsigned char>(received_[0]) == 0x03 && received_[1] == 0 &&
                (static_cast<unsigned char>(received_[5]) & 0xF0) == 0xD0) {
                protocol_ = "rdp";
            }
            Finish();
        }
    }

    Kind kind_;
    files::FileDescriptor socket_{-1};
    Stage stage_ = Stage::Done;
    std::string received_;
    std::string protocol_;
    Clock::time_point deadline_{};
};

// Asks every question at once; each ends within its own time limits.
void AskAll(std::vector<Question>& questions) {
    for (;;) {
        std::vector<pollfd> entries;
        std::vector<Question*> asked;
        auto next = std::chrono::steady_clock::time_point::max();
        for (Question& question : questions) {
            if (!question.Done()) {
                entries.push_back({question.fd(), question.Events(), 0});
                asked.push_back(&question);
                next = std::min(next, question.Deadline());
            }
        }
        if (entries.empty()) {
            return;
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                              next - std::chrono::steady_clock::now())
                              .count();
        const int ready = ::poll(entries.data(), entries.size(),
                                 static_cast<int>(std::clamp<long long>(wait + 1, 0, 1000)));
        if (ready < 0 && errno != EINTR) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        for (size_t i = 0; i < entries.size(); ++i) {
            asked[i]->Step(ready > 0 ? entries[i].revents : 0, now);
        }
    }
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
            if (processes.empty()) {
                return false;
            }
            std::string askError;
            if (!Ask(processes, out, askError)) {
                error += "; " + askError;
            }
            return false;
        }
        XResClientIdSpec wanted{};
        wanted.client = 0; // every client
        wanted.mask = XRES_CLIENT_ID_PID_MASK;
        long count = 0;
        XResClientIdValue* ids = nullptr;
        if (::XResQueryClientIds(display, 1, &wanted, &count, &ids) != Success) {
            // Without the clients only the X server could be asked: no answer for the display.
            error = "the X server did not name its clients";
            std::string askError;
            Ask(processes, out, askError);
            return false;
        }
        for (long i = 0; i < count; ++i) {
            const pid_t pid = ::XResGetClientPid(&ids[i]);
            if (pid > 0 && processes.find(pid) == processes.end()) {
                processes[pid] = false;
            }
        }
        ::XResClientIdsDestroy(count, ids);
        return Ask(processes, out, error);
    }

private:
    // Asks every listening socket of the processes what it speaks, and the peer of every
    // connection they made whether it is a VNC viewer waiting to be called. False, with what
    // was found still given, when there were more than could be asked.
    static bool Ask(const std::map<int, bool>& processes, std::vector<DisplayServer>& out,
                    std::string& error) {
        const std::map<unsigned long, TcpSocket> sockets = TcpSockets();
        std::vector<const TcpSocket*> listeners;
        for (const auto& [inode, socket] : sockets) {
            if (socket.listening) {
                listeners.push_back(&socket);
            }
        }
        // Accepted, not made: some listener of its port and family took it in. A listener of
        // the same port number on another address (127.0.0.2 beside 127.0.0.1) did not.
        auto accepted = [&](const TcpSocket& connection) {
            return std::any_of(listeners.begin(), listeners.end(), [&](const TcpSocket* listener) {
                return listener->localPort == connection.localPort &&
                       listener->six == connection.six &&
                       (listener->anyAddress || listener->localHex == connection.localHex);
            });
        };
        std::vector<Question> questions;
        std::vector<DisplayServer> askedFor;
        size_t candidates = 0;
        for (const auto& [pid, xServer] : processes) {
            if (pid == ::getpid()) {
                continue;
            }
            // A port bound for IPv4 and IPv6 alike, or a peer reached twice, is asked once.
            std::set<int> ports;
            std::set<std::pair<std::string, int>> peers;
            for (unsigned long inode : SocketInodesOf(pid).value_or(std::set<unsigned long>{})) {
                const auto found = sockets.find(inode);
                if (found == sockets.end()) {
                    continue;
                }
                const TcpSocket& socket = found->second;
                const bool made = socket.established && !accepted(socket);
                const bool fresh =
                    socket.listening
                        ? ports.insert(socket.localPort).second
                        : made && peers.insert({socket.remoteAddress, socket.remotePort}).second;
                if (!fresh) {
                    continue;
                }
                if (++candidates > kMaxProbes) {
                    continue;
                }
                if (socket.listening) {
                    questions.emplace_back(Question::Kind::Listener, socket.localAddress,
                                           socket.localPort);
                    askedFor.push_back({"", pid, socket.localPort, xServer, false});
                } else {
                    questions.emplace_back(Question::Kind::Peer, socket.remoteAddress,
                                           socket.remotePort);
                    askedFor.push_back({"", pid, socket.remotePort, xServer, true});
                }
            }
        }
        AskAll(questions);
        for (size_t i = 0; i < questions.size(); ++i) {
            if (!questions[i].Protocol().empty()) {
                askedFor[i].protocol = questions[i].Protocol();
                out.push_back(askedFor[i]);
            }
        }
        if (candidates > kMaxProbes) {
            error = "the display's clients hold " + std::to_string(candidates) +
                    " sockets to ask, more than " + std::to_string(kMaxProbes) +
                    ": not every one was asked";
            return false;
        }
        return true;
    }
};

} // namespace

std::string ProbeRemoteDesktopProtocol(const std::string& address, int port) {
    std::vector<Question> questions;
    questions.emplace_back(Question::Kind::Listener, address, port);
    AskAll(questions);
    return questions.front().Protocol();
}

std::unique_ptr<DisplayReachSource> MakeX11DisplayReachSource() {
    return std::make_unique<X11DisplayReachSource>();
}

} // namespace qs::sys
