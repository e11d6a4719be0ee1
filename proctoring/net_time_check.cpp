/*
 * Checks the PC's clock against NTP servers and sets it when it is more than ten minutes off.
 * Configured reads the server list and port from services.ini. CheckTime walks that list,
 * QueryServerTime turns each name into IPv4 addresses, and ExchangeNtp sends one 48-byte UDP
 * request per address, filters the reply and fills the four exchange timestamps. QueryServerTime
 * combines them into a server time and refuses one earlier than the program's build. CheckTime
 * compares that time with the injected wall clock and, when needed, hands it to the clock setter.
 * Every failure is written to nettime.txt, and the next address or server is tried.
 */
#include "proctoring/net_time_check.h"

#include "foundation/file_helpers.h"
#include "foundation/log_writer.h"
#include "foundation/text_helpers.h"
#include "platform/win/profile_file.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#ifndef QS_BUILD_EPOCH_SECONDS
// Configured reads this as seconds since 1970 and scales it to 100-ns units for earliest_100ns.
#define QS_BUILD_EPOCH_SECONDS 0
#endif

namespace {

constexpr wchar_t kTimeLog[] = L"nettime.txt";
// Seconds from the NTP era start (1900) to 1970; added when a transmit time is written and
// subtracted when a reply time is read.
constexpr std::int64_t kNtpEpochOffsetSeconds = 2208988800LL;
constexpr std::int64_t kAllowedDifference100ns = 6000000000LL; // 600 seconds
// An NTP header without extensions; the request and any accepted reply are exactly this long.
constexpr std::size_t kPacketBytes = 48;
// Compared with the mode field (low three bits of byte 0) and the leap indicator (top two bits) of
// a reply.
constexpr int kModeServer = 4;
constexpr int kLeapUnsynchronised = 3;

// Closes a descriptor on every path out.
class Socket {
public:
    // A descriptor below 0 means socket() failed; ExchangeNtp checks fd() before use, and the
    // destructor then skips close.
    Socket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // Copying is deleted so two objects never close the same descriptor.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// NTP stores its fields in network (big-endian) order; bytes 00 00 01 02 give 258.
std::uint32_t ReadBig32(const unsigned char* bytes) {
    return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) |
           (std::uint32_t(bytes[2]) << 8) | std::uint32_t(bytes[3]);
}

void WriteBig32(unsigned char* bytes, std::uint32_t value) {
    bytes[0] = static_cast<unsigned char>(value >> 24);
    bytes[1] = static_cast<unsigned char>(value >> 16);
    bytes[2] = static_cast<unsigned char>(value >> 8);
    bytes[3] = static_cast<unsigned char>(value);
}

// A reply timestamp in 100-ns units since 1970; a time before 1970 counts as 0.
std::int64_t TimestampToUnix100ns(const unsigned char* bytes) {
    // The two 32-bit halves of an NTP timestamp; the fraction counts units of 1/2^32 of a second.
    const std::int64_t seconds = ReadBig32(bytes);
    const std::int64_t fraction = ReadBig32(bytes + 4);
    if (seconds < kNtpEpochOffsetSeconds) {
        return 0;
    }
    // Truncates to whole microseconds: a fraction of 2147483648 gives
    // 2147483648*1000000/4294967296 = 500000, and the product stays far below the int64 limit.
    const std::int64_t microseconds = fraction * 1000000 / 4294967296LL;
    // For seconds one past the offset and that fraction: (1*1000000 + 500000)*10 = 15000000, which
    // is 1.5 s after 1970.
    return ((seconds - kNtpEpochOffsetSeconds) * 1000000 + microseconds) * 10;
}

// Four dot-separated decimal numbers of at most 255 each.
bool IsDottedQuad(const std::string& text) {
    int parts = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string part =
            text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // Only up to three digits reach stoi, so it cannot throw; an empty part such as the last
        // one of "10.0.0." fails, and "010" is accepted.
        if (part.empty() || part.size() > 3 ||
            part.find_first_not_of("0123456789") != std::string::npos || std::stoi(part) > 255) {
            return false;
        }
        ++parts;
        if (dot == std::string::npos) {
            break;
        }
        start = dot + 1;
    }
    // A text such as "1.2.3" or "1.2.3.4.5" passes every part check but fails here.
    return parts == 4;
}

// The reply deadline uses a steady clock, so a change to the wall clock during the wait cannot
// stretch or cut it.
std::int64_t MonotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// CheckTime tries these in this order.
std::vector<std::string> NetTimeSettings::DefaultServers() {
    return {"ntp.aliyun.com",    "ntp1.aliyun.com",   "ntp.tencent.com",   "ntp1.tencent.com",
            "1.cn.pool.ntp.org", "2.cn.pool.ntp.org", "3.cn.pool.ntp.org", "0.cn.pool.ntp.org",
            "cn.pool.ntp.org",   "time.windows.com"};
}

NetTimeSettings NetTimeSettings::Configured() {
    NetTimeSettings settings;
    settings.earliest_100ns = static_cast<std::int64_t>(QS_BUILD_EPOCH_SECONDS) * 10000000;
    const std::string file = WideToAnsi(GetExeFolder()) + "services.ini";
    const std::string list = qs::win::GetProfileString("clock_check", "servers", "", 4096, file);
    std::size_t start = 0;
    // Splits on commas and trims spaces and tabs; empty pieces are dropped, so " a, ,b," gives "a"
    // and "b". The <= bound lets the piece after the last comma be read; an empty list yields one
    // empty piece, which is skipped.
    while (start <= list.size()) {
        std::size_t end = list.find(',', start);
        if (end == std::string::npos) {
            end = list.size();
        }
        std::string name = list.substr(start, end - start);
        const auto first = name.find_first_not_of(" \t");
        const auto last = name.find_last_not_of(" \t");
        if (first != std::string::npos) {
            settings.servers.push_back(name.substr(first, last - first + 1));
        }
        start = end + 1;
    }
    // A missing setting, or one holding only commas and blanks, falls back to the built-in list.
    if (settings.servers.empty()) {
        settings.servers = DefaultServers();
    }
    const int port = qs::win::GetProfileInt(L"clock_check", L"port", 123, AnsiToWide(file));
    // A port of 0 or less, or above 65535, falls back to 123.
    settings.port = port > 0 && port < 65536 ? static_cast<std::uint16_t>(port) : 123;
    return settings;
}

CNetTimeCheck& CNetTimeCheck::GetInstance() {
    // Never destroyed: a worker thread left behind may still use it while the
    // program exits.
    static CNetTimeCheck& instance =
        *new CNetTimeCheck(NetTimeSettings::Configured(), qs::sys::MakeSystemWallClock(),
                           qs::sys::MakeSystemClockSetter(), qs::net_sys::MakeLinuxNameResolver());
    return instance;
}

CNetTimeCheck::CNetTimeCheck(NetTimeSettings settings, std::unique_ptr<qs::sys::WallClock> clock,
                             std::unique_ptr<qs::sys::ClockSetter> setter,
                             std::unique_ptr<qs::net_sys::NameResolver> resolver)
    : settings_(std::move(settings)), clock_(std::move(clock)), setter_(std::move(setter)),
      resolver_(std::move(resolver)) {}

// Only the first server that answers decides, even when setting the clock fails. The result is
// false when the list is empty, when every server fails, or when the cancel flag is seen set.
bool CNetTimeCheck::CheckTime(const std::atomic<bool>* cancel) {
    for (const auto& server : settings_.servers) {
        if (cancel != nullptr && cancel->load()) {
            return false;
        }
        std::int64_t server_time = 0;
        const int code = QueryServerTime(server, server_time);
        if (code != 0) {
            WriteLog(kTimeLog, FormatString("url:[%s],code:[%d]", server.c_str(), code));
            continue;
        }
        // Both sides are in 100-ns units since 1970.
        const std::int64_t difference = std::llabs(server_time - clock_->Now100ns());
        if (difference <= kAllowedDifference100ns) {
            return true;
        }
        // The clock is set in UTC; the system's time zone turns it into local time.
        std::string error;
        // Dividing by 10000 turns 100-ns units into milliseconds since 1970 for SetUtc.
        if (!setter_->SetUtc(server_time / 10000, error)) {
            WriteLog(kTimeLog,
                     FormatString("url:[%s],set clock failed:[%s]", server.c_str(), error.c_str()));
        }
        // The clock is measured again instead of trusting SetUtc, so a clock that did not move
        // gives false; the time passed since the query adds to this difference.
        return std::llabs(server_time - clock_->Now100ns()) <= kAllowedDifference100ns;
    }
    return false;
}

// Returns -1 for an empty name, -2 when resolution fails and -3 when it yields no address;
// otherwise 0 with the time set, or the code of the last address tried.
int CNetTimeCheck::QueryServerTime(const std::string& name, std::int64_t& serverTime100ns) {
    serverTime100ns = 0;
    if (name.empty()) {
        return -1;
    }
    std::vector<std::string> addresses;
    if (IsDottedQuad(name)) {
        addresses.push_back(name);
    } else {
        std::string error;
        if (!resolver_->Resolve(name, addresses, error)) {
            WriteLog(kTimeLog, "获取ip列表失败");
            return -2;
        }
        if (addresses.empty()) {
            WriteLog(kTimeLog, "ip列表为空");
            return -3;
        }
    }
    int code = -1;
    // Addresses are tried in the resolver's order, and the first usable one wins.
    for (const auto& address : addresses) {
        NtpTimestamps t;
        code = ExchangeNtp(address, t);
        // Arrival time plus the clock offset ((T2-T1)+(T3-T4))/2: with T1=1000, T2=1600, T3=1700
        // and T4=1200 the offset is (600+500)/2 = 550, giving 1750. The value is used only when
        // code is 0.
        const std::int64_t time =
            t.arrived + ((t.received - t.sent) + (t.answered - t.arrived)) / 2;
        if (code == 0 && time < settings_.earliest_100ns) {
            // A server this far behind is broken; the clock must never go back before the
            // program existed.
            WriteLog(kTimeLog,
                     FormatString("%s:time before the program's build, ignored", address.c_str()));
            code = -1;
        }
        if (code != 0) {
            WriteLog(kTimeLog, address);
            WriteLog(kTimeLog, "NTP请求,数据获取失败");
            continue;
        }
        serverTime100ns = time;
        return 0;
    }
    return code;
}

void CNetTimeCheck::BuildRequest(std::int64_t seconds, std::int64_t microseconds,
                                 unsigned char (&packet)[48]) {
    // Zeroes every field not set below, including the other three timestamps.
    std::memset(packet, 0, sizeof packet);
    // 0x1B is binary 00 011 011: leap 0, version 3, mode 3.
    packet[0] = 0x1B; // no warning, version 3, client
    packet[1] = 0;
    packet[2] = 4;
    packet[3] = 0xFA;
    packet[5] = 0x01; // root delay 1.0
    packet[9] = 0x01; // root dispersion 1.0
    // Transmit time at bytes 40..47. The server echoes these eight bytes as its originate time,
    // which ExchangeNtp compares; 500000 microseconds becomes 2^31.
    WriteBig32(packet + 40, static_cast<std::uint32_t>(seconds + kNtpEpochOffsetSeconds));
    WriteBig32(packet + 44, static_cast<std::uint32_t>(microseconds * 4294967296LL / 1000000));
}

// Returns 0 with the timestamps filled; -1 for an unparsable address or a refused reply, -2
// without a socket, errno when send, poll or receive fail, and EAGAIN when the wait runs out.
int CNetTimeCheck::ExchangeNtp(const std::string& address, NtpTimestamps& timestamps) {
    // Reset first, so a failed exchange leaves zeros behind.
    timestamps = {};
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(settings_.port);
    if (::inet_pton(AF_INET, address.c_str(), &destination.sin_addr) != 1) {
        return -1;
    }
    Socket socket;
    if (socket.fd() < 0) {
        return -2;
    }
    // Splits the timeout into seconds and microseconds: 1500 ms gives {1, 500000}.
    timeval send_timeout{settings_.timeout_ms / 1000, (settings_.timeout_ms % 1000) * 1000};
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);

    // With now = 15000003, seconds is 1, microseconds is 500000 and sent is 15000000. The last 3
    // units are dropped so that T1 equals exactly the time the packet carries.
    const std::int64_t now = clock_->Now100ns();
    const std::int64_t seconds = now / 10000000;
    const std::int64_t microseconds = (now % 10000000) / 10;
    unsigned char request[kPacketBytes];
    BuildRequest(seconds, microseconds, request);
    timestamps.sent = (seconds * 1000000 + microseconds) * 10;
    if (::sendto(socket.fd(), request, sizeof request, 0,
                 reinterpret_cast<const sockaddr*>(&destination), sizeof destination) < 0) {
        return errno;
    }

    // One deadline covers the whole wait, so interruptions and ignored datagrams do not restart
    // it.
    const std::int64_t deadline = MonotonicMs() + settings_.timeout_ms;
    while (true) {
        const std::int64_t left = deadline - MonotonicMs();
        if (left <= 0) {
            return EAGAIN;
        }
        pollfd wait{socket.fd(), POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left));
        // An interrupted poll is retried with whatever time is left.
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return errno;
        }
        if (ready == 0) {
            return EAGAIN;
        }
        // Larger than a reply, so a longer datagram shows as such instead of being cut.
        unsigned char reply[kPacketBytes + 16] = {};
        sockaddr_in from{};
        socklen_t from_size = sizeof from;
        const ssize_t got = ::recvfrom(socket.fd(), reply, sizeof reply, 0,
                                       reinterpret_cast<sockaddr*>(&from), &from_size);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return errno;
        }
        if (from.sin_addr.s_addr != destination.sin_addr.s_addr ||
            from.sin_port != destination.sin_port) {
            continue; // not from the server asked: someone else's datagram
        }
        // Taken as soon as the datagram is known to come from the server and before the content
        // checks, so the checking time is not counted.
        timestamps.arrived = clock_->Now100ns();
        // The buffer is larger than 48 bytes, so both shorter and longer datagrams are refused
        // here.
        if (static_cast<std::size_t>(got) != kPacketBytes) {
            return -1;
        }
        const int leap = reply[0] >> 6;
        const int mode = reply[0] & 0x7;
        const int stratum = reply[1];
        const char* refusal = nullptr;
        if (mode != kModeServer) {
            refusal = "not a server reply";
        } else if (stratum == 0) {
            refusal = "kiss-o'-death";
        } else if (leap == kLeapUnsynchronised) {
            refusal = "server unsynchronised";
        } else if (std::memcmp(reply + 24, request + 40, 8) != 0) {
            refusal = "reply to another request";
        } else if (ReadBig32(reply + 40) == 0 && ReadBig32(reply + 44) == 0) {
            refusal = "no transmit time";
        }
        if (refusal != nullptr) {
            WriteLog(kTimeLog, FormatString("%s:%s", address.c_str(), refusal));
            return -1;
        }
        // Bytes 32 and 40 hold the server's receive time (T2) and transmit time (T3).
        timestamps.received = TimestampToUnix100ns(reply + 32);
        timestamps.answered = TimestampToUnix100ns(reply + 40);
        return 0;
    }
}
