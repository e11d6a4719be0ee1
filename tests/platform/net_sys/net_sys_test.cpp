/*
 * Runs the net_sys back-ends against temporary files and the local machine. It covers the DNS
 * setting validators, the file-backed DNS store (write, read, clear, refusing bad input, rejecting
 * corrupt files), the Linux adapter source built on that store and a resolv.conf, IPv4 text
 * parsing, name resolution and ICMP echo on loopback. Each test that touches files makes its own
 * TempFolder. Two stores share a file only where a test opens the same path twice on purpose.
 */
#include "platform/net_sys/adapter_source.h"
#include "platform/net_sys/dns_settings_store.h"
#include "platform/net_sys/icmp_echo.h"
#include "platform/net_sys/name_resolver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qs::net_sys {
namespace {

// A fresh directory under the system temp folder, made by mkdtemp and removed with everything in
// it when the object goes out of scope.
class TempFolder {
public:
    TempFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "qs_net_sys_XXXXXX").string();
        // mkdtemp replaces the XXXXXX inside pattern's own buffer, which is why pattern is a
        // mutable string passed through data().
        path_ = mkdtemp(pattern.data());
    }
    ~TempFolder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The temporary stream is flushed and closed at the end of this statement, so the file is complete
// before the next line reads it.
void WriteFile(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// Each row gives both validators' answers for the same text. The empty string is a valid (empty)
// server list but no interface id, and a single dotted quad passes both. Commas, spaces, newlines
// and path parts fail the id check.
TEST(DnsSettingsValidation, AcceptsOnlyInterfaceIdsAndIpv4Lists) {
    struct Case {
        const char* text;
        bool id;
        bool servers;
    };
    const Case cases[] = {
        {"", false, true},
        {"eth0", true, false},
        {"wlp2s0", true, false},
        {"{4D36E972-E325-11CE-BFC1-08002BE10318}", true, false},
        {"eth0/../x", false, false},
        {"eth 0", false, false},
        {"eth0\nNameServer", false, false},
        {"8.8.8.8", true, true},
        {"8.8.8.8,1.1.1.1", false, true},
        {"8.8.8.8,", false, false},
        {",8.8.8.8", false, false},
        {"8.8.8", true, false},
        {"8.8.8.256", true, false},
        {" 8.8.8.8", false, false},
        {"8.8.8.8;1.1.1.1", false, false},
        {"::1", true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsValidInterfaceId(c.text), c.id) << c.text;
        EXPECT_EQ(IsValidServerList(c.text), c.servers) << c.text;
    }
    // Every character here is allowed, so only the length of 65 can make this fail.
    EXPECT_FALSE(IsValidInterfaceId(std::string(65, 'a')));
}

TEST(FileDnsSettingsStore, WritesReadsAndClearsNameServers) {
    TempFolder folder;
    // The "sub" folder does not exist yet, and the writes below must still succeed.
    FileDnsSettingsStore store(folder.path() / "sub" / "dns_settings.ini");
    std::string servers = "stale";
    std::string error;
    // Reading before the file exists succeeds and replaces "stale" with an empty list.
    ASSERT_TRUE(store.ReadNameServer("eth0", servers, error)) << error;
    EXPECT_EQ(servers, "");

    ASSERT_TRUE(store.OpenInterface("eth0", error)) << error;
    ASSERT_TRUE(store.WriteNameServer("eth0", "9.9.9.9,1.1.1.1", error)) << error;
    ASSERT_TRUE(store.WriteNameServer("wlan0", "10.0.0.1", error)) << error;
    ASSERT_TRUE(store.ReadNameServer("eth0", servers, error)) << error;
    EXPECT_EQ(servers, "9.9.9.9,1.1.1.1");

    // A second store on the same file sees what the first wrote.
    FileDnsSettingsStore again(store.file());
    ASSERT_TRUE(again.ReadNameServer("wlan0", servers, error)) << error;
    EXPECT_EQ(servers, "10.0.0.1");

    // Writing an empty list clears the entry: eth0 then reads empty and its name no longer appears
    // anywhere in the file.
    ASSERT_TRUE(store.WriteNameServer("eth0", "", error)) << error;
    ASSERT_TRUE(again.ReadNameServer("eth0", servers, error)) << error;
    EXPECT_EQ(servers, "");
    EXPECT_EQ(ReadFile(store.file()).find("eth0"), std::string::npos);
    // No file whose name contains ".tmp" may remain beside the settings file after the writes.
    for (const auto& entry : std::filesystem::directory_iterator(store.file().parent_path())) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos)
            << "left behind: " << entry.path();
    }
}

TEST(FileDnsSettingsStore, RefusesBadInputWithoutTouchingTheFile) {
    TempFolder folder;
    FileDnsSettingsStore store(folder.path() / "dns_settings.ini");
    std::string error;
    ASSERT_TRUE(store.WriteNameServer("eth0", "9.9.9.9", error)) << error;
    const std::string before = ReadFile(store.file());

    // Each input tries a header break, an extra key line, a path part or a space. All must fail,
    // and the file's bytes are compared with the earlier copy.
    EXPECT_FALSE(store.WriteNameServer("eth0]\n[x", "9.9.9.9", error));
    EXPECT_FALSE(store.WriteNameServer("eth0", "9.9.9.9\nNameServer=6.6.6.6", error));
    EXPECT_FALSE(store.OpenInterface("../etc", error));
    EXPECT_FALSE(store.NotifyInterfaceChange("a b"));
    EXPECT_EQ(ReadFile(store.file()), before);
}

TEST(FileDnsSettingsStore, CorruptFileFailsEveryOperationAndIsKept) {
    // Each text breaks the format in one way: a stray line, a key before any section, an unclosed
    // header, a semicolon list, an unknown key, or a space in a section name.
    const char* corrupt[] = {
        "[eth0]\nNameServer=9.9.9.9\ngarbage\n",
        "NameServer=9.9.9.9\n",
        "[eth0\nNameServer=9.9.9.9\n",
        "[eth0]\nNameServer=9.9.9.9;1.1.1.1\n",
        "[eth0]\nOther=1\n",
        "[e th0]\nNameServer=9.9.9.9\n",
    };
    for (const char* text : corrupt) {
        TempFolder folder;
        FileDnsSettingsStore store(folder.path() / "dns_settings.ini");
        WriteFile(store.file(), text);
        std::string servers;
        std::string error;
        EXPECT_FALSE(store.ReadNameServer("eth0", servers, error)) << text;
        // The read reports "corrupt at line", and the later writes must leave the file byte for
        // byte as it was.
        EXPECT_NE(error.find("corrupt at line"), std::string::npos) << error;
        EXPECT_FALSE(store.OpenInterface("eth0", error)) << text;
        EXPECT_FALSE(store.WriteNameServer("eth0", "1.1.1.1", error)) << text;
        EXPECT_EQ(ReadFile(store.file()), text);
    }
}

TEST(FileDnsSettingsStore, ReadsCommentsAndBlankLines) {
    TempFolder folder;
    FileDnsSettingsStore store(folder.path() / "dns_settings.ini");
    // Hash and semicolon comments, blank lines, CRLF endings and spaces around the value are all
    // tolerated.
    WriteFile(store.file(), "# note\r\n\r\n; other\r\n[eth0]\r\nNameServer = 9.9.9.9 \r\n");
    std::string servers;
    std::string error;
    ASSERT_TRUE(store.ReadNameServer("eth0", servers, error)) << error;
    EXPECT_EQ(servers, "9.9.9.9");
}

TEST(LinuxAdapterSource, ListsLoopbackWithOwnOrAutomaticServers) {
    TempFolder folder;
    WriteFile(folder.path() / "resolv.conf",
              "# generated\nnameserver 10.1.2.3\nnameserver fd00::53\nsearch lan\n"
              "nameserver 10.1.2.4\n");
    // Only IPv4 nameserver lines are kept, in file order; the IPv6 server and the search line are
    // skipped.
    EXPECT_EQ(ReadResolverNameServers((folder.path() / "resolv.conf").string()),
              (std::vector<std::string>{"10.1.2.3", "10.1.2.4"}));
    EXPECT_TRUE(ReadResolverNameServers((folder.path() / "missing").string()).empty());

    auto store = std::make_shared<FileDnsSettingsStore>(folder.path() / "dns_settings.ini");
    auto source = MakeLinuxAdapterSource(store, (folder.path() / "resolv.conf").string());
    std::vector<AdapterRecord> adapters;
    std::string error;
    ASSERT_TRUE(source->ListAdapters(adapters, error)) << error;
    // Returns a copy of the "lo" adapter. When it is missing, the lambda records a failure and
    // returns an empty record, so the checks below fail instead of crashing.
    const auto find_lo = [&] {
        for (const auto& adapter : adapters) {
            if (adapter.name == "lo") {
                return adapter;
            }
        }
        ADD_FAILURE() << "no loopback adapter";
        return AdapterRecord{};
    };
    AdapterRecord lo = find_lo();
    EXPECT_EQ(lo.type, AdapterType::kLoopback);
    EXPECT_EQ(lo.first_ip, "127.0.0.1");
    // With no entry of its own in the store, loopback reports the servers from resolv.conf.
    EXPECT_EQ(lo.dns_servers, (std::vector<std::string>{"10.1.2.3", "10.1.2.4"}));

    // Once the store has an entry for "lo", it replaces the resolv.conf servers, split at the
    // comma.
    ASSERT_TRUE(store->WriteNameServer("lo", "9.9.9.9,149.112.112.112", error)) << error;
    ASSERT_TRUE(source->ListAdapters(adapters, error)) << error;
    lo = find_lo();
    EXPECT_EQ(lo.dns_servers, (std::vector<std::string>{"9.9.9.9", "149.112.112.112"}));
}

TEST(NameLookup, ParsesClassicIpv4Forms) {
    struct Case {
        const char* text;
        const char* dotted; // nullptr: not an address
    };
    const Case cases[] = {
        {"127.0.0.1", "127.0.0.1"}, {"10.1", "10.0.0.1"},
        {"0x7f.1", "127.0.0.1"},    {"", nullptr},
        {"exam.host", nullptr},     {"1.2.3.4.5", nullptr},
        {"256.1.1.1", nullptr},     {"127.0.0.1 ", nullptr},
    };
    for (const auto& c : cases) {
        std::string dotted;
        EXPECT_EQ(ParseIpv4Address(c.text, dotted), c.dotted != nullptr) << c.text;
        if (c.dotted != nullptr) {
            EXPECT_EQ(dotted, c.dotted) << c.text;
        }
    }
}

TEST(NameLookup, ResolvesLocalhostAndRefusesReservedName) {
    auto resolver = MakeLinuxNameResolver();
    std::vector<std::string> addresses;
    std::string error;
    ASSERT_TRUE(resolver->Resolve("localhost", addresses, error)) << error;
    EXPECT_NE(std::find(addresses.begin(), addresses.end(), "127.0.0.1"), addresses.end());
    // ".invalid" never resolves (RFC 6761), with or without a network.
    EXPECT_FALSE(resolver->Resolve("no-such-host.invalid", addresses, error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(addresses.empty());
}

TEST(IcmpEcho, LoopbackAnswersOrTheReasonIsGiven) {
    auto icmp = MakeLinuxIcmpEcho();
    std::string error;
    // Without permission for unprivileged ICMP, the test is skipped rather than failed, but only
    // after checking that the reason names ping_group_range.
    if (!icmp->IsAvailable(error)) {
        // Without ping_group_range or CAP_NET_RAW the back-end must say so clearly.
        EXPECT_NE(error.find("ping_group_range"), std::string::npos) << error;
        GTEST_SKIP() << error;
    }
    EchoRequest request;
    request.ipv4_address = "127.0.0.1";
    request.payload = std::string(32, 'E');
    EXPECT_EQ(icmp->SendEcho(request, error), EchoStatus::kSuccess) << error;

    // Text that is not an IPv4 address gives kError.
    request.ipv4_address = "not an address";
    EXPECT_EQ(icmp->SendEcho(request, error), EchoStatus::kError);
}

} // namespace
} // namespace qs::net_sys
