/*
 * Tests the CEF layer against a fake engine: command-line parsing and rendering, list values,
 * start-up through CefInitialize, the fake cookie store, native functions from an extension and
 * the zoom factor. Engine work is posted as tasks, so several tests check that nothing happens
 * until RunPendingTasks runs them. CefInstallEngine sets the engine that CefInitialize uses.
 */
#include "platform/cef/cef_engine.h"
#include "platform/cef/fake_engine.h"

#include <gtest/gtest.h>

namespace {

TEST(CefCommandLine, KeepsOrderAndLooksUpWithoutDashes) {
    auto line = CefCommandLine::CreateCommandLine();
    const char* argv[] = {"prog", "--cache-path=/tmp/x", "plain", "-x", "--use-views"};
    line->InitFromArgv(5, argv);
    line->AppendSwitch("disable-gpu");
    line->AppendSwitchWithValue("--ignore-certificate-errors", "1");

    // Switch lookup ignores leading dashes, so "cache-path" and "--use-views" are both found,
    // while a plain argument such as "plain" is no switch.
    EXPECT_TRUE(line->HasSwitch("cache-path"));
    EXPECT_TRUE(line->HasSwitch("--use-views"));
    EXPECT_TRUE(line->HasSwitch("ignore-certificate-errors"));
    EXPECT_FALSE(line->HasSwitch("plain"));
    EXPECT_EQ(line->GetSwitchValue("--cache-path"), "/tmp/x");
    // The name is kept as it was given; the rendered argument has two dashes only.
    EXPECT_EQ(line->GetSwitches().back().name, "--ignore-certificate-errors");
    // The rendered argv keeps switches in the order given and leaves out "prog", "plain" and "-x";
    // a switch appended without dashes, like "disable-gpu", gets two, and a value is joined with
    // "=".
    const std::vector<std::string> expected = {"--cache-path=/tmp/x", "--use-views",
                                               "--disable-gpu", "--ignore-certificate-errors=1"};
    EXPECT_EQ(line->GetArgv(), expected);
}

TEST(CefListValue, ReportsTypesOfItsEntries) {
    // Setting index 2 of an empty list grows it to three entries; the skipped index 1 and any
    // index past the end report VTYPE_INVALID, and GetString on the int entry yields "" rather
    // than converting.
    auto list = CefListValue::Create();
    list->SetString(0, "x");
    list->SetInt(2, 7);
    EXPECT_EQ(list->GetSize(), 3u);
    EXPECT_EQ(list->GetType(0), VTYPE_STRING);
    EXPECT_EQ(list->GetType(1), VTYPE_INVALID);
    EXPECT_EQ(list->GetType(2), VTYPE_INT);
    EXPECT_EQ(list->GetType(9), VTYPE_INVALID);
    EXPECT_EQ(list->GetString(2), "");
    EXPECT_EQ(list->GetInt(2), 7);
}

class RecordingApp : public CefApp, public CefBrowserProcessHandler {
public:
    void OnBeforeCommandLineProcessing(const std::string& type,
                                       CefRefPtr<CefCommandLine> line) override {
        types.push_back(type);
        line->AppendSwitch("added-by-app");
    }
    // The handler is the app itself, held through a weak pointer so the app does not own itself;
    // the test must set self before CefInitialize asks for it.
    CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return self.lock(); }
    void OnContextInitialized() override { ++context_initialized; }

    std::weak_ptr<RecordingApp> self;
    std::vector<std::string> types;
    int context_initialized = 0;
};

TEST(CefInitialize, PreparesCommandLineThenInitialisesContextOnUiThread) {
    auto engine = std::make_shared<CefFakeEngine>();
    CefInstallEngine(engine);
    auto app = std::make_shared<RecordingApp>();
    app->self = app;
    const char* argv[] = {"prog", "--lang=zh-CN"};

    EXPECT_EQ(CefExecuteProcess(2, argv, app), -1);
    ASSERT_TRUE(CefInitialize(2, argv, CefSettings{}, app));
    // The hook runs once, with an empty type, and its appended switch shows on the engine's
    // command line; OnContextInitialized is posted, so it fires only in RunPendingTasks, and
    // without an engine CefInitialize fails.
    EXPECT_EQ(app->types, std::vector<std::string>{""});
    ASSERT_TRUE(engine->command_line);
    EXPECT_TRUE(engine->command_line->HasSwitch("lang"));
    EXPECT_TRUE(engine->command_line->HasSwitch("added-by-app"));
    EXPECT_EQ(app->context_initialized, 0);
    engine->RunPendingTasks();
    EXPECT_EQ(app->context_initialized, 1);
    CefInstallEngine(nullptr);
    EXPECT_FALSE(CefInitialize(2, argv, CefSettings{}, app));
}

class CollectingVisitor : public CefCookieVisitor {
public:
    bool Visit(const CefCookie& cookie, int count, int total, bool&) override {
        seen.push_back(cookie.name + "@" + std::to_string(count) + "/" + std::to_string(total));
        return true;
    }
    std::vector<std::string> seen;
};

TEST(CefFakeCookieManager, VisitsMatchingCookiesLaterAndNeverForNone) {
    auto engine = std::make_shared<CefFakeEngine>();
    auto store = engine->FakeCookies();
    store->Seed({"a", "1", ".exam.test", "/", false, false, false, 0});
    store->Seed({"b", "2", "exam.test", "/sub", false, true, false, 0});
    store->Seed({"c", "3", "other.test", "/", false, false, false, 0});

    auto visitor = std::make_shared<CollectingVisitor>();
    ASSERT_TRUE(store->VisitUrlCookies("http://www.exam.test/sub/page", true, visitor));
    EXPECT_TRUE(visitor->seen.empty());
    engine->RunPendingTasks();
    EXPECT_EQ(visitor->seen, (std::vector<std::string>{"a@0/2", "b@1/2"}));

    auto none = std::make_shared<CollectingVisitor>();
    // A URL that matches nothing leaves the visitor uncalled.
    store->VisitUrlCookies("http://nothing.test/", true, none);
    engine->RunPendingTasks();
    EXPECT_TRUE(none->seen.empty());

    store->DeleteCookies("http://www.exam.test/", "a");
    EXPECT_EQ(store->Cookies().size(), 2u);
    engine->SetCookieStoreAvailable(false);
    EXPECT_EQ(engine->GetCookieManager(), nullptr);
}

class CountingHandler : public CefV8Handler {
public:
    bool Execute(const std::string& name, CefRefPtr<CefV8Value>, const CefV8ValueList& arguments,
                 CefRefPtr<CefV8Value>&, std::string&) override {
        calls.push_back(name + ":" + std::to_string(arguments.size()));
        return true;
    }
    std::vector<std::string> calls;
};

TEST(CefFakeEngine, CallsNativeFunctionsDeclaredByAnExtension) {
    auto engine = std::make_shared<CefFakeEngine>();
    auto handler = std::make_shared<CountingHandler>();
    ASSERT_TRUE(engine->RegisterExtension("v8/t", "native function Go();", handler));
    // Registering the same extension name twice fails; only functions declared in the extension's
    // code reach the handler, so "Stop" is refused and the handler records just "Go:1", for its
    // one argument.
    EXPECT_FALSE(engine->RegisterExtension("v8/t", "", handler));
    EXPECT_TRUE(engine->CallNative("Go", {CefFakeV8Value::Int(1)}));
    EXPECT_FALSE(engine->CallNative("Stop", {}));
    EXPECT_EQ(handler->calls, std::vector<std::string>{"Go:1"});
    EXPECT_DOUBLE_EQ(CefZoomLevelToFactor(0), 1.0);
    EXPECT_NEAR(CefZoomLevelToFactor(1), 1.2, 1e-9);
}

} // namespace
