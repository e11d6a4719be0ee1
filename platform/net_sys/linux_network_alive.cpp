/*
 * Answers whether the machine looks connected by walking the kernel's list of interface addresses,
 * and supplies a socket start-up that does nothing. The walk stops at the first non-loopback entry
 * that is up, running and carries an IPv4 or IPv6 address, and the list is freed on every path
 * once it was taken.
 */
#include "platform/net_sys/network_alive.h"
#include "platform/net_sys/socket_runtime.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cerrno>

namespace qs::net_sys {

namespace {

class LinuxNetworkAlive final : public NetworkAlive {
public:
    bool IsNetworkAlive(std::uint32_t& flags, int& last_error) override {
        flags = 0;
        last_error = 0;
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) != 0) {
            last_error = errno;
            return false;
        }
        for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
            // Entries with no address are skipped and loopback never counts, so a machine with
            // only lo answers false with last_error 0.
            if (entry->ifa_addr == nullptr || (entry->ifa_flags & IFF_LOOPBACK) != 0) {
                continue;
            }
            const int family = entry->ifa_addr->sa_family;
            const bool working =
                (entry->ifa_flags & IFF_UP) != 0 && (entry->ifa_flags & IFF_RUNNING) != 0;
            if (working && (family == AF_INET || family == AF_INET6)) {
                flags = kNetworkAliveLan;
                break;
            }
        }
        freeifaddrs(list);
        return flags != 0;
    }
};

class LinuxSocketRuntime final : public SocketRuntime {
public:
    int Startup(SocketVersion requested, SocketVersion& offered) override {
        offered = requested;
        return 0;
    }
    void Cleanup() override {}
};

} // namespace

std::unique_ptr<NetworkAlive> MakeLinuxNetworkAlive() {
    return std::make_unique<LinuxNetworkAlive>();
}

std::unique_ptr<SocketRuntime> MakeLinuxSocketRuntime() {
    return std::make_unique<LinuxSocketRuntime>();
}

} // namespace qs::net_sys
