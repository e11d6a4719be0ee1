/*
 * Tests the machine probes through scripted or table-backed sources and, where the host allows,
 * through the real Linux ones. CWMIManager gets canned query results and is checked for the
 * records it keeps and the lines it writes to wmim.txt. CProcessInspector gets a process table
 * whose pid 1 system service and pid 1000 user shell are the parents its rules look at.
 * CRemoteSessionCheck joins a session source, a display-reach source and an optional
 * nested-display source into one answer logged to screen.txt. The nested-display helpers are
 * tested directly against a socket table.
 */
#include "proctoring/process_inspector.h"
#include "proctoring/remote_session_check.h"
#include "proctoring/virtual_machine_check.h"
#include "proctoring/wmi_manager.h"

#include "test_folders.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <optional>
#include <set>

namespace {

using qs::sys::WmiResult;
using qs::sys::WmiStep;

// One row per name with the three fields a product record takes; the guid and path are built from
// the name, so a kept row can be traced back to it.
WmiResult Products(std::vector<std::wstring> names) {
    WmiResult result;
    for (const auto& name : names) {
        result.rows.push_back({{"displayName", name},
                               {"instanceGuid", L"{" + name + L"}"},
                               {"pathToSignedProductExe", L"C:\\" + name + L".exe"}});
    }
    return result;
}

// GetAllSoftware replaces the list with the first query's rows, keeping repeats within them but
// dropping a row with an empty name. GetAllSoftware2 appends only names not yet listed, from any
// namespace. Trace: Guard One twice; from SecurityCenter2, Wall Two is added and Guard One
// skipped; from SecurityCenter, Spy Three is added and Wall Two skipped.
TEST(WMIManager, KeepsDuplicatesOfTheFirstQueryOnlyAndSkipsThemAcrossNamespaces) {
    TestFolders folders;
    auto scripted = std::make_unique<qs::sys::ScriptedWmiQuery>();
    scripted->Answer("ROOT/SecurityCenter2", "SELECT * FROM AntiVirusProduct",
                     Products({L"Guard One", L"Guard One", L""}));
    scripted->Answer("ROOT/SecurityCenter2", "SELECT * FROM FireWallProduct",
                     Products({L"Guard One", L"Wall Two"}));
    scripted->Answer("ROOT/SecurityCenter", "SELECT * FROM FireWallProduct",
                     Products({L"Wall Two", L"Spy Three"}));
    // Kept before the move so the requests can still be read once the manager owns the query
    // object.
    auto* requests = scripted.get();
    CWMIManager manager(std::move(scripted));

    std::vector<SecurityProductRecord> products{{L"stale", L"", L""}};
    ASSERT_TRUE(manager.GetAllSoftware(products));
    ASSERT_EQ(products.size(), 2u);
    EXPECT_EQ(products[1].instanceGuid, L"{Guard One}");
    EXPECT_EQ(products[1].pathToSignedProductExe, L"C:\\Guard One.exe");
    ASSERT_TRUE(manager.GetAllSoftware2(L"SecurityCenter2", L"FireWallProduct", products));
    ASSERT_TRUE(manager.GetAllSoftware2(L"SecurityCenter", L"FireWallProduct", products));
    std::vector<std::wstring> names;
    for (const auto& p : products) {
        names.push_back(p.displayName);
    }
    EXPECT_EQ(names,
              (std::vector<std::wstring>{L"Guard One", L"Guard One", L"Wall Two", L"Spy Three"}));
    // Every query waits a bounded time for each next object.
    for (const auto& request : requests->Requests()) {
        EXPECT_EQ(request.per_object_timeout_ms, 3000);
    }
}

// A failure at any step of the query sequence makes GetAllSoftware2 return false and log the
// function, the status (-5 here) and the failed step. The connect line also names the namespace,
// and the query line gives the SQL text.
TEST(WMIManager, LogsTheFailingStepAndAnswersFalse) {
    struct Case {
        WmiStep step;
        const char* query_ns;
        const char* line;
    } cases[] = {
        {WmiStep::Security, "SecurityCenter2",
         "fun:[CWMIManager::GetAllSoftware2],lastCode:[0],code:[-5],err:[CoInitializeSecurity "
         "failed!]"},
        {WmiStep::Locator, "SecurityCenter2", "err:[CoCreateInstance failed!]"},
        {WmiStep::Connect, "SecurityCenter2",
         "fun:[CWMIManager::GetAllSoftware2],name:[ROOT/SecurityCenter2],lastCode:[0],code:[-5],"
         "err:[ConnectServer failed!]"},
        {WmiStep::ProxySecurity, "SecurityCenter2", "err:[CoSetProxyBlanket failed!]"},
        {WmiStep::ExecQuery, "SecurityCenter2",
         "fun:[CWMIManager::GetAllSoftware2],sql:[SELECT * FROM AntiSpywareProduct],lastCode:[0],"
         "code:[-5],err:[ExecQuery failed!]"},
    };
    for (const auto& c : cases) {
        TestFolders folders;
        auto scripted = std::make_unique<qs::sys::ScriptedWmiQuery>();
        WmiResult failed;
        failed.failed_step = c.step;
        failed.status = -5;
        scripted->Answer("ROOT/SecurityCenter2", "SELECT * FROM AntiSpywareProduct", failed);
        CWMIManager manager(std::move(scripted));
        std::vector<SecurityProductRecord> products;
        EXPECT_FALSE(manager.GetAllSoftware2(L"SecurityCenter2", L"AntiSpywareProduct", products));
        EXPECT_NE(folders.Log("wmim.txt").find(c.line), std::string::npos)
            << folders.Log("wmim.txt");
    }
}

// Rows with no Caption or an empty one are dropped. The rest are logged as read and returned in
// lower case, with non-ASCII characters unchanged, replacing what the vector held. A timed-out
// enumeration still succeeds with the rows it read, and the log gives the count: four read here,
// two kept.
TEST(WMIManager, DiskCaptionsAreLoggedAndLowerCased) {
    TestFolders folders;
    auto scripted = std::make_unique<qs::sys::ScriptedWmiQuery>();
    WmiResult disks;
    disks.rows = {{{"Caption", L"ATA VBOX HARDDISK"}},
                  {{"Caption", L""}},
                  {{"Model", L"x"}},
                  {{"Caption", L"Samsung SSD 980 固态"}}};
    disks.timed_out = true;
    scripted->Answer("ROOT/CIMV2", "select * from  Win32_DiskDrive", disks);
    CWMIManager manager(std::move(scripted));
    std::vector<std::wstring> captions{L"old"};
    ASSERT_TRUE(manager.GetDiskDriveList(captions));
    EXPECT_EQ(captions, (std::vector<std::wstring>{L"ata vbox harddisk", L"samsung ssd 980 固态"}));
    const std::string log = folders.Log("wmim.txt");
    EXPECT_NE(log.find("ATA VBOX HARDDISK"), std::string::npos);
    EXPECT_NE(log.find("no next object within 3000 ms, 4 read"), std::string::npos) << log;
}

// The Linux provider answers security-centre queries with success and no rows, logging that once
// across both calls, while an unknown namespace fails.
TEST(WMIManager, TheLinuxProviderHasNoSecurityProductsAndSaysSoOnce) {
    TestFolders folders;
    CWMIManager manager(qs::sys::MakeLinuxWmiQuery());
    std::vector<SecurityProductRecord> products;
    EXPECT_TRUE(manager.GetAllSoftware(products));
    EXPECT_TRUE(manager.GetAllSoftware2(L"SecurityCenter", L"FireWallProduct", products));
    EXPECT_TRUE(products.empty());
    EXPECT_EQ(CountOf(folders.Log("wmim.txt"), "no security-centre records"), 1);
    EXPECT_FALSE(manager.GetAllSoftware2(L"Nowhere", L"Thing", products));
}

using Process = qs::sys::TableProcessSource::Process;

// A user's shell (1000), the machine's service manager (1), and product processes.
std::unique_ptr<CProcessInspector> Inspector(std::vector<Process> processes) {
    // Test processes name one of these two as parent: pid 1 under the system account, or the shell
    // at pid 1000.
    auto table = std::make_unique<qs::sys::TableProcessSource>();
    table->Add({"systemd", 1, 0, "/usr/lib/systemd/systemd", "system", ""});
    table->Add({"bash", 1000, 1, "/usr/bin/bash", "alice", ""});
    for (auto& process : processes) {
        table->Add(std::move(process));
    }
    return std::make_unique<CProcessInspector>(std::move(table));
}

// A name matches regardless of case. A match counts when the process runs under the user's
// account, or under the system account or unreadable with the user's shell as parent. A
// system-account process whose parent is pid 1, a process with an unknown parent or parent 0, and
// an empty name asked never count.
TEST(ProcessInspector, MatchesAProductByItsExecutable) {
    struct Case {
        const char* name;
        std::vector<Process> processes;
        const wchar_t* exe;
        bool running;
    } cases[] = {
        {"user process",
         {{"Remote.EXE", 2000, 1000, "/opt/r/Remote.EXE", "alice", ""}},
         L"remote.exe",
         true},
        {"name differs",
         {{"remotex.exe", 2000, 1000, "/opt/r/remotex.exe", "alice", ""}},
         L"remote.exe",
         false},
        {"empty name asked", {{"remote.exe", 2000, 1000, "/opt/r", "alice", ""}}, L"", false},
        {"system account, user parent",
         {{"remote.exe", 2000, 1000, "/opt/r/remote.exe", "SYSTEM", ""}},
         L"remote.exe",
         true},
        {"system account, system parent",
         {{"remote.exe", 2000, 1, "/opt/r/remote.exe", "system", ""}},
         L"remote.exe",
         false},
        {"cannot be opened, user parent",
         {{"remote.exe", 2000, 1000, "", "", ""}},
         L"remote.exe",
         true},
        {"cannot be opened, no parent",
         {{"remote.exe", 2000, 4242, "", "", ""}},
         L"remote.exe",
         false},
        {"parent id 0", {{"remote.exe", 2000, 0, "", "", ""}}, L"remote.exe", false},
        // The same name twice (two containers' processes): the user's one decides.
        {"duplicates",
         {{"remote.exe", 2000, 1, "/opt/r/remote.exe", "system", ""},
          {"remote.exe", 3000, 1000, "/opt/r/remote.exe", "alice", ""}},
         L"REMOTE.exe",
         true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestFolders folders;
        auto inspector = Inspector(c.processes);
        std::vector<ProcessRecord> snapshot;
        ASSERT_TRUE(inspector->FindProcess(snapshot));
        EXPECT_EQ(inspector->IsSoftwareRunningByExe(snapshot, c.exe), c.running);
    }
}

// The description has to match the product name as whole words, in either direction and regardless
// of case; the Chinese case matches inside the product name. A description of three letters, a
// word found only inside a longer word, a missing description, or an executable that is not a tray
// (kav.exe) gives no match.
TEST(ProcessInspector, MatchesATrayByItsDescriptionOnlyAsWholeWords) {
    struct Case {
        const char* name;
        const char* exe;
        const char* description;
        const wchar_t* product;
        bool running;
    } cases[] = {
        {"first word of the product", "kavtray.exe", "Kaspersky", L"Kaspersky Total Security",
         true},
        {"product inside the description", "avtray.exe", "Norton 360 Security Tray", L"norton 360",
         true},
        {"Chinese words", "qqpctray.exe", "电脑管家", L"腾讯电脑管家", true},
        {"not a tray", "kav.exe", "Kaspersky", L"Kaspersky Total Security", false},
        {"no description", "kavtray.exe", "", L"Kaspersky Total Security", false},
        // A short generic description matched nearly everything.
        {"short description", "systray.exe", "Sys", L"Sysguard Antivirus", false},
        {"three letters", "nettray.exe", "Net", L"Net Protector", false},
        {"inside a longer word", "guardtray.exe", "Guard", L"Safeguard Antivirus", false},
        {"description word inside product word", "updtray.exe", "Update", L"AutoUpdater Security",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestFolders folders;
        // The image must exist for its description to be read.
        auto inspector = Inspector({{c.exe, 2000, 1000, "/bin/sh", "alice", c.description}});
        std::vector<ProcessRecord> snapshot;
        ASSERT_TRUE(inspector->FindProcess(snapshot));
        EXPECT_EQ(inspector->IsSoftwareRunningByDescription(snapshot, c.product), c.running);
    }
}

// A snapshot that cannot be taken empties the vector and logs the FindProcess step with the
// snapshot call's name.
TEST(ProcessInspector, ASnapshotThatCannotBeTakenIsLogged) {
    TestFolders folders;
    auto table = std::make_unique<qs::sys::TableProcessSource>();
    table->fail_snapshot = true;
    CProcessInspector inspector(std::move(table));
    std::vector<ProcessRecord> snapshot{{}};
    EXPECT_FALSE(inspector.FindProcess(snapshot));
    EXPECT_TRUE(snapshot.empty());
    EXPECT_NE(folders.Log("soft.txt").find("FindProcess|CreateToolhelp32Snapshot|failure"),
              std::string::npos);
}

// procfs itself: this test finds its own process and its parent.
TEST(ProcessInspector, FindsItselfAndItsParentInProcfs) {
    TestFolders folders;
    CProcessInspector inspector(qs::sys::MakeLinuxProcessSource());
    std::vector<ProcessRecord> snapshot;
    ASSERT_TRUE(inspector.FindProcess(snapshot));
    const auto self = std::find_if(snapshot.begin(), snapshot.end(), [](const ProcessRecord& p) {
        return p.processId == static_cast<std::uint32_t>(::getpid());
    });
    ASSERT_NE(self, snapshot.end());
    EXPECT_EQ(self->name, L"qs_proctoring_tests");
    EXPECT_EQ(self->parentProcessId, static_cast<std::uint32_t>(::getppid()));
    EXPECT_TRUE(self->imagePath.ends_with(L"/qs_proctoring_tests"));
    EXPECT_TRUE(self->description.empty());
    const bool parent_listed =
        std::any_of(snapshot.begin(), snapshot.end(), [](const ProcessRecord& p) {
            return p.processId == static_cast<std::uint32_t>(::getppid());
        });
    EXPECT_TRUE(parent_listed);
    // Run as root, the test and its parent are the machine's own processes.
    EXPECT_EQ(inspector.IsSoftwareRunningByExe(snapshot, L"QS_PROCTORING_TESTS"), ::getuid() != 0);
    EXPECT_EQ(inspector.IsSystemAccountProcess(::getpid()), ::getuid() == 0);
    // A process that does not exist cannot be opened.
    EXPECT_TRUE(inspector.IsSystemAccountProcess(0x7ffffff0));
    EXPECT_EQ(inspector.GetProcessImagePath(0x7ffffff0), L"");
}

// Both processor probes fault on ordinary hardware and in most virtual machines; whatever
// they find, this process lives on.
TEST(VirtualMachineCheck, ProbesAnswerWithoutEndingTheProcess) {
    TestFolders folders;
    const bool vpc = IsInsideVPC();
    const bool vmware = IsInsideVMWare();
    EXPECT_EQ(CVirtualMachineCheck::GetInstance().IsInsideVirtualMachine(), vpc || vmware);
    EXPECT_EQ(folders.Log("virlog.txt").find("success") != std::string::npos, vpc || vmware);
}

// The sessions that reach the candidate's display count: the session the program runs in when
// it came over the network, and the candidate's own account logged in from elsewhere. Other
// accounts' logins never count, whatever they are.
TEST(RemoteSessionCheck, CountsOnlySessionsThatReachTheCandidatesDesktop) {
    using qs::sys::SessionInfo;
    // other is an account id different from the test's own; -1 in the table stands for a session
    // with no known account.
    const long self = static_cast<long>(::getuid());
    const long other = self + 1000;
    struct Case {
        const char* name;
        SessionInfo session;
        bool remote;
    } cases[] = {
        {"own local console",
         {"1", "active", "seat0", "x11", "user", "gdm-password", "", false, self, true},
         false},
        {"own session over ssh",
         {"2", "active", "", "tty", "user", "sshd", "10.0.0.5", true, self, true},
         true},
        {"own remote desktop without seat",
         {"3", "active", "", "x11", "user", "xrdp-sesman", "", false, self, true},
         true},
        {"own graphical session without seat",
         {"3", "active", "", "x11", "user", "", "", false, self, true},
         true},
        {"the candidate's account over ssh",
         {"4", "active", "", "tty", "user", "sshd", "10.0.0.5", true, self, false},
         true},
        {"the candidate's account over ssh, online",
         {"4", "online", "", "tty", "user", "sshd", "10.0.0.5", true, self, false},
         true},
        {"the candidate's account over ssh, closing",
         {"4", "closing", "", "tty", "user", "sshd", "10.0.0.5", true, self, false},
         false},
        {"the candidate's account at a local tty",
         {"5", "online", "seat0", "tty", "user", "login", "", false, self, false},
         false},
        {"the candidate's account by su",
         {"6", "active", "", "tty", "user", "su", "", false, self, false},
         false},
        {"another account over ssh",
         {"7", "active", "", "tty", "user", "sshd", "10.0.0.9", true, other, false},
         false},
        {"another account's remote desktop",
         {"8", "active", "", "x11", "user", "xrdp-sesman", "", false, other, false},
         false},
        {"a session of no known account",
         {"9", "active", "", "tty", "user", "sshd", "10.0.0.9", true, -1, false},
         false},
        {"background job",
         {"10", "active", "", "unspecified", "background", "cron", "", false, self, false},
         false},
        {"login screen",
         {"11", "online", "seat0", "x11", "greeter", "gdm", "", false, self, false},
         false},
    };
    // Each case pairs the own local console session, which never counts, with one more session, so
    // the answer rests on that second session alone. The last field is true for the session the
    // program runs in. A closing state, a seat, su or login as the service, a background or
    // greeter class, or another account keeps a session from counting.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sessions = std::make_unique<qs::sys::FakeSessionSource>();
        sessions->sessions = {
            {"1", "active", "seat0", "x11", "user", "gdm-password", "", false, self, true},
            c.session};
        CRemoteSessionCheck check(std::move(sessions),
                                  std::make_unique<qs::sys::FakeDisplayReachSource>());
        EXPECT_EQ(check.IsRemoteSession(), c.remote);
    }
}

// A server that serves the display counts whatever the sessions say.
TEST(RemoteSessionCheck, AServerReachingTheDisplayCounts) {
    // Any server the reach source lists makes the check remote: a client of the display, the X
    // server itself, an RDP server, or the display served over TCP with no pid (-1).
    TestFolders folders;
    struct Case {
        const char* name;
        std::vector<qs::sys::DisplayServer> servers;
        bool remote;
    } cases[] = {
        {"nothing", {}, false},
        {"a VNC server among the display's clients", {{"vnc", 4242, 5900, false}}, true},
        {"the X server serving VNC itself", {{"vnc", 17, 5901, true}}, true},
        {"an RDP server", {{"rdp", 4243, 3389, false}}, true},
        {"the display over TCP", {{"x11", -1, 6010, true}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto display = std::make_unique<qs::sys::FakeDisplayReachSource>();
        display->servers = c.servers;
        CRemoteSessionCheck check(std::make_unique<qs::sys::FakeSessionSource>(),
                                  std::move(display));
        EXPECT_EQ(check.IsRemoteSession(), c.remote);
    }
    // The log line gives kind, pid and port, and "x client" for a server whose fourth field is
    // false.
    EXPECT_NE(folders.Log("screen.txt").find("server:[vnc],pid:[4242],port:[5900],x client,remote"),
              std::string::npos);
}

// A session list that cannot be read tells nothing either way; a display that cannot be asked
// in full is no pass, unless what was asked already found a server.
TEST(RemoteSessionCheck, ADisplayThatCannotBeAskedInFullIsNoPass) {
    // A failed session source alone gives None, but a failed display source gives CouldNotTell.
    // When it has still reported a server, the answer is Remote. IsRemoteSession is true only for
    // Remote, so CouldNotTell reads as false there.
    TestFolders folders;
    struct Case {
        const char* name;
        bool sessionsFail;
        bool displayFails;
        std::vector<qs::sys::DisplayServer> servers;
        RemoteSessionAnswer answer;
    } cases[] = {
        {"sessions cannot be listed", true, false, {}, RemoteSessionAnswer::None},
        {"the display cannot be asked", false, true, {}, RemoteSessionAnswer::CouldNotTell},
        {"neither", true, true, {}, RemoteSessionAnswer::CouldNotTell},
        {"the display asked in part, a server found",
         false,
         true,
         {{"vnc", 4242, 5500, false, true}},
         RemoteSessionAnswer::Remote},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sessions = std::make_unique<qs::sys::FakeSessionSource>();
        sessions->fail = c.sessionsFail;
        auto display = std::make_unique<qs::sys::FakeDisplayReachSource>();
        display->fail = c.displayFails;
        display->servers = c.servers;
        CRemoteSessionCheck check(std::move(sessions), std::move(display));
        EXPECT_EQ(check.CheckRemoteSession(), c.answer);
        EXPECT_EQ(check.IsRemoteSession(), c.answer == RemoteSessionAnswer::Remote);
    }
    EXPECT_NE(folders.Log("screen.txt").find("sessions cannot be listed"), std::string::npos);
    EXPECT_NE(folders.Log("screen.txt").find("the display cannot be asked"), std::string::npos);
    // The server found by the partial scan has its fifth field set, shown in the log as a reverse
    // connection.
    EXPECT_NE(folders.Log("screen.txt").find("pid:[4242],port:[5500],x client,reverse connection"),
              std::string::npos);
}

// A display shown inside another display counts as remote access: the candidate's real desktop
// lies outside everything the program locks.
TEST(RemoteSessionCheck, ADisplayShownInsideAnotherDisplayCounts) {
    // A failure with nothing nested found is the ordinary case of another account's server and
    // stays None. A nested server found by its connections or by its executable gives Remote, even
    // when the source also failed. An empty shown-in is logged as unknown.
    TestFolders folders;
    struct Case {
        const char* name;
        std::optional<qs::sys::NestedDisplay> nested;
        bool fail;
        RemoteSessionAnswer answer;
    } cases[] = {
        {"the display's own server", std::nullopt, false, RemoteSessionAnswer::None},
        {"a nested server, a client of display :0",
         qs::sys::NestedDisplay{4711, ":0", false, "/tmp/box"}, false, RemoteSessionAnswer::Remote},
        // The system's Xorg of another account: its connections cannot be read, and that is the
        // ordinary desktop, no failure.
        {"a server of another account", std::nullopt, true, RemoteSessionAnswer::None},
        {"a server of another account started as a nested server",
         qs::sys::NestedDisplay{4712, "", true, "/usr/bin/Xephyr"}, true,
         RemoteSessionAnswer::Remote},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto nested = std::make_unique<qs::sys::FakeNestedDisplaySource>();
        nested->nested = c.nested;
        nested->fail = c.fail;
        CRemoteSessionCheck check(std::make_unique<qs::sys::FakeSessionSource>(),
                                  std::make_unique<qs::sys::FakeDisplayReachSource>(),
                                  std::move(nested));
        EXPECT_EQ(check.CheckRemoteSession(), c.answer);
    }
    const std::string log = folders.Log("screen.txt");
    EXPECT_NE(log.find("display server:[/tmp/box],pid:[4711],shown in:[:0],a client of another "
                       "display,nested display,remote"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("pid:[4712],shown in:[unknown],by its executable,nested display,remote"),
              std::string::npos)
        << log;
}

// OuterDisplayOf follows each of the server's sockets to its peer. The server is nested when a
// peer is the listening name of another X display, or when it uses an X TCP port. Socket 12's peer
// 30 is @/tmp/.X11-unix/X0, giving :0. Peer 42 is a Wayland socket and peer 51 is the server's own
// X5, so neither counts, and socket 99 is missing from the table.
TEST(NestedDisplay, AServerThatIsAClientOfAnotherDisplayIsNested) {
    using qs::sys::UnixSocketEntry;
    // The nested server's sockets: 10 listening as display 5, 11 a connection it accepted from a
    // client of its own (20), 12 its own connection to the display it is shown in (peer 30, the
    // accepted end at display 0's socket).
    const std::map<unsigned long, UnixSocketEntry> sockets = {
        {10, {"/tmp/.X11-unix/X5", 0}},
        {11, {"/tmp/.X11-unix/X5", 20}},
        {20, {"", 11}},
        {12, {"", 30}},
        {30, {"@/tmp/.X11-unix/X0", 12}},
        {40, {"/run/user/1000/wayland-0", 0}},
        {41, {"", 42}},
        {42, {"/run/user/1000/wayland-0", 41}},
        {50, {"", 51}},
        {51, {"/tmp/.X11-unix/X5", 50}},
    };
    struct Case {
        const char* name;
        std::set<unsigned long> server;
        std::vector<int> ports;
        std::optional<std::string> outer;
    } cases[] = {
        {"a server with its own clients only", {10, 11}, {}, std::nullopt},
        {"a nested server", {10, 11, 12}, {}, ":0"},
        {"a server that is a Wayland client (Xwayland)", {10, 11, 41}, {}, std::nullopt},
        {"a server connected to itself", {10, 11, 50, 51}, {}, std::nullopt},
        {"a socket the table does not know", {10, 99}, {}, std::nullopt},
        {"a nested server over TCP", {10, 11}, {443, 6010}, "tcp port 6010"},
        {"ports that are no X server's", {10, 11}, {5999, 6064}, std::nullopt},
    };
    // Port 6010 yields "tcp port 6010", while 443, 5999 and 6064 yield nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qs::sys::OuterDisplayOf(c.server, sockets, c.ports), c.outer);
    }

    // A display number comes from /tmp/.X11-unix/X followed by digits, with or without a leading
    // @. No digits, a trailing letter, the five digits of X12345, another letter, another folder
    // or an empty name give none.
    const std::pair<const char*, std::optional<int>> names[] = {
        {"/tmp/.X11-unix/X0", 0},      {"@/tmp/.X11-unix/X12", 12},
        {"/tmp/.X11-unix/X", {}},      {"/tmp/.X11-unix/X1a", {}},
        {"/tmp/.X11-unix/X12345", {}}, {"/tmp/.X11-unix/Y1", {}},
        {"/tmp/.ICE-unix/12", {}},     {"", {}},
    };
    for (const auto& [name, display] : names) {
        EXPECT_EQ(qs::sys::X11DisplayOfSocketName(name), display) << name;
    }
    // Goes by the base name, which must equal a listed nested-server name exactly; a longer name
    // that starts with one does not match.
    EXPECT_TRUE(qs::sys::IsNestedServerExecutable("/usr/bin/Xephyr"));
    EXPECT_TRUE(qs::sys::IsNestedServerExecutable("Xnest"));
    EXPECT_FALSE(qs::sys::IsNestedServerExecutable("/usr/lib/xorg/Xorg"));
    EXPECT_FALSE(qs::sys::IsNestedServerExecutable("/usr/bin/Xephyr-like"));
}

} // namespace
