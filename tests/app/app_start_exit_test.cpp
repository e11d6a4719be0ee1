#include "app/qs_web_exam_system_app.h"

#include "net/debug_level_flags.h"
#include "platform/cef/fake_engine.h"
#include "platform/win/profile_file.h"
#include "tests/hub/hub_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using hubtest::Calls;
using testing::ElementsAre;
using testing::ElementsAreArray;

// What each start-up and exit step does, recorded; the engine is the fake engine.
class AppStartExitTest : public hubtest::HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        engine_ = std::make_shared<CefFakeEngine>();
        CefInstallEngine(engine_);
    }
    void TearDown() override {
        CefInstallEngine(nullptr);
        HubTest::TearDown();
    }

    // Every step records itself; the hub is a real one with recording controllers, which ends
    // at once (the start data are missing).
    void Record(CQSWebExamSystemApp& app, int executeCode,
                qs::win::SingleInstanceLock::Result instance, KeyboardHook::Result filter) {
        AppServices& s = app.Services();
        s.setUpResources = [] { Calls().push_back("resources"); };
        s.executeProcess = [executeCode](int, const char* const*, CefRefPtr<CefApp> app) {
            Calls().push_back(app ? "role" : "role without app");
            return executeCode;
        };
        s.acquireSingleInstance = [instance] {
            Calls().push_back("instance");
            return instance;
        };
        s.initializeEngine = [](int argc, const char* const* argv, const CefSettings& settings,
                                CefRefPtr<CefApp> app) {
            Calls().push_back("engine");
            return CefInitialize(argc, argv, settings, std::move(app));
        };
        s.shutdownEngine = [] {
            Calls().push_back("engine off");
            CefShutdown();
        };
        s.installKeyboardFilter = [filter] {
            Calls().push_back("filter");
            return filter;
        };
        s.removeKeyboardFilter = [] {
            Calls().push_back("filter off");
            return true;
        };
        s.installCrashReport = [] { Calls().push_back("crash"); };
        s.installDesktopShortcut = [] { Calls().push_back("shortcut"); };
        s.disableZoneMapAutoDetect = [] { Calls().push_back("zone map"); };
        s.disableProxyAutoDetect = [] { Calls().push_back("proxy detect"); };
        s.keepAwake = [](bool on) { Calls().push_back(on ? "awake" : "awake off"); };
        s.customPhrases = [](bool on) { Calls().push_back(on ? "phrases on" : "phrases off"); };
        s.writeDebugLevelFlag = [] { Calls().push_back("qsvd 0"); };
        s.makeHub = [this] {
            Calls().push_back("hub");
            return std::make_unique<CQSWebExamSystemDlg>(hubtest::FakeControllers(), Environment());
        };
    }

    // A run whose orderly exit is bounded at 300 ms, in a child process: the custom phrases
    // leave the mark `putBack` when they are switched back on, which the test sees after the
    // child's end.
    void RecordABoundedExit(CQSWebExamSystemApp& app, const std::filesystem::path& putBack) {
        Record(app, -1, qs::win::SingleInstanceLock::Result::Acquired,
               KeyboardHook::Result::Installed);
        app.Services().orderlyExitBound = std::chrono::milliseconds(300);
        app.Services().customPhrases = [putBack](bool on) {
            if (on) {
                std::ofstream(putBack) << "on\n";
            }
        };
    }

    // After the child's end: the desktop was put back, and the log says how the exit began and
    // that its bound passed.
    void ExpectTheBoundPassedAndTheDesktopPutBack(const std::filesystem::path& putBack,
                                                  const std::string& exitBegan) {
        EXPECT_TRUE(std::filesystem::exists(putBack)) << "the custom phrases were not put back";
        const std::string log = folders_.ReadLog("base.txt");
        EXPECT_THAT(log, testing::HasSubstr(exitBegan));
        EXPECT_THAT(log, testing::HasSubstr("the orderly exit has not ended the program"));
    }

    std::shared_ptr<CefFakeEngine> engine_;
};

TEST_F(AppStartExitTest, RunsTheStepsInOrderAndUndoesThemInReverse) {
    CQSWebExamSystemApp app;
    Record(app, -1, qs::win::SingleInstanceLock::Result::Acquired, KeyboardHook::Result::Installed);
    const char* argv[] = {"QSExam"};
    EXPECT_EQ(app.InitInstance(1, argv), 0);
    const std::vector<std::string> hubSteps = {
        "login.delegate", "im.delegate", "face.delegate", "check.delegate", "log.delegate",
        "face.StartInitLibraries",
        // The hub's window goes: the filter first, before anything waits.
        "filter off", "face.StopInitLibraries", "face.StopForExit", "log.Stop",
        "login.StopLoginThreads", "login.StartEasemobLogout", "im.Unregister"};
    std::vector<std::string> expected = {"resources",    "role",  "instance",    "engine",
                                         "filter",       "crash", "shortcut",    "zone map",
                                         "proxy detect", "awake", "phrases off", "hub"};
    expected.insert(expected.end(), hubSteps.begin(), hubSteps.end());
    // The filter is already off; the hub object goes after the engine.
    for (const char* step : {"qsvd 0", "phrases on", "engine off", "awake off", "~face", "~im",
                             "login.StopAllThreads", "~login", "~check", "~log"}) {
        expected.push_back(step);
    }
    EXPECT_THAT(Calls(), ElementsAreArray(expected));
    EXPECT_THAT(hints_, ElementsAre(L"缺失数据库文件！"));
    EXPECT_TRUE(engine_->initialized);
    EXPECT_TRUE(engine_->shut_down);
    EXPECT_EQ(engine_->settings.locale, "zh-CN");
    EXPECT_FALSE(engine_->settings.ignore_certificate_errors);
    EXPECT_FALSE(app.KeyboardHookInstalled());
}

TEST_F(AppStartExitTest, AnEngineHelperProcessEndsWithTheEnginesCode) {
    CQSWebExamSystemApp app;
    Record(app, 3, qs::win::SingleInstanceLock::Result::Acquired, KeyboardHook::Result::Installed);
    const char* argv[] = {"QSExam", "--type=renderer"};
    EXPECT_EQ(app.InitInstance(2, argv), 3);
    EXPECT_THAT(Calls(), ElementsAre("resources", "role"));
    EXPECT_FALSE(engine_->initialized);
}

TEST_F(AppStartExitTest, ASecondStartEndsBeforeTheEngineOpensItsDataAndSaysWhy) {
    CQSWebExamSystemApp app;
    Record(app, -1, qs::win::SingleInstanceLock::Result::HeldElsewhere,
           KeyboardHook::Result::Installed);
    const char* argv[] = {"QSExam"};
    EXPECT_EQ(app.InitInstance(1, argv), 0);
    EXPECT_THAT(Calls(), ElementsAre("resources", "role", "instance"));
    EXPECT_FALSE(engine_->initialized);
    EXPECT_FALSE(engine_->shut_down);
    ASSERT_EQ(boxes_->Shown().size(), 1u);
    EXPECT_EQ(boxes_->Shown()[0].text, L"考试客户端已在运行，请勿重复打开。");
    EXPECT_EQ(boxes_->Shown()[0].caption, L"提示");
    EXPECT_THAT(folders_.ReadLog("base.txt"),
                testing::HasSubstr("another start of the program is running"));
}

// The running program's locked exam keeps other programs' windows below its own: a refused start
// tells it first, waiting a part of its bound. When the running program shows the notice over its
// own windows the start ends without a box; otherwise it shows its own, as before.
TEST_F(AppStartExitTest, ARefusedStartLeavesTheNoticeToTheRunningProgramOrShowsItsOwnBox) {
    using Told = qs::win::SingleInstanceLock::Told;
    using std::chrono::milliseconds;
    struct Case {
        const char* what;
        Told told;
        milliseconds boxBound;
        milliseconds asked;
        size_t boxes;
        const char* logged;
    };
    const Case cases[] = {
        {"shown by the running program", Told::Shown, milliseconds(10000), milliseconds(2000), 0,
         "the running program tells the candidate over its own windows that it runs already"},
        {"the running program cannot show it", Told::NotShown, milliseconds(10000),
         milliseconds(2000), 1, "the running program cannot show the candidate a notice now"},
        {"no answer within a short bound", Told::NoAnswer, milliseconds(300), milliseconds(300), 1,
         "the running program did not answer: this start shows its own box"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Calls().clear();
        const size_t boxesBefore = boxes_->Shown().size();
        CQSWebExamSystemApp app;
        Record(app, -1, qs::win::SingleInstanceLock::Result::HeldElsewhere,
               KeyboardHook::Result::Installed);
        app.Services().refusedStartBoxBound = c.boxBound;
        milliseconds asked{-1};
        app.Services().tellRunningProgram = [&](milliseconds bound) {
            Calls().push_back("tell");
            asked = bound;
            return c.told;
        };
        const char* argv[] = {"QSExam"};
        EXPECT_EQ(app.InitInstance(1, argv), 0);
        EXPECT_THAT(Calls(), ElementsAre("resources", "role", "instance", "tell"));
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(boxes_->Shown().size() - boxesBefore, c.boxes);
        const std::string log = folders_.ReadLog("base.txt");
        EXPECT_THAT(log, testing::HasSubstr("another start of the program is running"));
        EXPECT_THAT(log, testing::HasSubstr(c.logged));
    }
}

// The running program answers refused starts while its hub runs: the notice is the hub's hint,
// shown once however many starts are told while it is on its way. Before the hub and after it,
// nothing can show it.
TEST_F(AppStartExitTest, TheRunningProgramShowsARefusedStartsNoticeWhileItsHubRuns) {
    CQSWebExamSystemApp app;
    Record(app, -1, qs::win::SingleInstanceLock::Result::Acquired, KeyboardHook::Result::Installed);
    AppServices& s = app.Services();
    std::function<bool()> answer;
    // What the channel would still call if a start came as the answer goes.
    std::function<bool()> last;
    std::vector<std::pair<std::string, bool>> answers;
    auto told = [&](const char* when) { answers.emplace_back(when, last && last()); };
    s.answerRefusedStarts = [&](std::function<bool()> given) {
        Calls().push_back(given ? "answer" : "answer off");
        if (given) {
            last = given;
        }
        answer = std::move(given);
    };
    s.installDesktopShortcut = [&] {
        Calls().push_back("shortcut");
        told("before the hub");
    };
    s.makeHub = [&] {
        Calls().push_back("hub");
        HubEnvironment environment = Environment();
        environment.showHint = [&](const std::wstring& text) {
            hints_.push_back(text);
            if (text != L"缺失数据库文件！") {
                return;
            }
            told("while the hub runs");
            told("while its notice is on its way");
            for (int i = 0; i < 500 && hints_.size() < 2; ++i) {
                PumpMessagesFor(10);
            }
        };
        return std::make_unique<CQSWebExamSystemDlg>(hubtest::FakeControllers(),
                                                     std::move(environment));
    };
    s.writeDebugLevelFlag = [&] {
        Calls().push_back("qsvd 0");
        told("after the hub");
    };
    const char* argv[] = {"QSExam"};
    EXPECT_EQ(app.InitInstance(1, argv), 0);
    EXPECT_THAT(answers,
                ElementsAre(std::pair<std::string, bool>("before the hub", false),
                            std::pair<std::string, bool>("while the hub runs", true),
                            std::pair<std::string, bool>("while its notice is on its way", true),
                            std::pair<std::string, bool>("after the hub", false)));
    EXPECT_THAT(hints_, ElementsAre(L"缺失数据库文件！", L"考试客户端已在运行，请勿重复打开。"));
    // Answered from the start's first step as the only program to the end of its steps.
    const auto on = std::find(Calls().begin(), Calls().end(), "answer");
    const auto off = std::find(Calls().begin(), Calls().end(), "answer off");
    ASSERT_NE(on, Calls().end());
    ASSERT_NE(off, Calls().end());
    EXPECT_LT(on - Calls().begin(),
              std::find(Calls().begin(), Calls().end(), "engine") - Calls().begin());
    EXPECT_LT(std::find(Calls().begin(), Calls().end(), "hub") - Calls().begin(),
              off - Calls().begin());
    EXPECT_FALSE(answer) << "the answer outlived the start's steps";
}

// A box that nobody can answer (the running program's locked exam holds the pointer and the
// keyboard): it waits in its own loop until it is closed, as the desktop's box does.
class UnansweredMessageBox : public IMessageBoxProvider {
public:
    int Show(HWND, const std::wstring&, const std::wstring&, UINT) override {
        ++shown;
        dismissed_ = false;
        // Far longer than any bound of the program: a box left open fails the test, not hangs.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!dismissed_ && std::chrono::steady_clock::now() < until) {
            PumpMessagesFor(10);
        }
        return dismissed_ ? 0 : IDOK;
    }
    void DismissAll() override { dismissed_ = true; }
    std::atomic<int> shown{0};

private:
    bool dismissed_ = false;
};

// A refused second start ends by itself whatever the running program does: its box closes after
// its bound, or at an end signal (Ctrl+C in its terminal, `kill`), and the log says how it ended.
TEST_F(AppStartExitTest, ARefusedStartsBoxThatNobodyAnswersEndsByItself) {
    struct Case {
        const char* what;
        int signal; // 0: none
        const char* logged;
    };
    const Case cases[] = {
        {"nobody answers", 0, "the box of the refused start closed itself unanswered after 300 ms"},
        {"Ctrl+C", SIGINT, "the box of the refused start closed at an end signal"},
        {"kill", SIGTERM, "the box of the refused start closed at an end signal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Calls().clear();
        auto provider = std::make_unique<UnansweredMessageBox>();
        UnansweredMessageBox* box = provider.get();
        std::unique_ptr<IMessageBoxProvider> saved = InstallMessageBoxProvider(std::move(provider));
        CQSWebExamSystemApp app;
        Record(app, -1, qs::win::SingleInstanceLock::Result::HeldElsewhere,
               KeyboardHook::Result::Installed);
        // The signal's case: the box stays long enough for the signal to be what ends it.
        app.Services().refusedStartBoxBound =
            c.signal == 0 ? std::chrono::milliseconds(300) : std::chrono::minutes(5);
        std::jthread sender;
        if (c.signal != 0) {
            sender = std::jthread([signal = c.signal, box](std::stop_token stop) {
                // Once the box is up (the watch is made before it).
                while (!stop.stop_requested() && box->shown == 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                ::kill(::getpid(), signal);
            });
        }
        const auto started = std::chrono::steady_clock::now();
        const char* argv[] = {"QSExam"};
        EXPECT_EQ(app.InitInstance(1, argv), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(55))
            << "the box waited for an answer";
        EXPECT_EQ(box->shown, 1);
        InstallMessageBoxProvider(std::move(saved));
        EXPECT_THAT(Calls(), ElementsAre("resources", "role", "instance"));
        EXPECT_THAT(folders_.ReadLog("base.txt"), testing::HasSubstr(c.logged));
    }
}

// The UI thread never comes back (a step of the start waits on an X server that went away): the
// end signal still starts the exit's bound, and once it has passed the desktop is put back and
// the process ends with the watch's code.
using AppStartExitDeathTest = AppStartExitTest;
TEST_F(AppStartExitDeathTest, AnEndSignalWhileTheUiThreadIsBlockedEndsTheProcessWithinTheBound) {
    // The child shares the fixture's folders: the log and the mark are read here after its end.
    GTEST_FLAG_SET(death_test_style, "fast");
    const std::filesystem::path putBack = folders_.Root() / "phrases-put-back";
    EXPECT_EXIT(
        {
            CQSWebExamSystemApp app;
            RecordABoundedExit(app, putBack);
            app.Services().initializeEngine = [](int, const char* const*, const CefSettings&,
                                                 CefRefPtr<CefApp>) {
                ::kill(::getpid(), SIGTERM);
                // Blocked: the loop never runs again (bounded, so that a fault fails the test).
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (std::chrono::steady_clock::now() < until) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                return false;
            };
            const char* argv[] = {"QSExam"};
            app.InitInstance(1, argv);
            std::_Exit(0);
        },
        testing::ExitedWithCode(ExitWatchdog::kExitCode), "");
    ExpectTheBoundPassedAndTheDesktopPutBack(putBack, "signal 15: the program ends");
}

// The exam window's stand-in: the candidate's confirmed "关闭" begins the program's end there,
// and the window's pages never finish closing (an engine that does not answer). Should the exit
// not be bounded, the window closes after a few seconds, so that the run ends and says so.
void BeginAnExitThatNeverEnds(CQSWebExamSystemDlg& hub, LPARAM lparam) {
    FreeOpenWindowRecord(WND_EXAM_CHECK, lparam);
    hub.OnBrowserExitStarted();
    std::thread([hwnd = hub.GetSafeHwnd()] {
        std::this_thread::sleep_for(std::chrono::seconds(5));
        PostMessage(hwnd, WM_APP_EXIT, 0, 0);
    }).detach();
}

// No signal comes: the candidate ends the exam from its window, and a step of that exit waits on
// something that never comes. The exit is bounded as a signal's is: once the bound has passed
// the desktop is put back and the process ends with the watch's code.
TEST_F(AppStartExitDeathTest, AnExitTheExamWindowBeginsIsBoundedAsASignalsIs) {
    GTEST_FLAG_SET(death_test_style, "fast");
    WriteStartData({GoodRow()});
    const std::filesystem::path putBack = folders_.Root() / "phrases-put-back";
    EXPECT_EXIT(
        {
            CQSWebExamSystemApp app;
            RecordABoundedExit(app, putBack);
            app.Services().makeHub = [this] {
                auto hub = std::make_unique<CQSWebExamSystemDlg>(hubtest::FakeControllers(),
                                                                 Environment());
                hub->SetWindowOpener(WND_EXAM_CHECK, &BeginAnExitThatNeverEnds);
                return hub;
            };
            const char* argv[] = {"QSExam"};
            app.InitInstance(1, argv);
            std::_Exit(0);
        },
        testing::ExitedWithCode(ExitWatchdog::kExitCode), "");
    ExpectTheBoundPassedAndTheDesktopPutBack(putBack, "the program's exit begins");
}

TEST_F(AppStartExitTest, WithoutAFilterOrALockTheProgramGoesOnAndNeverRemovesAFilter) {
    CQSWebExamSystemApp app;
    Record(app, -1, qs::win::SingleInstanceLock::Result::Unavailable,
           KeyboardHook::Result::Unavailable);
    const char* argv[] = {"QSExam"};
    EXPECT_EQ(app.InitInstance(1, argv), 0);
    EXPECT_TRUE(hubtest::Contains(Calls(), "hub"));
    EXPECT_FALSE(hubtest::Contains(Calls(), "filter off"));
    EXPECT_THAT(folders_.ReadLog("hook.txt"), testing::HasSubstr("初始化钩子失败--1"));

    // A later request to switch it on tries again and logs its own failure.
    Calls().clear();
    app.SetKeyboardHook(true);
    EXPECT_THAT(Calls(), ElementsAre("filter"));
    EXPECT_THAT(folders_.ReadLog("hook.txt"), testing::EndsWith("\r\n初始化钩子失败"));
}

TEST_F(AppStartExitTest, AFilterThatRunsWithSomeCombinationsAWindowManagerHoldsIsNoFailure) {
    CQSWebExamSystemApp app;
    Record(app, -1, qs::win::SingleInstanceLock::Result::Acquired, KeyboardHook::Result::Partial);
    const char* argv[] = {"QSExam"};
    EXPECT_EQ(app.InitInstance(1, argv), 0);
    const std::string log = folders_.ReadLog("hook.txt");
    EXPECT_THAT(log, testing::Not(testing::HasSubstr("初始化钩子失败")));
    EXPECT_THAT(log, testing::HasSubstr("the keyboard hold stands in"));
    // It runs: it is removed when the hub goes, and a later request does not start it twice.
    EXPECT_TRUE(hubtest::Contains(Calls(), "filter off"));
    Calls().clear();
    app.SetKeyboardHook(true);
    app.SetKeyboardHook(true);
    EXPECT_THAT(Calls(), ElementsAre("filter"));
}

TEST_F(AppStartExitTest, SwitchingTheFilterOnTwiceInstallsItOnce) {
    CQSWebExamSystemApp app;
    Record(app, -1, qs::win::SingleInstanceLock::Result::Acquired, KeyboardHook::Result::Installed);
    app.SetKeyboardHook(true);
    app.SetKeyboardHook(true);
    app.SetKeyboardHook(false);
    app.SetKeyboardHook(false);
    EXPECT_THAT(Calls(), ElementsAre("filter", "filter off"));
}

struct DebugLevelCase {
    const char* file; // nullptr: no file
    bool easemob;
    bool output;
};

TEST_F(AppStartExitTest, ReadsTheDebugSwitchesOrWritesThemOff) {
    const DebugLevelCase cases[] = {
        {"[DEBUG_LEVEL]\r\neasemob_level=1\r\noutput_level=0\r\n", true, false},
        {"[DEBUG_LEVEL]\r\neasemob_level=0\r\noutput_level=2\r\n", false, true},
        {"[DEBUG_LEVEL]\r\neasemob_level=abc\r\n", false, false},
        {nullptr, false, false},
    };
    const std::filesystem::path ini = folders_.Data() / "debug_level.ini";
    for (const DebugLevelCase& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "no file");
        std::filesystem::remove(ini);
        if (c.file != nullptr) {
            qs::test::NetTestFolders::WriteFile(ini, c.file);
        }
        EasemobLevelFlag = !c.easemob;
        OutputLevelFlag = !c.output;
        CQSWebExamSystemApp app;
        EXPECT_EQ(EasemobLevelFlag.load(), c.easemob);
        EXPECT_EQ(OutputLevelFlag.load(), c.output);
        if (c.file == nullptr) {
            for (const char* key : {"easemob_level", "output_level"}) {
                EXPECT_EQ(
                    qs::win::GetProfileString("DEBUG_LEVEL", key, "missing", 16, ini.string()),
                    "0");
            }
        }
    }
    EasemobLevelFlag = false;
    OutputLevelFlag = false;
}

TEST(AppSettingsTest, TheEngineKeepsItsDataInTheUsersCacheAndVerifiesCertificates) {
    ::setenv("XDG_CACHE_HOME", "/tmp/qs-cache-home", 1);
    const CefSettings settings = BuildCefSettings();
    EXPECT_EQ(settings.cache_path, "/tmp/qs-cache-home/QSWebExamSystem");
    EXPECT_EQ(settings.accept_language_list, "zh-CN");
    EXPECT_FALSE(settings.user_agent.empty());
    EXPECT_FALSE(settings.ignore_certificate_errors);
}

} // namespace
