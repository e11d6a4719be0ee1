/*
 * Sends one ICMP echo request per call over a fresh socket and waits for the matching reply until
 * the request's timeout. OpenSocket tries an ICMP datagram socket first and falls back to a raw
 * one, and the kind it gets decides how replies are parsed. A raw socket delivers the IP header
 * and every ICMP packet of the host, so its replies are filtered by source, type, sequence and
 * identifier. Datagram replies are matched by type and sequence alone. Calls share nothing but the
 * identifier counter.
 */
#include "platform/net_sys/icmp_echo.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace qs::net_sys {

namespace {

class SocketFd {
public:
    // Owns the descriptor and closes it on destruction. Copying is deleted so the descriptor is
    // closed exactly once.
    explicit SocketFd(int fd = -1) : fd_(fd) {}
    ~SocketFd() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    SocketFd(const SocketFd&) = delete;
    SocketFd& operator=(const SocketFd&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

// The Internet checksum: 16-bit big-endian words are summed, an odd last byte is padded with a
// zero low byte, and carries are folded back in. For example, a sum of 0x1FFFE folds to 0xFFFE +
// 0x1 = 0xFFFF, whose complement is 0. htons is applied because the result is stored straight into
// the header.
std::uint16_t Checksum(const unsigned char* data, std::size_t size) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    }
    if (size % 2 != 0) {
        sum += static_cast<std::uint32_t>(data[size - 1] << 8);
    }
    while (sum >> 16 != 0) {
        sum = (sum & 0xffff) + (sum >> 16);
    }
    return htons(static_cast<std::uint16_t>(~sum & 0xffff));
}

enum class SocketKind { kDatagram, kRaw };

class LinuxIcmpEcho final : public IcmpEcho {
public:
    bool IsAvailable(std::string& error) override {
        // Opens a socket only to see whether one can be had, and closes it at once; only the error
        // text is kept.
        SocketKind kind{};
        SocketFd fd(OpenSocket(kind, error));
        return fd.valid();
    }

    EchoStatus SendEcho(const EchoRequest& request, std::string& error) override {
        in_addr target{};
        if (inet_pton(AF_INET, request.ipv4_address.c_str(), &target) != 1) {
            error = "not an IPv4 address: " + request.ipv4_address;
            return EchoStatus::kError;
        }
        SocketKind kind{};
        SocketFd fd(OpenSocket(kind, error));
        if (!fd.valid()) {
            return EchoStatus::kError;
        }
        const int ttl = request.ttl;
        // The TTL is set on each new socket. A value the kernel refuses ends the call with kError
        // before anything is sent.
        if (setsockopt(fd.get(), IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) != 0) {
            error = std::string("cannot set the time to live: ") + std::strerror(errno);
            return EchoStatus::kError;
        }
        const std::uint16_t id = NextId();
        const std::uint16_t sequence = 1;
        // The packet is the ICMP header followed by the payload bytes unchanged.
        std::vector<unsigned char> packet(sizeof(icmphdr) + request.payload.size());
        icmphdr header{};
        header.type = ICMP_ECHO;
        header.un.echo.id = htons(id);
        header.un.echo.sequence = htons(sequence);
        std::memcpy(packet.data(), &header, sizeof header);
        std::memcpy(packet.data() + sizeof header, request.payload.data(), request.payload.size());
        // The header is first copied in with a zero checksum so the sum covers the final bytes. It
        // is then copied again carrying the sum.
        header.checksum = Checksum(packet.data(), packet.size());
        std::memcpy(packet.data(), &header, sizeof header);

        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr = target;
        if (sendto(fd.get(), packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to),
                   sizeof to) < 0) {
            error = std::string("cannot send the echo request: ") + std::strerror(errno);
            // Only a network or host unreachable error at send time maps to kUnreachable; every
            // other send error is kError.
            return errno == ENETUNREACH || errno == EHOSTUNREACH ? EchoStatus::kUnreachable
                                                                 : EchoStatus::kError;
        }
        return AwaitReply(fd.get(), kind, target, id, sequence, request, error);
    }

private:
    static std::uint16_t NextId() {
        static std::atomic<std::uint16_t> counter{0};
        // Mixes the low 16 bits of the process id with a per-process counter shifted into the high
        // byte, so back-to-back requests get different identifiers. Counter bits above that byte
        // are lost in the cast, so the pattern repeats every 256 calls.
        return static_cast<std::uint16_t>((getpid() & 0xffff) ^ (counter.fetch_add(1) << 8));
    }

    static int OpenSocket(SocketKind& kind, std::string& error) {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (fd >= 0) {
            kind = SocketKind::kDatagram;
            return fd;
        }
        // Saved because the raw socket call below overwrites errno, and both reasons go into the
        // message.
        const int datagram_errno = errno;
        fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (fd >= 0) {
            kind = SocketKind::kRaw;
            return fd;
        }
        error = std::string("ICMP echo unavailable: datagram socket refused (") +
                std::strerror(datagram_errno) +
                "; allow the group in net.ipv4.ping_group_range), raw socket refused (" +
                std::strerror(errno) + "; needs CAP_NET_RAW)";
        return -1;
    }

    static EchoStatus AwaitReply(int fd, SocketKind kind, in_addr target, std::uint16_t id,
                                 std::uint16_t sequence, const EchoRequest& request,
                                 std::string& error) {
        using Clock = std::chrono::steady_clock;
        // The deadline is fixed once, so skipped packets and interrupted waits eat into the same
        // timeout instead of restarting it.
        const auto deadline = Clock::now() + std::chrono::milliseconds(request.timeout_ms);
        unsigned char buffer[1500];
        while (true) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count();
            // The time left is truncated to whole milliseconds, so less than one millisecond
            // remaining counts as timed out.
            if (left <= 0) {
                error = "no echo reply within " + std::to_string(request.timeout_ms) + " ms";
                return EchoStatus::kTimedOut;
            }
            pollfd waiting{fd, POLLIN, 0};
            const int ready = poll(&waiting, 1, static_cast<int>(left));
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready < 0) {
                error = std::string("waiting for the echo reply failed: ") + std::strerror(errno);
                return EchoStatus::kError;
            }
            // A poll timeout loops back to the deadline check, which then reports kTimedOut.
            if (ready == 0) {
                continue;
            }
            sockaddr_in from{};
            socklen_t from_size = sizeof from;
            const ssize_t got = recvfrom(fd, buffer, sizeof buffer, 0,
                                         reinterpret_cast<sockaddr*>(&from), &from_size);
            if (got < 0) {
                if (errno == EINTR || errno == EAGAIN) {
                    continue;
                }
                error = std::string("reading the echo reply failed: ") + std::strerror(errno);
                return EchoStatus::kError;
            }
            std::size_t offset = 0;
            if (kind == SocketKind::kRaw) {
                // A raw socket hands over the IP header too, and every ICMP message of the
                // host, including our own request on loopback.
                if (got < static_cast<ssize_t>(sizeof(iphdr))) {
                    continue;
                }
                iphdr ip{};
                std::memcpy(&ip, buffer, sizeof ip);
                // ihl counts 32-bit words, so the usual value of 5 gives a 20-byte offset.
                offset = static_cast<std::size_t>(ip.ihl) * 4;
            }
            if (static_cast<std::size_t>(got) < offset + sizeof(icmphdr)) {
                continue;
            }
            icmphdr reply{};
            std::memcpy(&reply, buffer + offset, sizeof reply);
            // On a raw socket, packets whose source is not the target are skipped.
            if (kind == SocketKind::kRaw && from.sin_addr.s_addr != target.s_addr) {
                continue;
            }
            // Our own request seen on loopback has type ICMP_ECHO and is skipped here, as are
            // replies to other sequences.
            if (reply.type != ICMP_ECHOREPLY || ntohs(reply.un.echo.sequence) != sequence) {
                continue;
            }
            // The kernel chooses the identifier of a datagram socket itself.
            if (kind == SocketKind::kRaw && ntohs(reply.un.echo.id) != id) {
                continue;
            }
            return EchoStatus::kSuccess;
        }
    }
};

} // namespace

std::unique_ptr<IcmpEcho> MakeLinuxIcmpEcho() {
    return std::make_unique<LinuxIcmpEcho>();
}

} // namespace qs::net_sys
