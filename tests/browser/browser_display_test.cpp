// The exam browser on the real engine: WebKitGTK pages served on loopback,
// the page bridge in the page process, scripts and cookies.

#include "browser/browser_client.h"
#include "tests/support/test_paths.h"
#include "browser/cef_browser_app.h"
#include "browser_test_support.h"
#include "net/proxy_flags.h"
#include "platform/cef/webkit_engine.h"
#include "platform/win/key_synthesizer.h"
#include "recording_delegate.h"

#include <gtk/gtk.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// A loopback HTTP server on a free port, served from a thread of its own.
class PageServer {
public:
    PageServer() {
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~PageServer() {
        server_.stop();
        thread_.join();
    }
    httplib::Server& Get() { return server_; }
    std::string Origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// A loopback port nobody listens on: one that was bound and closed without listening.
// A loopback port that refuses every connection for as long as this object lives: bound, never
// listening. Held rather than closed, so that no server another test starts meanwhile on the
// machine can be given the same port and answer the loads meant to fail.
class RefusingPort {
public:
    RefusingPort() : socket_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (socket_ >= 0 &&
            bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~RefusingPort() {
        if (socket_ >= 0) {
            close(socket_);
        }
    }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    int Port() const { return port_; }

private:
    int socket_;
    int port_ = 0;
};

// Kills the page processes this test started, as a crash would end them; answers how many.
int KillPageProcesses() {
    int killed = 0;
    const std::string self = std::to_string(getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream status(entry.path() / "status");
        std::string line;
        std::string name;
        std::string parent;
        while (std::getline(status, line)) {
            if (line.rfind("Name:", 0) == 0) {
                name = line.substr(line.find_first_not_of(" \t", 5));
            } else if (line.rfind("PPid:", 0) == 0) {
                parent = line.substr(line.find_first_not_of(" \t", 5));
            }
        }
        if (parent == self && name.rfind("WebKitWebProces", 0) == 0 &&
            kill(std::stoi(pid), SIGKILL) == 0) {
            ++killed;
        }
    }
    return killed;
}

const char* kExamPage = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>exam</title>
<script>
window.CLIENT_FACE_RECOGNITION_BLINK = function (result) { window.__blink = result; };
window.addEventListener('load', function () {
  cef.OpenFaceCheck('{"uploadConfig":{"uploadUrl":"u"}}');
});
</script></head><body>exam<iframe src="FOREIGN/frame"></iframe></body></html>)";

const char* kForeignPage = R"(<!DOCTYPE html><html><head><title>foreign</title>
<script>
window.addEventListener('load', function () {
  var reached = typeof cef === 'object';
  if (reached) { cef.ShowClientTitle('foreign'); cef.ExamEnd(); }
  document.title = 'foreign-done';
});
</script></head><body>foreign</body></html>)";

// The client, with the answer of its key rule for the last Backspace.
class KeyRecordingClient : public CBrowserClient {
public:
    bool OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event,
                       CefEventHandle os_event, bool* shortcut) override {
        const bool answer = CBrowserClient::OnPreKeyEvent(browser, event, os_event, shortcut);
        if (event.windows_key_code == cef_vk::kBack) {
            last_backspace_answer = answer;
        }
        return answer;
    }
    bool last_backspace_answer = true;
};

class BrowserDisplayTest : public ::testing::Test {
protected:
    // The engine starts once for the suite, before any test's folders exist,
    // and logs as it starts: the suite gets program and data folders of its
    // own first. The user's data folder (XDG_DATA_HOME) points at an empty
    // folder too, so that a write there is seen, not made.
    static void UseSuiteFolders() {
        char pattern[] = "/tmp/qs_browser_user_XXXXXX";
        user_data_home_ = mkdtemp(pattern);
        setenv("XDG_DATA_HOME", user_data_home_.c_str(), 1);
        suite_folders_ = std::make_unique<BrowserTestFolders>();
    }
    static void DropSuiteFolders() {
        suite_folders_.reset();
        std::error_code error;
        std::filesystem::remove_all(user_data_home_, error);
    }
    static void TearDownTestSuite() { DropSuiteFolders(); }

    static void SetUpTestSuite() {
        UseSuiteFolders();
        if (!gtk_init_check(nullptr, nullptr)) {
            return;
        }
        CefWebKitDialogs dialogs;
        dialogs.save_file = [](CefWindowHandle, const std::string& suggested) {
            suggestions_.push_back(suggested);
            return save_answer_;
        };
        dialogs.message_box = [](CefWindowHandle, const std::string& text, const std::string&) {
            message_boxes_.push_back(text);
        };
        engine_ = CefCreateWebKitEngine(std::move(dialogs));
        CefInstallEngine(engine_);
        CefSettings settings;
        settings.web_extension_dir = qs::test::BinaryDir().string() + "/bin/web-extensions";
        settings.locale = "zh-CN";
        const char* argv[] = {"QSExam"};
        initialised_ = CefInitialize(1, argv, settings, std::make_shared<CCefBrowserApp>());
    }

    void SetUp() override {
        EXPECT_FALSE(std::filesystem::exists(user_data_home_ / "QSWebExamSystem"))
            << "the browser wrote into the user's data folder";
        if (!initialised_) {
            GTEST_SKIP() << "no display";
        }
        // The exam page embeds a frame of the foreign origin, created before
        // the page's own bridge calls.
        std::string page = kExamPage;
        page.replace(page.find("FOREIGN"), 7, foreign.Origin());
        exam.Get().Get("/exam", [page](const httplib::Request&, httplib::Response& response) {
            response.set_header("Set-Cookie", "_uid=42; Path=/");
            response.headers.emplace("Set-Cookie", "sid=abc; Path=/; HttpOnly");
            response.set_content(page, "text/html; charset=utf-8");
        });
        foreign.Get().Get("/frame", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("<html><body>embedded</body></html>", "text/html");
        });
        foreign.Get().Get("/page", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(kForeignPage, "text/html");
        });
        window = gtk_offscreen_window_new();
        fixed = gtk_fixed_new();
        gtk_container_add(GTK_CONTAINER(window), fixed);
        gtk_widget_set_size_request(window, 800, 600);
        gtk_widget_show_all(window);
        client = std::make_shared<KeyRecordingClient>();
        client->SetDelegate(&delegate);
        client->GetCookieVisitor().SetDelegate(&delegate);
        client->SetBridgeOrigins({exam.Origin()});
    }

    void TearDown() override {
        if (!initialised_) {
            return;
        }
        client->SetCloseMode(CBrowserClient::kCloseAll);
        client->CloseAllBrowsers(true);
        Pump(std::chrono::milliseconds(200));
        if (window) {
            gtk_widget_destroy(window);
        }
    }

    // Runs the main loop until the condition holds or the time is up.
    bool RunUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            g_main_context_iteration(nullptr, FALSE);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    void Pump(std::chrono::milliseconds duration) {
        RunUntil([] { return false; }, duration);
    }
    bool Seen(const std::string& call) {
        return std::find(delegate.calls.begin(), delegate.calls.end(), call) !=
               delegate.calls.end();
    }

    int OpenBrowser(const std::string& url) {
        BrowserInfo info;
        info.tab_id = 333334;
        info.address = Utf8ToWide(url);
        info.rect = {0, 0, 800, 600};
        client->AddPendingBrowser(info);
        CefWindowInfo window_info;
        window_info.parent = fixed;
        window_info.bounds = {0, 0, 800, 600};
        EXPECT_TRUE(CefCreateBrowser(window_info, client, url, CefBrowserSettings{}));
        int id = -1;
        for (const std::string& call : delegate.calls) {
            if (call.starts_with("created 333334 ")) {
                id = std::stoi(call.substr(15));
            }
        }
        return id;
    }

    static inline CefRefPtr<CefEngine> engine_;
    static inline std::string save_answer_;
    static inline std::vector<std::string> suggestions_;
    static inline std::vector<std::string> message_boxes_;
    static inline bool initialised_ = false;
    static inline std::filesystem::path user_data_home_;
    static inline std::unique_ptr<BrowserTestFolders> suite_folders_;
    BrowserTestFolders folders;
    PageServer exam;
    PageServer foreign;
    GtkWidget* window = nullptr;
    GtkWidget* fixed = nullptr;
    std::shared_ptr<KeyRecordingClient> client;
    RecordingDelegate delegate;
};

TEST_F(BrowserDisplayTest, PageCallsReachTheClientAndResultsReachThePage) {
    ClearCookieSnapshot();
    const int id = OpenBrowser(exam.Origin() + "/exam");
    ASSERT_GT(id, 0);
    const std::string uid_call = "uid [42][]";
    ASSERT_TRUE(RunUntil([&] { return Seen(uid_call); }))
        << "calls: " << ::testing::PrintToString(delegate.calls);
    EXPECT_TRUE(Seen("upload {\"uploadConfig\":{\"uploadUrl\":\"u\"}}"));
    EXPECT_TRUE(Seen("visitdone " + std::to_string(id)));
    EXPECT_NE(folders.ReadLog("cefBrowser.txt")
                  .find("name:[OpenFaceCheck],size:[1],type:[5],info:[{\"uploadConfig\""),
              std::string::npos);

    // The page's cookies, HTTP-only included, are in the snapshot.
    const auto snapshot = GetCookieSnapshot();
    std::map<std::string, CookieRecord> by_name;
    for (const auto& record : snapshot) {
        by_name[record.name] = record;
    }
    ASSERT_EQ(by_name.count("_uid"), 1u);
    EXPECT_EQ(by_name["_uid"].value, "42");
    ASSERT_EQ(by_name.count("sid"), 1u);
    EXPECT_EQ(by_name["sid"].httponly, 1);
    EXPECT_EQ(by_name["sid"].has_expires, 0);

    // The result runs in the page; a second script reads it back over the bridge.
    client->ExecuteJavaScriptToBrowser(
        id, "CLIENT_FACE_RECOGNITION_BLINK({\"code\":0,\"msg\":\"通过\"})");
    client->ExecuteJavaScriptToBrowser(id, "cef.ShowClientTitle(JSON.stringify(window.__blink))");
    ASSERT_TRUE(RunUntil([&] { return Seen("title-bar {\"code\":0,\"msg\":\"通过\"}"); }))
        << "calls: " << ::testing::PrintToString(delegate.calls);
    // The page process wrote its own bridge log.
    EXPECT_NE(folders.ReadLog("v8.txt").find("v8-name:[OpenFaceCheck],iszie:[1]"),
              std::string::npos);
    EXPECT_NE(folders.ReadLog("cefjs.txt").find("CLIENT_FACE_RECOGNITION_BLINK"),
              std::string::npos);
}

TEST_F(BrowserDisplayTest, PagesOfOtherOriginsCannotUseTheBridge) {
    const int id = OpenBrowser(foreign.Origin() + "/page");
    ASSERT_GT(id, 0);
    ASSERT_TRUE(RunUntil([&] { return Seen("title 333334 foreign-done"); }))
        << "calls: " << ::testing::PrintToString(delegate.calls);
    Pump(std::chrono::milliseconds(500));
    EXPECT_FALSE(Seen("title-bar foreign"));
    EXPECT_FALSE(Seen("examend"));
    const std::string log = folders.ReadLog("cefBrowser.txt");
    EXPECT_NE(log.find("name:[ShowClientTitle],origin:[" + foreign.Origin() + "],refused"),
              std::string::npos)
        << log;
}

// A foreign page that frames the exam page must not reach the bridge through it.
TEST_F(BrowserDisplayTest, AnExamPageFramedByAForeignPageCannotUseTheBridge) {
    exam.Get().Get("/inner", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<html><body><script>cef.ShowClientTitle('framed');</script>"
                             "</body></html>",
                             "text/html");
    });
    const std::string framer = "<html><head><title>framer</title></head><body><iframe src=\"" +
                               exam.Origin() + "/inner\"></iframe></body></html>";
    foreign.Get().Get("/framer", [framer](const httplib::Request&, httplib::Response& response) {
        response.set_content(framer, "text/html");
    });
    const int id = OpenBrowser(foreign.Origin() + "/framer");
    ASSERT_GT(id, 0);
    const std::string refusal = "name:[ShowClientTitle],origin:[" + foreign.Origin() + "],refused";
    ASSERT_TRUE(RunUntil([&] {
        return Seen("title-bar framed") ||
               folders.ReadLog("cefBrowser.txt").find(refusal) != std::string::npos;
    })) << "calls: "
        << ::testing::PrintToString(delegate.calls);
    EXPECT_FALSE(Seen("title-bar framed"));
}

// Results go to the frame that made the call, never to the page around it.
TEST_F(BrowserDisplayTest, ResultsRunOnlyInTheFrameThatAsked) {
    exam.Get().Get("/inner", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(
            "<html><body><script>window.RESULT = function (r) { cef.GetCourseData('inner-' + r); };"
            "cef.ShowClientTitle('inner-ready');</script></body></html>",
            "text/html");
    });
    const std::string outer =
        "<html><body><script>window.RESULT = function (r) { cef.GetCourseData('outer-' + r); };"
        "</script><iframe src=\"" +
        exam.Origin() + "/inner\"></iframe></body></html>";
    exam.Get().Get("/outer", [outer](const httplib::Request&, httplib::Response& response) {
        response.set_content(outer, "text/html");
    });
    const int id = OpenBrowser(exam.Origin() + "/outer");
    ASSERT_GT(id, 0);
    ASSERT_TRUE(RunUntil([&] { return Seen("title-bar inner-ready"); }))
        << "calls: " << ::testing::PrintToString(delegate.calls);
    const BridgeCaller caller = client->GetBridgeCaller(id, "ShowClientTitle");
    EXPECT_FALSE(caller.main);
    EXPECT_EQ(caller.url, exam.Origin());
    client->ExecuteJavaScriptInFrame(caller, "RESULT('signed')");
    ASSERT_TRUE(RunUntil([&] {
        return Seen("course inner-signed") || Seen("course outer-signed");
    })) << "calls: "
        << ::testing::PrintToString(delegate.calls);
    EXPECT_TRUE(Seen("course inner-signed"));
    EXPECT_FALSE(Seen("course outer-signed"));
}

// A page of another origin that sends its own load through a redirect onto the exam site is
// still the page that runs while that load is under way, though the browser's address is
// already the exam site's: its calls are refused and no result reaches it.
TEST_F(BrowserDisplayTest, AForeignPageRedirectingOntoTheExamSiteCannotUseTheBridge) {
    std::mutex slow_lock;
    std::condition_variable slow_released;
    bool release = false;
    std::atomic<bool> slow_asked{false};
    exam.Get().Get("/slow", [&](const httplib::Request&, httplib::Response& response) {
        slow_asked = true;
        std::unique_lock<std::mutex> guard(slow_lock);
        slow_released.wait_for(guard, std::chrono::seconds(60), [&] { return release; });
        response.set_content("<html><head><title>exam-page</title></head></html>", "text/html");
    });
    foreign.Get().Get("/start", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<html><head><title>foreign-start</title></head></html>", "text/html");
    });
    foreign.Get().Get("/hop", [&](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(exam.Origin() + "/slow");
    });
    auto let_go = [&] {
        {
            std::lock_guard<std::mutex> guard(slow_lock);
            release = true;
        }
        slow_released.notify_all();
    };
    const int id = OpenBrowser(foreign.Origin() + "/start");
    ASSERT_GT(id, 0);
    ASSERT_TRUE(RunUntil([&] { return Seen("title 333334 foreign-start"); }))
        << "calls: " << ::testing::PrintToString(delegate.calls);
    CefRefPtr<CefBrowser> browser = client->GetBrowserById(id);
    // The foreign page's own script, as the page runs it (a script without an address runs in
    // whatever document the frame shows).
    auto page_runs = [&](const std::string& script) {
        browser->GetMainFrame()->ExecuteJavaScript(script, "", 0);
    };
    page_runs("location.href = '/hop';");
    const bool redirected = RunUntil([&] {
        return slow_asked && browser->GetMainFrame()->GetURL().rfind(exam.Origin(), 0) == 0;
    });
    if (!redirected) {
        let_go();
        FAIL() << "the load never reached the exam site: " << browser->GetMainFrame()->GetURL();
    }
    delegate.calls.clear();

    // A result for the browser's main frame, then every bridge function, from the foreign page.
    client->ExecuteJavaScriptToBrowser(id, "cef.GetCourseData('result-ran')");
    page_runs("cef.LoginOutFromWeb(); cef.OpenFaceCheck('{}'); cef.OpenFaceMonitor('{}');"
              "cef.notificationClient(); cef.OpenScreenCutting('{}'); cef.ScreenAndCapture('{}');"
              "cef.ShowClientTitle('foreign'); cef.ExamEnd(); cef.GetCourseData('{}');"
              "cef.CLIENT_FORM_SIGN('{}');");
    const std::string refusal = ",origin:[" + foreign.Origin() + "],refused";
    const bool all_refused =
        RunUntil([&] { return CountOf(folders.ReadLog("cefBrowser.txt"), refusal) >= 10; });
    let_go();
    client->FlushRefusedCallLog();
    const std::string log = folders.ReadLog("cefBrowser.txt");
    EXPECT_TRUE(all_refused) << log << "calls: " << ::testing::PrintToString(delegate.calls);
    EXPECT_EQ(CallsLogged(log, "name:[GetCourseData]" + refusal), 1) << "the result ran: " << log;
    EXPECT_EQ(CallsLogged(log, "name:[CLIENT_FORM_SIGN]" + refusal), 1) << log;
    for (const std::string& call : delegate.calls) {
        EXPECT_TRUE(call.rfind("progress ", 0) == 0 || call.rfind("ime ", 0) == 0 ||
                    call.rfind("zoom ", 0) == 0)
            << "the foreign page reached the client: " << call;
    }
}

// Two frames of one foreign origin in an exam page: the first keeps the native bridge functions
// of the second (a same-origin window shows its hidden properties), sends the second onto a
// page of the exam site and then calls what it kept. The functions belong to the document they
// were installed in, not to whatever the frame shows now: every call is refused.
TEST_F(BrowserDisplayTest, BridgeFunctionsKeptFromAnotherDocumentAreRefused) {
    const std::string keeper = R"(<html><body><script>
window.addEventListener('message', function () {
  var other = parent.frames[1];
  var names = Object.getOwnPropertyNames(other).filter(function (n) {
    return n.indexOf('__qs') === 0; });
  if (names.length !== 1) { parent.postMessage('kept-none', '*'); return; }
  var kept = other[names[0]];
  other.location.href = 'EXAM/landing';
  var poll = setInterval(function () {
    try { other.document; return; } catch (e) {}
    clearInterval(poll);
    kept.ShowClientTitle('kept'); kept.CLIENT_FORM_SIGN('kept'); kept.GetCourseData('kept');
    kept.notificationClient();
    parent.postMessage('kept-called', '*');
  }, 10);
});
</script></body></html>)";
    std::string keeper_page = keeper;
    keeper_page.replace(keeper_page.find("EXAM"), 4, exam.Origin());
    foreign.Get().Get("/keeper",
                      [keeper_page](const httplib::Request&, httplib::Response& response) {
                          response.set_content(keeper_page, "text/html");
                      });
    foreign.Get().Get("/kept", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<html><body>kept</body></html>", "text/html");
    });
    exam.Get().Get("/landing", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<html><body>landing</body></html>", "text/html");
    });
    const std::string outer =
        "<html><head><title>two-frames</title><script>"
        "window.addEventListener('message', function (e) { document.title = e.data; });"
        "window.addEventListener('load', function () { frames[0].postMessage('go', '*'); });"
        "</script></head><body><iframe src=\"" +
        foreign.Origin() + "/keeper\"></iframe><iframe src=\"" + foreign.Origin() +
        "/kept\"></iframe></body></html>";
    exam.Get().Get("/two-frames", [outer](const httplib::Request&, httplib::Response& response) {
        response.set_content(outer, "text/html");
    });
    const int id = OpenBrowser(exam.Origin() + "/two-frames");
    ASSERT_GT(id, 0);
    ASSERT_TRUE(RunUntil([&] { return Seen("title 333334 kept-called"); }))
        << "calls: " << ::testing::PrintToString(delegate.calls);
    // The exam page's own call comes after the kept ones from the same page process.
    client->ExecuteJavaScriptToBrowser(id, "cef.ShowClientTitle('after')");
    ASSERT_TRUE(RunUntil([&] { return Seen("title-bar after"); }))
        << "calls: " << ::testing::PrintToString(delegate.calls);
    EXPECT_FALSE(Seen("title-bar kept"));
    EXPECT_FALSE(Seen("course kept"));
    EXPECT_FALSE(Seen("sign " + std::to_string(id) + " [kept]"));
    const std::string log = folders.ReadLog("cefBrowser.txt");
    for (const char* name :
         {"ShowClientTitle", "CLIENT_FORM_SIGN", "GetCourseData", "notificationClient"}) {
        EXPECT_EQ(CountOf(log, "name:[" + std::string(name) + "],origin:[],refused"), 1)
            << name << " was not refused: " << log;
    }
    EXPECT_EQ(CountOf(log, "name:[notificationClient],size:"), 0) << log;
}

// A frame that fails to load after the page has finished is reported as a failed load, as a
// failing main page is; a failed main page shows no error page of the engine's own, which would
// be a second load that goes well.
TEST_F(BrowserDisplayTest, FailedLoadsOfThePageAndOfItsFramesReachTheClient) {
    const RefusingPort refusing;
    ASSERT_NE(refusing.Port(), 0);
    const std::string dead = "http://127.0.0.1:" + std::to_string(refusing.Port());
    const int id = OpenBrowser(dead + "/exam");
    ASSERT_GT(id, 0);
    const std::string failed = "end 333334 " + std::to_string(id) + " failed";
    ASSERT_TRUE(RunUntil([&] { return Seen(failed); }))
        << "calls: " << ::testing::PrintToString(delegate.calls);
    EXPECT_EQ(client->GetLoadErrorCode(id), -102);
    exam.Get().Get("/ready", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<html><head><title>ready</title></head><body></body></html>",
                             "text/html");
    });
    client->LoadUrl(id, Utf8ToWide(exam.Origin() + "/ready"));
    const std::string ended_ok = "end 333334 " + std::to_string(id) + " ok";
    ASSERT_TRUE(RunUntil([&] { return Seen(ended_ok); }));
    EXPECT_EQ(std::count(delegate.calls.begin(), delegate.calls.end(), failed), 1)
        << ::testing::PrintToString(delegate.calls);
    EXPECT_EQ(std::count(delegate.calls.begin(), delegate.calls.end(), ended_ok), 1)
        << "the engine loaded a page of its own: " << ::testing::PrintToString(delegate.calls);
    EXPECT_EQ(client->GetLoadErrorCode(id), 0);

    // A frame added to the finished page fails: the client reports it with its address.
    delegate.calls.clear();
    client->GetBrowserById(id)->GetMainFrame()->ExecuteJavaScript(
        "var f = document.createElement('iframe'); f.src = '" + dead +
            "/frame'; document.body.appendChild(f);",
        "", 0);
    ASSERT_TRUE(RunUntil([&] { return Seen("error -102 " + dead + "/frame"); }))
        << "calls: " << ::testing::PrintToString(delegate.calls);
    EXPECT_NE(folders.ReadLog("cef_OnLoadErrorOut.txt").find("errcode:[-102]"), std::string::npos);
}

// The page's process dies: the page is loaded again and its results have a page to go to.
TEST_F(BrowserDisplayTest, APageWhoseProcessDiesIsLoadedAgain) {
    ClearCookieSnapshot();
    const int id = OpenBrowser(exam.Origin() + "/exam");
    ASSERT_GT(id, 0);
    const std::string asked = "upload {\"uploadConfig\":{\"uploadUrl\":\"u\"}}";
    ASSERT_TRUE(RunUntil([&] { return Seen(asked); }))
        << "calls: " << ::testing::PrintToString(delegate.calls);
    ASSERT_GT(KillPageProcesses(), 0);
    // The reloaded page asks again.
    ASSERT_TRUE(RunUntil([&] {
        return std::count(delegate.calls.begin(), delegate.calls.end(), asked) == 2;
    })) << "calls: "
        << ::testing::PrintToString(delegate.calls);
    const std::string log = folders.ReadLog("cef_OnLoadErrorOut.txt");
    EXPECT_NE(log.find("func:[CBrowserClient::OnRenderProcessTerminated],url:[" + exam.Origin() +
                       "],status:[2],reload"),
              std::string::npos)
        << log;
    client->ExecuteJavaScriptInFrame(client->GetBridgeCaller(id, "OpenFaceCheck"),
                                     "cef.ShowClientTitle('after-reload')");
    EXPECT_TRUE(RunUntil([&] { return Seen("title-bar after-reload"); }))
        << "calls: " << ::testing::PrintToString(delegate.calls);
}

// A result on its way when the page's process is killed: the page that is loaded again gets it,
// once, and the log says it was possibly not delivered.
TEST_F(BrowserDisplayTest, AResultLostWithTheKilledPageProcessReachesTheReloadedPage) {
    exam.Get().Get("/results", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(
            "<html><head><script>window.RESULT = function (r) { cef.GetCourseData('got-' + r); };"
            "window.addEventListener('load', function () { cef.ShowClientTitle('ready'); });"
            "</script></head><body>results</body></html>",
            "text/html");
    });
    const int id = OpenBrowser(exam.Origin() + "/results");
    ASSERT_GT(id, 0);
    ASSERT_TRUE(RunUntil([&] { return Seen("title-bar ready"); }))
        << "calls: " << ::testing::PrintToString(delegate.calls);
    const BridgeCaller caller = client->GetBridgeCaller(id, "ShowClientTitle");
    // The page is busy, so the result waits in its process until the process is killed.
    client->ExecuteJavaScriptToBrowser(id, "var t = Date.now(); while (Date.now() - t < 20000) {}");
    client->DeliverPageResult(caller, "RESULT", "RESULT('r1')");
    Pump(std::chrono::milliseconds(300));
    ASSERT_GT(KillPageProcesses(), 0);
    ASSERT_TRUE(RunUntil([&] { return Seen("course got-r1"); }))
        << "calls: " << ::testing::PrintToString(delegate.calls);
    // The reloaded page's own call comes after the result's.
    client->ExecuteJavaScriptToBrowser(id, "cef.ShowClientTitle('after')");
    ASSERT_TRUE(RunUntil([&] { return Seen("title-bar after"); }));
    EXPECT_EQ(std::count(delegate.calls.begin(), delegate.calls.end(), "course got-r1"), 1)
        << ::testing::PrintToString(delegate.calls);
    const std::string log = folders.ReadLog("cefjs.txt");
    EXPECT_NE(log.find("key:[RESULT],possibly not delivered"), std::string::npos) << log;
}

TEST_F(BrowserDisplayTest, LoadErrorsArriveWithChromiumCodes) {
    // A port that refuses connections: one that was bound and closed without listening.
    int closed_port = 0;
    {
        const int probe = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
        closed_port = ntohs(address.sin_port);
        close(probe);
    }
    const int id = OpenBrowser(exam.Origin() + "/exam");
    ASSERT_TRUE(RunUntil([&] { return Seen("end 333334 " + std::to_string(id) + " ok"); }));
    delegate.calls.clear();
    client->LoadUrl(id, Utf8ToWide("http://127.0.0.1:" + std::to_string(closed_port) + "/"));
    ASSERT_TRUE(RunUntil([&] { return Seen("end 333334 " + std::to_string(id) + " failed"); }))
        << "calls: " << ::testing::PrintToString(delegate.calls);
    EXPECT_NE(folders.ReadLog("cef_OnLoadErrorOut.txt").find("errcode:[-102]"), std::string::npos);
}

TEST_F(BrowserDisplayTest, BrowsersKeptAtCloseGoWithTheirWindow) {
    const int id = OpenBrowser(exam.Origin() + "/exam");
    ASSERT_GT(id, 0);
    // In the ordinary close mode the client keeps the view; the window's end closes it.
    client->CloseBrowserById(id);
    Pump(std::chrono::milliseconds(100));
    EXPECT_FALSE(Seen("allclosed"));
    gtk_widget_destroy(window);
    window = nullptr;
    EXPECT_TRUE(Seen("allclosed"));
    EXPECT_EQ(client->GetBrowserById(id), nullptr);
}

// The names of the cookies the store would send to an address, in store order.
class CookieNames : public CefCookieVisitor {
public:
    bool Visit(const CefCookie& cookie, int count, int total, bool&) override {
        names.push_back(cookie.name);
        done = count + 1 == total;
        return true;
    }
    void OnNoCookies() override {
        done = true;
        none = true;
    }
    std::vector<std::string> names;
    bool done = false;
    bool none = false;
};

// A visit that finds nothing still ends, for the visitor that waits for its last cookie.
TEST_F(BrowserDisplayTest, AVisitThatFindsNoCookieTellsTheVisitor) {
    CefRefPtr<CefCookieManager> store = CefCookieManager::GetGlobalManager();
    ASSERT_NE(store, nullptr);
    auto visitor = std::make_shared<CookieNames>();
    ASSERT_TRUE(store->VisitUrlCookies("https://no-cookies.invalid/", true, visitor));
    EXPECT_TRUE(RunUntil([&] { return visitor->done; }, std::chrono::seconds(20)));
    EXPECT_TRUE(visitor->none);
    EXPECT_TRUE(visitor->names.empty());
}

TEST_F(BrowserDisplayTest, LogoutDeletesSnapshotCookiesWhateverTheirPathOrScheme) {
    CefRefPtr<CefCookieManager> store = CefCookieManager::GetGlobalManager();
    ASSERT_NE(store, nullptr);
    const std::string deep_address = "https://127.0.0.1/exam/deep/page";
    auto names_at = [&](const std::string& address) {
        auto visitor = std::make_shared<CookieNames>();
        store->VisitUrlCookies(address, true, visitor);
        RunUntil([&] { return visitor->done; }, std::chrono::seconds(2));
        // Other tests' pages leave cookies of their own on this host.
        std::vector<std::string> names;
        std::copy_if(visitor->names.begin(), visitor->names.end(), std::back_inserter(names),
                     [](const std::string& name) { return name.starts_with("qs_"); });
        std::sort(names.begin(), names.end());
        return names;
    };
    // What the page's login left in the store: a cookie for a deeper path, a
    // secure one and one the snapshot never saw.
    const CookieRecord deep{0, 1, 0, "qs_deep", "1", "127.0.0.1", "/exam/deep", "", "", "", ""};
    const CookieRecord secure{0, 0, 1, "qs_secure", "2", "127.0.0.1", "/", "", "", "", ""};
    RestoreSnapshotCookies("http://127.0.0.1/", {deep, secure});
    CefCookie other;
    other.name = "qs_other";
    other.value = "3";
    other.domain = "127.0.0.1";
    other.path = "/";
    store->SetCookie("http://127.0.0.1/", other);
    const std::vector<std::string> all = {"qs_deep", "qs_other", "qs_secure"};
    ASSERT_TRUE(RunUntil([&] { return names_at(deep_address) == all; }, std::chrono::seconds(10)));

    DeleteSnapshotCookies({deep, secure});
    EXPECT_TRUE(
        RunUntil([&] { return names_at(deep_address) == std::vector<std::string>{"qs_other"}; },
                 std::chrono::seconds(5)))
        << ::testing::PrintToString(names_at(deep_address));
    store->DeleteCookies("http://127.0.0.1/", "qs_other");
}

// Sends a key press to a view as GTK would deliver it.
bool PressKey(GtkWidget* view, unsigned keyval, unsigned state = 0,
              GdkEventType type = GDK_KEY_PRESS) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(view)));
    event->key.keyval = keyval;
    event->key.state = state;
    event->key.time = GDK_CURRENT_TIME;
    gdk_event_set_device(
        event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    const bool handled = gtk_widget_event(view, event);
    gdk_event_free(event);
    return handled;
}

TEST_F(BrowserDisplayTest, BackspaceIsSwallowedOutsideEditableFields) {
    exam.Get().Get("/form", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<html><body><input id='i'><p id='p' tabindex='0'>p</p></body></html>",
                             "text/html");
    });
    const int id = OpenBrowser(exam.Origin() + "/form");
    ASSERT_TRUE(RunUntil([&] { return Seen("end 333334 " + std::to_string(id) + " ok"); }));
    auto* view = static_cast<GtkWidget*>(client->GetBrowserById(id)->GetHost()->GetWindowHandle());
    gtk_widget_grab_focus(view);
    // The answer of the client's key rule for a Backspace pressed now.
    auto backspace_swallowed = [&] {
        PressKey(view, GDK_KEY_BackSpace);
        return client->last_backspace_answer;
    };

    // Focus in the text field: the page process reports it and Backspace goes through.
    client->ExecuteJavaScriptToBrowser(id, "document.getElementById('i').focus()");
    EXPECT_TRUE(RunUntil([&] { return !backspace_swallowed(); }))
        << "Backspace stays swallowed in the text field";
    // Focus on a paragraph: Backspace is swallowed again.
    client->ExecuteJavaScriptToBrowser(id, "document.getElementById('p').focus()");
    EXPECT_TRUE(RunUntil([&] { return backspace_swallowed(); }));
}

// The keys the client counts as held are the keyboard's, read from the X server, not the ones
// the view has seen: a Ctrl pressed while the view had no focus is held when a key reaches it,
// and one let go elsewhere is no longer held.
TEST_F(BrowserDisplayTest, HeldKeysAreTheKeyboardsOwnEvenThoseTheViewNeverSaw) {
    const int id = OpenBrowser(exam.Origin() + "/exam");
    ASSERT_TRUE(RunUntil([&] { return Seen("end 333334 " + std::to_string(id) + " ok"); }));
    auto* view = static_cast<GtkWidget*>(client->GetBrowserById(id)->GetHost()->GetWindowHandle());
    auto exit_keys = [&] {
        return std::count(delegate.calls.begin(), delegate.calls.end(), "exitkey 1");
    };
    qs::win::KeySynthesizer& keyboard = qs::win::GetKeySynthesizer();
    struct Release {
        qs::win::KeySynthesizer& keyboard;
        ~Release() {
            for (int key : {cef_vk::kControl, cef_vk::kF5}) {
                keyboard.SendKey(key, false);
            }
        }
    } release{keyboard};

    // Ctrl goes down on the keyboard; nothing reaches the view before the check.
    keyboard.SendKey(cef_vk::kControl, true);
    EXPECT_TRUE(CefIsKeyHeld(cef_vk::kControl));
    // The view then gets a q without Ctrl in its own state: Ctrl+Q all the same.
    PressKey(view, GDK_KEY_q);
    EXPECT_EQ(exit_keys(), 1);
    keyboard.SendKey(cef_vk::kControl, false);
    EXPECT_FALSE(CefIsKeyHeld(cef_vk::kControl));
    // Ctrl let go: the view's own event still says Ctrl, but the keyboard decides.
    PressKey(view, GDK_KEY_q, GDK_CONTROL_MASK);
    EXPECT_EQ(exit_keys(), 1);

    // The function keys the client swallows are read the same way.
    keyboard.SendKey(cef_vk::kF5, true);
    EXPECT_TRUE(CefIsKeyHeld(cef_vk::kF5));
    keyboard.SendKey(cef_vk::kF5, false);
    EXPECT_FALSE(CefIsKeyHeld(cef_vk::kF5));
}

TEST_F(BrowserDisplayTest, DownloadsLandUnderTheChosenNameWithOrWithoutASize) {
    const std::string payload(100000, 'x');
    exam.Get().Get("/sized.bin", [&](const httplib::Request&, httplib::Response& response) {
        response.set_header("Content-Disposition", "attachment; filename=\"sized.bin\"");
        response.set_content(payload, "application/octet-stream");
    });
    exam.Get().Get("/stream.bin", [&](const httplib::Request&, httplib::Response& response) {
        response.set_header("Content-Disposition", "attachment; filename=\"stream.bin\"");
        response.set_chunked_content_provider(
            "application/octet-stream", [&](size_t offset, httplib::DataSink& sink) {
                if (offset < payload.size()) {
                    sink.write(payload.data() + offset,
                               std::min<size_t>(8192, payload.size() - offset));
                } else {
                    sink.done();
                }
                return true;
            });
    });
    const std::filesystem::path folder = folders.Root() / "downloads";
    std::filesystem::create_directories(folder);
    message_boxes_.clear();
    const int id = OpenBrowser(exam.Origin() + "/exam");
    ASSERT_TRUE(RunUntil([&] { return Seen("end 333334 " + std::to_string(id) + " ok"); }));
    for (const char* name : {"sized.bin", "stream.bin"}) {
        const std::filesystem::path target = folder / (std::string("saved-") + name);
        save_answer_ = target.string();
        client->LoadUrl(id, Utf8ToWide(exam.Origin() + "/" + name));
        ASSERT_TRUE(RunUntil([&] {
            std::error_code error;
            return std::filesystem::file_size(target, error) == payload.size();
        })) << name
            << " boxes: " << ::testing::PrintToString(message_boxes_);
        EXPECT_FALSE(std::filesystem::exists(target.string() + ".qsdownload")) << name;
        EXPECT_EQ(suggestions_.back(), name);
    }
    EXPECT_TRUE(message_boxes_.empty()) << ::testing::PrintToString(message_boxes_);
    // A cancelled choice leaves nothing behind.
    save_answer_.clear();
    const size_t asked = suggestions_.size();
    client->LoadUrl(id, Utf8ToWide(exam.Origin() + "/sized.bin"));
    ASSERT_TRUE(RunUntil([&] { return suggestions_.size() > asked; }));
    Pump(std::chrono::milliseconds(300));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                            std::filesystem::directory_iterator()),
              2);
}

TEST_F(BrowserDisplayTest, CertificatesAreVerifiedWhateverTheSwitchesSay) {
    // A self-signed certificate, as a man in the middle would present.
    const std::string cert = (folders.Root() / "cert.pem").string();
    const std::string key = (folders.Root() / "key.pem").string();
    const std::string make =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
        "-keyout " +
        key + " -out " + cert + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0);
    httplib::SSLServer secure(cert.c_str(), key.c_str());
    ASSERT_TRUE(secure.is_valid());
    secure.Get("/secure", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<html><script>cef.ExamEnd();</script></html>", "text/html");
    });
    const int port = secure.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { secure.listen_after_bind(); });
    const std::string origin = "https://127.0.0.1:" + std::to_string(port);
    client->SetBridgeOrigins({origin});

    const int id = OpenBrowser(origin + "/secure");
    ASSERT_GT(id, 0);
    const bool ended =
        RunUntil([&] { return Seen("end 333334 " + std::to_string(id) + " failed"); });
    secure.stop();
    serving.join();
    ASSERT_TRUE(ended) << "calls: " << ::testing::PrintToString(delegate.calls);
    EXPECT_FALSE(Seen("examend"));
    const std::string log = folders.ReadLog("cef_OnLoadErrorOut.txt");
    EXPECT_NE(log.find("func:[CBrowserClient::OnCertificateError]"), std::string::npos) << log;
    EXPECT_NE(log.find("errcode:[-202],errmsg:[Certificate Error],furl:[" + origin + "/secure]"),
              std::string::npos)
        << log;
}

// The exam site reached through the platform's proxy, which asks for its login.
class BrowserProxyDisplayTest : public BrowserDisplayTest {
protected:
    struct Seen {
        std::string target;
        std::string proxy_authorization;
        bool site_authorization = false;
    };

    static void SetUpTestSuite() {
        UseSuiteFolders();
        if (!gtk_init_check(nullptr, nullptr)) {
            return;
        }
        proxy_ = new httplib::Server();
        proxy_->set_pre_routing_handler(
            [](const httplib::Request& request, httplib::Response& response) {
                {
                    std::lock_guard<std::mutex> guard(lock_);
                    requests_.push_back({request.target,
                                         request.get_header_value("Proxy-Authorization"),
                                         request.has_header("Authorization")});
                }
                if (request.get_header_value("Proxy-Authorization") != expected_) {
                    response.status = 407;
                    response.set_header("Proxy-Authenticate", "Basic realm=\"proxy\"");
                    response.set_content("proxy login", "text/plain");
                } else if (request.target.find("/site-login") != std::string::npos) {
                    response.status = 401;
                    response.set_header("WWW-Authenticate", "Basic realm=\"site\"");
                    response.set_content("<html><head><title>site-login</title></head></html>",
                                         "text/html");
                } else {
                    response.set_content("<html><head><title>proxied</title></head></html>",
                                         "text/html");
                }
                return httplib::Server::HandlerResponse::Handled;
            });
        const int port = proxy_->bind_to_any_port("127.0.0.1");
        proxy_thread_ = new std::thread([] { proxy_->listen_after_bind(); });
        while (!proxy_->is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        engine_ = CefCreateWebKitEngine();
        CefInstallEngine(engine_);
        CefSettings settings;
        settings.web_extension_dir = qs::test::BinaryDir().string() + "/bin/web-extensions";
        const std::string proxy = "--proxy-server=127.0.0.1:" + std::to_string(port);
        const char* argv[] = {"QSExam", proxy.c_str()};
        initialised_ = CefInitialize(2, argv, settings, nullptr);
    }

    static void TearDownTestSuite() {
        if (proxy_) {
            proxy_->stop();
            proxy_thread_->join();
            delete proxy_thread_;
            delete proxy_;
            proxy_ = nullptr;
        }
        DropSuiteFolders();
    }

    std::vector<Seen> Requests() {
        std::lock_guard<std::mutex> guard(lock_);
        return requests_;
    }

    static inline httplib::Server* proxy_ = nullptr;
    static inline std::thread* proxy_thread_ = nullptr;
    static inline std::mutex lock_;
    static inline std::vector<Seen> requests_;
    // "Basic " and the Base64 of "quillsen:p%w" from the test's security.ini.
    static inline const std::string expected_ = "Basic cXVpbGxzZW46cCV3";
};

TEST_F(BrowserProxyDisplayTest, ProxyLoginGoesToTheProxyAndNeverToASite) {
    folders.WriteProgramFile("security.ini", "[http_proxy]\nuser=quillsen\npassword=p%w\n");
    UseProxyFlag = true;
    DirectConnectFlag = false;
    const int id = OpenBrowser("http://exam.invalid/page");
    ASSERT_GT(id, 0);
    ASSERT_TRUE(RunUntil([&] { return this->BrowserDisplayTest::Seen("title 333334 proxied"); }))
        << "calls: " << ::testing::PrintToString(delegate.calls);

    client->LoadUrl(id, L"http://exam.invalid/site-login");
    ASSERT_TRUE(RunUntil([&] {
        for (const auto& request : Requests()) {
            if (request.target.find("/site-login") != std::string::npos &&
                request.proxy_authorization == expected_) {
                return true;
            }
        }
        return false;
    }));
    Pump(std::chrono::milliseconds(1000));
    for (const auto& request : Requests()) {
        EXPECT_FALSE(request.site_authorization) << request.target;
    }
    UseProxyFlag = false;
}

} // namespace
