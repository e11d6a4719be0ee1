/*
 * Tests CExamCheckController, which runs the check items in order through an ExamCheckProbes
 * object and reports each to a delegate, then finishes with a result, a count and a summary.
 * FakeProbes scripts every probe's answer and records in `asked` which probes ran.
 * RecordingDelegate keeps what arrives under a lock, because StartCheck runs the checks on another
 * thread; RunChecks is inspected straight after it returns. The tests cover one item's outcome at
 * a time, how outcomes fold into the result, disabled items, stops at different moments, the
 * displays coming back, and one run against this machine's real probes.
 */
#include "proctoring/exam_check_controller.h"

#include "net/proxy_flags.h"
#include "net/services_api.h"
#include "test_folders.h"
#include "tests/foundation/cipher_fixtures.h"
#include "tools/platform_sim/platform_sim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <set>

namespace {

using qs::display::DisplayMode;
using qs::display::OutputLayout;

// Scripted answers of every probe; what was asked is recorded.
class FakeProbes : public ExamCheckProbes {
public:
    // Items listed here answer false to IsCheckItemEnabled; by default every item is enabled.
    std::set<int> disabled;
    bool alive = true;
    int alive_error = 0;
    // Handed back as is; the case names pair 3 with both kinds and 1 with a LAN.
    std::uint32_t alive_flags = 1;
    bool login = true;
    // The address returned is this prefix followed by the school id, so with SetFid(L"1001") it is
    // the address AClearMachinePassesEveryItemInOrder expects.
    std::wstring login_prefix = L"https://exam.test/login?fid=";
    std::vector<std::string> cameras{"USB Camera"};
    // Any name here turns item 7 into a notice (status 4) that quotes each name.
    std::vector<std::string> virtual_cameras;
    bool time_ok = true;
    std::vector<SecurityProductRecord> products;
    std::set<std::wstring> running_exes;
    std::set<std::wstring> running_names;
    bool input_refresh = true;
    bool input_allowed = true;
    // A virtual-looking caption here fails item 6 only together with vm_instruction; either alone
    // passes.
    std::vector<std::wstring> disks{L"samsung ssd 980"};
    bool vm_instruction = false;
    RemoteSessionAnswer remote = RemoteSessionAnswer::None;
    // Shared so the test keeps a handle on the displays after the probes are moved into the
    // controller.
    std::shared_ptr<qs::display::FakeDisplayBackend> displays =
        std::make_shared<qs::display::FakeDisplayBackend>();
    // Runs inside the clock check, before it answers (a stop request lands there).
    std::function<void()> during_time;

    // Probe calls in order; DisabledItemsPassButTheLoginAddressIsStillFetched expects exactly the
    // login and the camera refresh.
    std::vector<std::string> asked;
    // Counted rather than recorded in `asked`, so the restore at construction leaves `asked`
    // empty.
    int camera_restores = 0;

    bool IsCheckItemEnabled(int item) override { return disabled.count(item) == 0; }
    bool IsNetworkAlive(std::uint32_t& flags, int& lastError) override {
        asked.push_back("alive");
        flags = alive_flags;
        lastError = alive_error;
        return alive;
    }
    bool GetNewLoginUrl(const std::wstring& schoolId, std::wstring& url,
                        std::wstring& error) override {
        // Each wide character is narrowed to one char, which keeps an ASCII id such as 1001
        // readable in `asked`.
        asked.push_back("login:" + std::string(schoolId.begin(), schoolId.end()));
        url = login_prefix + schoolId;
        error = login ? L"" : L"user login url is empty";
        return login;
    }
    void RestoreSwitchedCameras() override { ++camera_restores; }
    void RefreshCameras() override { asked.push_back("cameras"); }
    std::vector<std::string> GetCameraNames() override { return cameras; }
    std::vector<std::string> GetVirtualCameraNames() override { return virtual_cameras; }
    // The hook runs before the cancel flag is read, so a StopCheck made in it makes this check
    // answer false whatever time_ok says.
    bool CheckTime(const std::atomic<bool>* cancel) override {
        asked.push_back("time");
        if (during_time) {
            during_time();
        }
        return cancel->load() ? false : time_ok;
    }
    bool GetAllSoftware(std::vector<SecurityProductRecord>& out) override {
        out = products;
        return true;
    }
    bool GetAllSoftware2(const std::wstring&, const std::wstring&,
                         std::vector<SecurityProductRecord>&) override {
        return true;
    }
    // Returns an empty list: the two IsSoftwareRunning probes decide from the scripted sets alone.
    bool FindProcess(std::vector<ProcessRecord>& processes) override {
        asked.push_back("processes");
        processes.clear();
        return true;
    }
    bool IsSoftwareRunningByExe(const std::vector<ProcessRecord>&,
                                const std::wstring& exe) override {
        return running_exes.count(exe) != 0;
    }
    bool IsSoftwareRunningByDescription(const std::vector<ProcessRecord>&,
                                        const std::wstring& name) override {
        return running_names.count(name) != 0;
    }
    bool RefreshInputMethods() override { return input_refresh; }
    bool HasAllowedInputMethod(const std::vector<std::wstring>& allowed) override {
        // The controller must pass at least one allowed input method.
        EXPECT_FALSE(allowed.empty());
        return input_allowed;
    }
    bool GetDiskDriveList(std::vector<std::wstring>& captions) override {
        captions = disks;
        return true;
    }
    bool IsInsideVirtualMachine() override { return vm_instruction; }
    std::shared_ptr<qs::display::DisplayBackend> Displays() override { return displays; }
    RemoteSessionAnswer CheckRemoteSession() override { return remote; }
};

// One OnCheckItemResult call; the defaulted == lets a whole report be compared in one EXPECT_EQ.
struct Report {
    int index;
    int next;
    int status;
    std::wstring text;
    bool operator==(const Report&) const = default;
};

class RecordingDelegate : public CExamCheckControllerDelegate {
public:
    void OnCheckItemResult(int index, int next, int status, std::wstring text) override {
        // Locked because a run started with StartCheck reports from its own thread.
        std::lock_guard<std::mutex> lock(lock_);
        reports.push_back({index, next, status, text});
    }
    void OnCheckFinished(int r, int c, std::wstring s) override {
        std::lock_guard<std::mutex> lock(lock_);
        finished = true;
        result = r;
        count = c;
        summary = s;
        // Notified under the lock, so WaitFinished cannot miss a finish.
        done_.notify_all();
    }
    void OnLoginUrl(std::wstring url) override {
        std::lock_guard<std::mutex> lock(lock_);
        urls.push_back(url);
    }
    // The statuses of items 0 to 9 in report order.
    std::vector<int> Statuses() const {
        // Leaves out every report whose status is kCheckRunning.
        std::vector<int> statuses;
        for (const auto& r : reports) {
            if (r.status != kCheckRunning) {
                statuses.push_back(r.status);
            }
        }
        return statuses;
    }
    bool WaitFinished(std::chrono::seconds within) {
        std::unique_lock<std::mutex> lock(lock_);
        // Returns false if no finish comes in time; the predicate also covers a finish that came
        // before the wait began.
        return done_.wait_for(lock, within, [&] { return finished; });
    }

    std::vector<Report> reports;
    std::vector<std::wstring> urls;
    bool finished = false;
    int result = -1;
    int count = -1;
    std::wstring summary;

private:
    std::mutex lock_;
    std::condition_variable done_;
};

// Every installation file present in the test's program folder.
void InstallClientFiles(const TestFolders& folders) {
    // Each name from ClientFileList is made: "models" as a folder, the others as one-byte files,
    // so item 4 finds everything present.
    for (const auto& name : ClientFileList()) {
        const auto path = folders.program() / std::string(name.begin(), name.end());
        if (name == L"models") {
            std::filesystem::create_directories(path);
        } else {
            TestFolders::WriteFile(path, "x");
        }
    }
}

// A connected, active 1920 × 1080 output at x; a second one at 1920 makes the two-display case.
OutputLayout Screen(const std::string& name, int x, bool primary) {
    OutputLayout output;
    output.name = name;
    output.connected = output.active = true;
    output.primary = primary;
    output.mode = {1, 1920, 1080, 60000};
    output.modes = {output.mode};
    output.x = x;
    return output;
}

// Members are destroyed in reverse order, so the controller goes before the delegate it reports
// to.
struct CheckRun {
    RecordingDelegate delegate;
    std::unique_ptr<CExamCheckController> controller;
    FakeProbes* probes;

    explicit CheckRun(std::unique_ptr<ExamCheckProbes> given)
        : probes(dynamic_cast<FakeProbes*>(given.get())) {
        controller = std::make_unique<CExamCheckController>(std::move(given));
        controller->SetDelegate(&delegate);
        controller->SetFid(L"1001");
    }
};

// The text each item reports when it passes, in item order, each shorter than 32 wide characters.
const wchar_t kPass[kCheckItemCount][32] = {
    L"检测正常", L"检测到摄像头",    L"检测电脑时间与北京时间一致", L"未检测到冲突软件运行",
    L"检测通过", L"输入法正常",      L"未检测到虚拟机运行",         L"未检测到虚拟摄像头",
    L"正常",     L"未检测到远程控制"};

// Cameras that a crash left switched off are turned on as the controller is made, before the
// first run looks for cameras, and only then.
TEST(ExamCheckController, CamerasACrashLeftOffAreTurnedOnBeforeTheFirstRun) {
    TestFolders folders;
    InstallClientFiles(folders);
    CheckRun run(std::make_unique<FakeProbes>());
    // Restored once in the constructor, before any probe is asked.
    EXPECT_EQ(run.probes->camera_restores, 1);
    EXPECT_TRUE(run.probes->asked.empty());
    run.controller->RunChecks();
    // The run does not restore the cameras again.
    EXPECT_EQ(run.probes->camera_restores, 1);
}

TEST(ExamCheckController, AClearMachinePassesEveryItemInOrder) {
    TestFolders folders;
    InstallClientFiles(folders);
    CheckRun run(std::make_unique<FakeProbes>());
    run.controller->RunChecks();
    // One opening report {0, -1, 0, ""}, then one report per item whose next index is the
    // following item, or -1 after item 9.
    ASSERT_EQ(run.delegate.reports.size(), 11u);
    EXPECT_EQ(run.delegate.reports[0], (Report{0, -1, 0, L""}));
    for (int item = 0; item < kCheckItemCount; ++item) {
        EXPECT_EQ(run.delegate.reports[item + 1],
                  (Report{item, item < 9 ? item + 1 : -1, kCheckPassed, kPass[item]}));
    }
    EXPECT_EQ(run.delegate.result, kCheckPassed);
    EXPECT_EQ(run.delegate.count, 0);
    EXPECT_EQ(run.delegate.summary, L"");
    EXPECT_EQ(run.delegate.urls, std::vector<std::wstring>{L"https://exam.test/login?fid=1001"});
}

// script changes the probes or the installed files before the controller is made; item, status and
// text give the one report expected to differ, and result and summary give the finish.
struct ItemCase {
    const char* name;
    std::function<void(FakeProbes&, const TestFolders&)> script;
    int item;
    int status;
    std::wstring text;
    int result;
    std::wstring summary;
};

TEST(ExamCheckController, EachItemWarnsOrFailsOnItsOwn) {
    // Each summary wraps item names in one <f 0> element; status 3 items are coloured #FF6D6D and
    // status 2 items #FD8737 in these cases.
    const std::wstring kFailed0 = L"<f 0><c #FF6D6D>网络环境检测</c></f>";
    const ItemCase cases[] = {
        {"no login address", [](FakeProbes& p, auto&) { p.login = false; }, 0, 3,
         L"网络可能存在问题，请检查网络后重试", 3, kFailed0},
        {"login address not on the web",
         [](FakeProbes& p, auto&) { p.login_prefix = L"javascript:alert(1)//"; }, 0, 3,
         L"网络可能存在问题，请检查网络后重试", 3, kFailed0},
        {"network error with both kinds",
         [](FakeProbes& p, auto&) {
             // The network answers alive but carries an error, and item 0 fails with its own text.
             p.alive = true;
             p.alive_error = 5;
             p.alive_flags = 3;
         },
         0, 3, L"检测到网络异常，影响程序运行，请检测网络环境或修改dns后重试", 3, L""},
        {"network error with a LAN",
         [](FakeProbes& p, auto&) {
             // Not alive with the same error and flags 1, item 0 reports status 1 with its pass
             // text.
             p.alive = false;
             p.alive_error = 5;
             p.alive_flags = 1;
         },
         0, 1, L"检测正常", 1, L""},
        {"no camera", [](FakeProbes& p, auto&) { p.cameras.clear(); }, 1, 2,
         L"未检测到摄像头，可能影响考试，请检查摄像头连接", 2,
         L"<f 0><c #FD8737>摄像头检测</c></f>"},
        {"clock wrong", [](FakeProbes& p, auto&) { p.time_ok = false; }, 2, 2,
         L"系统检测到您的电脑日期和实际时间不符,影响程序运行，请调整后重试", 2,
         L"<f 0><c #FD8737>时间检测</c></f>"},
        {"conflicting software",
         [](FakeProbes& p, auto&) {
             // Remote Helper and Remote run with a path that exists; Gone Guard runs but its path
             // does not exist; Idle Guard is not running. The expected text names Remote Helper
             // alone.
             p.products = {{L"Remote Helper", L"{1}", L"/bin/sh"},
                           {L"Remote", L"{2}", L"/bin/sh"},
                           {L"Gone Guard", L"{3}", L"/nonexistent/guard.exe"},
                           {L"Idle Guard", L"{4}", L"/bin/sh"}};
             p.running_names = {L"Remote Helper", L"Remote", L"Gone Guard"};
         },
         3, 3, L"检测到正在运行Remote Helper，影响程序运行，请退出后重试", 3,
         L"<f 0><c #FF6D6D>冲突检测</c></f>"},
        {"conflicting software by executable",
         [](FakeProbes& p, auto&) {
             p.products = {{L"A Guard", L"{1}", L"/bin/sh"}, {L"B Wall", L"{2}", L"/bin/sh"}};
             // Both products live at /bin/sh, whose file name is sh, so both are named, joined by
             // 、.
             p.running_exes = {L"sh"};
         },
         3, 3, L"检测到正在运行A Guard、B Wall，影响程序运行，请退出后重试", 3,
         L"<f 0><c #FF6D6D>冲突检测</c></f>"},
        {"files missing",
         [](FakeProbes&, const TestFolders& f) {
             // One file and the models folder go; the text lists both in that order.
             std::filesystem::remove(f.program() / "security.ini");
             std::filesystem::remove_all(f.program() / "models");
         },
         4, 3, L"缺失security.ini、models文件,影响程序运行，请检查安装包后重试", 3,
         L"<f 0><c #FF6D6D>客户端文件检测</c></f>"},
        {"no allowed input method", [](FakeProbes& p, auto&) { p.input_allowed = false; }, 5, 2,
         L"未检测到支持的输入法，可查看常见问题处理后重试", 2,
         L"<f 0><c #FD8737>输入法检测</c></f>"},
        {"input methods unreadable", [](FakeProbes& p, auto&) { p.input_refresh = false; }, 5, 1,
         L"未检测到支持的输入法，可查看常见问题处理后重试", 1, L""},
        {"virtual disk alone", [](FakeProbes& p, auto&) { p.disks = {L"vmware virtual s"}; }, 6, 1,
         L"未检测到虚拟机运行", 1, L""},
        {"instruction alone", [](FakeProbes& p, auto&) { p.vm_instruction = true; }, 6, 1,
         L"未检测到虚拟机运行", 1, L""},
        {"virtual machine",
         [](FakeProbes& p, auto&) {
             // A virtual disk caption together with the instruction fails item 6 (status 3).
             p.disks = {L"ata vbox harddisk"};
             p.vm_instruction = true;
         },
         6, 3, L"检测到虚拟机运行，影响程序运行，请关闭虚拟机后重试", 3,
         L"<f 0><c #FF6D6D>虚拟机检测</c></f>"},
        {"virtual camera",
         [](FakeProbes& p, auto&) {
             // Two names, each quoted in the notice and joined by 、.
             p.virtual_cameras = {"OBS Cam", "Dummy"};
         },
         7, 4,
         L"检测到存在虚拟摄像头\"OBS Cam\"、\"Dummy\"，若出现摄像头选择不勾选此项即可，"
         L"该检测项不影响考试",
         4, L""},
        {"two displays",
         [](FakeProbes& p, auto&) {
             // Two displays still pass when the second can be taken off.
             p.displays->outputs = {Screen("A", 0, true), Screen("B", 1920, false)};
         },
         8, 1, L"正常", 1, L""},
        {"two displays that stay",
         [](FakeProbes& p, auto&) {
             p.displays->outputs = {Screen("A", 0, true), Screen("B", 1920, false)};
             // The fake refuses to apply the new layout, so both displays stay and item 8 warns.
             p.displays->fail_apply = true;
         },
         8, 2, L"检测到多个显示器连接，可能影响考试，请检查显示器连接后重试", 2,
         L"<f 0><c #FD8737>显示器检测</c></f>"},
        {"remote desktop", [](FakeProbes& p, auto&) { p.remote = RemoteSessionAnswer::Remote; }, 9,
         2, L"检测到远程桌面连接，可能影响考试，请断开远程连接后重试", 2,
         L"<f 0><c #FD8737>远程桌面检测</c></f>"},
        {"a display that could not be asked in full",
         [](FakeProbes& p, auto&) { p.remote = RemoteSessionAnswer::CouldNotTell; }, 9, 2,
         L"无法完成远程控制检测，可能影响考试，请关闭不需要的程序后重试", 2,
         L"<f 0><c #FD8737>远程桌面检测</c></f>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh folders per case, so files one case removes are back for the next.
        TestFolders folders;
        InstallClientFiles(folders);
        auto probes = std::make_unique<FakeProbes>();
        // The script runs before CheckRun, because the controller takes the probes as it is made.
        c.script(*probes, folders);
        CheckRun run(std::move(probes));
        run.controller->RunChecks();
        ASSERT_EQ(run.delegate.reports.size(), 11u);
        EXPECT_EQ(run.delegate.reports[c.item + 1],
                  (Report{c.item, c.item < 9 ? c.item + 1 : -1, c.status, c.text}));
        for (int item = 0; item < kCheckItemCount; ++item) {
            // When item 0 fails for a network error rather than for the login address, item 2 is
            // not required to pass: without a network the clock is not checked, as
            // NoNetworkSkipsTheClockAndSummarisesBoth shows.
            if (item != c.item && !(c.item == 0 && c.status == 3 && item == 2 &&
                                    c.text != L"网络可能存在问题，请检查网络后重试")) {
                EXPECT_EQ(run.delegate.reports[item + 1].status, kCheckPassed) << item;
            }
        }
        EXPECT_EQ(run.delegate.result, c.result);
        // A status 3 case with an empty expected summary leaves the summary unchecked.
        if (!c.summary.empty() || c.result != 3) {
            EXPECT_EQ(run.delegate.summary, c.summary);
        }
    }
}

TEST(ExamCheckController, NoNetworkSkipsTheClockAndSummarisesBoth) {
    TestFolders folders;
    InstallClientFiles(folders);
    auto probes = std::make_unique<FakeProbes>();
    // Not alive with no error code: item 0 fails, and the clock cannot be checked.
    probes->alive = false;
    CheckRun run(std::move(probes));
    run.controller->RunChecks();
    // reports[3] is item 2, one place after its index because of the opening report; status 2 with
    // its own text, and the time probe is never asked.
    EXPECT_EQ(run.delegate.reports[3], (Report{2, 3, 2, L"无法连接网络进行时间检测"}));
    EXPECT_EQ(run.delegate.result, 3);
    EXPECT_EQ(run.delegate.count, 2);
    // Both items are counted and named in one element, the failure first.
    EXPECT_EQ(run.delegate.summary,
              L"<f 0><c #FF6D6D>网络环境检测</c>、<c #FD8737>时间检测</c></f>");
    EXPECT_TRUE(run.delegate.urls.empty());
    for (const auto& asked : run.probes->asked) {
        EXPECT_NE(asked, "time");
        // rfind from position 0 tests for a "login" prefix: no login address is fetched without a
        // network.
        EXPECT_EQ(asked.rfind("login", 0), std::string::npos);
    }
}

TEST(ExamCheckController, ANoticeFoldsUnderAWarningEitherWay) {
    // The warning comes either from item 1 (no camera), before the notice of item 7, or from item
    // 9 (remote desktop), after it.
    for (const bool warning_first : {true, false}) {
        TestFolders folders;
        InstallClientFiles(folders);
        auto probes = std::make_unique<FakeProbes>();
        probes->virtual_cameras = {"Loopback"};
        (warning_first ? probes->cameras.clear()
                       : void(probes->remote = RemoteSessionAnswer::Remote));
        CheckRun run(std::move(probes));
        run.controller->RunChecks();
        // One warning and one notice give a warning result counted once, so the notice adds
        // nothing to the count in either order.
        EXPECT_EQ(run.delegate.result, 2);
        EXPECT_EQ(run.delegate.count, 1);
    }
}

TEST(ExamCheckController, DisabledItemsPassButTheLoginAddressIsStillFetched) {
    for (const bool login : {true, false}) {
        TestFolders folders;
        auto probes = std::make_unique<FakeProbes>();
        // Every item is off while each probe is scripted to fail, and no client files are
        // installed.
        probes->disabled = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
        probes->login = login;
        probes->cameras.clear();
        probes->time_ok = false;
        probes->remote = RemoteSessionAnswer::Remote;
        probes->vm_instruction = true;
        probes->disks = {L"qemu harddisk"};
        probes->displays->outputs = {Screen("A", 0, true), Screen("B", 1920, false)};
        CheckRun run(std::move(probes));
        run.controller->RunChecks();
        ASSERT_EQ(run.delegate.reports.size(), 11u);
        // Item 0 keeps the login result: status 1 with an address, 3 without, and an empty text
        // either way.
        EXPECT_EQ(run.delegate.reports[1], (Report{0, 1, login ? 1 : 3, L""}));
        for (int item = 1; item < kCheckItemCount; ++item) {
            EXPECT_EQ(run.delegate.reports[item + 1].status, kCheckPassed);
            EXPECT_EQ(run.delegate.reports[item + 1].text, kPass[item]);
        }
        EXPECT_EQ(run.delegate.result, login ? 1 : 3);
        EXPECT_EQ(run.delegate.summary, login ? L"" : L"<f 0><c #FF6D6D>网络环境检测</c></f>");
        EXPECT_EQ(run.delegate.urls.size(), login ? 1u : 0u);
        // The cameras are refreshed; nothing else is asked; the displays stay as they are.
        EXPECT_EQ(run.probes->asked, (std::vector<std::string>{"login:1001", "cameras"}));
        // Two displays are connected, yet no layout is applied for a disabled item.
        EXPECT_TRUE(run.probes->displays->applied.empty());
    }
}

// The settings file's own switches: items 2 and 9 off.
TEST(ExamCheckController, TheSettingsFileSwitchesItemsOff) {
    TestFolders folders;
    InstallClientFiles(folders);
    // The real settings resource replaces the one-byte file InstallClientFiles wrote.
    folders.InstallProgramResource("security.ini");
    const auto fixtures = LoadCipherFixtures();
    folders.WriteProgramFile("config.ini",
                             "[JUMP_ALL]\nfield=" + fixtures.at("skip_items_2_and_9").value + "\n");
    // Cleared before and after, so the skip flags come from this settings file and do not carry
    // over into other tests.
    CPublicFunction::ResetSkipFlagCacheForTesting();
    // The probes' own switch is the settings file's.
    class SettingsProbes : public FakeProbes {
    public:
        bool IsCheckItemEnabled(int item) override {
            // The base class answers from the settings file, not from FakeProbes' `disabled` set.
            return ExamCheckProbes::IsCheckItemEnabled(item);
        }
    };
    auto probes = std::make_unique<SettingsProbes>();
    probes->time_ok = false;
    probes->remote = RemoteSessionAnswer::Remote;
    CheckRun run(std::move(probes));
    run.controller->RunChecks();
    // The clock and the remote check are scripted to fail, so a result of 1 with no "time" asked
    // shows both were skipped.
    EXPECT_EQ(run.delegate.result, 1);
    for (const auto& asked : run.probes->asked) {
        EXPECT_NE(asked, "time");
    }
    CPublicFunction::ResetSkipFlagCacheForTesting();
}

TEST(ExamCheckController, AStopDuringTheClockEndsTheRunWithoutASummary) {
    TestFolders folders;
    InstallClientFiles(folders);
    auto probes = std::make_unique<FakeProbes>();
    CExamCheckController* controller = nullptr;
    // Captures by reference, so it sees the controller pointer set after CheckRun is made;
    // StopCheck is called on the run's own thread, inside the clock probe.
    probes->during_time = [&] { controller->StopCheck(); };
    CheckRun run(std::move(probes));
    controller = run.controller.get();
    ASSERT_TRUE(run.controller->StartCheck());
    // Waits up to 5 s for the run's thread to end.
    for (int i = 0; i < 500 && run.controller->IsCheckRunning(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(run.controller->IsCheckRunning());
    EXPECT_FALSE(run.delegate.finished);
    // Items 0 and 1 were reported; the clock's report was refused.
    ASSERT_EQ(run.delegate.reports.size(), 3u);
    EXPECT_EQ(run.delegate.reports.back().index, 1);

    // Repeat: a new run goes through.
    run.probes->during_time = nullptr;
    // A stopped run does not block the next: StartCheck is accepted again and this run finishes.
    ASSERT_TRUE(run.controller->StartCheck());
    EXPECT_TRUE(run.delegate.WaitFinished(std::chrono::seconds(10)));
    EXPECT_EQ(run.delegate.result, 1);
}

// A stop asked for right after the start, before the run's thread has begun, holds. The first
// report waits until the stop has been asked, so however the threads are scheduled at most that
// one report comes, no probe is asked and never a summary.
TEST(ExamCheckController, AStopRightAfterTheStartIsNotUndone) {
    class WaitingDelegate : public RecordingDelegate {
    public:
        void OnCheckItemResult(int index, int next, int status, std::wstring text) override {
            RecordingDelegate::OnCheckItemResult(index, next, status, text);
            // The first report blocks, up to 5 s, until the test has called StopCheck, so the stop
            // always comes before any probe could run.
            for (int i = 0; i < 500 && !stopped; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        std::atomic<bool> stopped{false};
    };
    // Repeated five times so that different schedulings of the two threads are tried.
    for (int attempt = 0; attempt < 5; ++attempt) {
        TestFolders folders;
        // Declared before the controller, so it is destroyed after it.
        WaitingDelegate delegate;
        auto probes = std::make_unique<FakeProbes>();
        FakeProbes* fake = probes.get();
        CExamCheckController controller(std::move(probes));
        controller.SetDelegate(&delegate);
        ASSERT_TRUE(controller.StartCheck());
        controller.StopCheck();
        delegate.stopped = true;
        for (int i = 0; i < 500 && controller.IsCheckRunning(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_FALSE(controller.IsCheckRunning());
        EXPECT_FALSE(delegate.finished);
        // At most the opening report, depending on whether the run's thread began before the stop.
        EXPECT_LE(delegate.reports.size(), 1u);
        // The stop was asked before the first report returned: no probe runs after it.
        EXPECT_TRUE(fake->asked.empty());
    }
}

// A stop asked while the window takes a report ends the run there: the next probe is not asked.
TEST(ExamCheckController, AStopDuringAReportEndsTheRunBeforeTheNextProbe) {
    class StoppingDelegate : public RecordingDelegate {
    public:
        void OnCheckItemResult(int index, int next, int status, std::wstring text) override {
            RecordingDelegate::OnCheckItemResult(index, next, status, text);
            // Stops from inside the report, on the run's thread, before the first probe is asked.
            controller->StopCheck();
        }
        CExamCheckController* controller = nullptr;
    };
    TestFolders folders;
    StoppingDelegate delegate;
    auto probes = std::make_unique<FakeProbes>();
    FakeProbes* fake = probes.get();
    CExamCheckController controller(std::move(probes));
    delegate.controller = &controller;
    controller.SetDelegate(&delegate);
    ASSERT_TRUE(controller.StartCheck());
    for (int i = 0; i < 500 && controller.IsCheckRunning(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(controller.IsCheckRunning());
    EXPECT_FALSE(delegate.finished);
    // Only the opening report came.
    EXPECT_EQ(delegate.reports.size(), 1u);
    EXPECT_TRUE(fake->asked.empty());
}

// The candidate closes the check window while the platform does not answer the request for the
// exam login address: the run is stopped and the controller goes (the program's exit) without
// waiting for the request.
TEST(ExamCheckController, ItsEndDoesNotWaitForAStalledLoginAddressRequest) {
    class ServiceProbes : public FakeProbes {
    public:
        bool GetNewLoginUrl(const std::wstring& schoolId, std::wstring& url,
                            std::wstring& error) override {
            // Goes to the real services client instead of the script, so the request reaches the
            // simulated platform.
            return CServicesApi::GetInstance().GetNewLoginUrl(schoolId, url, error);
        }
    };
    TestFolders folders;
    // Both flags cleared so the request goes straight to the simulated platform.
    UseProxyFlag = false;
    DirectConnectFlag = false;
    platform_sim::PlatformSim platform;
    // Shorter than the request's own 20 s limit: a client that waits sees the answer come.
    platform.SetStall(std::chrono::seconds(15));
    platform.SetFault(platform_sim::Endpoint::LoginAddress, platform_sim::Fault::Stall);
    ASSERT_TRUE(platform.Start());
    folders.WriteProgramFile("services.ini",
                             "[services]\nexam_platform=" + platform.BaseUrl() + "\n");
    RecordingDelegate delegate;
    auto controller = std::make_unique<CExamCheckController>(std::make_unique<ServiceProbes>());
    controller->SetDelegate(&delegate);
    controller->SetFid(L"1001");
    ASSERT_TRUE(controller->StartCheck());
    // Waits until the request has arrived, so the run is inside it when the stop comes.
    ASSERT_TRUE(platform.WaitForRequests(platform_sim::Endpoint::LoginAddress, 1,
                                         std::chrono::seconds(10)));
    controller->StopCheck();
    // Destroys the controller while the platform still holds the request unanswered.
    controller.reset();
    // Gone while the platform still held the request unanswered.
    const auto requests = platform.Requests(platform_sim::Endpoint::LoginAddress);
    ASSERT_EQ(requests.size(), 1u);
    // Status 0 means the platform had not answered when the controller was gone, so the destructor
    // did not wait the 15 s.
    EXPECT_EQ(requests[0].status, 0);
    EXPECT_FALSE(delegate.finished);
    EXPECT_TRUE(delegate.urls.empty());
}

TEST(ExamCheckController, WithoutADelegateEveryProbeStillRuns) {
    TestFolders folders;
    // No client files and no delegate: the checks must run with nothing to report to.
    auto probes = std::make_unique<FakeProbes>();
    FakeProbes* fake = probes.get();
    CExamCheckController controller(std::move(probes));
    controller.RunChecks();
    // Reaching the clock probe shows the run went past the items before it.
    EXPECT_NE(std::find(fake->asked.begin(), fake->asked.end(), "time"), fake->asked.end());
}

// The displays taken off by the display item and by the display-only check come back when the
// controller goes, and a layout left by a crash comes back when it is made.
TEST(ExamCheckController, DisplaysComeBackAtDestructionAndAfterACrash) {
    TestFolders folders;
    InstallClientFiles(folders);
    auto probes = std::make_unique<FakeProbes>();
    auto displays = probes->displays;
    displays->outputs = {Screen("A", 0, true), Screen("B", 1920, false)};
    {
        CheckRun run(std::move(probes));
        run.controller->RunChecks();
        // The run took the second display off for the exam.
        EXPECT_FALSE(displays->outputs[1].active);
        // The display-only check is started too, so both kinds of taking off are undone by the
        // destructor.
        run.controller->StartScreenCheck();
    }
    // The destructor put the display back at its old position.
    EXPECT_TRUE(displays->outputs[1].active);
    EXPECT_EQ(displays->outputs[1].x, 1920);

    // Only the display-only check ran, then the program died.
    {
        auto second = std::make_unique<FakeProbes>();
        second->displays = displays;
        CExamCheckController controller(std::move(second));
        // Takes the second display off and writes the saved layout file.
        controller.CheckScreens();
        EXPECT_FALSE(displays->outputs[1].active);
        // The layout file is copied aside while it exists, to be put back later as a crash would
        // leave it.
        std::filesystem::copy_file(CScreenManager::LayoutFilePath(),
                                   folders.Root() / "left-behind.txt");
        displays->outputs[1].active = false;
    }
    std::filesystem::copy_file(folders.Root() / "left-behind.txt",
                               CScreenManager::LayoutFilePath());
    // The display is off and the layout file back in place, as after a crash.
    displays->outputs[1].active = false;
    auto third = std::make_unique<FakeProbes>();
    third->displays = displays;
    CExamCheckController next_start(std::move(third));
    // The constructor alone restores the saved layout.
    EXPECT_TRUE(displays->outputs[1].active);
}

TEST(ExamCheckController, ASecondStartWhileRunningIsRefused) {
    TestFolders folders;
    auto probes = std::make_unique<FakeProbes>();
    std::mutex gate;
    // Locked first, so the run blocks in the clock probe and is surely still running at the second
    // start.
    gate.lock();
    probes->during_time = [&] { std::lock_guard<std::mutex> wait(gate); };
    CheckRun run(std::move(probes));
    ASSERT_TRUE(run.controller->StartCheck());
    EXPECT_FALSE(run.controller->StartCheck());
    // Released so the first run can finish; WaitFinished then shows that run reached the end.
    gate.unlock();
    EXPECT_TRUE(run.delegate.WaitFinished(std::chrono::seconds(10)));
}

// The real probes of this machine: every item is reported within the bound of one run.
TEST(ExamCheckController, RunsTheLinuxProbesOfThisMachine) {
    TestFolders folders;
    InstallClientFiles(folders);
    // The clock servers are a local address, so the clock check does not reach out to the network.
    folders.WriteProgramFile("services.ini", "[clock_check]\nservers=127.0.0.1\nport=9\n");
    CheckRun run(MakeSystemExamCheckProbes());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(run.controller->StartCheck());
    ASSERT_TRUE(run.delegate.WaitFinished(std::chrono::seconds(90)));
    // The whole run, every item included, must fit within 90 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(90));
    ASSERT_EQ(run.delegate.reports.size(), 11u);
    for (int item = 0; item < kCheckItemCount; ++item) {
        EXPECT_EQ(run.delegate.reports[item + 1].index, item);
        EXPECT_NE(run.delegate.reports[item + 1].status, kCheckRunning);
        // Every item except item 0 reports a text.
        EXPECT_FALSE(run.delegate.reports[item + 1].text.empty() && item != 0);
    }
    // reports[5] is item 4, the client files InstallClientFiles wrote.
    EXPECT_EQ(run.delegate.reports[5].status, kCheckPassed) << "the files are installed";
    EXPECT_NE(folders.Log("exam_check.txt").find("虚拟磁盘:["), std::string::npos);
}

} // namespace
