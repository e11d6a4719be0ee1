/*
 * Tests the command-line and start-up behaviour of CCefBrowserApp against a scripted environment
 * and the fake engine. ScriptedEnvironment answers the proxy and host questions from two fields
 * and appends each call to a trace, so a test can check which questions were asked and in what
 * order. A table of proxy cases checks the full switch list, the two global proxy flags, that
 * trace and the tail of the day's cefBApp.txt log. Further tests cover the switches added only for
 * some given switches, sub-process types that change nothing, and the revocation set loaded once
 * the fake engine runs its pending tasks.
 */
#include "browser/cef_browser_app.h"
#include "browser/cef_switches.h"
#include "browser_test_support.h"
#include "net/proxy_flags.h"

#include <cctype>
#include <optional>
#include <ostream>
#include <string>

namespace {

// Each call appends its name and a ';', so a run that asks about the proxy and then finds it on
// gives "proxy;restore;check;". GetProxyHosts is not traced.
class ScriptedEnvironment : public CCefAppEnvironment {
public:
    bool GetProxyEnabled() override {
        calls += "proxy;";
        return proxy_enabled;
    }
    void RestoreDns() override { calls += "restore;"; }
    bool CheckServiceHosts() override {
        calls += "check;";
        return hosts_reachable;
    }
    std::vector<std::string> GetProxyHosts() override { return {"127.0.0.2", "127.0.0.3"}; }

    bool proxy_enabled = false;
    bool hosts_reachable = false;
    std::string calls;
};

std::vector<std::string> Rendered(const CefCommandLine& line) {
    return line.GetArgv();
}

// Expected to follow any switches already on the line and to come just before the single proxy
// switch. The whole argv is compared, so the order here is checked too.
const std::vector<std::string> kBeforeProxy = {
    "--enable-media-stream=1",
    "--enable-experimental-web-platform-features=1",
    "--enable-usermedia-screen-capturing=1",
    "--enable-speech-input=1",
    "--disable-web-security",
    "--ppapi-flash-path=plugins\\pepflashplayer32_32_0_0_171.dll",
    "--ppapi-flash-versions=32.0.0.171",
};
const std::vector<std::string> kAfterProxy = {
    "--process-per-site",
    "--touch-events=enabled",
    "--allow-outdated-plugins",
    "--enable-begin-frame-scheduling",
    "--enable-smooth-scrolling",
    "--ash-animate-from-boot-splash-screen",
    "--disable-timeouts-for-profiling",
    "--no-sandbox",
    "--disable-gpu-sandbox",
    "--disable-gpu-program-cache",
    "--allow-running-insecure-content",
    "--disable-gpu-vsync=1",
    "--ignore-urlfetcher-cert-requests=1",
    "--ignore-certificate-errors=1",
};

// proxy_switch is the one switch expected between the two fixed lists. log is the text the day's
// cefBApp.txt must end with, and calls is the expected environment trace.
struct ProxyCase {
    const char* label;
    bool proxy_enabled;
    bool hosts_reachable;
    const char* proxy_switch;
    bool use_proxy_flag;
    bool direct_connect_flag;
    const char* log;
    const char* calls;
};

// Test names and values print as the case's label: a struct's raw bytes hold
// addresses that change from build to build.
void PrintTo(const ProxyCase& c, std::ostream* os) {
    *os << c.label;
}

// gtest parameter names may hold only letters, digits and underscores, so "proxy on, hosts
// reachable" becomes "proxy_on__hosts_reachable".
std::string ProxyCaseName(const ::testing::TestParamInfo<ProxyCase>& info) {
    std::string name;
    for (const char* p = info.param.label; *p; ++p) {
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    }
    return name;
}

class CefBrowserAppProxyTest : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(CefBrowserAppProxyTest, AppendsFixedListAroundTheProxyDecision) {
    const ProxyCase& c = GetParam();
    BrowserTestFolders folders;
    auto environment = std::make_shared<ScriptedEnvironment>();
    environment->proxy_enabled = c.proxy_enabled;
    environment->hosts_reachable = c.hosts_reachable;
    auto app = std::make_shared<CCefBrowserApp>(environment);
    auto line = CefCommandLine::CreateCommandLine();
    line->AppendSwitchWithValue("cache-path", "/tmp/c"); // no shader-cache switch then
    // Both globals start as the opposite of the expected result, so a pass shows the app wrote
    // them rather than leaving earlier values.
    UseProxyFlag = !c.use_proxy_flag;
    DirectConnectFlag = !c.direct_connect_flag;

    // An empty process type takes the browser-process path. The sub-process test shows that named
    // types append nothing.
    app->OnBeforeCommandLineProcessing("", line);

    std::vector<std::string> expected = {"--cache-path=/tmp/c"};
    expected.insert(expected.end(), kBeforeProxy.begin(), kBeforeProxy.end());
    expected.push_back(c.proxy_switch);
    expected.insert(expected.end(), kAfterProxy.begin(), kAfterProxy.end());
    EXPECT_EQ(Rendered(*line), expected) << c.label;
    EXPECT_EQ(UseProxyFlag.load(), c.use_proxy_flag) << c.label;
    EXPECT_EQ(DirectConnectFlag.load(), c.direct_connect_flag) << c.label;
    EXPECT_EQ(environment->calls, c.calls) << c.label;
    // Collects every file in data/log whose name ends in "_cefBApp.txt", so a case only checks the
    // end of the text.
    const std::string log = folders.ReadLog("cefBApp.txt");
    EXPECT_TRUE(log.ends_with(std::string(c.log))) << log;
    // Entries 20 and 21 keep the dashes they were given.
    EXPECT_EQ(line->GetSwitches().back().name, "--ignore-certificate-errors");
}

// Proxy off asks nothing more and keeps both flags false. Proxy on with every host reachable still
// gives --no-proxy-server, but sets both flags. An unreachable host gives the proxy-server list
// with only use_proxy_flag set.
INSTANTIATE_TEST_SUITE_P(
    Table, CefBrowserAppProxyTest,
    ::testing::Values(ProxyCase{"proxy off", false, false, "--no-proxy-server", false, false,
                                "no proxy server", "proxy;"},
                      ProxyCase{"proxy on, hosts reachable", true, true, "--no-proxy-server", true,
                                true, "no proxy server2", "proxy;restore;check;"},
                      ProxyCase{"proxy on, a host unreachable", true, false,
                                "--proxy-server=127.0.0.2:10128,127.0.0.3:10128", true, false,
                                "proxy server", "proxy;restore;check;"}),
    ProxyCaseName);

// The second argument is std::nullopt when the hosts were not checked. Empty host names are
// dropped from the server value, so the empty middle entry leaves no ",:10128".
TEST(CefBrowserApp, ProxyDecisionAsPureFunction) {
    EXPECT_FALSE(DecideProxy(false, std::nullopt).use_proxy_flag);
    EXPECT_FALSE(DecideProxy(false, true).direct_connect_flag);
    EXPECT_TRUE(DecideProxy(true, std::nullopt).use_proxy_server);
    EXPECT_EQ(BuildProxyServerValue({"10.0.0.1", "", "10.0.0.2"}), "10.0.0.1:10128,10.0.0.2:10128");
}

// given holds the switches placed on the line before the call. added holds those expected right
// after them and before the fixed list.
struct ConditionalCase {
    std::vector<std::string> given;
    std::vector<std::string> added;
};

TEST(CefBrowserApp, ConditionalSwitchesComeBeforeTheFixedList) {
    // Off-screen rendering alone turns the GPU off unless enable-gpu or shared-texture-enabled is
    // also given. use-views adds top-chrome-md only when it is absent. The shader disk cache
    // switch is added unless it is already given.
    const ConditionalCase cases[] = {
        {{}, {"--disable-gpu-shader-disk-cache"}},
        {{"off-screen-rendering-enabled"},
         {"--disable-gpu", "--disable-gpu-compositing", "--disable-gpu-shader-disk-cache"}},
        {{"off-screen-rendering-enabled", "enable-gpu"}, {"--disable-gpu-shader-disk-cache"}},
        {{"off-screen-rendering-enabled", "shared-texture-enabled"},
         {"--disable-gpu-shader-disk-cache"}},
        {{"use-views"}, {"--top-chrome-md=non-material", "--disable-gpu-shader-disk-cache"}},
        {{"use-views", "top-chrome-md"}, {"--disable-gpu-shader-disk-cache"}},
        {{"disable-gpu-shader-disk-cache"}, {}},
    };
    BrowserTestFolders folders;
    for (const ConditionalCase& c : cases) {
        auto app = std::make_shared<CCefBrowserApp>(std::make_shared<ScriptedEnvironment>());
        auto line = CefCommandLine::CreateCommandLine();
        for (const std::string& name : c.given) {
            line->AppendSwitch(name);
        }
        app->OnBeforeCommandLineProcessing("", line);
        const std::vector<std::string> argv = Rendered(*line);
        // Takes the added.size() entries that follow the given switches. For the off-screen case
        // that is argv[1] to argv[3].
        std::vector<std::string> added(argv.begin() + c.given.size(),
                                       argv.begin() + c.given.size() + c.added.size());
        EXPECT_EQ(added, c.added);
        // The fixed list must start right after them, so no other switch may come between.
        EXPECT_EQ(argv[c.given.size() + c.added.size()], "--enable-media-stream=1");
    }
}

// One line goes through all three process types. Even with the proxy on, no switch is added, no
// environment call is made and neither flag is touched.
TEST(CefBrowserApp, SubProcessAppendsNothingAndLeavesFlags) {
    BrowserTestFolders folders;
    auto environment = std::make_shared<ScriptedEnvironment>();
    environment->proxy_enabled = true;
    auto app = std::make_shared<CCefBrowserApp>(environment);
    auto line = CefCommandLine::CreateCommandLine();
    UseProxyFlag = false;
    DirectConnectFlag = false;
    for (const char* type : {"renderer", "gpu-process", "utility"}) {
        app->OnBeforeCommandLineProcessing(type, line);
    }
    EXPECT_TRUE(line->GetSwitches().empty());
    EXPECT_TRUE(environment->calls.empty());
    EXPECT_FALSE(UseProxyFlag.load());
    EXPECT_FALSE(DirectConnectFlag.load());
}

TEST(CefBrowserApp, LoadsRevocationSetOnceContextIsInitialised) {
    BrowserTestFolders folders;
    auto engine = std::make_shared<CefFakeEngine>();
    CefInstallEngine(engine);
    auto app = std::make_shared<CCefBrowserApp>(std::make_shared<ScriptedEnvironment>());
    const char* argv[] = {"QSExam", "--crl-sets-path=/opt/crl.set"};
    // argc 2 matches the two entries of argv.
    ASSERT_TRUE(CefInitialize(2, argv, CefSettings{}, app));
    // The revocation set is not loaded during CefInitialize itself.
    EXPECT_TRUE(engine->crl_sets_paths.empty());
    // Running the queued tasks lets the context-initialised work load the path given on the
    // command line.
    engine->RunPendingTasks();
    EXPECT_EQ(engine->crl_sets_paths, std::vector<std::string>{"/opt/crl.set"});
    // The app holds one registered delegate after start-up.
    EXPECT_EQ(app->DelegateCount(), 1u);
    // This layer has no crash reporter, so no sample keys are set.
    EXPECT_TRUE(CefGetCrashKeys().empty());
    // The app is its own browser-process handler and its own render-process handler.
    EXPECT_EQ(app->GetBrowserProcessHandler().get(),
              static_cast<CefBrowserProcessHandler*>(app.get()));
    EXPECT_EQ(app->GetRenderProcessHandler().get(),
              static_cast<CefRenderProcessHandler*>(app.get()));
    CefInstallEngine(nullptr);
}

} // namespace
