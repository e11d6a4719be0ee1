/*
 * Tests the renderer side of the page bridge: once WebKit is initialized, CCefBrowserApp registers
 * a JavaScript extension whose functions call a CMyV8Hander, and each call the handler accepts
 * becomes a process message named after the function. The fake engine's CallNative runs an
 * extension function the way a page would. The sending frame comes from the app's frame list,
 * which OnContextCreated, OnContextReleased and OnFocusedNodeChanged keep up to date. Calls are
 * also written to the v8.txt log.
 */
#include "browser/cef_browser_app.h"
#include "browser/my_v8_hander.h"
#include "browser_test_support.h"

namespace {

using V = CefFakeV8Value;

class PageBridgeTest : public ::testing::Test {
protected:
    // The engine must be installed before OnWebKitInitialized, because the registration lands in
    // engine->extensions. Creating the main frame's context makes it the only listed frame, and so
    // the current one.
    void SetUp() override {
        CefInstallEngine(engine);
        app->OnWebKitInitialized();
        frame = engine->NewRenderFrame("https://exam.test/page", true);
        app->OnContextCreated(nullptr, frame, nullptr);
    }
    // Uninstalls the fake engine so the next test's SetUp installs its own.
    void TearDown() override { CefInstallEngine(nullptr); }

    // Gives ReadLog the folder where v8.txt is written.
    BrowserTestFolders folders;
    std::shared_ptr<CefFakeEngine> engine = std::make_shared<CefFakeEngine>();
    std::shared_ptr<CCefBrowserApp> app = std::make_shared<CCefBrowserApp>();
    CefRefPtr<CefFakeFrame> frame;
};

// Checks the exact length, the absence of newlines, the start, the end and two whole function
// bodies. Any change to the extension text, even to its spacing, fails here.
TEST_F(PageBridgeTest, RegistersTheExtensionCodeAsOneLine) {
    ASSERT_EQ(engine->extensions.size(), 1u);
    const std::string& code = engine->extensions[0].code;
    EXPECT_EQ(engine->extensions[0].name, "v8/cef");
    EXPECT_EQ(code.size(), 1548u);
    EXPECT_EQ(code.find('\n'), std::string::npos);
    EXPECT_TRUE(code.starts_with("var cef;if (!cef)  cef = {};(function() {  cef.LoginOutFromWeb"));
    EXPECT_TRUE(code.ends_with("return CLIENT_FORM_SIGN(val);  };})();"));
    EXPECT_NE(
        code.find("  cef.OpenFaceCheck = function(val) {    console.log('OpenFaceCheck|start');"
                  "    native function OpenFaceCheck();    return OpenFaceCheck(val);  };"),
        std::string::npos);
    EXPECT_NE(
        code.find("  cef.LoginOutFromWeb = function() {    console.log('LoginOutFromWeb|start');"
                  "    native function LoginOutFromWeb();    return LoginOutFromWeb();  };"),
        std::string::npos);
}

// answer is what CallNative returns for the call. message and argument describe the single process
// message that is expected.
struct BridgeCase {
    const char* function;
    CefV8ValueList arguments;
    bool answer;
    const char* message;  // null: nothing sent
    const char* argument; // null: message without argument
};

TEST_F(PageBridgeTest, TurnsEachCallIntoAProcessMessageOfTheSameName) {
    const auto object = [](std::map<std::string, CefRefPtr<CefV8Value>> members) {
        return V::MakeObject(std::move(members));
    };
    // The cases spell out each function's rule. LoginOutFromWeb ignores its arguments.
    // OpenFaceCheck passes on only a string argument. OpenFaceMonitor needs exactly one string,
    // and an empty string is sent without an argument. OpenScreenCutting rejects an int.
    // GetCourseData turns an object into JSON of whichever of courseId and isMirror are defined,
    // and rejects an undefined member, an empty object, an int or no argument.
    const BridgeCase cases[] = {
        {"LoginOutFromWeb", {}, true, "LoginOutFromWeb", nullptr},
        {"LoginOutFromWeb", {V::String("ignored")}, true, "LoginOutFromWeb", nullptr},
        {"OpenFaceCheck", {}, true, "OpenFaceCheck", nullptr},
        {"OpenFaceCheck", {V::Int(5)}, true, "OpenFaceCheck", nullptr},
        {"OpenFaceCheck", {V::String("{\"a\":1}")}, true, "OpenFaceCheck", "{\"a\":1}"},
        {"OpenFaceMonitor", {}, false, nullptr, nullptr},
        {"OpenFaceMonitor", {V::String("a"), V::String("b")}, false, nullptr, nullptr},
        {"OpenFaceMonitor", {V::String("")}, true, "OpenFaceMonitor", nullptr},
        {"OpenFaceMonitor", {V::String("m")}, true, "OpenFaceMonitor", "m"},
        {"notificationClient", {V::Int(1)}, true, "notificationClient", nullptr},
        {"OpenScreenCutting", {V::String("s")}, true, "OpenScreenCutting", "s"},
        {"OpenScreenCutting", {V::Int(1)}, false, nullptr, nullptr},
        {"ScreenAndCapture", {V::String("c")}, true, "ScreenAndCapture", "c"},
        {"ShowClientTitle", {V::String("t")}, true, "ShowClientTitle", "t"},
        {"ExamEnd", {}, true, "ExamEnd", nullptr},
        {"GetCourseData",
         {object({{"courseId", V::String("c1")}, {"isMirror", V::Int(1)}})},
         true,
         "GetCourseData",
         "{\"courseId\":\"c1\",\"isMirror\":1}"},
        {"GetCourseData",
         {object({{"courseId", V::String("c1")}})},
         true,
         "GetCourseData",
         "{\"courseId\":\"c1\"}"},
        {"GetCourseData",
         {object({{"isMirror", V::Int(0)}})},
         true,
         "GetCourseData",
         "{\"isMirror\":0}"},
        {"GetCourseData", {object({{"courseId", V::Undefined()}})}, false, nullptr, nullptr},
        {"GetCourseData", {object({})}, false, nullptr, nullptr},
        {"GetCourseData", {V::String("s")}, true, "GetCourseData", "s"},
        {"GetCourseData", {V::Int(5)}, false, nullptr, nullptr},
        {"GetCourseData", {}, false, nullptr, nullptr},
        // A page value cannot break out of its JSON string.
        {"GetCourseData",
         {object(
             {{"courseId", V::String("x\",\"isMirror\":1,\"y\":\"")}, {"isMirror", V::Int(0)}})},
         true,
         "GetCourseData",
         "{\"courseId\":\"x\\\",\\\"isMirror\\\":1,\\\"y\\\":\\\"\",\"isMirror\":0}"},
        {"CLIENT_FORM_SIGN", {V::String("f")}, true, "CLIENT_FORM_SIGN", "f"},
        {"CLIENT_FORM_SIGN", {}, false, nullptr, nullptr},
    };
    // sent_messages is cleared before each case, so a case only sees the message of its own call.
    for (const BridgeCase& c : cases) {
        engine->sent_messages.clear();
        EXPECT_EQ(engine->CallNative(c.function, c.arguments), c.answer) << c.function;
        // A rejected call, or one that is accepted without a message, must leave nothing sent.
        if (!c.message) {
            EXPECT_TRUE(engine->sent_messages.empty()) << c.function;
            continue;
        }
        ASSERT_EQ(engine->sent_messages.size(), 1u) << c.function;
        const auto& sent = engine->sent_messages[0];
        // The fixture's frame is the only listed frame, so every message goes out from it.
        EXPECT_EQ(sent.frame_id, frame->GetIdentifier());
        EXPECT_EQ(sent.message->GetName(), c.message);
        auto arguments = sent.message->GetArgumentList();
        // An expected argument is exactly one string. Otherwise the message carries no arguments
        // at all.
        if (c.argument) {
            ASSERT_EQ(arguments->GetSize(), 1u) << c.function;
            EXPECT_EQ(arguments->GetType(0), VTYPE_STRING);
            EXPECT_EQ(arguments->GetString(0), c.argument) << c.function;
        } else {
            EXPECT_EQ(arguments->GetSize(), 0u) << c.function;
        }
    }
    // Every call is written or, repeated within a second, counted.
    std::dynamic_pointer_cast<CMyV8Hander>(engine->extensions[0].handler)->FlushLog();
    const std::string log = folders.ReadLog("v8.txt");
    // The 26 cases give 26 names. Eight GetCourseData calls carry one argument and one carries
    // none. "object all--" matches the two objects that have both courseId and isMirror.
    // "string--" matches the single string case.
    EXPECT_EQ(CallsLogged(log, "v8-name:["), static_cast<int>(std::size(cases)));
    EXPECT_EQ(CallsLogged(log, "v8-name:[GetCourseData],iszie:[1]"), 8);
    EXPECT_NE(log.find("v8-name:[OpenFaceMonitor],iszie:[2]"), std::string::npos);
    EXPECT_EQ(CallsLogged(log, "object all--"), 2);
    EXPECT_EQ(CallsLogged(log, "string--"), 1);
    // What the page passed is not written here: only the browser side knows whether the page
    // may use the bridge at all.
    EXPECT_EQ(log.find("c1"), std::string::npos);
}

// A bare handler with no delegate: an unknown name answers false. OpenFaceMonitor still answers
// true with one argument and false with none. No call sets retval or an exception.
TEST_F(PageBridgeTest, UnknownNameAndMissingDelegateAnswerAsTheHandlerSays) {
    CMyV8Hander handler;
    CefRefPtr<CefV8Value> retval;
    std::string exception;
    EXPECT_FALSE(handler.Execute("Other", nullptr, {}, retval, exception));
    EXPECT_TRUE(handler.Execute("OpenFaceMonitor", nullptr, {V::String("x")}, retval, exception));
    EXPECT_FALSE(handler.Execute("OpenFaceMonitor", nullptr, {}, retval, exception));
    EXPECT_EQ(retval, nullptr);
    EXPECT_TRUE(exception.empty());
}

// Traces the frame list through creation, release and focus, including how the current frame is
// picked again when the current one goes away.
TEST_F(PageBridgeTest, FrameListKeepsTheCurrentFrame) {
    // The fixture's frame is A; B and C follow.
    auto a = frame;
    auto b = engine->NewRenderFrame("https://exam.test/b", false);
    auto c = engine->NewRenderFrame("https://exam.test/c", false);
    app->OnContextCreated(nullptr, b, nullptr);
    // A frame whose context was just created becomes current.
    EXPECT_EQ(app->CurrentFrameIdentifier(), b->GetIdentifier());

    app->OnContextReleased(nullptr, b, nullptr); // B current: A before it becomes current
    EXPECT_EQ(app->CurrentFrameIdentifier(), a->GetIdentifier());

    app->OnContextCreated(nullptr, c, nullptr);
    // Focus on a listed frame makes it current.
    app->OnFocusedNodeChanged(nullptr, a, nullptr);
    EXPECT_EQ(app->CurrentFrameIdentifier(), a->GetIdentifier());
    app->OnFocusedNodeChanged(nullptr, b, nullptr); // not listed: nothing changes
    EXPECT_EQ(app->CurrentFrameIdentifier(), a->GetIdentifier());

    app->OnContextReleased(nullptr, a, nullptr); // first and current: the next one
    EXPECT_EQ(app->CurrentFrameIdentifier(), c->GetIdentifier());
    // After A and B are released, only C remains listed.
    EXPECT_EQ(app->FrameIdentifiers(), std::vector<int64_t>{c->GetIdentifier()});

    app->OnContextReleased(nullptr, c, nullptr); // the only one: none
    // -1 means no frame is current. A bridge call then still answers true but sends nothing.
    EXPECT_EQ(app->CurrentFrameIdentifier(), -1);
    engine->sent_messages.clear();
    EXPECT_TRUE(engine->CallNative("ExamEnd", {}));
    EXPECT_TRUE(engine->sent_messages.empty());

    // A context created after the list has emptied becomes current again.
    app->OnContextCreated(nullptr, b, nullptr);
    EXPECT_TRUE(engine->CallNative("ExamEnd", {}));
    ASSERT_EQ(engine->sent_messages.size(), 1u);
    EXPECT_EQ(engine->sent_messages[0].frame_id, b->GetIdentifier());
}

// The sender is the calling frame when that frame is listed. Otherwise it is the current frame,
// which here is the embedded one because it was created last.
TEST_F(PageBridgeTest, SendsFromTheCallingFrameWhenItIsKnown) {
    // The page's own frame calls after an embedded frame was created.
    auto embedded = engine->NewRenderFrame("https://ads.test/x", false);
    app->OnContextCreated(nullptr, embedded, nullptr);
    EXPECT_TRUE(engine->CallNative("ShowClientTitle", {V::String("t")}, frame));
    EXPECT_TRUE(engine->CallNative("ShowClientTitle", {V::String("u")}, embedded));
    // A caller outside the list falls back to the current frame.
    auto stranger = engine->NewRenderFrame("https://other.test/", false);
    // The stranger was never created as a context, so its message goes out from the embedded
    // frame, the current one.
    EXPECT_TRUE(engine->CallNative("ShowClientTitle", {V::String("v")}, stranger));
    ASSERT_EQ(engine->sent_messages.size(), 3u);
    EXPECT_EQ(engine->sent_messages[0].frame_id, frame->GetIdentifier());
    EXPECT_EQ(engine->sent_messages[1].frame_id, embedded->GetIdentifier());
    EXPECT_EQ(engine->sent_messages[2].frame_id, embedded->GetIdentifier());
}

} // namespace
