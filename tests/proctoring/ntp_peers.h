/*
 * Serves NTP on loopback for the clock check. NtpFaultResponder answers each request from its own
 * thread with a reply built from that request, shifted by a chosen offset or broken in one chosen
 * way. ChronyServer runs chronyd as a child process that serves the machine's clock. BindUdp opens
 * the UDP sockets that both use and reports which port was picked when port 0 is asked for. Each
 * object ends its sockets, thread or child in its destructor, so it has to outlive the check that
 * queries it.
 */
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

// Time-server peers of the clock check on loopback.

inline constexpr std::int64_t kNtpEpochOffset = 2208988800LL;

// Throws instead of returning -1, closing a socket that was created but could not be bound. With
// port 0 the kernel picks a free port, which is written to bound when bound is not null.
inline int BindUdp(const std::string& address, std::uint16_t port, std::uint16_t* bound = nullptr) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &at.sin_addr);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        throw std::runtime_error("cannot bind " + address + ":" + std::to_string(port));
    }
    if (bound != nullptr) {
        socklen_t size = sizeof at;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size);
        *bound = ntohs(at.sin_port);
    }
    return fd;
}

// A time server of ours that answers each request in the way a test asks for: right, off by
// a number of seconds, or wrong in one particular way.
class NtpFaultResponder {
public:
    // Each fault changes one thing in an otherwise correct 48-byte server reply; Silent counts the
    // request and sends nothing.
    enum class Fault {
        None,
        Silent,
        Short47,
        Long49,
        ZeroTimestamps,
        Pre1970,
        ClientMode,
        KissOfDeath,
        Unsynchronised,
        OtherOriginate,
        FromOtherPort,
    };

    // Listens on address:port (0: any free port).
    NtpFaultResponder(const std::string& address, std::uint16_t port, Fault fault,
                      std::int64_t offset_seconds = 0)
        : fault_(fault), offset_seconds_(offset_seconds) {
        // The second socket sits on another free port and is used only by FromOtherPort, so those
        // replies come from a port the client never asked.
        fd_ = BindUdp(address, port, &port_);
        other_fd_ = BindUdp(address, 0);
        thread_ = std::thread([this] { Serve(); });
    }
    // stop_ is seen within one 20 ms poll, so join waits about that long plus any on_request call
    // already running.
    ~NtpFaultResponder() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
        ::close(other_fd_);
    }
    NtpFaultResponder(const NtpFaultResponder&) = delete;
    NtpFaultResponder& operator=(const NtpFaultResponder&) = delete;

    std::uint16_t port() const { return port_; }
    // Counted before on_request runs and before any fault applies, so requests under Silent are
    // counted too.
    int requests() const { return requests_; }
    // Runs on the responder's thread when a request arrives, before any answer.
    std::function<void()> on_request;

private:
    // Big-endian order, which NTP uses for every field on the wire.
    static void Put32(unsigned char* at, std::uint32_t value) {
        at[0] = value >> 24;
        at[1] = value >> 16;
        at[2] = value >> 8;
        at[3] = value;
    }
    static std::uint32_t Get32(const unsigned char* at) {
        return (std::uint32_t(at[0]) << 24) | (std::uint32_t(at[1]) << 16) |
               (std::uint32_t(at[2]) << 8) | at[3];
    }

    void Serve() {
        while (!stop_) {
            pollfd wait{fd_, POLLIN, 0};
            // The short timeout is what lets the loop notice stop_ when no request arrives.
            if (::poll(&wait, 1, 20) <= 0) {
                continue;
            }
            unsigned char request[64] = {};
            sockaddr_in from{};
            socklen_t size = sizeof from;
            if (::recvfrom(fd_, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from),
                           &size) < 0) {
                continue;
            }
            ++requests_;
            if (on_request) {
                on_request();
            }
            if (fault_ == Fault::Silent) {
                continue;
            }
            // The server's time: the client's own transmit time moved by the offset, so the
            // client measures the offset whatever its clock says.
            unsigned char reply[49] = {};
            // Leap indicator 0, version 3, mode 4 (server) and stratum 2: the header of a
            // synchronised server reply.
            reply[0] = (0 << 6) | (3 << 3) | 4;
            reply[1] = 2;
            // Example: a request sent at T seconds with offset_seconds 5 gets receive and transmit
            // times of T+5 with the same fraction, so with a near-zero round trip the client
            // computes an offset of about 5 seconds. A negative offset wraps through the 32-bit
            // cast to the same value modulo 2^32.
            const std::uint32_t seconds =
                static_cast<std::uint32_t>(Get32(request + 40) + offset_seconds_);
            const std::uint32_t fraction = Get32(request + 44);
            // The originate field echoes the client's own transmit timestamp, which is how a
            // client matches a reply to its request.
            std::memcpy(reply + 24, request + 40, 8);
            for (int at : {16, 32, 40}) {
                Put32(reply + at, seconds);
                Put32(reply + at + 4, fraction);
            }
            std::size_t length = 48;
            int out = fd_;
            switch (fault_) {
            case Fault::Short47:
                length = 47;
                break;
            case Fault::Long49:
                length = 49;
                break;
            case Fault::ZeroTimestamps:
                std::memset(reply + 32, 0, 16);
                break;
            // Seconds of 1000 and 2000 lie far below kNtpEpochOffset, so they convert to times
            // before 1970.
            case Fault::Pre1970:
                Put32(reply + 32, 1000);
                Put32(reply + 40, 2000);
                break;
            case Fault::ClientMode:
                // Mode 3 is client, so the reply claims to come from a client rather than a
                // server.
                reply[0] = (3 << 3) | 3;
                break;
            case Fault::KissOfDeath:
                // Stratum 0 with the code RATE in the reference field is an NTP kiss-of-death
                // reply.
                reply[1] = 0;
                std::memcpy(reply + 12, "RATE", 4);
                break;
            case Fault::Unsynchronised:
                // Leap indicator 3 marks the server's clock as unsynchronised.
                reply[0] |= 3 << 6;
                break;
            case Fault::OtherOriginate:
                // Flips bits in the last originate byte so it no longer matches the client's
                // transmit time.
                reply[31] ^= 0x55;
                break;
            case Fault::FromOtherPort:
                out = other_fd_;
                break;
            default:
                break;
            }
            ::sendto(out, reply, length, 0, reinterpret_cast<sockaddr*>(&from), size);
        }
    }

    Fault fault_;
    std::int64_t offset_seconds_;
    int fd_ = -1;
    int other_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

// chronyd as a time server on an unprivileged loopback port, serving its own (the machine's)
// clock as a local reference and never touching that clock.
class ChronyServer {
public:
    // The probe socket finds a free port and is closed at once so chronyd can bind that port,
    // which is written into the config before the fork.
    explicit ChronyServer(const std::filesystem::path& folder) {
        const int probe = BindUdp("127.0.0.1", 0, &port_);
        ::close(probe);
        const auto config = folder / "chrony.conf";
        std::ofstream(config) << "port " << port_ << "\n"
                              << "bindaddress 127.0.0.1\n"
                              << "allow 127.0.0.1\n"
                              << "local stratum 8\n"
                              << "cmdport 0\n"
                              << "pidfile " << (folder / "chronyd.pid").string() << "\n";
        const std::string program = FindChronyd();
        if (program.empty()) {
            throw std::runtime_error("chronyd is not installed (scripts/setup-deps installs it)");
        }
        log_ = (folder / "chronyd.log").string();
        pid_ = ::fork();
        // In the child, stdout and stderr are pointed at the log file before exec, so the daemon's
        // foreground output ends up there.
        if (pid_ == 0) {
            const int out = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out >= 0) {
                ::dup2(out, 1);
                ::dup2(out, 2);
            }
            // The command line depends on whether the test runs as root; both pass -x, -d and the
            // config written above. If exec returns, _exit ends the child without running the
            // parent's destructors.
            if (::geteuid() == 0) {
                ::execl(program.c_str(), "chronyd", "-x", "-d", "-f", config.c_str(), "-u", "root",
                        static_cast<char*>(nullptr));
            } else {
                ::execl(program.c_str(), "chronyd", "-x", "-d", "-U", "-f", config.c_str(),
                        static_cast<char*>(nullptr));
            }
            ::_exit(127);
        }
    }
    // Skipped when fork failed and pid_ is still -1; otherwise the child is stopped and reaped
    // before the folder holding its config and log can go away.
    ~ChronyServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    ChronyServer(const ChronyServer&) = delete;
    ChronyServer& operator=(const ChronyServer&) = delete;

    std::uint16_t port() const { return port_; }
    const std::string& log() const { return log_; }

    // Asks until the server answers; false when it does not within the time given.
    bool WaitReady(std::chrono::milliseconds within) const {
        // A fresh request goes out each round, and only a reply of exactly 48 bytes counts as
        // ready. Each round waits up to 200 ms, so a 2 s limit allows about ten tries.
        const auto end = std::chrono::steady_clock::now() + within;
        const int fd = BindUdp("127.0.0.1", 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port_);
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        bool ready = false;
        while (!ready && std::chrono::steady_clock::now() < end) {
            // 0x1B is leap indicator 0, version 3, mode 3 (client); the rest of the request stays
            // zero.
            unsigned char request[48] = {0x1B};
            ::sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            pollfd wait{fd, POLLIN, 0};
            if (::poll(&wait, 1, 200) > 0) {
                unsigned char reply[64];
                ready = ::recv(fd, reply, sizeof reply, 0) == 48;
            }
        }
        ::close(fd);
        return ready;
    }

private:
    // Returns the first of three install paths that is executable, or empty when none is, which
    // the constructor turns into an exception.
    static std::string FindChronyd() {
        for (const char* path : {"/usr/sbin/chronyd", "/sbin/chronyd", "/usr/bin/chronyd"}) {
            if (::access(path, X_OK) == 0) {
                return path;
            }
        }
        return {};
    }

    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
    std::string log_;
};
