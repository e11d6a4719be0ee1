#pragma once

#include <cstdint>
#include <memory>

namespace qs::net_sys {

// Connection kinds reported in the flags of the network-alive test.
inline constexpr std::uint32_t kNetworkAliveLan = 1;
inline constexpr std::uint32_t kNetworkAliveWan = 2;

class NetworkAlive {
public:
    virtual ~NetworkAlive() = default;

    // Whether the machine has a working connection. `flags` receives the connection kinds;
    // `last_error` is 0 when the answer could be worked out, else the error met.
    virtual bool IsNetworkAlive(std::uint32_t& flags, int& last_error) = 0;
};

// Alive when an interface other than loopback is up, running and has an address (LAN).
std::unique_ptr<NetworkAlive> MakeLinuxNetworkAlive();

} // namespace qs::net_sys
