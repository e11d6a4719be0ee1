/*
 * Drives the network check through fakes for sockets, ICMP, name lookup, adapters and DNS
 * settings, and once through the real Linux back ends. The host tests script which names resolve
 * and which addresses answer, then read what was asked, what was sent and what was written to
 * netm.txt. The DNS tests run the repair cycle of GetAdapterDnsServers, SetPublicDns and
 * RestoreDns against a fake or file-backed store. The originals live in a saved list read back
 * through CPublicFunction, next to the IS_NDS flag that marks a repair as pending. A TestFolders
 * object supplies the folders whose logs, store files and program settings the assertions read.
 */
#include "proctoring/network_check.h"

#include "foundation/public_function.h"
#include "platform/net_sys/fake_net_sys.h"
#include "test_folders.h"

#include <gtest/gtest.h>

namespace {

using qs::net_sys::AdapterRecord;
using qs::net_sys::AdapterType;
using qs::net_sys::FakeAdapterSource;

// The server list the repair writes to every interface it changes; tests compare stored name
// servers with it to tell repaired interfaces from the rest.
constexpr char kPublic[] = "223.5.5.5,114.114.114.114";

// Pointers to the fakes inside a network check, for the test to script and inspect.
struct Fakes {
    // Raw pointers into objects owned by the NetworkCheckServices and later by the CNetworkCheck,
    // valid only while that owner lives.
    qs::net_sys::FakeSocketRuntime* sockets = nullptr;
    qs::net_sys::FakeIcmpEcho* icmp = nullptr;
    qs::net_sys::FakeNameResolver* resolver = nullptr;
};

// Addresses are copied into fakes before ownership moves into the services, so the test can still
// script the fakes afterwards. The store is shared by the adapter source and dns_store, so
// adapters report the same name servers that the check writes.
NetworkCheckServices FakeServices(Fakes& fakes,
                                  std::shared_ptr<qs::net_sys::DnsSettingsStore> store,
                                  std::vector<FakeAdapterSource::Adapter> adapters = {}) {
    NetworkCheckServices services;
    auto sockets = std::make_unique<qs::net_sys::FakeSocketRuntime>();
    auto icmp = std::make_unique<qs::net_sys::FakeIcmpEcho>();
    auto resolver = std::make_unique<qs::net_sys::FakeNameResolver>();
    fakes = {sockets.get(), icmp.get(), resolver.get()};
    services.sockets = std::move(sockets);
    services.icmp = std::move(icmp);
    services.resolver = std::move(resolver);
    services.dns_store = store;
    services.adapters = std::make_unique<FakeAdapterSource>(std::move(adapters), store);
    services.hosts = NetworkCheckServices::DefaultHosts();
    services.public_resolvers = kPublic;
    return services;
}

// automatic is the server list the adapter would get on its own: one server by default, and an
// empty list models an adapter that gets none.
FakeAdapterSource::Adapter Adapter(const std::string& name, AdapterType type, bool dhcp, bool lease,
                                   const std::string& ip,
                                   std::vector<std::string> automatic = {"192.168.1.1"}) {
    FakeAdapterSource::Adapter adapter;
    adapter.record.name = name;
    adapter.record.type = type;
    adapter.record.dhcp_enabled = dhcp;
    adapter.record.lease_obtained = lease;
    adapter.record.first_ip = ip;
    adapter.automatic_dns_servers = std::move(automatic);
    return adapter;
}

// A static eth0 with an address and two DHCP adapters holding leases. With none of them on the
// public servers, these are the three that the repair lists.
std::vector<FakeAdapterSource::Adapter> ThreeAdapters() {
    return {Adapter("eth0", AdapterType::kEthernet, false, false, "10.0.0.2"),
            Adapter("wlan0", AdapterType::kWireless, true, true, "192.168.1.20"),
            Adapter("eth1", AdapterType::kEthernet, true, true, "172.16.0.9")};
}

// Joins the saved list as id&servers entries split by ||, the form FormatSavedDnsList writes, so a
// whole list is checked with one string. An empty list gives an empty string.
std::string SavedText() {
    std::string text;
    for (const auto& entry : CPublicFunction::GetSavedDnsList()) {
        text += (text.empty() ? "" : "||") + entry.interfaceId + "&" + entry.nameServers;
    }
    return text;
}

// Names are resolved in list order and the check stops at the first that fails; that host and
// every later one are logged as failed. When ICMP or the socket runtime cannot be used, nothing is
// resolved and all seven hosts are logged.
TEST(NetworkCheckHosts, StopsAtTheFirstFailedHostAndLogsTheRest) {
    struct Case {
        const char* what;
        int resolvable; // how many hosts, from the first, resolve
        bool icmp;
        qs::net_sys::SocketVersion offered;
        bool result;
        // Trace for "third fails": two hosts resolve, the third lookup fails, so 3 lookups are
        // asked and hosts 3 to 7 give 5 failed lines.
        std::size_t asked;
        int failed_lines;
    };
    // In the last case the runtime offers version 1.1, and the check fails before asking the
    // resolver anything.
    const Case cases[] = {
        {"all found", 7, true, {}, true, 7, 0},
        {"third fails", 2, true, {}, false, 3, 5},
        {"first fails", 0, true, {}, false, 1, 7},
        {"ICMP unavailable", 7, false, {}, false, 0, 7},
        {"socket runtime of another version", 7, true, {1, 1}, false, 0, 7},
    };
    for (const auto& c : cases) {
        TestFolders folders;
        Fakes fakes;
        auto services = FakeServices(fakes, std::make_shared<qs::net_sys::FakeDnsSettingsStore>());
        const auto hosts = services.hosts;
        fakes.icmp->available = c.icmp;
        fakes.sockets->offered = c.offered;
        for (int i = 0; i < c.resolvable; ++i) {
            // The first c.resolvable hosts each get their own 10.9.0.x address; the rest have no
            // entry and so fail to resolve.
            fakes.resolver->names[hosts[i].name] = {"10.9.0." + std::to_string(i + 1)};
        }
        // Kept in a copy of its own so the count can be read after the block, once the check and
        // the fake it owns are gone.
        const auto cleanups = fakes.sockets->cleanups;
        {
            CNetworkCheck check(std::move(services));
            // The runtime is started once when the check is built, before any check runs.
            EXPECT_EQ(fakes.sockets->startups, 1);
            EXPECT_EQ(check.CheckServiceHosts(), c.result) << c.what;
            EXPECT_EQ(fakes.resolver->asked.size(), c.asked) << c.what;
            EXPECT_TRUE(fakes.icmp->sent.empty()) << "names are looked up, never pinged";
        }
        const std::string log = folders.Log("netm.txt");
        EXPECT_EQ(CountOf(log, "|failed"), c.failed_lines) << c.what;
        if (c.failed_lines > 0) {
            EXPECT_NE(log.find(hosts.back().label + "|failed"), std::string::npos) << c.what;
            // hosts[7 - failed_lines] is the first host logged as failed; with 5 failed lines that
            // is hosts[2], the third host, whose lookup failed.
            EXPECT_NE(log.find(hosts[7 - c.failed_lines].label + "|failed"), std::string::npos);
        }
        // Starts and ends of the socket runtime stay paired.
        EXPECT_EQ(*cleanups, 1) << c.what;
    }
}

// An address is pinged at once, while a name must pass the syntax check before the resolver is
// asked. Every malformed name is refused without a lookup and is logged.
TEST(NetworkCheckHosts, PingsAddressesAndRefusesMalformedNames) {
    TestFolders folders;
    Fakes fakes;
    CNetworkCheck check(FakeServices(fakes, std::make_shared<qs::net_sys::FakeDnsSettingsStore>()));
    fakes.icmp->answering = {"10.0.0.1"};
    fakes.resolver->names["exam.host"] = {"10.0.0.1"};

    EXPECT_TRUE(check.IsHostReachable("10.0.0.1"));
    ASSERT_EQ(fakes.icmp->sent.size(), 1u);
    EXPECT_EQ(fakes.icmp->sent[0].payload, std::string(32, 'E'));
    EXPECT_EQ(fakes.icmp->sent[0].ttl, 128);
    EXPECT_EQ(fakes.icmp->sent[0].timeout_ms, 1000);
    EXPECT_FALSE(check.IsHostReachable("10.0.0.2"));
    EXPECT_TRUE(check.IsHostReachable("10.1")) << "classic short form of 10.0.0.1";

    // Each name is broken in one way: empty, a space, an empty label, a leading dot, a label that
    // starts or ends with a hyphen, a control character, a slash, 254 characters in all, a
    // 64-character label, and a percent sign.
    const std::string malformed[] = {
        "",
        "exam host",
        "exam..host",
        ".exam",
        "-exam.host",
        "exam-.host",
        "exam.host\n",
        "exam/host",
        std::string(254, 'a'),
        std::string(64, 'a') + ".host",
        "exam.host%00",
    };
    for (const auto& host : malformed) {
        EXPECT_FALSE(check.IsHostReachable(host)) << host;
    }
    // Checked before the one valid name is tried, so it shows that none of the malformed names
    // reached the resolver.
    EXPECT_TRUE(fakes.resolver->asked.empty());
    EXPECT_TRUE(check.IsHostReachable("exam.host"));
    EXPECT_NE(folders.Log("netm.txt").find("malformed host name"), std::string::npos);
}

// Uses the real ICMP and resolver from MakeDefault against loopback. Where echo sockets are not
// allowed for this user, the test checks only the refusal and the log line that names the
// ping_group_range setting, then skips.
TEST(NetworkCheckHosts, ReachesLoopbackWithTheLinuxBackEnds) {
    TestFolders folders;
    NetworkCheckServices services = NetworkCheckServices::MakeDefault();
    std::string icmp_error;
    const bool icmp = services.icmp->IsAvailable(icmp_error);
    CNetworkCheck check(std::move(services));
    if (!icmp) {
        // Every host counts as unreachable then, and the log says why.
        EXPECT_FALSE(check.IsHostReachable("localhost"));
        EXPECT_NE(folders.Log("netm.txt").find("ping_group_range"), std::string::npos);
        GTEST_SKIP() << icmp_error;
    }
    EXPECT_TRUE(check.IsHostReachable("127.0.0.1"));
    EXPECT_TRUE(check.IsHostReachable("localhost"));
    EXPECT_FALSE(check.IsHostReachable("no-such-host.invalid"));
    EXPECT_NE(folders.Log("netm.txt").find("no-such-host.invalid"), std::string::npos);
}

TEST(NetworkCheckDns, ListsOnlyAdaptersTheRepairMayChange) {
    TestFolders folders;
    auto store = std::make_shared<qs::net_sys::FakeDnsSettingsStore>();
    store->name_servers = {{"eth0", "10.0.0.53,10.0.0.54"}, {"eth2", kPublic}};
    Fakes fakes;
    CNetworkCheck check(
        FakeServices(fakes, store,
                     {Adapter("eth0", AdapterType::kEthernet, false, false, "10.0.0.2"),
                      Adapter("wlan0", AdapterType::kWireless, true, true, "192.168.1.20"),
                      Adapter("wlan1", AdapterType::kWireless, true, false, "0.0.0.0"),
                      Adapter("eth1", AdapterType::kEthernet, false, false, "0.0.0.0"),
                      Adapter("eth2", AdapterType::kEthernet, false, false, "10.0.1.2"),
                      Adapter("eth3", AdapterType::kEthernet, true, true, "10.0.2.2", {}),
                      Adapter("lo", AdapterType::kLoopback, false, false, "127.0.0.1"),
                      Adapter("tun0", AdapterType::kOther, false, false, "10.8.0.2")}));
    // The stale entry shows that the list is replaced, not appended to.
    std::vector<DnsEntry> entries{{"stale", "1.1.1.1"}};
    ASSERT_TRUE(check.GetAdapterDnsServers(entries));
    // wlan0 got its servers automatically, eth3 has none: both are saved as empty, so the
    // restore gives them back their automatic servers.
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& entry : entries) {
        got.emplace_back(entry.interfaceId, entry.nameServers);
    }
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                       {"eth0", "10.0.0.53,10.0.0.54"}, {"wlan0", ""}, {"eth3", ""}}));
}

// A full repair and restore against the file-backed store. The file must end byte for byte as it
// began, each changed interface is notified once, and each change of state flushes once.
TEST(NetworkCheckDns, RepairThenRestoreLeavesTheStoreAsItWas) {
    TestFolders folders;
    auto store =
        std::make_shared<qs::net_sys::FileDnsSettingsStore>(folders.data() / "dns_settings.ini");
    std::string error;
    ASSERT_TRUE(store->WriteNameServer("eth0", "10.0.0.53,10.0.0.54", error)) << error;
    const std::string before = TestFolders::ReadFile(store->file());
    Fakes fakes;
    CNetworkCheck check(FakeServices(fakes, store, ThreeAdapters()));

    std::vector<DnsEntry> entries;
    ASSERT_TRUE(check.GetAdapterDnsServers(entries));
    ASSERT_EQ(entries.size(), 3u);
    ASSERT_TRUE(check.SetPublicDns(entries));
    EXPECT_TRUE(CPublicFunction::GetIsNds());
    // Only eth0 had servers in the store; the two DHCP adapters are saved as empty, so after the
    // restore the file once more holds nothing for them.
    EXPECT_EQ(SavedText(), "eth0&10.0.0.53,10.0.0.54||wlan0&||eth1&");
    for (const char* id : {"eth0", "wlan0", "eth1"}) {
        std::string servers;
        ASSERT_TRUE(store->ReadNameServer(id, servers, error)) << error;
        EXPECT_EQ(servers, kPublic) << id;
    }
    // Three notifications, one per interface changed, but one flush for the whole repair.
    EXPECT_EQ(store->notify_count(), 3);
    EXPECT_EQ(store->flush_count(), 1);

    // Every interface is on the public resolvers now: nothing more to repair.
    ASSERT_TRUE(check.GetAdapterDnsServers(entries));
    EXPECT_TRUE(entries.empty());
    // With nothing left to change, SetPublicDns answers false.
    EXPECT_FALSE(check.SetPublicDns(entries));

    ASSERT_TRUE(check.RestoreDns());
    EXPECT_EQ(TestFolders::ReadFile(store->file()), before);
    EXPECT_FALSE(CPublicFunction::GetIsNds());
    EXPECT_TRUE(CPublicFunction::GetSavedDnsList().empty());
    // The restore adds exactly one flush.
    EXPECT_EQ(store->flush_count(), 2);

    // Nothing saved any more: a second restore changes nothing.
    ASSERT_TRUE(check.RestoreDns());
    EXPECT_EQ(TestFolders::ReadFile(store->file()), before);
    EXPECT_EQ(store->flush_count(), 2);
}

// Entries are split by || and each is id&servers; an empty server list keeps its &. Reading the
// text back gives the same ids and servers in the same order, including an id made of braces and
// dashes.
TEST(NetworkCheckDns, SavedListIsWrittenAndReadBack) {
    TestFolders folders;
    const std::vector<DnsEntry> entries{
        {"eth0", "10.0.0.53,10.0.0.54"}, {"wlan0", ""}, {"{4D36E972-E325-11CE}", "8.8.8.8"}};
    const std::wstring text = FormatSavedDnsList(entries);
    EXPECT_EQ(text, L"eth0&10.0.0.53,10.0.0.54||wlan0&||{4D36E972-E325-11CE}&8.8.8.8");
    CPublicFunction::SetSavedDnsList(text);
    const auto back = CPublicFunction::GetSavedDnsList();
    ASSERT_EQ(back.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(back[i].interfaceId, entries[i].interfaceId);
        EXPECT_EQ(back[i].nameServers, entries[i].nameServers);
    }
    EXPECT_EQ(FormatSavedDnsList({}), L"");
}

// Of the seven saved entries only the first eth0 entry is written. Five are logged as skipped: a
// path-like id, an unknown interface, extra text after the servers, no ampersand, and a trailing
// comma. The later eth0 entry is not written either.
TEST(NetworkCheckDns, RestoreWritesOnlyValidSavedEntries) {
    TestFolders folders;
    auto store = std::make_shared<qs::net_sys::FakeDnsSettingsStore>();
    store->name_servers = {{"eth0", kPublic}, {"wlan0", kPublic}};
    Fakes fakes;
    CNetworkCheck check(FakeServices(fakes, store, ThreeAdapters()));
    CPublicFunction::SetIsNds(1);
    CPublicFunction::SetSavedDnsList(L"eth0&10.0.0.53||eth0/../x&1.1.1.1||ghost0&1.1.1.1||"
                                     L"wlan0&1.1.1.1;rm -rf /||no-ampersand||eth1&1.1.1.1,||"
                                     L"eth0&6.6.6.6");

    ASSERT_TRUE(check.RestoreDns());
    // One open, write and notify for each restored interface, then a single flush at the end.
    EXPECT_EQ(store->calls, (std::vector<std::string>{"open:eth0", "write:eth0=10.0.0.53",
                                                      "notify:eth0", "flush"}));
    EXPECT_EQ(store->name_servers.at("wlan0"), kPublic) << "a bad entry changes nothing";
    EXPECT_EQ(CountOf(folders.Log("netm.txt"), "skipped"), 5);
    // The flag is cleared even though entries were skipped.
    EXPECT_FALSE(CPublicFunction::GetIsNds());
}

// The saved list and flag are set before any interface changes. A repair that stops part way
// therefore leaves them in place for a later restore, and a restore keeps both until every saved
// interface has been written.
TEST(NetworkCheckDns, FailurePartWayKeepsTheSavedListForTheNextRestore) {
    TestFolders folders;
    auto store = std::make_shared<qs::net_sys::FakeDnsSettingsStore>();
    store->name_servers = {{"eth0", "10.0.0.53"}};
    store->locked = {"wlan0"};
    Fakes fakes;
    CNetworkCheck check(FakeServices(fakes, store, ThreeAdapters()));

    std::vector<DnsEntry> entries;
    ASSERT_TRUE(check.GetAdapterDnsServers(entries));
    EXPECT_FALSE(check.SetPublicDns(entries));
    // The first interface changed, the second could not be opened (twice), the third was not
    // touched, nothing was flushed, and the saved list holds all three.
    EXPECT_EQ(store->calls,
              (std::vector<std::string>{"open:eth0", "write:eth0=" + std::string(kPublic),
                                        "notify:eth0", "open:wlan0", "open:wlan0"}));
    EXPECT_TRUE(CPublicFunction::GetIsNds());
    EXPECT_EQ(SavedText(), "eth0&10.0.0.53||wlan0&||eth1&");

    store->calls.clear();
    // While wlan0 is still locked the restore fails and keeps the list and flag for another try.
    EXPECT_FALSE(check.RestoreDns());
    EXPECT_TRUE(CPublicFunction::GetIsNds());
    EXPECT_EQ(SavedText(), "eth0&10.0.0.53||wlan0&||eth1&");

    store->locked.clear();
    ASSERT_TRUE(check.RestoreDns());
    // wlan0 and eth1 were saved as empty, so the restore leaves the fake store holding eth0 alone.
    EXPECT_EQ(store->name_servers, (std::map<std::string, std::string>{{"eth0", "10.0.0.53"}}));
    EXPECT_FALSE(CPublicFunction::GetIsNds());
    EXPECT_EQ(SavedText(), "");
}

TEST(NetworkCheckDns, SecondRepairKeepsTheFirstOriginals) {
    TestFolders folders;
    auto store = std::make_shared<qs::net_sys::FakeDnsSettingsStore>();
    store->name_servers = {{"eth0", kPublic}};
    Fakes fakes;
    CNetworkCheck check(FakeServices(fakes, store, ThreeAdapters()));
    CPublicFunction::SetIsNds(1);
    CPublicFunction::SetSavedDnsList(L"eth0&10.0.0.53");

    ASSERT_TRUE(check.SetPublicDns({{"eth0", "ignored"}, {"wlan0", "9.9.9.9"}}));
    EXPECT_EQ(SavedText(), "eth0&10.0.0.53||wlan0&");
    ASSERT_TRUE(check.RestoreDns());
    EXPECT_EQ(store->name_servers, (std::map<std::string, std::string>{{"eth0", "10.0.0.53"}}));
}

// With IS_NDS off, restore succeeds and does nothing. With it on and nothing saved, the store is
// not touched and only the flag is cleared.
TEST(NetworkCheckDns, RestoreWithEmptySavedListOnlyClearsTheFlag) {
    TestFolders folders;
    auto store = std::make_shared<qs::net_sys::FakeDnsSettingsStore>();
    Fakes fakes;
    CNetworkCheck check(FakeServices(fakes, store, ThreeAdapters()));
    ASSERT_TRUE(check.RestoreDns()) << "IS_NDS off: nothing to do";
    CPublicFunction::SetIsNds(1);
    ASSERT_TRUE(check.RestoreDns());
    EXPECT_TRUE(store->calls.empty());
    EXPECT_FALSE(CPublicFunction::GetIsNds());
}

// A store file that fails to parse stops every DNS step before anything is written. Listing fails
// with an empty result, repair leaves IS_NDS off, and restore keeps both the saved list and the
// file as they were.
TEST(NetworkCheckDns, CorruptStoreOrUnwritableSettingsChangeNothing) {
    TestFolders folders;
    auto store =
        std::make_shared<qs::net_sys::FileDnsSettingsStore>(folders.data() / "dns_settings.ini");
    const std::string corrupt = "[eth0]\nNameServer=10.0.0.53\n<<garbage>>\n";
    std::ofstream(store->file(), std::ios::binary) << corrupt;
    Fakes fakes;
    CNetworkCheck check(FakeServices(fakes, store, ThreeAdapters()));

    std::vector<DnsEntry> entries;
    EXPECT_FALSE(check.GetAdapterDnsServers(entries));
    EXPECT_TRUE(entries.empty());
    EXPECT_FALSE(check.SetPublicDns({{"eth0", "10.0.0.53"}}));
    EXPECT_FALSE(CPublicFunction::GetIsNds());
    CPublicFunction::SetIsNds(1);
    CPublicFunction::SetSavedDnsList(L"eth0&10.0.0.53");
    EXPECT_FALSE(check.RestoreDns());
    EXPECT_EQ(SavedText(), "eth0&10.0.0.53");
    EXPECT_EQ(TestFolders::ReadFile(store->file()), corrupt);
    EXPECT_NE(folders.Log("netm.txt").find("corrupt at line 3"), std::string::npos);

    // When "config.ini" cannot keep the old servers, no interface is changed.
    std::filesystem::remove(store->file());
    // The corrupt store file was removed just above, so the store now reads as empty; a directory
    // standing where config.ini was leaves the old servers nowhere to be saved.
    std::filesystem::remove(folders.program() / "config.ini");
    std::filesystem::create_directory(folders.program() / "config.ini");
    EXPECT_FALSE(check.SetPublicDns({{"eth0", ""}}));
    std::string servers;
    std::string error;
    ASSERT_TRUE(store->ReadNameServer("eth0", servers, error));
    // eth0 still has no servers: saving comes first, and its failure stops the repair before any
    // write.
    EXPECT_EQ(servers, "");
    EXPECT_NE(folders.Log("netm.txt").find("could not be stored"), std::string::npos);
}

// ParseHostList trims each comma-separated name and drops empty or malformed ones. It labels a
// name by dropping its last two dot-separated parts (api.course.example.edu gives api.course), and
// localhost labels itself. ConfiguredHosts reads hosts from services.ini and falls back to
// DefaultHosts when there is no file or no valid host.
TEST(NetworkCheckHostsSetting, HostsComeFromTheServicesFileWithTheirLabels) {
    const auto names = [](const std::vector<PlatformHost>& hosts) {
        std::vector<std::string> out;
        for (const auto& h : hosts) {
            out.push_back(h.name + "=" + h.label);
        }
        return out;
    };
    using Names = std::vector<std::string>;
    EXPECT_EQ(names(NetworkCheckServices::ParseHostList(
                  " exam.example.edu ,api.course.example.edu,bad host,,localhost,a..b")),
              (Names{"exam.example.edu=exam", "api.course.example.edu=api.course",
                     "localhost=localhost"}));
    EXPECT_TRUE(NetworkCheckServices::ParseHostList("").empty());

    TestFolders folders;
    // No file, or a setting without a valid host: the built-in list.
    EXPECT_EQ(names(NetworkCheckServices::ConfiguredHosts()),
              names(NetworkCheckServices::DefaultHosts()));
    folders.WriteProgramFile("services.ini", "[network_check]\nhosts=bad host\n");
    EXPECT_EQ(names(NetworkCheckServices::ConfiguredHosts()),
              names(NetworkCheckServices::DefaultHosts()));
    folders.WriteProgramFile("services.ini",
                             "[network_check]\nhosts=www.example.edu,pan.example.edu\n");
    EXPECT_EQ(names(NetworkCheckServices::ConfiguredHosts()),
              (Names{"www.example.edu=www", "pan.example.edu=pan"}));
}

} // namespace
