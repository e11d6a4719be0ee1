#pragma once

#include <memory>
#include <string>
#include <vector>

namespace qs::net_sys {

class DnsSettingsStore;

// Adapter kinds keep the interface-type numbers that the adapter filters of the
// network check were written against.
enum class AdapterType : int {
    kOther = 1,
    kEthernet = 6,
    kLoopback = 24,
    kWireless = 71,
};

// One network adapter as the DNS repair sees it.
struct AdapterRecord {
    std::string name; // the interface id, used as the key of its DNS settings
    AdapterType type = AdapterType::kOther;
    bool dhcp_enabled = false;
    bool lease_obtained = false;
    std::string first_ip = "0.0.0.0";     // "0.0.0.0" when the adapter has no IPv4 address
    std::vector<std::string> dns_servers; // the servers the adapter uses now, in order
};

class AdapterSource {
public:
    virtual ~AdapterSource() = default;

    // Lists every adapter of the machine; false with a reason when the list cannot be read.
    virtual bool ListAdapters(std::vector<AdapterRecord>& adapters, std::string& error) const = 0;
};

// Adapters from getifaddrs and sysfs. An adapter's DNS servers are its own servers in `store`
// when it has some, else the servers the system resolver was given automatically
// (the "nameserver" lines of `resolv_conf_path`, IPv4 only).
// Linux keeps no general record of a DHCP lease, so every adapter reports DHCP off and is
// judged by its first IPv4 address.
std::unique_ptr<AdapterSource>
MakeLinuxAdapterSource(std::shared_ptr<const DnsSettingsStore> store,
                       std::string resolv_conf_path = "/etc/resolv.conf");

// Reads the IPv4 "nameserver" lines of a resolver configuration file; missing file: empty.
std::vector<std::string> ReadResolverNameServers(const std::string& resolv_conf_path);

} // namespace qs::net_sys
