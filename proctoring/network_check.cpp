/*
 * Checks whether the platform hosts can be reached, and repairs name resolution by moving
 * interfaces to public resolvers and later putting their own servers back. All system access goes
 * through the injected NetworkCheckServices. The constructor starts the socket runtime, and
 * IsHostReachable refuses every host when that did not succeed. The repair runs
 * GetAdapterDnsServers and then SetPublicDns, which stores each interface's own servers through
 * CPublicFunction before anything is written. RestoreDns writes those saved servers back and
 * clears the saved state. ValidEntries checks entries against the current adapter list before
 * either method writes.
 */
#include "proctoring/network_check.h"

#include "foundation/file_helpers.h"
#include "foundation/log_writer.h"
#include "foundation/text_helpers.h"
#include "platform/win/debug_output.h"
#include "platform/win/profile_file.h"

#include <algorithm>
#include <set>

namespace {

constexpr wchar_t kNetLog[] = L"netm.txt";
constexpr qs::net_sys::SocketVersion kSocketVersion{2, 2};
constexpr char kEchoCharacter = 'E';
constexpr std::size_t kEchoPayloadBytes = 32;
constexpr int kEchoTtl = 128;
// PingAddress waits at most one second for each echo.
constexpr int kEchoTimeoutMs = 1000;
// Only SetInterfaceNameServer retries the open; RestoreDns opens each interface once.
constexpr int kInterfaceOpenTries = 2;
constexpr char kDnsStoreFile[] = "dns_settings.ini";

void LogError(const char* function, const std::string& error) {
    WriteLog(kNetLog, FormatString("fun:[%s],err:[%s]\n", function, error.c_str()));
}

std::string FirstServer(const std::string& servers) {
    return servers.substr(0, servers.find(','));
}

// The four-iterator std::equal also returns false when the lengths differ, so the entries must
// match one by one and in order.
bool SameEntries(const std::vector<DnsEntry>& a, const std::vector<DnsEntry>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.interfaceId == y.interfaceId && x.nameServers == y.nameServers;
    });
}

} // namespace

std::vector<PlatformHost> NetworkCheckServices::DefaultHosts() {
    // The exam site, account sign-in, sign-on service, course API host, course web host,
    // cloud disk and media service, in the order they are tried.
    return {
        {"exam.qsexam.net", "exam"},
        {"passport.qsexam.net", "passport"},
        {"sso.qsexam.net", "sso"},
        {"api.course.qsexam.net", "api.course"},
        {"www.course.qsexam.net", "www.course"},
        {"pan.qsexam.net", "pan"},
        {"media.qsexam.net", "media"},
    };
}

std::vector<PlatformHost> NetworkCheckServices::ParseHostList(const std::string& list) {
    std::vector<PlatformHost> hosts;
    size_t start = 0;
    // The same comma split as the clock settings, except that names failing IsValidHostName are
    // dropped without a log.
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) {
            end = list.size();
        }
        std::string name = list.substr(start, end - start);
        const size_t first = name.find_first_not_of(" \t");
        const size_t last = name.find_last_not_of(" \t");
        name = first == std::string::npos ? std::string() : name.substr(first, last - first + 1);
        if (IsValidHostName(name)) {
            std::string label = name;
            // For "api.course.qsexam.net" the last dot is at 17 and the one before it at 10,
            // giving the label "api.course"; for "qsexam.net" no earlier dot exists, so the label
            // is the whole name.
            const size_t top = name.rfind('.');
            // The top > 0 test keeps top - 1 from wrapping round when the dot is the first
            // character.
            if (top != std::string::npos && top > 0) {
                const size_t domain = name.rfind('.', top - 1);
                if (domain != std::string::npos) {
                    label = name.substr(0, domain);
                }
            }
            hosts.push_back({name, label});
        }
        start = end + 1;
    }
    return hosts;
}

std::vector<PlatformHost> NetworkCheckServices::ConfiguredHosts() {
    const std::string list = qs::win::GetProfileString("network_check", "hosts", "", 4096,
                                                       WideToAnsi(GetExeFolder()) + "services.ini");
    std::vector<PlatformHost> hosts = ParseHostList(list);
    return hosts.empty() ? DefaultHosts() : hosts;
}

const char* NetworkCheckServices::DefaultPublicResolvers() {
    return "223.5.5.5,114.114.114.114";
}

// dns_store is shared: the adapter source and this class both read and write the same settings
// file through it.
NetworkCheckServices NetworkCheckServices::MakeDefault() {
    NetworkCheckServices services;
    services.sockets = qs::net_sys::MakeLinuxSocketRuntime();
    services.icmp = qs::net_sys::MakeLinuxIcmpEcho();
    services.resolver = qs::net_sys::MakeLinuxNameResolver();
    services.dns_store = std::make_shared<qs::net_sys::FileDnsSettingsStore>(
        WideToAnsi(GetDataFolder()) + kDnsStoreFile);
    services.adapters = qs::net_sys::MakeLinuxAdapterSource(services.dns_store);
    services.hosts = ConfiguredHosts();
    services.public_resolvers = DefaultPublicResolvers();
    return services;
}

CNetworkCheck& CNetworkCheck::GetInstance() {
    // Built on the first call and destroyed at exit, when the destructor ends the socket runtime.
    static CNetworkCheck instance(NetworkCheckServices::MakeDefault());
    return instance;
}

CNetworkCheck::CNetworkCheck(NetworkCheckServices services) : services_(std::move(services)) {
    qs::net_sys::SocketVersion offered;
    if (services_.sockets->Startup(kSocketVersion, offered) != 0) {
        LogError("CNetworkCheck::CNetworkCheck", "socket runtime did not start");
        return;
    }
    if (!(offered == kSocketVersion)) {
        services_.sockets->Cleanup();
        LogError(
            "CNetworkCheck::CNetworkCheck",
            FormatString("socket runtime offered version %d.%d", offered.major, offered.minor));
        return;
    }
    sockets_started_ = true;
}

CNetworkCheck::~CNetworkCheck() {
    // Only a start that succeeded is ended, so starts and ends stay paired.
    if (sockets_started_) {
        services_.sockets->Cleanup();
    }
}

// An empty host list gives true. Hosts after the first failure are never asked; they are only
// logged as failed.
bool CNetworkCheck::CheckServiceHosts() {
    std::size_t found = 0;
    while (found < services_.hosts.size() && IsHostReachable(services_.hosts[found].name)) {
        ++found;
    }
    for (std::size_t i = found; i < services_.hosts.size(); ++i) {
        WriteLog(kNetLog, FormatString("%s|failed", services_.hosts[i].label.c_str()));
    }
    return found == services_.hosts.size();
}

// Only success is remembered; after a failure IsAvailable is asked again on the next call.
bool CNetworkCheck::LoadIcmp() {
    if (icmp_loaded_) {
        return true;
    }
    std::string error;
    if (!services_.icmp->IsAvailable(error)) {
        LogError("CNetworkCheck::LoadIcmp", error);
        return false;
    }
    icmp_loaded_ = true;
    return true;
}

bool CNetworkCheck::IsHostReachable(const std::string& host) {
    if (!sockets_started_) {
        return false;
    }
    if (!LoadIcmp()) {
        return false;
    }
    std::string address;
    // A literal IPv4 address gets one echo; only names go to the resolver.
    if (qs::net_sys::ParseIpv4Address(host, address)) {
        return PingAddress(address);
    }
    if (!IsValidHostName(host)) {
        LogError("CNetworkCheck::IsHostReachable",
                 FormatString("malformed host name of %zu characters", host.size()));
        return false;
    }
    std::vector<std::string> addresses;
    std::string error;
    if (!services_.resolver->Resolve(host, addresses, error)) {
        LogError("CNetworkCheck::IsHostReachable", host + ": " + error);
        return false;
    }
    // A successful lookup that returns no address counts as unreachable; the resolved addresses
    // themselves are not pinged.
    return !addresses.empty();
}

bool CNetworkCheck::PingAddress(const std::string& address) {
    qs::net_sys::EchoRequest request;
    request.ipv4_address = address;
    request.payload.assign(kEchoPayloadBytes, kEchoCharacter);
    request.ttl = kEchoTtl;
    request.timeout_ms = kEchoTimeoutMs;
    std::string error;
    if (services_.icmp->SendEcho(request, error) == qs::net_sys::EchoStatus::kSuccess) {
        return true;
    }
    qs::win::OutputDebugText("失败");
    LogError("CNetworkCheck::PingAddress", address + ": " + error);
    return false;
}

bool CNetworkCheck::GetAdapterDnsServers(std::vector<DnsEntry>& entries) {
    // Emptied first, and again on a failed read, so a false result always comes with no entries.
    entries.clear();
    std::vector<qs::net_sys::AdapterRecord> adapters;
    std::string error;
    if (!services_.adapters->ListAdapters(adapters, error)) {
        LogError("CNetworkCheck::GetAdapterDnsServers", error);
        return false;
    }
    const std::string first_public = FirstServer(services_.public_resolvers);
    for (const auto& adapter : adapters) {
        if (adapter.type != qs::net_sys::AdapterType::kEthernet &&
            adapter.type != qs::net_sys::AdapterType::kWireless) {
            continue;
        }
        // A DHCP interface is skipped without a lease; a fixed one is skipped without an address
        // or with 0.0.0.0.
        if (adapter.dhcp_enabled ? !adapter.lease_obtained
                                 : adapter.first_ip.empty() || adapter.first_ip == "0.0.0.0") {
            continue;
        }
        // Only the first server is compared: an interface whose first server is the first public
        // resolver counts as already repaired.
        if (!adapter.dns_servers.empty() && adapter.dns_servers.front() == first_public) {
            continue;
        }
        // What goes back on restore is the interface's own setting, not the servers it was
        // handed automatically: those must stay automatic.
        std::string own;
        if (!services_.dns_store->ReadNameServer(adapter.name, own, error)) {
            LogError("CNetworkCheck::GetAdapterDnsServers", adapter.name + ": " + error);
            entries.clear();
            return false;
        }
        entries.push_back(DnsEntry{adapter.name, own});
    }
    return true;
}

bool CNetworkCheck::ValidEntries(const std::vector<DnsEntry>& entries, const char* caller,
                                 std::vector<DnsEntry>& valid) {
    valid.clear();
    std::vector<qs::net_sys::AdapterRecord> adapters;
    std::string error;
    if (!services_.adapters->ListAdapters(adapters, error)) {
        LogError(caller, "adapter list: " + error);
        return false;
    }
    // The set of adapter names present now; an entry for any other name is dropped.
    std::set<std::string> present;
    for (const auto& adapter : adapters) {
        present.insert(adapter.name);
    }
    std::set<std::string> seen;
    // Checks run in order, and only the first fault of an entry is logged, by its index.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const DnsEntry& entry = entries[i];
        const char* fault = nullptr;
        if (!qs::net_sys::IsValidInterfaceId(entry.interfaceId)) {
            fault = "bad interface id";
        } else if (present.count(entry.interfaceId) == 0) {
            fault = "no such adapter";
        } else if (!qs::net_sys::IsValidServerList(entry.nameServers)) {
            fault = "servers are not a list of IPv4 addresses";
        } else if (!seen.insert(entry.interfaceId).second) {
            fault = "interface listed twice";
        }
        if (fault != nullptr) {
            LogError(caller, FormatString("DNS entry %zu skipped: %s", i, fault));
            continue;
        }
        valid.push_back(entry);
    }
    // Also true when no entry passed; callers test the result for emptiness themselves.
    return true;
}

bool CNetworkCheck::SetPublicDns(std::vector<DnsEntry> entries) {
    const char* const kFunction = "CNetworkCheck::SetPublicDns";
    // An empty request fails without writing to the log.
    if (entries.empty()) {
        return false;
    }
    std::vector<DnsEntry> changes;
    if (!ValidEntries(entries, kFunction, changes) || changes.empty()) {
        LogError(kFunction, "no entry can be changed");
        return false;
    }
    // The text to put back is each interface's own setting, read here, whatever the caller
    // passed: servers obtained automatically must never come back as fixed ones.
    std::string error;
    for (auto& entry : changes) {
        if (!services_.dns_store->ReadNameServer(entry.interfaceId, entry.nameServers, error)) {
            LogError(kFunction, entry.interfaceId + ": " + error);
            return false;
        }
    }
    // A repair while an earlier one is still saved keeps the earlier originals: an interface
    // on the public resolvers now would otherwise save them as its own servers.
    const bool was_nds = CPublicFunction::GetIsNds();
    std::vector<DnsEntry> saved;
    if (was_nds) {
        saved = CPublicFunction::GetSavedDnsList();
    }
    for (const auto& entry : changes) {
        const bool known = std::any_of(saved.begin(), saved.end(), [&](const DnsEntry& old) {
            return old.interfaceId == entry.interfaceId;
        });
        if (!known) {
            saved.push_back(entry);
        }
    }
    // The flag and list are written first and then read back below, before any interface is
    // touched.
    CPublicFunction::SetIsNds(1);
    CPublicFunction::SetSavedDnsList(FormatSavedDnsList(saved));
    // Nothing is changed unless the old servers can be read back: they would be lost.
    if (!SameEntries(CPublicFunction::GetSavedDnsList(), saved) || !CPublicFunction::GetIsNds()) {
        LogError(kFunction, "the saved DNS list could not be stored; nothing changed");
        // IS_NDS is cleared only when it was clear before, so an earlier repair that is still
        // saved will still be restored.
        if (!was_nds) {
            CPublicFunction::SetIsNds(0);
        }
        return false;
    }
    // A failed write stops here. Interfaces already switched keep the public resolvers, but they
    // are in the saved list with IS_NDS set, so RestoreDns puts them back.
    for (const auto& entry : changes) {
        if (!SetInterfaceNameServer(entry.interfaceId, services_.public_resolvers)) {
            return false;
        }
        NotifyInterfaceChange(entry.interfaceId);
    }
    // The cache is emptied once, after every interface has been written.
    FlushResolverCache();
    return true;
}

bool CNetworkCheck::SetInterfaceNameServer(const std::string& interface_id,
                                           const std::string& servers) {
    std::string error;
    bool opened = false;
    // The loop stops at the first successful open; WriteNameServer itself is tried only once.
    for (int attempt = 0; attempt < kInterfaceOpenTries && !opened; ++attempt) {
        opened = services_.dns_store->OpenInterface(interface_id, error);
    }
    if (!opened) {
        qs::win::OutputDebugText("打开注册表失败" + interface_id + "\n");
        LogError("CNetworkCheck::SetInterfaceNameServer", interface_id + ": " + error);
        return false;
    }
    if (!services_.dns_store->WriteNameServer(interface_id, servers, error)) {
        LogError("CNetworkCheck::SetInterfaceNameServer", interface_id + ": " + error);
        return false;
    }
    return true;
}

bool CNetworkCheck::NotifyInterfaceChange(const std::string& interface_id) {
    return services_.dns_store->NotifyInterfaceChange(interface_id);
}

void CNetworkCheck::FlushResolverCache() {
    // A system without a way to empty the cache skips it; the change still holds.
    services_.dns_store->FlushResolverCache();
}

bool CNetworkCheck::RestoreDns() {
    const char* const kFunction = "CNetworkCheck::RestoreDns";
    // Nothing is saved, so there is nothing to put back, and that counts as success.
    if (!CPublicFunction::GetIsNds()) {
        return true;
    }
    const std::vector<DnsEntry> saved = CPublicFunction::GetSavedDnsList();
    // Every entry is checked before anything is written: the text comes from a plain file.
    // Without the adapter list nothing can be checked; the saved list waits for the next try.
    std::vector<DnsEntry> entries;
    // On false, IS_NDS and the saved list are left as they are for a later try.
    if (!ValidEntries(saved, kFunction, entries)) {
        return false;
    }
    std::string error;
    // The first failure stops the loop; entries already written are written again on the next try.
    for (const auto& entry : entries) {
        if (!services_.dns_store->OpenInterface(entry.interfaceId, error) ||
            !services_.dns_store->WriteNameServer(entry.interfaceId, entry.nameServers, error)) {
            // IS_NDS and the saved list stay, so the next start tries again.
            LogError(kFunction, entry.interfaceId + ": " + error);
            return false;
        }
        NotifyInterfaceChange(entry.interfaceId);
    }
    // The cache is emptied only when at least one interface was written.
    if (!entries.empty()) {
        FlushResolverCache();
    }
    // Entries that ValidEntries dropped are cleared along with the rest, so they are never tried
    // again.
    CPublicFunction::SetIsNds(0);
    CPublicFunction::SetSavedDnsList(L"");
    return true;
}

std::wstring FormatSavedDnsList(const std::vector<DnsEntry>& entries) {
    std::wstring text;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i != 0) {
            text += L"||";
        }
        text += AnsiToWide(
            FormatString("%s&%s", entries[i].interfaceId.c_str(), entries[i].nameServers.c_str()));
    }
    return text;
}

bool IsValidHostName(const std::string& host) {
    // 253 characters is the longest name the DNS allows in text form.
    if (host.empty() || host.size() > 253) {
        return false;
    }
    std::size_t start = 0;
    // A trailing dot, as in "a.", leaves an empty last label and is refused, as are "..", a
    // leading dot, and "-a".
    while (start <= host.size()) {
        const auto dot = host.find('.', start);
        const std::size_t end = dot == std::string::npos ? host.size() : dot;
        const std::string label = host.substr(start, end - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
            return false;
        }
        for (const char c : label) {
            const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '_';
            if (!ok) {
                return false;
            }
        }
        if (dot == std::string::npos) {
            return true;
        }
        start = dot + 1;
    }
    return false;
}
