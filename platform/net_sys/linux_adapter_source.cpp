/*
 * Builds the adapter list from the kernel's interface addresses, a sysfs type probe, and DNS
 * servers. The servers come from a settings store, with the resolver file's nameservers as the
 * fallback. getifaddrs yields one entry per address, so entries are merged by name while a
 * separate vector keeps the order in which names were first seen. An adapter takes the store's
 * servers when the store holds a non-empty list for it. Otherwise it gets the shared automatic
 * list, which is read once per listing.
 */
#include "platform/net_sys/adapter_source.h"

#include "platform/net_sys/dns_settings_store.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace qs::net_sys {

namespace {

struct IfAddrsDeleter {
    void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

AdapterType ReadAdapterType(const std::string& name) {
    const std::filesystem::path device = std::filesystem::path("/sys/class/net") / name;
    std::ifstream in(device / "type");
    // If the type file cannot be read, arp_type stays 0 and the adapter is reported as kOther,
    // unless a wireless marker exists.
    int arp_type = 0;
    in >> arp_type;
    std::error_code ec;
    // Checked before the ARP type because Wi-Fi devices also report type 1, so the wireless
    // markers have to win.
    if (std::filesystem::exists(device / "wireless", ec) ||
        std::filesystem::exists(device / "phy80211", ec)) {
        return AdapterType::kWireless;
    }
    switch (arp_type) {
    case 1: // ARPHRD_ETHER
        return AdapterType::kEthernet;
    case 772: // ARPHRD_LOOPBACK
        return AdapterType::kLoopback;
    default:
        return AdapterType::kOther;
    }
}

std::vector<std::string> SplitServers(const std::string& servers) {
    std::vector<std::string> list;
    std::stringstream in(servers);
    std::string one;
    while (std::getline(in, one, ',')) {
        if (!one.empty()) {
            list.push_back(one);
        }
    }
    return list;
}

class LinuxAdapterSource final : public AdapterSource {
public:
    LinuxAdapterSource(std::shared_ptr<const DnsSettingsStore> store, std::string resolv_conf)
        : store_(std::move(store)), resolv_conf_(std::move(resolv_conf)) {}

    bool ListAdapters(std::vector<AdapterRecord>& adapters, std::string& error) const override {
        adapters.clear();
        ifaddrs* raw = nullptr;
        if (getifaddrs(&raw) != 0) {
            error = "getifaddrs failed";
            return false;
        }
        std::unique_ptr<ifaddrs, IfAddrsDeleter> list(raw);
        std::map<std::string, AdapterRecord> by_name;
        std::vector<std::string> order;
        for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
            if (entry->ifa_name == nullptr) {
                continue;
            }
            const std::string name = entry->ifa_name;
            // try_emplace leaves an existing record alone, so the type probe runs once per
            // interface name.
            auto [it, added] = by_name.try_emplace(name);
            if (added) {
                it->second.name = name;
                it->second.type = ReadAdapterType(name);
                order.push_back(name);
            }
            if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET &&
                it->second.first_ip == "0.0.0.0") {
                char text[INET_ADDRSTRLEN] = {};
                const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
                if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) {
                    it->second.first_ip = text;
                }
            }
        }
        // Read once for all adapters because the file is the same for each.
        const std::vector<std::string> automatic = ReadResolverNameServers(resolv_conf_);
        for (const auto& name : order) {
            AdapterRecord record = by_name[name];
            std::string own;
            std::string store_error;
            // A missing store, a failed read and an empty value all lead to the automatic list.
            if (store_ && store_->ReadNameServer(name, own, store_error) && !own.empty()) {
                record.dns_servers = SplitServers(own);
            } else {
                record.dns_servers = automatic;
            }
            adapters.push_back(std::move(record));
        }
        return true;
    }

private:
    std::shared_ptr<const DnsSettingsStore> store_;
    std::string resolv_conf_;
};

} // namespace

std::vector<std::string> ReadResolverNameServers(const std::string& resolv_conf_path) {
    std::vector<std::string> servers;
    std::ifstream in(resolv_conf_path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string keyword;
        std::string address;
        // Only lines whose first word is exactly "nameserver" count. Lines such as "# nameserver
        // x", "options" or "search" are skipped.
        if (!(words >> keyword >> address) || keyword != "nameserver") {
            continue;
        }
        in_addr parsed{};
        // IPv6 nameservers fail the AF_INET parse and are left out. A file that cannot be opened
        // gives an empty list.
        if (inet_pton(AF_INET, address.c_str(), &parsed) == 1) {
            servers.push_back(address);
        }
    }
    return servers;
}

std::unique_ptr<AdapterSource> MakeLinuxAdapterSource(std::shared_ptr<const DnsSettingsStore> store,
                                                      std::string resolv_conf_path) {
    return std::make_unique<LinuxAdapterSource>(std::move(store), std::move(resolv_conf_path));
}

} // namespace qs::net_sys
