/*
 * In-memory back-ends for the network layer. Each one records what it was asked in a public vector
 * and answers from public maps and flags that a test sets beforehand. When the adapter source is
 * given a settings store, a write through that store shows up in the next adapter listing, the
 * same path the Linux source follows. Failure flags are checked before any data is produced, so a
 * failing call leaves its outputs empty or untouched.
 */
#include "platform/net_sys/fake_net_sys.h"

#include <sstream>

namespace qs::net_sys {

bool FakeAdapterSource::ListAdapters(std::vector<AdapterRecord>& adapters,
                                     std::string& error) const {
    // Cleared first so that a failure hands back an empty list rather than entries left from an
    // earlier call.
    adapters.clear();
    if (fail) {
        error = "adapter list unavailable";
        return false;
    }
    for (const auto& adapter : adapters_) {
        AdapterRecord record = adapter.record;
        if (store_) {
            std::string own;
            std::string store_error;
            // A failed read counts as having no servers of its own, so the adapter falls back to
            // its automatic list. The own list is split at every comma, so "a,b" gives two
            // entries.
            if (store_->ReadNameServer(record.name, own, store_error) && !own.empty()) {
                record.dns_servers.clear();
                std::stringstream in(own);
                std::string one;
                while (std::getline(in, one, ',')) {
                    record.dns_servers.push_back(one);
                }
            } else {
                record.dns_servers = adapter.automatic_dns_servers;
            }
        }
        adapters.push_back(std::move(record));
    }
    return true;
}

bool FakeDnsSettingsStore::OpenInterface(const std::string& interface_id, std::string& error) {
    // Recorded before the lock check, so a refused open still appears in `calls`.
    calls.push_back("open:" + interface_id);
    if (locked.count(interface_id) != 0) {
        error = "access denied";
        return false;
    }
    return true;
}

bool FakeDnsSettingsStore::ReadNameServer(const std::string& interface_id, std::string& servers,
                                          std::string& /*error*/) const {
    const auto it = name_servers.find(interface_id);
    servers = it == name_servers.end() ? std::string() : it->second;
    return true;
}

bool FakeDnsSettingsStore::WriteNameServer(const std::string& interface_id,
                                           const std::string& servers, std::string& error) {
    // Checked before recording, so a refused write leaves no "write:" entry in `calls`.
    if (locked.count(interface_id) != 0) {
        error = "access denied";
        return false;
    }
    calls.push_back("write:" + interface_id + "=" + servers);
    // An empty list removes the entry, which matches the meaning of an empty NameServer: the
    // interface takes its servers automatically.
    if (servers.empty()) {
        name_servers.erase(interface_id);
    } else {
        name_servers[interface_id] = servers;
    }
    return true;
}

bool FakeDnsSettingsStore::NotifyInterfaceChange(const std::string& interface_id) {
    if (!notify_available) {
        return false;
    }
    calls.push_back("notify:" + interface_id);
    return true;
}

bool FakeDnsSettingsStore::FlushResolverCache() {
    if (!flush_available) {
        return false;
    }
    calls.push_back("flush");
    return true;
}

bool FakeIcmpEcho::IsAvailable(std::string& error) {
    if (!available) {
        error = "ICMP echo unavailable";
    }
    return available;
}

EchoStatus FakeIcmpEcho::SendEcho(const EchoRequest& request, std::string& error) {
    sent.push_back(request);
    if (!available) {
        error = "ICMP echo unavailable";
        return EchoStatus::kError;
    }
    // Availability is checked first, so an address listed in `answering` still gets kError while
    // `available` is false.
    if (answering.count(request.ipv4_address) == 0) {
        error = "no echo reply";
        return EchoStatus::kTimedOut;
    }
    return EchoStatus::kSuccess;
}

bool FakeNameResolver::Resolve(const std::string& host, std::vector<std::string>& addresses,
                               std::string& error) {
    asked.push_back(host);
    const auto it = names.find(host);
    // A name mapped to an empty list answers the same way as an unknown name.
    if (it == names.end() || it->second.empty()) {
        addresses.clear();
        error = "Name or service not known";
        return false;
    }
    addresses = it->second;
    return true;
}

int FakeSocketRuntime::Startup(SocketVersion requested, SocketVersion& offered_out) {
    ++startups;
    // A default `offered` echoes back the requested version. `startup_error` is returned whichever
    // version is offered.
    offered_out = offered == SocketVersion{} ? requested : offered;
    return startup_error;
}

} // namespace qs::net_sys
