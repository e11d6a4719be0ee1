#include "hub_test_support.h"
#include "platform/cef/fake_engine.h"

#include "foundation/alert_record.h"
#include "platform/win/profile_file.h"
#include "tests/support/pump_until.h"
#include "ui/app_alert_ui.h"

#include <sched.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

namespace hubtest {
namespace {

using testing::ElementsAre;

// The check window's stand-in also ends the run, as the candidate closing it would.
void OpenCheckAndLeave(CQSWebExamSystemDlg& hub, LPARAM lparam) {
    OpenStandInWindow<WND_EXAM_CHECK>(hub, lparam);
    PostMessage(hub.GetSafeHwnd(), WM_START_EXAM, 0, 0);
}

TEST_F(HubTest, StartsFromTheStartDataAndStopsItsControllersInOrderAtExit) {
    WriteStartData({GoodRow()});
    {
        CQSWebExamSystemDlg hub(FakeControllers(), Environment());
        hub.SetAppDelegate(&app_);
        hub.SetWindowOpener(WND_EXAM_CHECK, &OpenCheckAndLeave);
        hub.DoModal();
        EXPECT_FALSE(IsWindow(hub.GetSafeHwnd()));
        EXPECT_EQ(hub.GetSchoolId(), L"50001");
        EXPECT_EQ(hub.GetSchoolName(), L"测试大学");
        EXPECT_TRUE(hub.GetThirdFlag());
        EXPECT_TRUE(hints_.empty());
        // Leaving from the check window switches the desktop lock off (it was never on).
        EXPECT_THAT(lock_->calls, ElementsAre("show"));
    }
    const std::vector<std::string> calls = Calls();
    // Each controller reports to the hub from its first task on.
    for (const char* name : {"login", "im", "face", "check", "log"}) {
        EXPECT_TRUE(Contains(calls, std::string(name) + ".delegate")) << name;
    }
    EXPECT_TRUE(CalledBefore(calls, "face.delegate", "face.StartInitLibraries"));
    // The libraries start with the hub; the check window opens with the school of the start data.
    EXPECT_TRUE(CalledBefore(calls, "face.StartInitLibraries", "open 1017"));
    EXPECT_TRUE(CalledBefore(calls, "check.delegate", "check.school 50001"));
    EXPECT_TRUE(CalledBefore(calls, "check.school 50001", "open 1017"));
    // The window ends: the keyboard filter goes before anything waits, then every controller
    // stops before it goes.
    EXPECT_TRUE(CalledBefore(calls, "1017 got close 1", "hook off"));
    for (const char* wait : {"face.StopInitLibraries", "face.StopForExit", "log.Stop",
                             "login.StopLoginThreads", "im.Unregister"}) {
        EXPECT_TRUE(CalledBefore(calls, "hook off", wait)) << wait;
    }
    ExpectControllersStoppedForExit(calls);
    // The exit is bounded from its beginning on, before anything of it waits.
    EXPECT_TRUE(CalledBefore(calls, "exit bound", "face.StopInitLibraries"));
    EXPECT_TRUE(CalledBefore(calls, "face.StopInitLibraries", "~face"));
    EXPECT_TRUE(CalledBefore(calls, "face.StopForExit", "~face"));
    EXPECT_TRUE(CalledBefore(calls, "log.Stop", "~log"));
    EXPECT_TRUE(CalledBefore(calls, "im.Unregister", "~im"));
    EXPECT_TRUE(CalledBefore(calls, "login.StopAllThreads", "~login"));
    EXPECT_TRUE(Contains(calls, "~check"));
    EXPECT_EQ(qs::win::GetProfileString("DEBUG_LEVEL", "qsvd", "unset", 64,
                                        (folders_.Data() / "debug_level.ini").string()),
              "0");
}

struct StartDataCase {
    const char* name;
    bool writeFile;
    bool wrongKey;
    int rows; // copies of the good row
    bool nullToken;
    const wchar_t* hint; // nullptr: the start goes on
};

void PrintTo(const StartDataCase& c, std::ostream* out) {
    *out << c.name;
}

class HubStartDataTest : public HubTest, public testing::WithParamInterface<StartDataCase> {};

TEST_P(HubStartDataTest, ShowsTheStartDataErrorAndEndsWithoutTheCheckWindow) {
    const StartDataCase& c = GetParam();
    if (c.writeFile) {
        qs::tools::StartDataRow row = GoodRow();
        if (c.nullToken) {
            row.token.reset();
        }
        WriteStartData(std::vector<qs::tools::StartDataRow>(c.rows, row),
                       c.wrongKey ? std::string("not-the-key") : qs::net::GetLocalDatabaseKey());
    }
    CQSWebExamSystemDlg hub(FakeControllers(), Environment());
    hub.SetWindowOpener(WND_EXAM_CHECK, &OpenCheckAndLeave);
    hub.DoModal();
    if (c.hint == nullptr) {
        EXPECT_TRUE(hints_.empty());
        EXPECT_TRUE(Contains(Calls(), "open 1017"));
        EXPECT_EQ(hub.GetToken(), L"");
        return;
    }
    EXPECT_THAT(hints_, ElementsAre(c.hint));
    EXPECT_FALSE(Contains(Calls(), "open 1017"));
    EXPECT_FALSE(Contains(Calls(), "check.school 50001"));
    // The library start-up had begun and is still stopped at the end.
    EXPECT_TRUE(Contains(Calls(), "face.StartInitLibraries"));
    EXPECT_TRUE(Contains(Calls(), "face.StopInitLibraries"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HubStartDataTest,
    testing::Values(StartDataCase{"MissingFile", false, false, 1, false, L"缺失数据库文件！"},
                    StartDataCase{"WrongKey", true, true, 1, false, L"获取初始化数据错误！"},
                    StartDataCase{"NoRow", true, false, 0, false, L"获取初始化数据错误！"},
                    StartDataCase{"TwoRows", true, false, 2, false, L"获取初始化数据错误！"},
                    StartDataCase{"NullToken", true, false, 1, true, nullptr}),
    [](const testing::TestParamInfo<StartDataCase>& info) { return info.param.name; });

// Without their models the face libraries cannot start: the candidate is told at start, and the
// start goes on to the check window.
TEST_F(HubTest, FaceLibrariesThatCannotStartAreNamedOnScreenAndTheStartGoesOn) {
    WriteStartData({GoodRow()});
    Script().librariesUnavailable = true;
    CQSWebExamSystemDlg hub(FakeControllers(), Environment());
    hub.SetWindowOpener(WND_EXAM_CHECK, &OpenCheckAndLeave);
    hub.DoModal();
    EXPECT_THAT(hints_, ElementsAre(L"人脸识别组件未能启动：程序文件夹中缺少人脸模型文件。"
                                    L"人脸识别无法通过眨眼检测，请联系管理员重新安装程序。"));
    EXPECT_TRUE(Contains(Calls(), "open 1017"));
}

// The session's end comes while a hint waits for the candidate: the hint is closed, and a hint
// the hub would open afterwards (here the face libraries' report, already on its way) does not
// open, since nobody would answer it and the program would never end.
TEST_F(HubTest, NoHintOpensOnceTheSessionAskedTheProgramToEnd) {
    Script().librariesUnavailable = true;
    CQSWebExamSystemDlg* running = nullptr;
    HubEnvironment environment = Environment();
    environment.showHint = [this, &running](const std::wstring& text) {
        hints_.push_back(text);
        if (running != nullptr) {
            running->RequestOrderlyExit();
        }
    };
    CQSWebExamSystemDlg hub(FakeControllers(), std::move(environment));
    running = &hub;
    hub.DoModal();
    EXPECT_THAT(hints_, ElementsAre(L"缺失数据库文件！"));
    EXPECT_FALSE(IsWindow(hub.GetSafeHwnd()));
    EXPECT_NE(folders_.ReadLog("base.txt").find("hint not shown, the program is ending"),
              std::string::npos);
}

TEST_F(HubTest, AnUnwritableDataFolderEndsTheStartBeforeAnythingElse) {
    WriteStartData({GoodRow()});
    // A file where the data folder should be: no folder can be made below it (the tests run as
    // root, for whom permissions do not stop a write).
    const std::filesystem::path blocked = folders_.Root() / "blocked";
    std::ofstream(blocked) << "x";
    ::setenv("QSEXAM_DATA_DIR", (blocked.string() + "/").c_str(), 1);
    CQSWebExamSystemDlg hub(FakeControllers(), Environment());
    hub.SetWindowOpener(WND_EXAM_CHECK, &OpenCheckAndLeave);
    hub.DoModal();
    EXPECT_THAT(hints_, ElementsAre(L"权限不足，请将客户端文件夹更换至其他存储盘或更改权限"));
    EXPECT_FALSE(Contains(Calls(), "face.StartInitLibraries"));
    EXPECT_FALSE(Contains(Calls(), "open 1017"));
    EXPECT_EQ(hub.GetSchoolId(), L"");
}

TEST_F(HubTest, AFullDataFolderEndsTheStartBeforeAnythingElse) {
    WriteStartData({GoodRow()});
    // A tiny file system of its own, filled up: a folder can still be made in it, a file cannot
    // be written. It is mounted in a mount namespace of this thread, so nothing else sees it.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        GTEST_SKIP() << "no mount namespace here (needs root): " << std::strerror(errno);
    }
    const std::filesystem::path full = folders_.Root() / "full";
    std::filesystem::create_directories(full);
    ASSERT_EQ(::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
    {
        std::ofstream filler(full / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) &&
               filler.flush()) {
        }
    }
    ::setenv("QSEXAM_DATA_DIR", (full.string() + "/data/").c_str(), 1);
    {
        CQSWebExamSystemDlg hub(FakeControllers(), Environment());
        hub.SetWindowOpener(WND_EXAM_CHECK, &OpenCheckAndLeave);
        hub.DoModal();
    }
    ::umount2(full.c_str(), MNT_DETACH);
    EXPECT_THAT(hints_, ElementsAre(L"权限不足，请将客户端文件夹更换至其他存储盘或更改权限"));
    EXPECT_FALSE(Contains(Calls(), "face.StartInitLibraries"));
    EXPECT_FALSE(Contains(Calls(), "open 1017"));
}

TEST_F(HubTableTest, ReusesALiveWaitingWindowAndFreesItWhenItCloses) {
    Open(WND_LOAD_WAITING);
    HubWindowTable::Window* first = hub_->Windows().Get(WND_LOAD_WAITING);
    ASSERT_NE(first, nullptr);
    Open(WND_LOAD_WAITING);
    EXPECT_EQ(hub_->Windows().Get(WND_LOAD_WAITING), first);
    EXPECT_EQ(CountWindowsOfClass(L"LoadWaitingUI"), 1);

    DestroyWindow(first->GetHWND());
    PumpPendingMessages();
    EXPECT_FALSE(hub_->Windows().Exists(WND_LOAD_WAITING));
}

TEST_F(HubTableTest, TheSlotNamesTheNewestWindowWhenAnEarlierOneOfTheIdCloses) {
    Open(WND_FLOAT_BUTTON);
    const HWND earlier = hub_->Windows().Handle(WND_FLOAT_BUTTON);
    Open(WND_FLOAT_BUTTON);
    const HWND newer = hub_->Windows().Handle(WND_FLOAT_BUTTON);
    ASSERT_NE(earlier, newer);
    EXPECT_EQ(CountWindowsOfClass(L"FloatButtonUI"), 2);

    // The earlier window's close report must not free the newer window.
    DestroyWindow(earlier);
    PumpPendingMessages();
    EXPECT_TRUE(hub_->Windows().IsLive(WND_FLOAT_BUTTON));
    EXPECT_EQ(hub_->Windows().Handle(WND_FLOAT_BUTTON), newer);

    DestroyWindow(newer);
    PumpPendingMessages();
    EXPECT_FALSE(hub_->Windows().Exists(WND_FLOAT_BUTTON));
}

TEST_F(HubTableTest, WithoutAnExamWindowStartingTheExamEndsTheRunAndUnlocks) {
    hub_->SetWindowOpener(WND_WEB_BROWSER, nullptr);
    PostMessage(hub_->GetSafeHwnd(), WM_START_EXAM, 0, 1);
    PumpPendingMessages();
    PumpPendingMessages();
    EXPECT_THAT(lock_->calls, ElementsAre("hide", "show"));
    EXPECT_FALSE(IsWindow(hub_->GetSafeHwnd()));
}

TEST_F(HubTableTest, RecordsForWindowsWithoutAnOpenerAreFreedAndOpenNothing) {
    // The leak checker sees a record left behind.
    hub_->SetWindowOpener(WND_CAMERA_LIST, nullptr);
    PostRecord(hub_->GetSafeHwnd(), WM_OPEN_WINDOW, WND_CAMERA_LIST,
               std::make_unique<CameraNameList>(CameraNameList{"cam0", "cam1"}));
    for (int id : {WND_TOP, WND_RESERVED, WND_CAMERA_TEST_TOP, WND_INPUT_HINT, WND_PAGE_CHANGE}) {
        Open(id);
    }
    PumpPendingMessages();
    for (int id = WND_COLLECT_USER_FACE_INFO; id <= WND_PAGE_CHANGE; ++id) {
        EXPECT_FALSE(hub_->Windows().Exists(id)) << id;
    }
}

TEST_F(HubTableTest, OpensTheExamWindowWithItsTwoPopupsOnlyOnce) {
    auto engine = std::make_shared<CefFakeEngine>();
    CefInstallEngine(engine);
    Open(WND_WEB_BROWSER); // no address: nothing
    EXPECT_FALSE(hub_->Windows().Exists(WND_WEB_BROWSER));
    PostRecord(hub_->GetSafeHwnd(), WM_OPEN_WINDOW, WND_WEB_BROWSER,
               std::make_unique<std::wstring>(L"https://exam.example/login"));
    PumpPendingMessages();
    ASSERT_TRUE(hub_->Windows().IsLive(WND_WEB_BROWSER));
    const HWND exam = hub_->Windows().Handle(WND_WEB_BROWSER);
    EXPECT_EQ(GetWindowOwner(exam), hub_->GetSafeHwnd());
    for (int id : {WND_INPUT_HINT, WND_PAGE_CHANGE}) {
        ASSERT_TRUE(hub_->Windows().IsLive(id)) << id;
        EXPECT_EQ(GetWindowOwner(hub_->Windows().Handle(id)), exam) << id;
    }
    engine->RunPendingTasks();
    ASSERT_EQ(engine->Browsers().size(), 1u);
    EXPECT_EQ(engine->Browsers()[0]->main_frame->GetURL(), "https://exam.example/login");

    // A second start while it is open frees its record and opens nothing more.
    PostRecord(hub_->GetSafeHwnd(), WM_OPEN_WINDOW, WND_WEB_BROWSER,
               std::make_unique<std::wstring>(L"https://exam.example/again"));
    PumpPendingMessages();
    EXPECT_EQ(hub_->Windows().Handle(WND_WEB_BROWSER), exam);
    EXPECT_EQ(CountWindowsOfClass(L"MultiTabPageWebBrowserUI"), 1);

    // The window goes with its popups; the hub frees all three.
    DestroyWindow(exam);
    PumpPendingMessages();
    for (int id : {WND_WEB_BROWSER, WND_INPUT_HINT, WND_PAGE_CHANGE}) {
        EXPECT_FALSE(hub_->Windows().Exists(id)) << id;
    }
    for (const auto& browser : engine->Browsers()) {
        engine->FinishClose(browser);
    }
    engine->RunPendingTasks();
    CefInstallEngine(nullptr);
}

AlertRecord Alert(const wchar_t* title, const wchar_t* msg, int id) {
    AlertRecord record;
    record.title = title;
    record.msg = msg;
    record.okTitle = L"我知道了";
    record.id = id;
    return record;
}

TEST_F(HubTableTest, AnAlertArrivingWhileOneRunsIsHandedToItAndTheLockKeepsClosingTaskManagers) {
    lock_->open_titles = {"任务管理器"};
    hub_->LockDesktop(true);
    Driver driver;
    driver.Later([&] {
        PostRecord(hub_->GetSafeHwnd(), WM_OPEN_WINDOW, WND_APP_ALERT,
                   std::make_unique<AlertRecord>(Alert(L"第二条", L"请调整摄像头", 8)));
        // The hub hands the record on with a message of its own: checked one turn later.
        driver.Later([&] {
            driver.Later([&] {
                EXPECT_EQ(CountWindowsOfClass(L"AppAlertUI"), 1);
                auto* alert = hub_->Windows().GetAs<CAppAlertUI>(WND_APP_ALERT);
                ASSERT_NE(alert, nullptr);
                EXPECT_EQ(alert->GetAlertRecord().id, 8);
                EXPECT_EQ(ControlOf(*alert, L"title_label")->GetText(), L"第二条");
                // The nested loop runs the lock's timer too.
                PumpMessagesFor(700);
                EXPECT_TRUE(lock_->open_titles.empty());
                EXPECT_TRUE(ClickControl(*alert, L"exce_btn"));
            });
        });
    });
    PostRecord(hub_->GetSafeHwnd(), WM_OPEN_WINDOW, WND_APP_ALERT,
               std::make_unique<AlertRecord>(Alert(L"监考提醒", L"请勿离开座位", 7)));
    PumpPendingMessages();
    EXPECT_FALSE(hub_->Windows().Exists(WND_APP_ALERT));
    EXPECT_EQ(CountWindowsOfClass(L"AppAlertUI"), 0);
}

TEST_F(HubTableTest, StartingTheExamLocksTheDesktopOpensTheBrowserAndClosesTheCheckWindows) {
    hub_->SetWindowOpener(WND_EXAM_CHECK, &OpenStandInWindow<WND_EXAM_CHECK>);
    hub_->SetWindowOpener(WND_CAMERA_TEST, &OpenStandInWindow<WND_CAMERA_TEST>);
    hub_->SetWindowOpener(WND_WEB_BROWSER, &OpenStandInWindow<WND_WEB_BROWSER>);
    Open(WND_EXAM_CHECK);
    Open(WND_CAMERA_TEST);
    lock_->open_titles = {"任务管理器", "Windows 任务管理器"};
    hub_->SetLoginUrl(L"https://exam.example/login?x=1");
    Calls().clear();

    PostMessage(hub_->GetSafeHwnd(), WM_START_EXAM, 0, 1);
    PumpPendingMessages();
    PumpPendingMessages();
    // The camera test's camera stops with its window.
    EXPECT_THAT(Calls(), ElementsAre("open 1014 https://exam.example/login?x=1", "1019 got close 1",
                                     "1017 got close 1", "face.StopAll"));
    EXPECT_TRUE(lock_->panels_hidden);
    EXPECT_FALSE(hub_->Windows().Exists(WND_EXAM_CHECK));
    EXPECT_FALSE(hub_->Windows().Exists(WND_CAMERA_TEST));
    EXPECT_TRUE(hub_->Windows().IsLive(WND_WEB_BROWSER));

    // One task manager per tick, the first title first: looked at as soon as the first tick has
    // closed one, however late a busy machine runs it.
    ASSERT_TRUE(qs::test::PumpUntil([&] { return lock_->open_titles.size() < 2; }, 10000));
    EXPECT_THAT(lock_->open_titles, ElementsAre("任务管理器"));
    EXPECT_TRUE(qs::test::PumpUntil([&] { return lock_->open_titles.empty(); }, 10000));

    // The browser's own exit ends the run; the panels come back.
    PostMessage(hub_->GetSafeHwnd(), WM_APP_EXIT, 0, 0);
    PumpPendingMessages();
    EXPECT_FALSE(lock_->panels_hidden);
    EXPECT_FALSE(IsWindow(hub_->GetSafeHwnd()));
}

// The candidate's confirmed "关闭" begins the program's end in the exam window, which then closes
// its pages: no signal comes, yet the application bounds the exit from that moment on, as it
// does for a signal, and only once, whatever else ends the hub afterwards. The images taken
// have the hub's upload bound from then on to go.
TEST_F(HubTableTest, AnExitTheExamWindowBeginsIsBoundedFromItsBeginning) {
    hub_->SetWindowOpener(WND_WEB_BROWSER, &OpenStandInWindow<WND_WEB_BROWSER>);
    Open(WND_WEB_BROWSER);
    Calls().clear();
    const auto before = std::chrono::steady_clock::now();
    hub_->OnBrowserExitStarted();
    const auto after = std::chrono::steady_clock::now();
    EXPECT_THAT(Calls(), ElementsAre("exit bound"));

    // The window's pages have closed: the hub ends.
    hub_->OnBrowserWindowClosed();
    PumpPendingMessages();
    PumpPendingMessages();
    EXPECT_FALSE(IsWindow(hub_->GetSafeHwnd()));
    EXPECT_EQ(std::count(Calls().begin(), Calls().end(), "exit bound"), 1);
    ExpectControllersStoppedForExit(Calls());
    const auto* face = dynamic_cast<FakeFace*>(hub_->Controllers().face.get());
    ASSERT_NE(face, nullptr);
    EXPECT_GE(face->exitUploadsDeadline, before + CQSWebExamSystemDlg::kExitUploadsBound);
    EXPECT_LE(face->exitUploadsDeadline, after + CQSWebExamSystemDlg::kExitUploadsBound);
    EXPECT_THAT(folders_.ReadLog("base.txt"), testing::HasSubstr("the program's exit begins"));
}

TEST_F(HubTableTest,
       TheExamLockTellsTheBrowserEveryChangeThePageOnlyWhenAskedAndSwitchesTheFilter) {
    hub_->SetWindowOpener(WND_WEB_BROWSER, &OpenStandInWindow<WND_WEB_BROWSER>);
    Open(WND_WEB_BROWSER);
    Calls().clear();
    hub_->SetExamLock(true, true);
    hub_->SetExamLock(false, false);
    PumpPendingMessages();
    // The exam window holds the front and refuses minimising by its lock state: it hears the
    // change made without the page's notice too.
    EXPECT_THAT(Calls(),
                ElementsAre("hook on", "hook off", "1014 got lock 1",
                            "1014 got lifecycle {\"status\":1}", "1014 got lock 0 without notice"));
    EXPECT_THAT(lock_->calls, ElementsAre("hide", "show"));
    EXPECT_FALSE(lock_->panels_hidden);

    // Esc twice: the hook posts press and release each, all forwarded.
    Calls().clear();
    for (int i = 0; i < 4; ++i) {
        PostMessage(hub_->GetSafeHwnd(), WM_ESCAPE_KEY, 0, 0);
    }
    PumpPendingMessages();
    PumpPendingMessages();
    EXPECT_EQ(std::count(Calls().begin(), Calls().end(), "1014 got escape"), 4);
}

TEST_F(HubTableTest, StoppingTheControllersClosesTheirWindowsAndKeepsTheBrowser) {
    hub_->SetWindowOpener(WND_WEB_BROWSER, &OpenStandInWindow<WND_WEB_BROWSER>);
    Open(WND_WEB_BROWSER);
    Open(WND_LOAD_WAITING);
    Open(WND_FLOAT_BUTTON);
    Calls().clear();
    PostMessage(hub_->GetSafeHwnd(), WM_STOP_CONTROLLERS, 0, 0);
    PumpPendingMessages();
    PumpPendingMessages();
    ExpectControllersStopped(Calls());
    EXPECT_FALSE(hub_->Windows().Exists(WND_LOAD_WAITING));
    EXPECT_FALSE(hub_->Windows().Exists(WND_FLOAT_BUTTON));
    EXPECT_TRUE(hub_->Windows().IsLive(WND_WEB_BROWSER));
}

TEST_F(HubTableTest, WindowsStillOpenWhenTheHubGoesAreDestroyed) {
    Open(WND_LOAD_WAITING);
    Open(WND_FLOAT_BUTTON);
    Open(WND_FLOAT_BUTTON);
    hub_.reset();
    PumpPendingMessages();
    EXPECT_EQ(CountWindowsOfClass(L"LoadWaitingUI"), 0);
    EXPECT_EQ(CountWindowsOfClass(L"FloatButtonUI"), 0);
}

// The updater: a script in the program folder that writes its arguments down.
class HubUpdaterTest : public HubTableTest {
protected:
    void SetUp() override {
        HubTableTest::SetUp();
        folders_.WriteServices("[services]\napp_info=https://update.example\n");
    }
    std::filesystem::path InstallUpdater() {
        const std::filesystem::path updater = folders_.Program() / "QSWebExamSystemUpdate";
        std::ofstream(updater) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \""
                               << Output().string() << ".tmp\" && mv \"" << Output().string()
                               << ".tmp\" \"" << Output().string() << "\"\n";
        std::filesystem::permissions(updater, std::filesystem::perms::owner_all);
        return updater;
    }
    std::filesystem::path Output() const { return folders_.Root() / "updater-args.txt"; }
    std::string WaitForOutput() const {
        for (int i = 0; i < 100 && !std::filesystem::exists(Output()); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::ifstream in(Output());
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

TEST_F(HubUpdaterTest, StartsTheUpdaterWithItsOneParameterText) {
    InstallUpdater();
    hub_->Environment().spawnUpdater = [](const std::string& program, const std::string& text) {
        return qs::shell::SpawnDetached(program, {text});
    };
    ASSERT_TRUE(hub_->StartUpdater(L"QSExam", L"4.3.0.1", L"https://update.example/q.zip"));
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(WaitForOutput(), "1\nQSExam|4.3.0.1|https://update.example/q.zip|" + self + "\n");
}

// The updater acts on its one parameter text: only a plain name, a dotted version and an https
// address on the update service's origin go into it.
TEST_F(HubUpdaterTest, RefusesUpdateValuesTheUpdaterCouldMisread) {
    InstallUpdater();
    int spawned = 0;
    hub_->Environment().spawnUpdater = [&spawned](const std::string&, const std::string&) {
        ++spawned;
        return true;
    };
    struct Case {
        const wchar_t* name;
        const wchar_t* version;
        const wchar_t* url;
    };
    const Case cases[] = {{L"QS|Exam", L"4.3", L"https://update.example/q.zip"},
                          {L"QSExam", L"4.3\"", L"https://update.example/q.zip"},
                          {L"QSExam", L"4.3", L"https://update.example/q.zip' --x"},
                          {L"QSExam", L"4.3", L"https://update.example/q.zip|/tmp/other"},
                          {L"--config=/tmp/x", L"4.3", L"https://update.example/q.zip"},
                          {L"QSExam", L"-4.3", L"https://update.example/q.zip"},
                          {L"QSExam", L"4.3\n--x", L"https://update.example/q.zip"},
                          {L"QSExam", L"4.3", L"https://update.example/`id`.zip"},
                          {L"QSExam", L"4.3", L"https://update.example/q.zip\nx"},
                          {L"QSExam", L"4.3", L"http://update.example/q.zip"},
                          {L"QSExam", L"4.3", L"https://elsewhere.example/q.zip"},
                          {L"QSExam", L"4.3", L"https://update.example:8443/q.zip"},
                          {L"QSExam", L"4.3", L"-https://update.example/q.zip"},
                          {L"", L"4.3", L"https://update.example/q.zip"},
                          {L"QSExam", L"", L"https://update.example/q.zip"},
                          {L"QSExam", L"4.3", L""}};
    for (const Case& c : cases) {
        EXPECT_FALSE(hub_->StartUpdater(c.name, c.version, c.url))
            << WideToUtf8(c.name) << " " << WideToUtf8(c.version) << " " << WideToUtf8(c.url);
    }
    EXPECT_EQ(spawned, 0);
    EXPECT_TRUE(hub_->StartUpdater(L"QSExam", L"4.3", L"https://update.example/q.zip"));
    EXPECT_EQ(spawned, 1);
}

TEST_F(HubUpdaterTest, AMissingUpdaterIsReportedAndTheBrowserClosesInExitMode) {
    hub_->SetWindowOpener(WND_WEB_BROWSER, &OpenStandInWindow<WND_WEB_BROWSER>);
    Open(WND_WEB_BROWSER);
    Calls().clear();
    PostMessage(hub_->GetSafeHwnd(), WM_UPDATE_ANSWER, 0, 1);
    PumpPendingMessages();
    PumpPendingMessages();
    ASSERT_EQ(boxes_->Shown().size(), 1u);
    EXPECT_EQ(boxes_->Shown()[0].text, L"启动更新程序失败");
    EXPECT_EQ(boxes_->Shown()[0].caption, L"提示");
    EXPECT_THAT(Calls(), ElementsAre("1014 got close 1"));
    EXPECT_TRUE(IsWindow(hub_->GetSafeHwnd()));
}

TEST_F(HubUpdaterTest, WithoutABrowserAnAcceptedUpdateEndsTheHub) {
    PostMessage(hub_->GetSafeHwnd(), WM_UPDATE_ANSWER, 0, 1);
    PumpPendingMessages();
    PumpPendingMessages();
    EXPECT_EQ(boxes_->Shown().size(), 1u);
    EXPECT_FALSE(IsWindow(hub_->GetSafeHwnd()));
}

TEST_F(HubUpdaterTest, DecliningAnUpdateNeverRunsTheStartUpAgain) {
    WriteStartData({GoodRow()});
    hub_->SetWindowOpener(WND_EXAM_CHECK, &OpenStandInWindow<WND_EXAM_CHECK>);
    hub_->OnInitDialog();
    PumpPendingMessages();
    ASSERT_EQ(std::count(Calls().begin(), Calls().end(), "open 1017"), 1);
    PostMessage(hub_->GetSafeHwnd(), WM_UPDATE_ANSWER, 0, 0);
    PumpPendingMessages();
    PumpPendingMessages();
    EXPECT_EQ(std::count(Calls().begin(), Calls().end(), "open 1017"), 1);
    EXPECT_EQ(std::count(Calls().begin(), Calls().end(), "face.StartInitLibraries"), 1);
    EXPECT_TRUE(IsWindow(hub_->GetSafeHwnd()));
}

} // namespace
} // namespace hubtest

namespace hubtest {
namespace {} // namespace
} // namespace hubtest

namespace hubtest {
namespace {

TEST_F(HubTableTest, TheLogUploadOutcomeReachesTheExamWindowOnlyWhileItIsOpen) {
    hub_->OnLogUploadResult(L""); // no exam window: dropped
    hub_->SetWindowOpener(WND_WEB_BROWSER, &OpenStandInWindow<WND_WEB_BROWSER>);
    Open(WND_WEB_BROWSER);
    Calls().clear();
    std::thread upload([this] {
        hub_->OnLogUploadResult(L"");
        hub_->OnLogUploadResult(L"上传失败");
    });
    upload.join();
    PumpPendingMessages();
    EXPECT_THAT(Calls(), ElementsAre("1014 got log upload 1 -", "1014 got log upload 0 上传失败"));
}

TEST_F(HubTableTest, AProctorAlertOpensOnlyOverTheExamAndNeverOverTheFaceCollection) {
    AlertRecord alert;
    alert.title = L"监考提醒";
    alert.msg = L"请勿离开座位";
    alert.okTitle = L"知道了";
    hub_->OnAppAlert(alert); // no exam window yet: dropped
    PumpPendingMessages();
    EXPECT_EQ(CountWindowsOfClass(L"AppAlertUI"), 0);

    hub_->SetWindowOpener(WND_WEB_BROWSER, &OpenStandInWindow<WND_WEB_BROWSER>);
    hub_->SetWindowOpener(WND_COLLECT_USER_FACE_INFO,
                          &OpenStandInWindow<WND_COLLECT_USER_FACE_INFO>);
    Open(WND_WEB_BROWSER);
    Open(WND_COLLECT_USER_FACE_INFO);
    hub_->OnAppAlert(alert); // the face collection is open: dropped
    PumpPendingMessages();
    EXPECT_EQ(CountWindowsOfClass(L"AppAlertUI"), 0);

    DestroyWindow(hub_->Windows().Handle(WND_COLLECT_USER_FACE_INFO));
    PumpPendingMessages();
    std::thread im([&] { hub_->OnAppAlert(alert); });
    im.join();
    // Runs inside the alert's modal loop, which the hub's open request starts.
    Driver driver;
    driver.Later([&] {
        EXPECT_EQ(CountWindowsOfClass(L"AppAlertUI"), 1);
        auto* open = hub_->Windows().GetAs<CAppAlertUI>(WND_APP_ALERT);
        ASSERT_NE(open, nullptr);
        if (open == nullptr || !ClickControl(*open, L"exce_btn")) {
            DestroyWindow(hub_->Windows().Handle(WND_APP_ALERT));
        }
    });
    PumpPendingMessages();
    EXPECT_FALSE(hub_->Windows().Exists(WND_APP_ALERT));
}

TEST_F(HubTableTest, TheImLoginRegistersTheListenersOnlyWhenTheClientExists) {
    bool clientMade = false;
    hub_->Environment().initImClient = [&clientMade] { return clientMade; };
    Calls().clear();
    hub_->OnEasemobLogin();
    clientMade = true;
    hub_->OnEasemobLogin();
    EXPECT_THAT(Calls(), ElementsAre("im.Register"));

    LoginUserDetail detail;
    detail.puid = 12345;
    detail.name = L"张三";
    std::thread login([&] { hub_->OnLoginUserDetail(detail); });
    login.join();
    EXPECT_EQ(hub_->GetLoginUserDetail().puid, 12345);
    EXPECT_EQ(hub_->GetLoginUserDetail().name, L"张三");
}

} // namespace
} // namespace hubtest
