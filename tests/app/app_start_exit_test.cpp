#include "app/qs_web_exam_system_app.h"

#include "net/debug_level_flags.h"
#include "platform/cef/fake_engine.h"
#include "platform/win/profile_file.h"
#include "tests/hub/hub_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
        "filter off", "face.StopInitLibraries", "face.StopAll", "face.StopMirrorInit", "log.Stop",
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
