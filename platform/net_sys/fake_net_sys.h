#pragma once

// Working in-memory back-ends of the network layer, for tests and for runs without a network.

#include "platform/net_sys/adapter_source.h"
#include "platform/net_sys/dns_settings_store.h"
#include "platform/net_sys/icmp_echo.h"
#include "platform/net_sys/name_resolver.h"
#include "platform/net_sys/network_alive.h"
#include "platform/net_sys/socket_runtime.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qs::net_sys {

// A fixed adapter table. When a store is given, an adapter's DNS servers follow the store the
// way the Linux source does: its own servers when it has some, else `automatic_dns_servers`.
class FakeAdapterSource final : public AdapterSource {
public:
    struct Adapter {
        AdapterRecord record;
        std::vector<std::string> automatic_dns_servers;
    };

    explicit FakeAdapterSource(std::vector<Adapter> adapters,
                               std::shared_ptr<const DnsSettingsStore> store = nullptr)
        : adapters_(std::move(adapters)), store_(std::move(store)) {}

    bool ListAdapters(std::vector<AdapterRecord>& adapters, std::string& error) const override;

    bool fail = false;

private:
    std::vector<Adapter> adapters_;
    std::shared_ptr<const DnsSettingsStore> store_;
};

// Per-interface settings in memory; interfaces in `locked` cannot be opened or written, as
// settings without the rights to change them.
class FakeDnsSettingsStore final : public DnsSettingsStore {
public:
    bool OpenInterface(const std::string& interface_id, std::string& error) override;
    bool ReadNameServer(const std::string& interface_id, std::string& servers,
                        std::string& error) const override;
    bool WriteNameServer(const std::string& interface_id, const std::string& servers,
                         std::string& error) override;
    bool NotifyInterfaceChange(const std::string& interface_id) override;
    bool FlushResolverCache() override;

    std::map<std::string, std::string> name_servers;
    std::set<std::string> locked;
    bool notify_available = true;
    bool flush_available = true;
    std::vector<std::string> calls; // "open:id", "write:id=servers", "notify:id", "flush"
};

// Answers echo requests for the addresses in `answering`.
class FakeIcmpEcho final : public IcmpEcho {
public:
    bool IsAvailable(std::string& error) override;
    EchoStatus SendEcho(const EchoRequest& request, std::string& error) override;

    bool available = true;
    std::set<std::string> answering;
    std::vector<EchoRequest> sent;
};

class FakeNameResolver final : public NameResolver {
public:
    bool Resolve(const std::string& host, std::vector<std::string>& addresses,
                 std::string& error) override;

    std::map<std::string, std::vector<std::string>> names;
    std::vector<std::string> asked;
};

class FakeNetworkAlive final : public NetworkAlive {
public:
    bool IsNetworkAlive(std::uint32_t& flags_out, int& last_error_out) override {
        flags_out = flags;
        last_error_out = last_error;
        return result;
    }

    bool result = true;
    std::uint32_t flags = kNetworkAliveLan;
    int last_error = 0;
};

class FakeSocketRuntime final : public SocketRuntime {
public:
    int Startup(SocketVersion requested, SocketVersion& offered_out) override;
    void Cleanup() override { ++*cleanups; }

    // The version offered to a start; {0, 0} offers what was asked.
    SocketVersion offered;
    int startup_error = 0;
    int startups = 0;
    // Shared, so a test can count the end made by its owner's destruction.
    std::shared_ptr<int> cleanups = std::make_shared<int>(0);
};

} // namespace qs::net_sys
