/*
 * Tests CNetTimeCheck, which asks time servers in order and sets the PC clock only when it is off
 * by more than 600 s. Check wires a fake clock, a recording setter and a fake resolver into one
 * check, and keeps raw pointers to them after handing over ownership. Servers are
 * NtpFaultResponder instances on loopback addresses, each answering with a chosen fault and
 * offset, or chronyd. Verdicts are read from CheckTime's result, the setter's record, the
 * resolver's asked names and the nettime.txt log. Cancellation is tested through the optional
 * atomic flag passed to CheckTime.
 */
#include "proctoring/net_time_check.h"

#include "ntp_peers.h"
#include "platform/net_sys/fake_net_sys.h"
#include "test_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using Fault = NtpFaultResponder::Fault;

// Times are counted in 100 ns units, so one second is 10,000,000 of them.
constexpr std::int64_t kSecond100ns = 10000000;

// The real wall clock in the same units, used to judge server times and set values within a
// one-second tolerance.
std::int64_t RealNow100ns() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec * kSecond100ns + now.tv_nsec / 100;
}

// A clock check with a fake PC clock, a recording setter and fake names, asking the servers
// given on one port with a short wait.
struct Check {
    // These point into objects owned by check and stay valid only while check lives.
    qs::sys::FakeWallClock* clock = nullptr;
    qs::sys::RecordingClockSetter* setter = nullptr;
    qs::net_sys::FakeNameResolver* resolver = nullptr;
    std::unique_ptr<CNetTimeCheck> check;

    // Long enough for a loaded machine's responder to answer; a silent server costs this much.
    Check(std::vector<std::string> servers, std::uint16_t port, int timeout_ms = 1500) {
        NetTimeSettings settings;
        settings.servers = std::move(servers);
        settings.port = port;
        settings.timeout_ms = timeout_ms;
        settings.earliest_100ns = 1577836800LL * kSecond100ns; // 2020-01-01
        auto fake_clock = std::make_unique<qs::sys::FakeWallClock>();
        auto fake_setter = std::make_unique<qs::sys::RecordingClockSetter>(fake_clock.get());
        auto fake_resolver = std::make_unique<qs::net_sys::FakeNameResolver>();
        // The pointers are taken before the moves below, which leave the unique_ptrs empty.
        clock = fake_clock.get();
        setter = fake_setter.get();
        resolver = fake_resolver.get();
        check = std::make_unique<CNetTimeCheck>(std::move(settings), std::move(fake_clock),
                                                std::move(fake_setter), std::move(fake_resolver));
    }
};

TEST(NetTimeCheck, BuildsTheClientRequest) {
    unsigned char packet[48];
    // 500000 is the fraction argument, giving the half second checked below.
    CNetTimeCheck::BuildRequest(1700000000, 500000, packet);
    const unsigned char head[12] = {0x1B, 0, 4, 0xFA, 0, 1, 0, 0, 0, 1, 0, 0};
    EXPECT_EQ(0, std::memcmp(packet, head, sizeof head));
    for (int i = 12; i < 40; ++i) {
        EXPECT_EQ(packet[i], 0) << i;
    }
    // The transmit field holds Unix seconds plus the 1900-to-1970 NTP epoch offset, big-endian;
    // only its first and last bytes are checked.
    const std::uint32_t seconds = 1700000000u + 2208988800u;
    EXPECT_EQ(packet[40], seconds >> 24);
    EXPECT_EQ(packet[43], seconds & 0xff);
    // Half a second is half of 2^32.
    EXPECT_EQ(packet[44], 0x80);
    EXPECT_EQ(packet[45], 0);
}

TEST(NetTimeCheck, ConfiguredServersAndPortComeFromTheServicesFile) {
    TestFolders folders;
    // Without services.ini the built-in server list and port 123 are used.
    EXPECT_EQ(NetTimeSettings::Configured().servers, NetTimeSettings::DefaultServers());
    EXPECT_EQ(NetTimeSettings::Configured().port, 123);
    ASSERT_EQ(NetTimeSettings::DefaultServers().size(), 10u);
    EXPECT_EQ(NetTimeSettings::DefaultServers().back(), "time.windows.com");
    // Names are comma-separated and surrounding spaces are dropped.
    folders.WriteProgramFile("services.ini",
                             "[clock_check]\nservers= time.a.test ,127.0.0.1\nport=12123\n");
    const NetTimeSettings settings = NetTimeSettings::Configured();
    EXPECT_EQ(settings.servers, (std::vector<std::string>{"time.a.test", "127.0.0.1"}));
    EXPECT_EQ(settings.port, 12123);
    EXPECT_GT(settings.earliest_100ns, 1700000000LL * kSecond100ns);
}

// A real time server: chronyd on loopback, serving the machine's clock.
TEST(NetTimeCheck, MeasuresAndSetsAgainstChrony) {
    TestFolders folders;
    ChronyServer chrony(folders.Root());
    ASSERT_TRUE(chrony.WaitReady(std::chrono::seconds(10))) << "chronyd log: " << chrony.log();

    Check in_time({"127.0.0.1"}, chrony.port(), 2000);
    // Thirty seconds off is within tolerance, so nothing is set.
    in_time.clock->offset_100ns = 30 * kSecond100ns;
    std::int64_t server_time = 0;
    ASSERT_EQ(in_time.check->QueryServerTime("127.0.0.1", server_time), 0);
    EXPECT_LT(std::llabs(server_time - RealNow100ns()), kSecond100ns);
    EXPECT_TRUE(in_time.check->CheckTime(nullptr));
    EXPECT_TRUE(in_time.setter->set_unix_ms.empty());

    // Ten minutes and a second behind: the clock is set to the server's time, in UTC.
    Check behind({"127.0.0.1"}, chrony.port(), 2000);
    behind.clock->offset_100ns = -601 * kSecond100ns;
    EXPECT_TRUE(behind.check->CheckTime(nullptr));
    ASSERT_EQ(behind.setter->set_unix_ms.size(), 1u);
    // set_unix_ms is in milliseconds; multiplying by 10000 converts it to 100 ns units for
    // comparison.
    EXPECT_LT(std::llabs(behind.setter->set_unix_ms[0] * 10000 - RealNow100ns()), kSecond100ns);
}

struct FaultCase {
    const char* name;
    Fault fault;
    std::int64_t offset_seconds;
    bool refuse_set;
    bool result;
    bool set;
    const char* log; // a text the log must hold, or ""
};

TEST(NetTimeCheck, JudgesEachReplyOfTheFaultResponder) {
    // The limit is strict: 600 s is left alone and 601 s is set, in either direction. Faults given
    // a 700 s offset would force a set if their reply were accepted, so no set proves the reply
    // was rejected.
    const FaultCase cases[] = {
        {"599 s ahead", Fault::None, 599, false, true, false, ""},
        {"600 s ahead", Fault::None, 600, false, true, false, ""},
        {"601 s ahead", Fault::None, 601, false, true, true, ""},
        {"601 s behind", Fault::None, -601, false, true, true, ""},
        {"set refused", Fault::None, 601, true, false, true, "CAP_SYS_TIME"},
        {"silent", Fault::Silent, 0, false, false, false, "url:[127.0.0.1],code:[11]"},
        {"47 bytes", Fault::Short47, 0, false, false, false, "url:[127.0.0.1],code:[-1]"},
        {"49 bytes", Fault::Long49, 0, false, false, false, "url:[127.0.0.1],code:[-1]"},
        {"zero times", Fault::ZeroTimestamps, 0, false, false, false, "no transmit time"},
        {"before 1970", Fault::Pre1970, 0, false, false, false, "before the program's build"},
        {"client mode", Fault::ClientMode, 0, false, false, false, "not a server reply"},
        {"kiss-o'-death", Fault::KissOfDeath, 700, false, false, false, "kiss-o'-death"},
        {"unsynchronised", Fault::Unsynchronised, 700, false, false, false, "unsynchronised"},
        {"other request", Fault::OtherOriginate, 700, false, false, false, "another request"},
        {"other port", Fault::FromOtherPort, 700, false, false, false, "code:[11]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestFolders folders;
        NtpFaultResponder responder("127.0.0.1", 0, c.fault, c.offset_seconds);
        Check check({"127.0.0.1"}, responder.port());
        check.setter->refuse = c.refuse_set;
        EXPECT_EQ(check.check->CheckTime(nullptr), c.result);
        EXPECT_EQ(!check.setter->set_unix_ms.empty(), c.set);
        if (c.set && !check.setter->set_unix_ms.empty()) {
            // The expected set value in milliseconds: real time shifted by the responder's offset,
            // within one second.
            const std::int64_t wanted = RealNow100ns() / 10000 + c.offset_seconds * 1000;
            EXPECT_LT(std::llabs(check.setter->set_unix_ms[0] - wanted), 1000);
        }
        const std::string log = folders.Log("nettime.txt");
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
        // A passing check writes nothing to the log.
        if (c.result) {
            EXPECT_EQ(log, "") << log;
        }
        if (!c.result && !c.refuse_set) {
            EXPECT_NE(log.find("NTP请求,数据获取失败"), std::string::npos) << log;
        }
    }
}

// The empty name is logged with -1 and the unresolvable one with -2. The IP address answers, so
// never.test is not reached.
TEST(NetTimeCheck, AnUnresolvableServerIsLoggedAndTheNextDecides) {
    TestFolders folders;
    NtpFaultResponder responder("127.0.0.1", 0, Fault::None, 5);
    Check check({"", "nowhere.test", "127.0.0.1", "never.test"}, responder.port());
    EXPECT_TRUE(check.check->CheckTime(nullptr));
    const std::string log = folders.Log("nettime.txt");
    EXPECT_NE(log.find("url:[],code:[-1]"), std::string::npos) << log;
    EXPECT_NE(log.find("获取ip列表失败"), std::string::npos) << log;
    EXPECT_NE(log.find("url:[nowhere.test],code:[-2]"), std::string::npos) << log;
    // The first server that answers decides: the last is never asked.
    EXPECT_EQ(check.resolver->asked, (std::vector<std::string>{"nowhere.test"}));
}

// Both addresses share one port. The silent one is asked once and logged once, and then the second
// address answers.
TEST(NetTimeCheck, EveryAddressOfAServerIsTriedInTurn) {
    TestFolders folders;
    NtpFaultResponder silent("127.0.0.2", 0, Fault::Silent);
    NtpFaultResponder answering("127.0.0.3", silent.port(), Fault::None, 2);
    Check check({"time.test"}, silent.port());
    check.resolver->names["time.test"] = {"127.0.0.2", "127.0.0.3"};
    EXPECT_TRUE(check.check->CheckTime(nullptr));
    EXPECT_EQ(silent.requests(), 1);
    EXPECT_EQ(answering.requests(), 1);
    const std::string log = folders.Log("nettime.txt");
    EXPECT_NE(log.find("127.0.0.2"), std::string::npos) << log;
    EXPECT_EQ(CountOf(log, "NTP请求,数据获取失败"), 1) << log;
}

// The cancel flag is raised as the third server receives its request. That exchange still finishes
// and decides the result, and the fourth server is never asked.
TEST(NetTimeCheck, CancelDuringTheThirdServerEndsAfterItsExchange) {
    for (const bool third_answers : {true, false}) {
        SCOPED_TRACE(third_answers ? "third answers" : "third silent");
        TestFolders folders;
        std::atomic<bool> cancel{false};
        NtpFaultResponder third("127.0.0.3", 0, third_answers ? Fault::None : Fault::Silent, 3);
        NtpFaultResponder fourth("127.0.0.4", third.port(), Fault::None, 3);
        third.on_request = [&] { cancel = true; };
        Check check({"one.test", "two.test", "127.0.0.3", "127.0.0.4"}, third.port());
        EXPECT_EQ(check.check->CheckTime(&cancel), third_answers);
        EXPECT_EQ(third.requests(), 1);
        EXPECT_EQ(fourth.requests(), 0);
    }
}

// With cancel already set, the check returns false without sending any request.
TEST(NetTimeCheck, ACancelledCheckAsksNoServer) {
    TestFolders folders;
    NtpFaultResponder responder("127.0.0.1", 0, Fault::None);
    std::atomic<bool> cancel{true};
    Check check({"127.0.0.1"}, responder.port());
    EXPECT_FALSE(check.check->CheckTime(&cancel));
    EXPECT_EQ(responder.requests(), 0);
}

} // namespace
