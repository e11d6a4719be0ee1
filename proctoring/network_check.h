#pragma once

#include "foundation/public_function.h"
#include "platform/net_sys/adapter_source.h"
#include "platform/net_sys/dns_settings_store.h"
#include "platform/net_sys/icmp_echo.h"
#include "platform/net_sys/name_resolver.h"
#include "platform/net_sys/socket_runtime.h"

#include <memory>
#include <string>
#include <vector>

// One platform host that must be reachable for the browser to go without the proxy.
struct PlatformHost {
    std::string name;
    std::string label; // written to "netm.txt" when the host fails
};

// The facilities the network check works through. The program uses the Linux ones
// (MakeDefault); tests put fakes or files of their own in their place.
struct NetworkCheckServices {
    std::unique_ptr<qs::net_sys::SocketRuntime> sockets;
    std::unique_ptr<qs::net_sys::IcmpEcho> icmp;
    std::unique_ptr<qs::net_sys::NameResolver> resolver;
    std::shared_ptr<qs::net_sys::DnsSettingsStore> dns_store;
    std::unique_ptr<qs::net_sys::AdapterSource> adapters;
    std::vector<PlatformHost> hosts;
    // Two public resolvers, "a,b"; the first alone marks an interface that already uses them.
    std::string public_resolvers;

    // Linux back-ends; the DNS settings are the file "dns_settings.ini" of the data folder.
    static NetworkCheckServices MakeDefault();
    static std::vector<PlatformHost> DefaultHosts();
    // The hosts of "services.ini" [network_check] hosts (host names joined by commas, tried in
    // that order), or DefaultHosts when the setting is missing or names no valid host.
    static std::vector<PlatformHost> ConfiguredHosts();
    // The valid host names of such a list; each host's log label is its name without the last two
    // labels (the platform's own domain), or the whole name when it has no more than two.
    static std::vector<PlatformHost> ParseHostList(const std::string& list);
    static const char* DefaultPublicResolvers();
};

// Host reachability of the platform, and the DNS repair: when exam pages fail because names
// do not resolve, the interfaces get the public resolvers, and what they had before is put
// back at the next start and when the program ends. The old servers are kept in "config.ini"
// (DNS and IS_NDS) between the repair and the restore.
//
// No lock: the start-up check and restore, the repair and the final restore never overlap.
class CNetworkCheck {
public:
    // The process-wide instance, created on first use with the Linux back-ends.
    static CNetworkCheck& GetInstance();

    // Starts the socket runtime (version 2.2); an offer of another version ends it again, and
    // every host then counts as unreachable.
    explicit CNetworkCheck(NetworkCheckServices services);
    ~CNetworkCheck();
    CNetworkCheck(const CNetworkCheck&) = delete;
    CNetworkCheck& operator=(const CNetworkCheck&) = delete;

    // True when every platform host was found; stops at the first that fails and logs it and
    // every later one as "<label>|failed" to "netm.txt".
    bool CheckServiceHosts();

    // The wired and wireless interfaces that the repair may change, with each interface's own
    // servers (empty when it takes them automatically) as the text to put back. Interfaces
    // already on the public resolvers, DHCP ones without a lease and fixed ones without an
    // address are left out.
    bool GetAdapterDnsServers(std::vector<DnsEntry>& entries);

    // Saves the interfaces' own servers in "config.ini" and puts the public resolvers on them.
    bool SetPublicDns(std::vector<DnsEntry> entries);

    // Puts the saved servers back when IS_NDS is set, then clears IS_NDS and the saved list.
    bool RestoreDns();

    // An address is asked with one ICMP echo; a name only has to resolve.
    bool IsHostReachable(const std::string& host);

    bool IsSocketRuntimeStarted() const { return sockets_started_; }

private:
    bool LoadIcmp();
    bool PingAddress(const std::string& address);
    bool SetInterfaceNameServer(const std::string& interface_id, const std::string& servers);
    bool NotifyInterfaceChange(const std::string& interface_id);
    void FlushResolverCache();
    // The entries that may be written (the id of a present adapter, an IPv4 list); the others
    // are logged. False when the adapters cannot be listed, so nothing can be checked.
    bool ValidEntries(const std::vector<DnsEntry>& entries, const char* caller,
                      std::vector<DnsEntry>& valid);

    NetworkCheckServices services_;
    bool sockets_started_ = false;
    bool icmp_loaded_ = false;
};

// The saved-list text for entries: "id&servers" joined by "||".
std::wstring FormatSavedDnsList(const std::vector<DnsEntry>& entries);

// Whether a text is a host name worth looking up: 1 to 253 characters, dot-separated labels of
// 1 to 63 letters, digits, "-" or "_", no label starting or ending with "-".
bool IsValidHostName(const std::string& host);
