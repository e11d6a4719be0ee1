#pragma once

#include <memory>
#include <string>

namespace qs::net_sys {

enum class EchoStatus {
    kSuccess = 0,
    kTimedOut,
    kUnreachable,
    kError,
};

struct EchoRequest {
    std::string ipv4_address; // dotted text
    std::string payload;
    int ttl = 128;
    int timeout_ms = 1000;
};

// Sends ICMP echo requests.
class IcmpEcho {
public:
    virtual ~IcmpEcho() = default;

    // Whether echo requests can be sent at all; false with the reason otherwise.
    virtual bool IsAvailable(std::string& error) = 0;

    // Sends one echo request and waits for its reply; `error` says why it did not succeed.
    virtual EchoStatus SendEcho(const EchoRequest& request, std::string& error) = 0;
};

// An ICMP datagram socket, which needs the caller's group in net.ipv4.ping_group_range; when
// the system refuses one, a raw socket (which needs CAP_NET_RAW, as root has). When neither
// can be opened the echo is unavailable and says which setting to change.
std::unique_ptr<IcmpEcho> MakeLinuxIcmpEcho();

} // namespace qs::net_sys
