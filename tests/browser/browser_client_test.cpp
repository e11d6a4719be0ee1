#include "browser/cef_browser_app.h"
#include "browser/my_v8_hander.h"
#include "browser_client_fixture.h"
#include "foundation/log_writer.h"
#include "net/proxy_flags.h"

#include <filesystem>

namespace {

TEST_F(BrowserClientTest, BindsBrowsersToPendingEntriesInRequestOrder) {
    auto third = std::make_shared<CBrowserClient>();
    third->SetDelegate(&delegate);
    for (int tab : {7, 8}) {
        BrowserInfo info;
        info.tab_id = tab;
        info.address = L"https://exam.test/" + std::to_wstring(tab);
        third->AddPendingBrowser(info);
        ASSERT_TRUE(CefCreateBrowser(CefWindowInfo{}, third, "about:blank", CefBrowserSettings{}));
    }
    engine->RunPendingTasks();
    const auto browsers = engine->Browsers();
    const int first_id = browsers[browsers.size() - 2]->id;
    const int second_id = browsers.back()->id;
    EXPECT_EQ(delegate.Take(), (Calls{"created 7 " + std::to_string(first_id),
                                      "created 8 " + std::to_string(second_id)}));
    EXPECT_EQ(third->GetBrowserInfo(first_id).tab_id, 7);
    EXPECT_EQ(third->GetBrowserInfo(second_id).address, L"https://exam.test/8");
    // A browser that finds no pending entry is not recorded.
    ASSERT_TRUE(CefCreateBrowser(CefWindowInfo{}, third, "about:blank", CefBrowserSettings{}));
    engine->RunPendingTasks();
    EXPECT_EQ(third->GetBrowserInfo(engine->Browsers().back()->id).browser, nullptr);
    EXPECT_TRUE(delegate.Take().empty());
    // A refused creation leaves the pending entry for the window to remove.
    BrowserInfo info;
    info.tab_id = 9;
    third->AddPendingBrowser(info);
    third->RemovePendingBrowser(9);
    ASSERT_TRUE(CefCreateBrowser(CefWindowInfo{}, third, "about:blank", CefBrowserSettings{}));
    engine->RunPendingTasks();
    EXPECT_TRUE(delegate.Take().empty());
}

struct DispatchCase {
    const char* name;
    const char* argument; // null: no argument
    bool answer;
    Calls calls;
};

TEST_F(BrowserClientTest, DispatchesBridgeMessagesToTheDelegate) {
    const std::string id = std::to_string(main->id);
    const DispatchCase cases[] = {
        {"OpenFaceMonitor", "{\"m\":1}", true, {"facemonitor " + id + " [{\"m\":1}]"}},
        {"OpenFaceMonitor", nullptr, false, {}},
        {"OpenScreenCutting", "s", true, {"screencutting " + id + " [s]"}},
        {"ScreenAndCapture", "c", true, {"upload c", "capture " + id + " [c]"}},
        {"ShowClientTitle", "t", true, {"title-bar t"}},
        {"ExamEnd", nullptr, true, {"screencutting " + id + " []", "examend"}},
        {"GetCourseData", "{\"courseId\":\"c1\"}", true, {"course {\"courseId\":\"c1\"}"}},
        {"CLIENT_FORM_SIGN", "f", true, {"sign " + id + " [f]"}},
        {"CLIENT_FORM_SIGN", nullptr, false, {}},
        {"Unknown", "x", false, {}},
    };
    for (const DispatchCase& c : cases) {
        EXPECT_EQ(Send(main, Message(c.name, c.argument)), c.answer) << c.name;
        EXPECT_EQ(delegate.Take(), c.calls) << c.name;
    }
    // A message whose single argument is not a string counts as no string.
    auto number = CefProcessMessage::Create("OpenScreenCutting");
    number->GetArgumentList()->SetInt(0, 3);
    EXPECT_FALSE(Send(main, number));
    const std::string log = folders.ReadLog("cefBrowser.txt");
    EXPECT_NE(log.find("name:[ShowClientTitle],size:[1],type:[5],info:[t]\r\r\n"),
              std::string::npos);
    EXPECT_NE(log.find("name:[OpenScreenCutting],size:[1],type:[3],info:[]"), std::string::npos);
    EXPECT_EQ(CountOf(log, "name:[Unknown]"), 2);
    EXPECT_NE(log.find("CBrowserClient::OnProcessMessageReceived|error"), std::string::npos);
    EXPECT_NE(log.find("考试页面关闭通知"), std::string::npos);

    // Tokens in page texts never reach the log; the delegate gets the text whole.
    EXPECT_TRUE(Send(main, Message("ScreenAndCapture", "{\"token\":\"s3cr3t\",\"a\":1}")));
    EXPECT_EQ(delegate.Take().back(),
              "capture " + std::to_string(main->id) + " [{\"token\":\"s3cr3t\",\"a\":1}]");
    client->ExecuteJavaScriptToBrowser(main->id, "CLIENT_SNAP_SHOT({\"token\":\"s3cr3t\"})");
    EXPECT_EQ(folders.ReadLog("cefBrowser.txt").find("s3cr3t"), std::string::npos);
    EXPECT_EQ(folders.ReadLog("cefjs.txt").find("s3cr3t"), std::string::npos);
    EXPECT_EQ(main->main_frame->scripts().back().code, "CLIENT_SNAP_SHOT({\"token\":\"s3cr3t\"})");

    // Without a delegate a handled message still answers true.
    client->SetDelegate(nullptr);
    EXPECT_TRUE(Send(main, Message("ShowClientTitle", "t")));
}

// However a page spells a secret's name, its value reaches neither the browser log (page
// texts) nor the script log; the rest of the text is still logged, and the delegate and the
// page get the text whole.
TEST_F(BrowserClientTest, LogsPageTextsAndScriptsWithSecretsHiddenInEverySpelling) {
    const char* const texts[] = {
        R"({"accessToken":"S3cr","n":"kept1"})",
        R"({'accessToken':'S3cr','n':'kept1'})",
        R"(accessToken = "S3cr"; n = "kept1")",
        R"({imPwd:["S3cr"],n:"kept1"})",
        R"(password:"S3cr" n:kept1)",
        R"({accessToken/**/:"S3cr",n:"kept1"})",
        R"({access\u0054oken:"S3cr",n:"kept1"})",
        "https://exam.test/cb?next=%2Fx%3Ftoken%3DS3cr%26n%3Dkept1",
    };
    for (const char* text : texts) {
        EXPECT_TRUE(Send(main, Message("ShowClientTitle", text))) << text;
        EXPECT_EQ(delegate.Take(), Calls{std::string("title-bar ") + text}) << text;
        client->ExecuteJavaScriptToBrowser(main->id, std::string("CLIENT_SNAP_SHOT(") + text + ")");
        EXPECT_EQ(main->main_frame->scripts().back().code,
                  std::string("CLIENT_SNAP_SHOT(") + text + ")");
    }
    for (const char* log_name : {"cefBrowser.txt", "cefjs.txt"}) {
        const std::string log = folders.ReadLog(log_name);
        EXPECT_EQ(log.find("S3cr"), std::string::npos) << log;
        EXPECT_EQ(CountOf(log, "kept1"), static_cast<int>(std::size(texts))) << log;
    }
}

TEST_F(BrowserClientTest, RefusesBridgeCallsFromOtherOrigins) {
    for (const char* url : {"https://evil.test/x", "http://exam.test/x", "https://exam.test:8443/",
                            "about:blank", ""}) {
        main->main_frame->SetURL(url);
        EXPECT_FALSE(Send(main, Message("ExamEnd"))) << url;
    }
    EXPECT_TRUE(delegate.Take().empty());
    // The first is written with its origin, the others are counted under the function.
    client->FlushRefusedCallLog();
    const std::string log = folders.ReadLog("cefBrowser.txt");
    EXPECT_EQ(CountOf(log, "name:[ExamEnd],origin:[https://evil.test],refused\r\r\n"), 1) << log;
    EXPECT_EQ(CountOf(log, "name:[ExamEnd],refused (repeated 4 times in 1 s)\r\r\n"), 1) << log;
    EXPECT_EQ(CallsLogged(log, "refused"), 5);
    main->main_frame->SetURL("https://EXAM.test:443/page?q=1");
    EXPECT_TRUE(Send(main, Message("ExamEnd")));
    client->SetBridgeOrigins({"http://127.0.0.1:8080/"});
    EXPECT_EQ(client->GetBridgeOrigins(), std::vector<std::string>{"http://127.0.0.1:8080"});
    EXPECT_FALSE(Send(main, Message("ExamEnd")));
}

// The bridge judges a page's origin by the same rule as cookies, uploads and updates. Addresses
// that a looser reading would take for the exam site's, and ones that only spell its origin in
// another way, are judged as that rule judges them.
TEST_F(BrowserClientTest, JudgesBridgeOriginsByTheProgramsOneOriginRule) {
    struct Case {
        const char* url;
        bool accepted;
    };
    const Case cases[] = {
        {"https://exam.test/exam", true},
        {"HTTPS://Exam.Test:443/exam", true},
        // A port written with a leading zero is still the default port.
        {"https://exam.test:0443/exam", true},
        // User information before the host is refused, not stripped away.
        {"https://evil.test@exam.test/exam", false},
        {"https://exam.test\\@evil.test/", false},
        {"https://exam.test./exam", false},
        {"https://exam.test:99999/", false},
    };
    for (const Case& c : cases) {
        main->main_frame->SetURL(c.url);
        EXPECT_EQ(Send(main, Message("ShowClientTitle", "t")), c.accepted) << c.url;
        delegate.Take();
    }
}

// A page may embed others and be embedded: a call counts only when the
// calling frame and every frame above it, to the top, is of an accepted
// origin, and its results run in the calling frame only.
TEST_F(BrowserClientTest, BridgeCallsNeedAnAcceptedFrameChainAndResultsGoOnlyToTheCaller) {
    struct Case {
        const char* name;
        std::vector<const char*> chain; // top first, the calling frame last
        bool accepted;
    };
    const Case cases[] = {
        {"exam frame in an exam page", {"https://exam.test/exam", "https://exam.test/inner"}, true},
        {"exam page framed by a foreign top",
         {"https://evil.test/", "https://exam.test/exam"},
         false},
        {"foreign frame between",
         {"https://exam.test/exam", "https://evil.test/mid", "https://exam.test/inner"},
         false},
        {"sandboxed parent", {"https://exam.test/exam", "null", "https://exam.test/x"}, false},
        {"foreign frame in an exam page", {"https://exam.test/exam", "https://evil.test/"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        main->main_frame->SetURL(c.chain.front());
        main->sub_frames.clear();
        CefRefPtr<CefFrame> parent = main->main_frame;
        CefRefPtr<CefFakeFrame> caller;
        for (size_t i = 1; i < c.chain.size(); ++i) {
            caller = engine->NewRenderFrame(c.chain[i], false);
            caller->SetParent(parent);
            caller->SetBrowser(main);
            main->sub_frames.push_back(caller);
            parent = caller;
        }
        const size_t main_scripts = main->main_frame->scripts().size();
        EXPECT_EQ(client->OnProcessMessageReceived(main, caller, PID_RENDERER,
                                                   Message("CLIENT_FORM_SIGN", "{\"data\":{}}")),
                  c.accepted);
        EXPECT_EQ(delegate.Take().size(), c.accepted ? 1u : 0u);
        client->ExecuteJavaScriptInFrame(client->GetBridgeCaller(main->id, "CLIENT_FORM_SIGN"),
                                         "CLIENT_FORM_SIGN_RESULT({\"signToken\":1})");
        if (c.accepted) {
            ASSERT_EQ(caller->scripts().size(), 1u);
            EXPECT_EQ(caller->scripts()[0].script_url, c.chain.back());
        } else {
            EXPECT_TRUE(caller->scripts().empty());
        }
        // Neither the top frame nor a foreign page ever receives the result.
        const bool foreign_top = std::string(c.chain.front()).find("evil") != std::string::npos;
        if (c.accepted || foreign_top) {
            EXPECT_EQ(main->main_frame->scripts().size(), main_scripts);
        }
        // Back to the plain exam page for the next case.
        main->main_frame->SetURL("https://exam.test/exam");
        EXPECT_TRUE(Send(main, Message("ShowClientTitle", "t")));
        delegate.Take();
    }
    EXPECT_NE(folders.ReadLog("cefBrowser.txt")
                  .find("name:[CLIENT_FORM_SIGN],origin:[https://evil.test],refused"),
              std::string::npos);
}

// A page, of a foreign origin or of the exam site, can call the bridge as often as it likes with
// texts as long as it likes: what reaches the logs stays small.
TEST_F(BrowserClientTest, AFloodOfLargeBridgeCallsLeavesTheLogsSmall) {
    auto app = std::make_shared<CCefBrowserApp>();
    app->OnWebKitInitialized();
    app->OnContextCreated(nullptr, engine->NewRenderFrame("https://exam.test/exam", true), nullptr);
    engine->route_messages_to = main;
    const std::string large(1 << 20, 'x');
    const CefV8ValueList large_text{CefFakeV8Value::String(large)};
    const auto call = [this](const char* name, const CefV8ValueList& arguments) {
        engine->CallNative(name, arguments);
        engine->sent_messages.clear();
        delegate.Take();
    };
    main->main_frame->SetURL("https://evil.test/");
    for (int i = 0; i < 20; ++i) {
        call("GetCourseData", large_text);
    }
    for (int i = 0; i < 20000; ++i) {
        call("ShowClientTitle", {CefFakeV8Value::String("t")});
    }
    main->main_frame->SetURL("https://exam.test/exam");
    for (int i = 0; i < 10; ++i) {
        call("GetCourseData", large_text);
    }
    std::dynamic_pointer_cast<CMyV8Hander>(engine->extensions[0].handler)->FlushLog();
    client->FlushRefusedCallLog();

    uintmax_t log_bytes = 0;
    for (const auto& file : std::filesystem::directory_iterator(folders.Root() / "data" / "log")) {
        log_bytes += file.file_size();
    }
    EXPECT_LT(log_bytes, 256u * 1024);
    const std::string page_log = folders.ReadLog("v8.txt");
    EXPECT_EQ(CallsLogged(page_log, "v8-name:[ShowClientTitle],iszie:[1]"), 20000);
    EXPECT_EQ(page_log.find("xxxx"), std::string::npos);
    const std::string browser_log = folders.ReadLog("cefBrowser.txt");
    // Each refused call is written or counted.
    EXPECT_EQ(
        CallsLogged(browser_log, "name:[ShowClientTitle],origin:[https://evil.test],refused") +
            CallsLogged(browser_log, "name:[ShowClientTitle],refused"),
        20000);
    EXPECT_EQ(CallsLogged(browser_log, "name:[GetCourseData],origin:[https://evil.test],refused") +
                  CallsLogged(browser_log, "name:[GetCourseData],refused"),
              20);
    // An accepted call's text is written up to its first kilobyte, with its length.
    EXPECT_NE(browser_log.find("],info:[" + std::string(1024, 'x') + "…(1048576 bytes)]"),
              std::string::npos);
}

// Calls from many foreign origins (each page a name of its own, long or short) fold by the
// function they name: the log takes a line and a count per function and second, not a line
// per origin, and each call is still counted.
TEST_F(BrowserClientTest, RefusedCallsFromManyOriginsFoldByTheFunctionTheyName) {
    const auto started = std::chrono::steady_clock::now();
    for (int round = 0; round < 10; ++round) {
        for (int origin = 0; origin < 100; ++origin) {
            // A host name as long as one may be (253 bytes).
            const std::string label = "." + std::string(60, 'x');
            main->main_frame->SetURL(FormatString("https://o%02d", origin) + label + label + label +
                                     "." + std::string(56, 'y') + ".evil.test/");
            EXPECT_FALSE(Send(main, Message("ShowClientTitle", "t")));
            EXPECT_FALSE(Send(main, Message("NoSuchFunction" + std::to_string(origin))));
        }
    }
    client->FlushRefusedCallLog();
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
            .count();
    const std::string log = folders.ReadLog("cefBrowser.txt");
    EXPECT_LE(CountOf(log, "name:[ShowClientTitle],origin:["), seconds + 2) << log.size();
    EXPECT_LE(CountOf(log, ",origin:[https://o"), 2 * (seconds + 2)) << log.size();
    EXPECT_EQ(CallsLogged(log, "name:[ShowClientTitle],origin:[") +
                  CallsLogged(log, "name:[ShowClientTitle],refused"),
              1000);
    EXPECT_EQ(CallsLogged(log, "name:[NoSuchFunction") + CallsLogged(log, "name:[another name]"),
              1000);
    // An origin from outside is cut to its first bytes, with its length.
    EXPECT_NE(log.find(FormatString("…(%zu bytes)],refused", std::string("https://").size() + 253)),
              std::string::npos)
        << log.substr(0, 2000);
    EXPECT_EQ(CountOf(log, ".evil.test],refused"), 0) << log.substr(0, 2000);
}

TEST_F(BrowserClientTest, ResultsNeverRunInAPageOfAnotherOrigin) {
    main->main_frame->SetURL("https://evil.test/replaced");
    client->ExecuteJavaScriptToBrowser(main->id, "CLIENT_FORM_SIGN_RESULT({})");
    EXPECT_TRUE(main->main_frame->scripts().empty());
    EXPECT_NE(folders.ReadLog("cefjs.txt").find("origin:[https://evil.test],refused"),
              std::string::npos);
    main->main_frame->SetURL("https://exam.test/exam");
    client->ExecuteJavaScriptToBrowser(main->id,
                                       "CLIENT_FORM_SIGN_RESULT({\"signToken\":\"c2lnbmVk\"})");
    EXPECT_EQ(main->main_frame->scripts().size(), 1u);
    // The form signature is as secret as a token: the log never shows it.
    EXPECT_EQ(folders.ReadLog("cefjs.txt").find("c2lnbmVk"), std::string::npos);
}

// The exam page asked; by the time its result comes the tab shows a foreign page. The result
// is not sent to be dropped unseen by the page process: it is refused, and the log says so.
TEST_F(BrowserClientTest, AResultForATabThatNowShowsAForeignPageIsLoggedAsRefused) {
    const BridgeCaller asked{main->id, 0, true, "https://exam.test/exam"};
    main->main_frame->SetURL("https://evil.test/replaced");
    client->DeliverPageResult(asked, "CLIENT_SNAP_SHOT", "CLIENT_SNAP_SHOT({\"n\":1})");
    EXPECT_TRUE(main->main_frame->scripts().empty());
    std::string log = folders.ReadLog("cefjs.txt");
    EXPECT_NE(log.find("fun:[CBrowserClient::ExecuteJavaScriptToBrowser],origin:[https://"
                       "evil.test],refused"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("js:[CLIENT_SNAP_SHOT"), std::string::npos) << log;
    // Back on the exam site, the next result runs.
    main->main_frame->SetURL("https://exam.test/exam");
    client->DeliverPageResult(asked, "CLIENT_SNAP_SHOT", "CLIENT_SNAP_SHOT({\"n\":2})");
    ASSERT_EQ(main->main_frame->scripts().size(), 1u);
    EXPECT_EQ(main->main_frame->scripts()[0].code, "CLIENT_SNAP_SHOT({\"n\":2})");
}

TEST_F(BrowserClientTest, RunsScriptsInTheMainFrameOfAKnownBrowser) {
    client->ExecuteJavaScriptToBrowser(main->id, "CLIENT_SNAP_SHOT({\"a\":\"中\"})");
    client->ExecuteJavaScriptToBrowser(999, "CLIENT_SNAP_SHOT({})");
    const auto scripts = main->main_frame->scripts();
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0].code, "CLIENT_SNAP_SHOT({\"a\":\"中\"})");
    EXPECT_EQ(scripts[0].script_url, "https://exam.test/exam");
    EXPECT_EQ(scripts[0].start_line, 0);
    EXPECT_TRUE(second->main_frame->scripts().empty());
    const std::string log = folders.ReadLog("cefjs.txt");
    EXPECT_EQ(CountOf(log, "ExecuteJavaScriptToBrowser|enter"), 2);
    EXPECT_EQ(CountOf(log, "fun:[CBrowserClient::ExecuteJavaScriptToBrowser]"), 1);
    EXPECT_NE(log.find("url:[https://exam.test/exam],\r\njs:[CLIENT_SNAP_SHOT("),
              std::string::npos);
}

TEST_F(BrowserClientTest, ReportsLoadsPerBrowser) {
    const std::string m = std::to_string(main->id);
    const std::string s = std::to_string(second->id);
    engine->SimulateNavigation(main, "https://exam.test/a");
    EXPECT_EQ(delegate.Take(),
              (Calls{"start 333334 " + m, "state 333334 1", "zoom 100", "progress 333334 50",
                     "end 333334 " + m + " ok", "state 333334 0"}));

    // A failed navigation ends as a failed load; the error itself is not reported.
    engine->SimulateNavigation(main, "https://down.test/", -105, "ERR_NAME_NOT_RESOLVED");
    Calls calls = delegate.Take();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "end 333334 " + m + " failed"), calls.end());
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& c) { return c.starts_with("error"); }),
              0);

    // An error after a clean end reaches the window, once.
    engine->SimulateNavigation(main, "https://exam.test/b");
    delegate.Take();
    client->OnLoadError(main, main->main_frame, -102, "ERR_CONNECTION_REFUSED",
                        "https://exam.test/late");
    client->OnLoadError(main, main->main_frame, -3, "ERR_ABORTED", "https://exam.test/x");
    EXPECT_EQ(delegate.Take(), (Calls{"error -102 https://exam.test/late"}));
    // Aborted loads and unhandled schemes do not count as failures.
    engine->SimulateNavigation(main, "https://exam.test/c", -3, "ERR_ABORTED");
    calls = delegate.Take();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "end 333334 " + m + " ok"), calls.end());
    engine->SimulateNavigation(main, "quillsen://x", -302, "ERR_UNKNOWN_URL_SCHEME");
    calls = delegate.Take();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "end 333334 " + m + " ok"), calls.end());

    // One tab's failure does not change the other's result.
    client->OnLoadingStateChange(main, true, false, false);
    client->OnLoadingStateChange(second, true, false, false);
    client->OnLoadError(main, main->main_frame, -105, "ERR_NAME_NOT_RESOLVED", "https://x.test/");
    client->OnLoadingStateChange(second, false, false, false);
    client->OnLoadingStateChange(main, false, false, false);
    calls = delegate.Take();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "end 333335 " + s + " ok"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "end 333334 " + m + " failed"), calls.end());
    EXPECT_NE(
        folders.ReadLog("cef_OnLoadErrorOut.txt")
            .find("func:[CBrowserClient::OnLoadError],url:[https://exam.test/c],errcode:[-3]"),
        std::string::npos);
}

TEST_F(BrowserClientTest, CertificateErrorsCancelTheRequestAndAreLogged) {
    engine->SimulateNavigation(main, "https://exam.test/a");
    delegate.Take();
    auto callback = std::make_shared<CefFakeCallback>();
    EXPECT_FALSE(client->OnCertificateError(main, -202, "https://bad.test/", nullptr, callback));
    EXPECT_FALSE(callback->continued);
    EXPECT_EQ(delegate.Take(), (Calls{"error -202 https://bad.test/"}));
    EXPECT_NE(folders.ReadLog("cef_OnLoadErrorOut.txt")
                  .find("func:[CBrowserClient::OnCertificateError],url:[https://exam.test/a],"
                        "errcode:[-202],errmsg:[Certificate Error],furl:[https://bad.test/]"),
              std::string::npos);
}

struct CredentialCase {
    bool use_proxy;
    bool direct;
    bool is_proxy;
    const char* host;
    int port;
    bool answer;
};

TEST_F(BrowserClientTest, GivesProxyCredentialsOnlyToTheConfiguredProxy) {
    folders.WriteProgramFile("services.ini", "[services]\nexam_platform=https://exam.test\n"
                                             "[http]\nproxy_host=127.0.0.3\n"
                                             "[browser]\nproxy_host=127.0.0.2\n");
    folders.WriteProgramFile("security.ini", "[http_proxy]\nuser=quillsen\npassword=p:w%d\n");
    // The engine was started with the proxy decision's two endpoints.
    const char* argv[] = {"QSExam", "--proxy-server=127.0.0.2:10128,http://127.0.0.3:10128"};
    CefCommandLine::GetGlobalCommandLine()->InitFromArgv(2, argv);
    const CredentialCase cases[] = {
        {true, false, true, "127.0.0.2", 10128, true},
        {true, false, true, "127.0.0.3", 10128, true},
        {true, false, false, "127.0.0.3", 10128, false}, // a site's challenge
        {true, false, true, "127.0.0.9", 10128, false},  // an unknown proxy
        {true, false, true, "127.0.0.3", 8080, false},
        {true, true, true, "127.0.0.3", 10128, false},
        {false, false, true, "127.0.0.3", 10128, false},
    };
    for (const CredentialCase& c : cases) {
        UseProxyFlag = c.use_proxy;
        DirectConnectFlag = c.direct;
        auto callback = std::make_shared<CefFakeAuthCallback>();
        bool answer = false;
        engine->RunOnIoThread([&] {
            answer = client->GetAuthCredentials(main, "https://exam.test", c.is_proxy, c.host,
                                                c.port, "realm", "basic", callback);
        });
        EXPECT_EQ(answer, c.answer) << c.host << " " << c.is_proxy;
        EXPECT_EQ(callback->continued, c.answer);
        if (c.answer) {
            EXPECT_EQ(callback->username, "quillsen");
            EXPECT_EQ(callback->password, "p:w%d");
        }
    }
    UseProxyFlag = false;
    DirectConnectFlag = false;
    CefCommandLine::GetGlobalCommandLine()->InitFromArgv(0, nullptr);
}

// The popup's page learns only which site opened it: the opener's address may carry a token in
// its path or query, and the popup may be any site.
TEST_F(BrowserClientTest, PopupsOpenInTheSecondTabWithTheOpenersOriginAsReferrer) {
    main->main_frame->SetURL("https://exam.test/opener/42?token=secret#answer");
    EXPECT_FALSE(client->OnBeforePopup(main, main->main_frame, "https://exam.test/p", "",
                                       WOD_CURRENT_TAB, true));
    EXPECT_TRUE(client->OnBeforePopup(main, main->main_frame, "https://exam.test/p", "",
                                      WOD_NEW_FOREGROUND_TAB, true));
    main->main_frame->SetURL("https://later.exam.test/later");
    EXPECT_TRUE(client->OnBeforePopup(main, main->main_frame, "https://exam.test/p", "",
                                      WOD_NEW_POPUP, true));
    EXPECT_EQ(delegate.Take(), (Calls{"newtab https://exam.test/p", "newtab https://exam.test/p"}));

    auto request = std::make_shared<CefFakeRequest>("https://exam.test/p", RT_MAIN_FRAME);
    auto sub = std::make_shared<CefFakeRequest>("https://exam.test/p", RT_SUB_FRAME);
    auto referred = std::make_shared<CefFakeRequest>("https://exam.test/p", RT_MAIN_FRAME,
                                                     "https://exam.test/own");
    engine->RunOnIoThread([&] {
        auto handler = client->GetResourceRequestHandler(main, main->main_frame, request);
        for (const auto& r : {request, sub, referred}) {
            EXPECT_EQ(handler->OnBeforeResourceLoad(second, second->main_frame, r, nullptr),
                      RV_CONTINUE);
        }
    });
    EXPECT_EQ(request->referrer, "https://exam.test/"); // the first opener stays
    EXPECT_FALSE(sub->referrer_set);
    EXPECT_EQ(referred->referrer, "https://exam.test/own");

    // Closing the popup's tab drops its entry.
    second->main_frame->SetURL("https://exam.test/p");
    client->SetCloseMode(CBrowserClient::kCloseTab);
    client->CloseBrowserById(second->id);
    auto again = std::make_shared<CefFakeRequest>("https://exam.test/p", RT_MAIN_FRAME);
    client->OnBeforeResourceLoad(main, main->main_frame, again, nullptr);
    EXPECT_FALSE(again->referrer_set);

    // Without popups as tabs the popup loads in the calling browser.
    client->SetPopupsAsTabs(false);
    EXPECT_TRUE(client->OnBeforePopup(main, main->main_frame, "https://exam.test/q", "",
                                      WOD_NEW_WINDOW, true));
    EXPECT_EQ(main->main_frame->loads().back(), "https://exam.test/q");
}

} // namespace
