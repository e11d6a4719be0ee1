#pragma once

#include "platform/net_sys/name_resolver.h"
#include "platform/sys/system_clock.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Where the clock check asks.
struct NetTimeSettings {
    std::vector<std::string> servers;
    std::uint16_t port = 123;
    int timeout_ms = 5000; // for the send and for the reply, each
    // The earliest time the clock may be set to, in 100-ns units since 1970: the program's
    // build. A server's time before it is taken for a broken server.
    std::int64_t earliest_100ns = 0;

    // The public servers: two of each of two cloud providers, the country pool's servers
    // 1, 2, 3 and 0, the pool's zone name, and the operating system maker's server last.
    static std::vector<std::string> DefaultServers();
    // "services.ini" [clock_check]: servers (host names joined by commas, in order) and port;
    // the defaults where a value is missing or holds nothing usable.
    static NetTimeSettings Configured();
};

// The four moments of an exchange, in 100-ns units since 1970.
struct NtpTimestamps {
    std::int64_t sent = 0;     // T1: request sent
    std::int64_t received = 0; // T2: the server received it
    std::int64_t answered = 0; // T3: the server sent its reply
    std::int64_t arrived = 0;  // T4: the reply arrived
};

// The clock check: asks the time servers over NTP, one after another, and when the first that
// answers differs from the PC's clock by more than 600 seconds sets the clock (in UTC) and
// measures again. Writes "nettime.txt".
//
// A reply counts only when it is a server's answer (mode 4) from the very address and port
// asked, with a stratum other than 0 (a refusal), a leap indicator other than "unsynchronised",
// our own transmit time echoed as its originate time and a transmit time that is not zero;
// datagrams from elsewhere are ignored while the wait lasts. Error codes of a failed send or
// receive are errno values (a wait that ran out is EAGAIN).
class CNetTimeCheck {
public:
    static CNetTimeCheck& GetInstance();
    CNetTimeCheck(NetTimeSettings settings, std::unique_ptr<qs::sys::WallClock> clock,
                  std::unique_ptr<qs::sys::ClockSetter> setter,
                  std::unique_ptr<qs::net_sys::NameResolver> resolver);

    // True when the PC's clock is within 600 seconds of the first answering server, possibly
    // after setting it. The cancel flag is read before each server.
    bool CheckTime(const std::atomic<bool>* cancel);

    int QueryServerTime(const std::string& name, std::int64_t& serverTime100ns);
    int ExchangeNtp(const std::string& address, NtpTimestamps& timestamps);

    // The request packet for a transmit time (seconds and microseconds since 1970).
    static void BuildRequest(std::int64_t seconds, std::int64_t microseconds,
                             unsigned char (&packet)[48]);

private:
    NetTimeSettings settings_;
    std::unique_ptr<qs::sys::WallClock> clock_;
    std::unique_ptr<qs::sys::ClockSetter> setter_;
    std::unique_ptr<qs::net_sys::NameResolver> resolver_;
};
