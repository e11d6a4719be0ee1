/*
 * Tests CBrowserClient on the shared fixture: zoom steps and reports, the key filter, showing,
 * focusing and closing browsers, what follows when a page's process ends, messages to a real host
 * window, the once-only input method check, the cookie snapshot made by sign-in visits and its
 * bounded retries, and downloads saved under a temporary name. Each test drives the client
 * directly or through fake renderer messages. It runs the fake engine's pending or delayed tasks
 * so that queued work happens, then checks the delegate's recorded calls, the posted messages, the
 * fake browsers' counters and the log files.
 */
#include "browser_client_fixture.h"
#include "net/cookie_source.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

namespace {

TEST_F(BrowserClientTest, ZoomsInHalfStepsBetweenFiftyAndTwoHundredPercent) {
    // Seven half steps up from 0 reach 3.5.
    for (int i = 0; i < 7; ++i) {
        client->ZoomBrowser(main->id, true);
    }
    EXPECT_EQ(client->GetBrowserInfo(main->id).zoom_level, 3.5);
    client->ZoomBrowser(main->id, true);
    client->ZoomBrowser(main->id, true); // at 4.0 nothing changes or is reported
    EXPECT_EQ(main->host->zoom_level, 4.0);
    Calls calls = delegate.Take();
    // Eight reports: seven steps plus the one that reaches 4.0; the ninth step, at the cap,
    // reports nothing.
    EXPECT_EQ(calls.size(), 8u);
    EXPECT_EQ(calls.back(), "zoom 200");

    client->ResetBrowserZoom(main->id);
    client->ResetBrowserZoom(main->id); // already 0: nothing
    EXPECT_EQ(delegate.Take(), (Calls{"zoom 100"}));
    // From 0, only four of the six steps down count before the floor of -2.0, so there are four
    // reports.
    for (int i = 0; i < 6; ++i) {
        client->ZoomBrowser(main->id, false);
    }
    EXPECT_EQ(client->GetBrowserInfo(main->id).zoom_level, -2.0);
    calls = delegate.Take();
    EXPECT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls.back(), "zoom 50");
    client->ZoomBrowser(main->id, true);
    client->ZoomBrowser(main->id, true);
    // By the expected reports, levels map linearly (4.0 to 200, -2.0 to 50), so -0.5 is reported
    // as 87, with the fraction dropped.
    client->ZoomBrowser(main->id, true); // -0.5
    delegate.Take();
    // Reports the stored level again without changing it.
    client->ReportBrowserZoom(main->id);
    EXPECT_EQ(delegate.Take(), (Calls{"zoom 87"}));
    // The stored level is applied again when the address changes.
    client->OnAddressChange(main, main->main_frame, "https://exam.test/next");
    EXPECT_EQ(main->host->zoom_calls.back(), -0.5);
    EXPECT_EQ(delegate.Take(), (Calls{"zoom 87"}));
    // An unknown browser id is ignored, with no report.
    client->ZoomBrowser(999, true);
    EXPECT_TRUE(delegate.Take().empty());
}

// One key event to filter: keys held meanwhile, the key code and native message, whether focus is
// in an editable field, and the expected answer, delegate calls and reloads.
struct KeyCase {
    const char* label;
    std::vector<int> held;
    int key_code;
    unsigned message;
    bool editable;
    bool answer;
    Calls calls;
    int reloads;
};

// A true answer means the client swallowed the key. That holds for backspace outside a field,
// ctrl+q (down or up, reporting "exitkey 1"), ctrl+escape, escape, and any key while F1, F5, F10
// or F12 is held, where F5 also reloads once. Letters and ctrl+a pass through.
TEST_F(BrowserClientTest, FiltersKeysByWhatIsHeld) {
    const KeyCase cases[] = {
        {"backspace", {}, cef_vk::kBack, kNativeKeyDown, false, true, {}, 0},
        {"backspace in a field", {}, cef_vk::kBack, kNativeKeyDown, true, false, {}, 0},
        {"ctrl+q down", {cef_vk::kControl}, 0x51, kNativeKeyDown, false, true, {"exitkey 1"}, 0},
        {"ctrl+q up", {cef_vk::kControl}, 0x51, kNativeKeyUp, false, true, {"exitkey 1"}, 0},
        {"ctrl+a", {cef_vk::kControl}, 0x41, kNativeKeyDown, false, false, {}, 0},
        {"ctrl+escape", {cef_vk::kControl}, cef_vk::kEscape, kNativeKeyDown, false, true, {}, 0},
        {"f1 held", {cef_vk::kF1}, 0x41, kNativeKeyDown, false, true, {}, 0},
        {"f5 held", {cef_vk::kF5}, 0x41, kNativeKeyDown, false, true, {}, 1},
        {"f10 held", {cef_vk::kF10}, 0x41, kNativeKeyUp, false, true, {}, 0},
        {"f12 held", {cef_vk::kF12}, 0x41, kNativeKeyDown, false, true, {}, 0},
        {"escape", {}, cef_vk::kEscape, kNativeKeyUp, false, true, {}, 0},
        {"letter", {}, 0x41, kNativeKeyDown, false, false, {}, 0},
    };
    for (const KeyCase& c : cases) {
        for (int key : c.held) {
            engine->SetKeyHeld(key, true);
        }
        CefKeyEvent event;
        event.windows_key_code = c.key_code;
        event.focus_on_editable_field = c.editable;
        const CefNativeKeyMessage native{c.message, static_cast<uint64_t>(c.key_code), 0};
        const int reloads_before = main->reload_count;
        EXPECT_EQ(client->OnPreKeyEvent(main, event, &native, nullptr), c.answer) << c.label;
        EXPECT_EQ(delegate.Take(), c.calls) << c.label;
        EXPECT_EQ(main->reload_count - reloads_before, c.reloads) << c.label;
        // Released again so the next case starts with no key held.
        for (int key : c.held) {
            engine->SetKeyHeld(key, false);
        }
    }
    // A default event with no native message is handled by neither hook.
    CefKeyEvent event;
    EXPECT_FALSE(client->OnPreKeyEvent(main, event, nullptr, nullptr));
    EXPECT_FALSE(client->OnKeyEvent(main, event, nullptr));
}

// No script runs while the browser is smaller than 1280x1024; once its rect covers that, one
// exit-fullscreen script runs in the main frame.
TEST_F(BrowserClientTest, EscapeLeavesPageFullscreenOnlyWhenTheBrowserCoversTheScreen) {
    client->ExitPageFullscreen(main->id);
    EXPECT_TRUE(main->main_frame->scripts().empty());
    client->SetBrowserRect(main->id, {0, 0, 1280, 1024});
    client->ExitPageFullscreen(main->id);
    ASSERT_EQ(main->main_frame->scripts().size(), 1u);
    EXPECT_EQ(main->main_frame->scripts()[0].code, "{document.webkitExitFullscreen()}");
}

TEST_F(BrowserClientTest, ShowsHidesFocusesAndReloadsBrowsers) {
    // The rect's edges become a position and size: a height of 220 - 20 = 200 at x 10.
    client->SetBrowserRect(main->id, {10, 20, 110, 220});
    client->ShowBrowser(main->id, true);
    EXPECT_TRUE(main->host->visible);
    EXPECT_EQ(main->host->rect.x, 10);
    EXPECT_EQ(main->host->rect.height, 200);
    client->SetBrowserVisible(main->id, false);
    EXPECT_FALSE(main->host->visible);
    client->ReloadBrowserIgnoreCache(main->id);
    client->LoadUrl(main->id, L"https://exam.test/中");
    EXPECT_EQ(main->reload_ignore_cache_count, 1);
    EXPECT_EQ(main->main_frame->loads().back(), "https://exam.test/中");
    EXPECT_EQ(client->GetBrowserById(second->id), second);
    EXPECT_EQ(client->GetBrowserById(12345), nullptr);

    // A title equal to the page address is reported empty, and progress 0.257 is reported as 25,
    // truncated.
    client->OnTitleChange(main, "https://exam.test/exam");
    client->OnTitleChange(second, "帮助");
    client->OnLoadingProgressChange(second, 0.257);
    client->OnFullscreenModeChange(main, true);
    EXPECT_EQ(delegate.Take(),
              (Calls{"title 333334 ", "title 333335 帮助", "progress 333335 25", "fullscreen 1"}));
    // The five-item context menu is emptied; command 1 counts as handled, command 2 does not.
    auto menu = std::make_shared<CefFakeMenuModel>(5);
    client->OnBeforeContextMenu(main, main->main_frame, nullptr, menu);
    EXPECT_EQ(menu->GetCount(), 0u);
    EXPECT_TRUE(client->OnContextMenuCommand(main, main->main_frame, nullptr, 1, 0));
    EXPECT_FALSE(client->OnContextMenuCommand(main, main->main_frame, nullptr, 2, 0));
    // Gaining focus posts kRefocusPage to the host. A system focus change gets true, which in CEF
    // cancels it, and the current input method text is reported.
    client->OnGotFocus(main);
    EXPECT_EQ(TakePosted(), (std::vector<PostedMessage>{{kRefocusPage, 0, 0}}));
    EXPECT_TRUE(client->OnSetFocus(main, FOCUS_SOURCE_SYSTEM));
    EXPECT_EQ(delegate.Take(), (Calls{"ime 搜狗拼音|中文(简体)"}));
}

// Keeps only messages at WM_USER and above, so the window's own creation traffic stays out of the
// record; every message still goes on to DefWindowProc.
class RecordingWindow : public IWindowProc {
public:
    LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) override {
        if (message >= WM_USER) {
            messages.push_back({message, wparam, lparam});
        }
        return DefWindowProc(hwnd, message, wparam, lparam);
    }
    std::vector<PostedMessage> messages;
};

// A page whose process died is loaded again; one that takes its process down again at once is
// not reloaded in a loop but shown as a failed load, whose refresh tries again. Every end is
// logged; a browser that is closing is left alone.
TEST_F(BrowserClientTest, APageWhoseProcessDiesIsReloadedButNotInALoop) {
    const std::string id = std::to_string(main->id);
    client->OnRenderProcessTerminated(main, TS_PROCESS_CRASHED);
    // The reload runs as a pending task, so it is counted only after the engine runs them.
    engine->RunPendingTasks();
    EXPECT_EQ(main->reload_count, 1);
    EXPECT_TRUE(delegate.Take().empty());
    // An end right after the first reload is not reloaded again; the page's load is reported as a
    // failed end instead.
    client->OnRenderProcessTerminated(main, TS_PROCESS_OOM);
    engine->RunPendingTasks();
    EXPECT_EQ(main->reload_count, 1);
    EXPECT_EQ(delegate.Take(), Calls{"end 333334 " + id + " failed"});
    // The other tab's page is reloaded on its own account.
    client->OnRenderProcessTerminated(second, TS_PROCESS_CRASHED);
    engine->RunPendingTasks();
    EXPECT_EQ(second->reload_count, 1);
    const std::string log = folders.ReadLog("cef_OnLoadErrorOut.txt");
    EXPECT_NE(log.find("func:[CBrowserClient::OnRenderProcessTerminated],url:[https://exam.test],"
                       "status:[2],reload"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("status:[3],not reloaded"), std::string::npos) << log;

    // Once the client is closing all browsers, a crash neither reloads nor reports anything.
    client->SetCloseMode(CBrowserClient::kCloseAll);
    client->OnRenderProcessTerminated(main, TS_PROCESS_CRASHED);
    engine->RunPendingTasks();
    EXPECT_EQ(main->reload_count, 1);
    EXPECT_TRUE(delegate.Take().empty());
}

// With a real window as host, posts arrive only when the message loop is pumped, in posting order,
// and the closed tab's id travels in lparam.
TEST_F(BrowserClientTest, PostsToItsHostWindowThroughTheMessageLoop) {
    InitUiThread();
    RecordingWindow window;
    WindowCreateParams params;
    params.class_name = L"MultiTabPageWebBrowserUI";
    HWND hwnd = CreateWindowEx(&window, params);
    ASSERT_NE(hwnd, nullptr);
    client->SetHostWindow(hwnd);
    EXPECT_EQ(client->GetHostWindow(), hwnd);
    client->OnGotFocus(main);
    client->SetCloseMode(CBrowserClient::kCloseTab);
    client->CloseBrowserById(second->id);
    PumpPendingMessages();
    EXPECT_EQ(window.messages,
              (std::vector<PostedMessage>{{WM_REFOCUS_PAGE, 0, 0},
                                          {WM_WEB_BROWSER_CLOSED, 0, kSecondTab}}));
    DestroyWindow(hwnd);
    client->OnGotFocus(main); // a window that is gone receives nothing, and nothing breaks
    PumpPendingMessages();
    EXPECT_EQ(window.messages.size(), 2u);
}

// With the check on, only the client's first browser asks. A client whose input methods answer
// false asks again at each of its two browsers.
TEST_F(BrowserClientTest, ChoosesTheInputMethodOnceWhenTheCheckIsOn) {
    // The fixture's first browser did it; the second did not repeat it.
    EXPECT_EQ(input_methods->first_calls, 1);
    auto other = std::make_shared<CBrowserClient>();
    auto off = std::make_shared<FakeInputMethods>();
    off->enabled = false;
    other->SetInputMethods(off);
    for (int i = 0; i < 2; ++i) {
        other->AddPendingBrowser(BrowserInfo{});
        CefCreateBrowser(CefWindowInfo{}, other, "about:blank", CefBrowserSettings{});
        engine->RunPendingTasks();
    }
    EXPECT_EQ(off->first_calls, 2); // switched off: every browser asks again
}

TEST_F(BrowserClientTest, ClosingATabPostsItsIdAndTheLastBrowserEndsEverything) {
    // Ordinary mode keeps the view unless it is an inspector.
    EXPECT_TRUE(client->DoClose(main));
    main->host->window_title = "DevTools";
    EXPECT_FALSE(client->DoClose(main));
    main->host->window_title.clear();

    client->SetCloseMode(CBrowserClient::kCloseTab);
    // From another thread the close is handed to the UI thread.
    std::thread other([&] { client->CloseBrowserById(second->id); });
    other.join();
    EXPECT_FALSE(second->closed);
    engine->RunPendingTasks();
    EXPECT_TRUE(second->closed);
    EXPECT_EQ(second->stop_count, 1);
    EXPECT_EQ(second->host->close_calls, std::vector<bool>{false});
    EXPECT_EQ(TakePosted(), (std::vector<PostedMessage>{{kWebBrowserClosed, 0, kSecondTab}}));
    EXPECT_TRUE(delegate.Take().empty());

    client->SetCloseMode(CBrowserClient::kCloseAll);
    // Closing all with true acts at once: nothing is posted, the delegate hears "allclosed", and
    // the engine is told to quit once.
    client->CloseAllBrowsers(true);
    EXPECT_TRUE(main->closed);
    EXPECT_EQ(main->host->close_calls, std::vector<bool>{true});
    EXPECT_TRUE(TakePosted().empty());
    EXPECT_EQ(delegate.Take(), (Calls{"allclosed"}));
    EXPECT_EQ(engine->quit_calls, 1);
}

TEST_F(BrowserClientTest, CookieVisitFillsTheSnapshotOncePerLogin) {
    auto store = engine->FakeCookies();
    // The seeded fields match the snapshot checks below: name, value, domain, path, secure,
    // httponly, has_expires, expires.
    store->Seed({"sid", "s1", "exam.test", "/", true, true, false, 0});
    store->Seed({"_uid", "42", ".exam.test", "/", false, false, true, 1767225600});
    ClearCookieSnapshot();
    const std::string id = std::to_string(main->id);

    // The upload request is reported at once with its argument. The cookie visit runs as a pending
    // task, then reports the uid read from "_uid" and the visit's end.
    EXPECT_TRUE(Send(main, Message("OpenFaceCheck", "{\"uploadConfig\":1}")));
    EXPECT_EQ(delegate.Take(), (Calls{"upload {\"uploadConfig\":1}"}));
    engine->RunPendingTasks();
    EXPECT_EQ(delegate.Take(), (Calls{"uid [42][]", "visitdone " + id}));
    auto snapshot = GetCookieSnapshot();
    ASSERT_EQ(snapshot.size(), 2u);
    EXPECT_EQ(snapshot[0].name, "sid");
    EXPECT_EQ(snapshot[0].secure, 1);
    EXPECT_EQ(snapshot[0].httponly, 1);
    EXPECT_EQ(snapshot[0].has_expires, 0);
    // Expiry is kept as a decimal string, empty for a session cookie.
    EXPECT_EQ(snapshot[0].expires, "");
    EXPECT_EQ(snapshot[1].has_expires, 1);
    EXPECT_EQ(snapshot[1].expires, "1767225600");
    EXPECT_EQ(snapshot[1].domain, ".exam.test");
    // The program's own server requests read the same cookies.
    const auto page_cookies = qs::net::ReadCookieSnapshot();
    ASSERT_EQ(page_cookies.size(), 2u);
    EXPECT_EQ(page_cookies[1].name, "_uid");
    EXPECT_EQ(page_cookies[1].value, "42");

    // A second face check of the same login goes on at once.
    EXPECT_TRUE(Send(main, Message("OpenFaceCheck")));
    // With the snapshot already filled, no visit is made and the face check is reported at once.
    EXPECT_EQ(delegate.Take(), (Calls{"upload ", "facecheck " + id}));

    // Log-out removes the snapshot's cookies from the store and allows a new visit.
    EXPECT_TRUE(Send(main, Message("LoginOutFromWeb", "x")));
    EXPECT_EQ(delegate.Take(), (Calls{"logout " + id}));
    EXPECT_TRUE(GetCookieSnapshot().empty());
    EXPECT_TRUE(store->Cookies().empty());

    // A visit started by the login notice ends without a face check.
    store->Seed({"sid", "s2", "exam.test", "/", false, false, false, 0});
    EXPECT_TRUE(Send(main, Message("OpenFaceCheck")));
    EXPECT_TRUE(Send(main, Message("notificationClient")));
    engine->RunPendingTasks();
    // This visit finds only "sid", so the uid is empty and no face check follows.
    EXPECT_EQ(delegate.Take(), (Calls{"upload ", "uid [][]"}));
    EXPECT_EQ(GetCookieSnapshot().size(), 1u);
    const std::string log = folders.ReadLog("cefBrowser.txt");
    // Each of the two visits logs one plain finish line and one notify line.
    EXPECT_EQ(CountOf(log, "cookie finish\r\n"), 2);
    EXPECT_EQ(CountOf(log, "cookie finish notify"), 2);
    EXPECT_EQ(log.find("s1"), std::string::npos); // cookie values are never logged
}

TEST_F(BrowserClientTest, AnEmptySignInVisitIsTriedAgainAFewTimesOnly) {
    const std::pair<int, std::optional<int64_t>> cases[] = {
        {0, 250}, {1, 500}, {2, 1000}, {3, 2000}, {7, 2000}, {8, std::nullopt}, {-1, std::nullopt},
    };
    int64_t total_ms = 0;
    for (const auto& [tries, delay] : cases) {
        EXPECT_EQ(EmptyCookieVisitRetryDelayMs(tries), delay) << tries;
    }
    // Sums every delay until the first empty one: 250 + 500 + 1000 + 5 × 2000 = 11750 ms.
    for (int tries = 0; EmptyCookieVisitRetryDelayMs(tries); ++tries) {
        total_ms += *EmptyCookieVisitRetryDelayMs(tries);
    }
    EXPECT_EQ(total_ms, 11750);
}

// The page has just set its cookies, but the store does not show them to the sign-in's visit
// yet: the visit is tried again, and what waits for it (the face check) goes on once the
// cookies are there, or, when they never come, after the last try without them.
TEST_F(BrowserClientTest, ASignInVisitThatFindsNoCookieIsTriedAgainForABoundedTime) {
    auto store = engine->FakeCookies();
    const std::string id = std::to_string(main->id);
    struct Case {
        const char* what;
        int hidden_visits;
        Calls calls;
        size_t snapshot;
    };
    const Case cases[] = {
        {"found on the second visit", 1, {"uid [42][]", "visitdone " + id}, 2},
        {"found on the fourth visit", 3, {"uid [42][]", "visitdone " + id}, 2},
        {"never found", 100, {"uid [][]", "visitdone " + id}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(Send(main, Message("LoginOutFromWeb", "x")));
        store->Seed({"sid", "s1", "exam.test", "/", true, true, false, 0});
        store->Seed({"_uid", "42", ".exam.test", "/", false, false, true, 1767225600});
        // The store hides its cookies from this many visits; 100 is more than the 8 retries allow.
        store->HideFromNextVisits(c.hidden_visits);
        const std::string before = folders.ReadLog("cefBrowser.txt");
        delegate.Take();

        EXPECT_TRUE(Send(main, Message("OpenFaceCheck", "{}")));
        EXPECT_EQ(delegate.Take(), (Calls{"upload {}"}));
        engine->RunPendingTasks();
        // The first visit found nothing and scheduled one retry 250 ms later.
        EXPECT_EQ(engine->DelayedTaskDelays(), std::vector<int64_t>{250});
        int tries = 0;
        // Each run of delayed tasks is one retry. The bound of 20 turns a retry chain that never
        // ends into a failure rather than a hang.
        while (delegate.calls.empty() && tries < 20) {
            engine->RunDelayedTasks();
            ++tries;
        }
        // Cookies hidden from n visits are found on retry n; with 100, the 8th retry gives up
        // without them.
        EXPECT_EQ(tries, std::min(c.hidden_visits, 8));
        EXPECT_EQ(delegate.Take(), c.calls);
        EXPECT_EQ(GetCookieSnapshot().size(), c.snapshot);
        EXPECT_TRUE(engine->DelayedTaskDelays().empty());
        // Only the lines logged during this case are counted.
        const std::string log = folders.ReadLog("cefBrowser.txt").substr(before.size());
        EXPECT_EQ(CountOf(log, "the sign-in's cookie visit found no cookie; tried again in "),
                  std::min(c.hidden_visits, 8))
            << log;
        EXPECT_EQ(CountOf(log, "found no cookie after 8 more tries; gone on without"),
                  c.hidden_visits > 8 ? 1 : 0)
            << log;
        EXPECT_EQ(CountOf(log, "cookie finish notify"), 1) << log;
    }
}

// A log-out while the visit is being tried again ends the tries: nothing is read for the
// login that has gone.
TEST_F(BrowserClientTest, ALogOutEndsTheTriesOfAnEmptyVisit) {
    auto store = engine->FakeCookies();
    store->HideFromNextVisits(100);
    EXPECT_TRUE(Send(main, Message("notificationClient")));
    engine->RunPendingTasks();
    // The first visit came back empty, so exactly one retry waits.
    ASSERT_EQ(engine->DelayedTaskDelays().size(), 1u);
    const int visits = store->visits;
    EXPECT_TRUE(Send(main, Message("LoginOutFromWeb", "x")));
    delegate.Take();
    engine->RunDelayedTasks();
    // The retry that runs after the log-out does not visit the store, report anything or schedule
    // another retry.
    EXPECT_EQ(store->visits, visits);
    EXPECT_TRUE(delegate.Take().empty());
    EXPECT_TRUE(engine->DelayedTaskDelays().empty());
}

// The sign-in's visit gave up without cookies, which came later: a request that finds the
// snapshot empty reads the store once more (on the UI thread, while its own thread waits)
// before it would fail with "cookie is empty"; after a log-out it does not.
TEST_F(BrowserClientTest, ARequestThatFindsNoCookieReadsTheStoreOnceMore) {
    auto store = engine->FakeCookies();
    store->HideFromNextVisits(100);
    EXPECT_TRUE(Send(main, Message("notificationClient")));
    engine->RunPendingTasks();
    // Lets the retries run out so that the snapshot stays empty.
    for (int i = 0; i < 20 && !engine->DelayedTaskDelays().empty(); ++i) {
        engine->RunDelayedTasks();
    }
    ASSERT_TRUE(GetCookieSnapshot().empty());
    store->HideFromNextVisits(0);
    store->Seed({"sid", "s1", "exam.test", "/", true, true, false, 0});

    // ReadCookieSnapshot blocks its own thread while the store read runs on the UI thread. The
    // test thread therefore keeps running pending tasks until the request ends, for at most 30
    // seconds.
    const auto read_from_another_thread = [this] {
        std::atomic<bool> done{false};
        std::vector<qs::net::PageCookie> cookies;
        std::thread request([&] {
            cookies = qs::net::ReadCookieSnapshot();
            done = true;
        });
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done && std::chrono::steady_clock::now() < limit) {
            engine->RunPendingTasks();
            std::this_thread::yield();
        }
        request.join();
        return cookies;
    };
    // The store read again finds the sign-in's cookie (in a whole-program run an earlier case's
    // cookie of the process-wide store may come along with it).
    const std::vector<qs::net::PageCookie> cookies = read_from_another_thread();
    EXPECT_TRUE(std::any_of(cookies.begin(), cookies.end(), [](const qs::net::PageCookie& c) {
        return c.name == "sid" && c.value == "s1";
    })) << cookies.size();
    ASSERT_FALSE(GetCookieSnapshot().empty());
    EXPECT_NE(folders.ReadLog("cefBrowser.txt")
                  .find("the cookie snapshot is empty; the store read again gave "),
              std::string::npos);
    // The found value "s1" never appears in the log.
    EXPECT_EQ(folders.ReadLog("cefBrowser.txt").find("s1"), std::string::npos);

    // Logged out: no login to read the cookies of.
    EXPECT_TRUE(Send(main, Message("LoginOutFromWeb", "x")));
    store->Seed({"sid", "s2", "exam.test", "/", true, true, false, 0});
    const int visits = store->visits;
    // After the log-out the request reads nothing, and the store's visit count stays the same.
    EXPECT_TRUE(read_from_another_thread().empty());
    EXPECT_EQ(store->visits, visits);
}

TEST_F(BrowserClientTest, NewBrowserGetsTheSnapshotCookiesBack) {
    ClearCookieSnapshot();
    CookieRecord session{0, 1, 1, "sid", "v", "exam.test", "/", "", "", "", ""};
    CookieRecord lasting{1, 0, 0, "_uid", "42", ".exam.test", "/", "", "", "1767225600", ""};
    // A lasting record with no expiry string.
    CookieRecord unreadable{1, 0, 0, "bad", "x", "exam.test", "/", "", "", "", ""};
    for (const auto& record : {session, lasting, unreadable}) {
        AppendCookieSnapshot(record);
    }
    auto store = engine->FakeCookies();
    store->set_calls.clear();
    // Creating a browser sets each snapshot record on the store, under the new browser's address.
    auto third = CreateBrowser(7, "https://exam.test/again");
    (void)third;
    ASSERT_EQ(store->set_calls.size(), 3u);
    for (const auto& call : store->set_calls) {
        EXPECT_EQ(call.url, "https://exam.test/again");
    }
    EXPECT_TRUE(store->set_calls[0].cookie.httponly);
    EXPECT_TRUE(store->set_calls[0].cookie.secure);
    EXPECT_FALSE(store->set_calls[0].cookie.has_expires); // a session cookie
    EXPECT_TRUE(store->set_calls[1].cookie.has_expires);
    EXPECT_EQ(store->set_calls[1].cookie.expires, 1767225600);
    EXPECT_FALSE(store->set_calls[2].cookie.has_expires); // never "expired in 1970"
    ClearCookieSnapshot();
}

class DownloadTest : public BrowserClientTest {
protected:
    std::string Folder() const { return (folders.Root() / "downloads").string(); }

    // Starts a download into the chosen path; answers the path the engine was told.
    std::string Start(const std::string& chosen, const std::string& suggested = "a.pdf") {
        // The fake save dialog answers with this path; an empty one stands for the user
        // cancelling.
        engine->save_dialog_answers.push_back(chosen);
        auto item = std::make_shared<CefFakeDownloadItem>();
        auto callback = std::make_shared<CefFakeBeforeDownloadCallback>();
        client->OnBeforeDownload(main, item, suggested, callback);
        // When the client did not continue the download, the answer is empty.
        return callback->continued ? callback->path : std::string();
    }

    // Writes the temporary file unless the download was canceled, then reports it as complete or
    // canceled with the given percent and size.
    void Finish(const std::string& temporary, int percent, int64_t total, bool canceled = false) {
        if (!canceled) {
            std::ofstream(temporary) << "data";
        }
        auto item = std::make_shared<CefFakeDownloadItem>();
        item->full_path = temporary;
        item->percent = percent;
        item->total_bytes = total;
        item->complete = !canceled;
        item->canceled = canceled;
        client->OnDownloadUpdated(main, item, nullptr);
    }

    void SetUp() override {
        BrowserClientTest::SetUp();
        std::filesystem::create_directories(Folder());
    }
};

TEST_F(DownloadTest, SavesUnderAUniqueTemporaryNameAndMovesIntoPlace) {
    const std::string pdf = Folder() + "/a.pdf";
    const std::string doc = Folder() + "/a.doc";
    const std::string plain = Folder() + "/notes";
    // Each chosen path gets ".qsdownload" appended while it downloads, and the dialog was first
    // offered the page's "a.pdf".
    EXPECT_EQ(Start(pdf), pdf + ".qsdownload");
    EXPECT_EQ(Start(doc), doc + ".qsdownload");
    EXPECT_EQ(Start(plain), plain + ".qsdownload");
    EXPECT_EQ(engine->save_dialog_suggestions.front(), "a.pdf");

    // The same final path while it is still downloading is refused.
    EXPECT_EQ(Start(pdf), "");
    // The refused start shows exactly one message box.
    ASSERT_EQ(engine->message_boxes.size(), 1u);
    EXPECT_EQ(engine->message_boxes[0],
              std::make_pair(std::string("正在下载中"), std::string("提示")));

    Finish(pdf + ".qsdownload", 100, 4);
    EXPECT_TRUE(std::filesystem::exists(pdf));
    EXPECT_FALSE(std::filesystem::exists(pdf + ".qsdownload"));
    // Complete without a known size: a success, not a failure.
    Finish(plain + ".qsdownload", -1, -1);
    EXPECT_TRUE(std::filesystem::exists(plain));
    // Complete short of its known size: a failure that keeps the temporary file.
    Finish(doc + ".qsdownload", 60, 10);
    EXPECT_FALSE(std::filesystem::exists(doc));
    EXPECT_TRUE(std::filesystem::exists(doc + ".qsdownload"));
    ASSERT_EQ(engine->message_boxes.size(), 2u);
    EXPECT_EQ(engine->message_boxes[1].first, doc + "\r\n下载失败");
    EXPECT_EQ(Start(doc), doc + ".qsdownload"); // its record went
}

TEST_F(DownloadTest, CancelledDialogOrDownloadLeavesNothingBehind) {
    const std::string pdf = Folder() + "/b.pdf";
    std::ofstream(pdf) << "old";
    EXPECT_EQ(Start(""), ""); // the user cancels the dialog
    EXPECT_EQ(Start(pdf), pdf + ".qsdownload");
    // The user's earlier file stays until the new one is complete.
    EXPECT_TRUE(std::filesystem::exists(pdf));
    // A canceled download frees its path: the same file starts again with no message box.
    Finish(pdf + ".qsdownload", 10, 100, true);
    EXPECT_EQ(Start(pdf), pdf + ".qsdownload");
    EXPECT_TRUE(engine->message_boxes.empty());
    // A download makes the navigation that caused it end as not ok.
    client->OnLoadingStateChange(main, false, false, false);
    const Calls calls = delegate.Take();
    EXPECT_NE(
        std::find(calls.begin(), calls.end(), "end 333334 " + std::to_string(main->id) + " failed"),
        calls.end());
}

} // namespace
