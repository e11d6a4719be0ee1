// The exam browser window on the real engine and the GTK host under X: the demo exam site of
// the platform simulator on loopback, the page bridge, the popups and the error windows.

#include "exam_window_fixture.h"
#include "tests/support/test_paths.h"
#include "tests/support/timed_action.h"

#include "browser/cef_browser_app.h"
#include "browser/web_hint_ui.h"
#include "net/proxy_flags.h"
#include "ui/message_windows.h"
#include "foundation/json_helper.h"
#include "foundation/text_helpers.h"
#include "platform/cef/webkit_engine.h"
#include "platform/dui/gtk_window_host.h"
#include "platform/screen/screen_capture.h"
#include "tools/platform_sim/platform_sim.h"

#include <cairo.h>
#include <gtk/gtk.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>

namespace {

using qs::test::PumpUntil;
using qs::test::TimedAction;

// A loopback port nobody listens on (bound once, then released).
int ClosedLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

class ExamWindowDisplayTest : public ExamWindowTest {
protected:
    static void SetUpTestSuite() {
        if (std::getenv("DISPLAY") == nullptr || !gtk_init_check(nullptr, nullptr)) {
            return;
        }
        engine_ = CefCreateWebKitEngine();
        CefInstallEngine(engine_);
        CefSettings settings;
        settings.web_extension_dir = qs::test::BinaryDir().string() + "/bin/web-extensions";
        settings.locale = "zh-CN";
        const char* argv[] = {"QSExam"};
        initialised_ = CefInitialize(1, argv, settings, std::make_shared<CCefBrowserApp>());
    }

    void SetUp() override {
        if (!initialised_) {
            GTEST_SKIP() << "needs an X display";
        }
        InitUiThread();
        folders.WriteProgramFile("services.ini", "[services]\napp_info=http://127.0.0.1:9\n");
        InstallSkinResource();
        CefInstallEngine(engine_);
        ASSERT_TRUE(dui::InstallGtkWindowHosts());
        auto screen = CreateX11ScreenInfo();
        ASSERT_NE(screen, nullptr);
        InstallScreenInfo(std::move(screen));
        ASSERT_TRUE(sim.Start());
        ASSERT_NE(hub_window.Create(), nullptr);
    }

    void TearDown() override {
        if (!initialised_) {
            return;
        }
        if (hub_window.exam != nullptr && IsWindow(hub_window.exam->GetHWND())) {
            PostMessage(hub_window.exam->GetHWND(), WM_CLOSE, kCloseExit, 0);
            PumpUntil([&] { return hub_window.exam == nullptr; }, 10000);
        }
        if (hub_window.exam != nullptr) {
            DestroyWindow(hub_window.exam->GetHWND());
        }
        PumpMessagesFor(100);
        dui::InstallWindowHostFactory(nullptr);
        sim.Stop();
    }

    CMultiTabPageWebBrowserUI* OpenOnDisplay(const std::wstring& start) {
        hub_window.exam = new CMultiTabPageWebBrowserUI();
        hub_window.input_hint = new CInputHintUI();
        hub_window.page_change = new CPageChangeUI();
        if (OpenExamBrowserWindow(*hub_window.exam, *hub_window.input_hint, *hub_window.page_change,
                                  hub_window.hwnd, &hub, &hub, &hub, start) == nullptr) {
            return nullptr;
        }
        return hub_window.exam;
    }

    // The text the tab shows: the page's latest title.
    std::wstring TabText(int place) {
        CSingleWebBrowserUI* tab = hub_window.exam->GetTab(place);
        if (tab == nullptr || tab->GetTitleItem() == nullptr) {
            return {};
        }
        dui::CControlUI* option = tab->GetTitleItem()->FindControlByName(L"BookmarkPageOption");
        return option != nullptr ? option->GetText() : std::wstring();
    }

    void RunInTab(int place, const std::string& script) {
        CSingleWebBrowserUI* tab = hub_window.exam->GetTab(place);
        ASSERT_NE(tab, nullptr);
        CefRefPtr<CefBrowser> browser =
            hub_window.exam->GetClient()->GetBrowserById(tab->GetBrowserId());
        ASSERT_TRUE(browser);
        browser->GetMainFrame()->ExecuteJavaScript(script, "", 0);
    }

    // Whether the tab shows its error panel instead of its page.
    bool ErrorPanelShown(int place) {
        CSingleWebBrowserUI* tab = hub_window.exam->GetTab(place);
        if (tab == nullptr || tab->GetContentItem() == nullptr) {
            return false;
        }
        dui::CControlUI* panel = tab->GetContentItem()->FindControlByName(L"content_vlayout");
        return panel != nullptr && panel->IsVisible();
    }

    // Clicks a control of a window at its centre, as the pointer would.
    static void ClickControl(HWND window, dui::CControlUI* control) {
        ASSERT_NE(control, nullptr);
        dui::CPaintManagerUI::FromWindow(window)->LayoutNow();
        const RECT at = control->GetPos();
        dui::DeliverClick(window, {(at.left + at.right) / 2, (at.top + at.bottom) / 2});
    }

    bool HubSaw(const std::string& call) {
        return std::find(hub.calls.begin(), hub.calls.end(), call) != hub.calls.end();
    }

    static inline CefRefPtr<CefEngine> engine_;
    static inline bool initialised_ = false;
    platform_sim::PlatformSim sim;
};

// Distinct colours in a grid over the picture: a blank (or single-colour) window has one.
int DistinctColours(const std::string& png_path) {
    cairo_surface_t* png = cairo_image_surface_create_from_png(png_path.c_str());
    if (cairo_surface_status(png) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(png);
        return 0;
    }
    const int width = cairo_image_surface_get_width(png);
    const int height = cairo_image_surface_get_height(png);
    const int stride = cairo_image_surface_get_stride(png);
    const unsigned char* data = cairo_image_surface_get_data(png);
    std::set<std::uint32_t> colours;
    for (int y = 0; y < height; y += 7) {
        for (int x = 0; x < width; x += 7) {
            colours.insert(*reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4) &
                           0xFFFFFFu);
        }
    }
    cairo_surface_destroy(png);
    return static_cast<int>(colours.size());
}

TEST_F(ExamWindowDisplayTest, DemoExamPageRunsFullScreenAndResultsReachOnlyThePageThatAsked) {
    CMultiTabPageWebBrowserUI* window =
        OpenOnDisplay(Utf8ToWide(sim.BaseUrl() + "/exam/login?fid=1"));
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return TabText(0) == L"在线考试"; }, 30000))
        << "tab text: " << WideToUtf8(TabText(0));
    RECT rect;
    GetWindowRect(window->GetHWND(), &rect);
    EXPECT_EQ(rect.right - rect.left, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(rect.bottom - rect.top, GetSystemMetrics(SM_CYSCREEN));
    EXPECT_TRUE(IsTopmost(window->GetHWND()));
    // Kept out of the program's own screen captures while it is the exam window.
    const unsigned long xid = window->GetHost()->NativeWindowId();
    ASSERT_NE(xid, 0u);
    EXPECT_TRUE(qs::screen::IsWindowCaptureExcluded(xid));
    EXPECT_EQ(qs::screen::GetExamWindow(), xid);

    // The page's button calls cef.OpenFaceCheck: the hub hears it.
    RunInTab(0, "document.getElementById('faceCheck').click();");
    ASSERT_TRUE(PumpUntil([&] { return HubSaw("face recognition"); }, 15000))
        << ::testing::PrintToString(hub.calls) << folders.ReadLog("cefBrowser.txt")
        << folders.ReadLog("v8.txt") << folders.ReadLog("cefjs.txt");

    // A second tab whose page asks for the same kind of result later takes it; the main page
    // then gets none.
    window->OnOpenUrlInNewTab(sim.BaseUrl() + "/exam/demo/notice");
    ASSERT_TRUE(PumpUntil([&] { return TabText(1) == L"考试须知"; }, 30000));
    PostNewRecord<std::string>(window->GetHWND(), WM_JS_FACE_RECOGNITION_RESULT, 0,
                               std::string(R"({"code":1,"for":"main"})"));
    ASSERT_TRUE(PumpUntil(
        [&] { return TabText(0).find(L"\"for\":\"main\"") != std::wstring::npos; }, 15000))
        << WideToUtf8(TabText(0));
    EXPECT_EQ(TabText(0), LR"(CLIENT_FACE_RECOGNITION_BLINK:{"code":1,"for":"main"})");
    RunInTab(1, "document.getElementById('faceCheck').click();");
    ASSERT_TRUE(PumpUntil(
        [&] { return std::count(hub.calls.begin(), hub.calls.end(), "face recognition") == 2; },
        15000));
    PostNewRecord<std::string>(window->GetHWND(), WM_JS_FACE_RECOGNITION_RESULT, 0,
                               std::string(R"({"code":1,"for":"notice"})"));
    ASSERT_TRUE(PumpUntil([&] { return TabText(1).find(L"notice") != std::wstring::npos; }, 15000));
    PumpMessagesFor(300);
    EXPECT_EQ(TabText(0).find(L"notice"), std::wstring::npos) << "not the page that asked";

    // What the display shows of the window is not blank.
    const auto png = folders.Root() / "exam_window.png";
    ASSERT_TRUE(dui::SnapshotWindow(window->GetHWND(), png.string()));
    EXPECT_GT(DistinctColours(png.string()), 8);
}

// A main page that cannot load shows the tab's error panel, and keeps it (no page of the
// engine's own replaces it); a frame of a loaded page that fails afterwards brings the error
// window, which names the frame's address.
TEST_F(ExamWindowDisplayTest, FailingLoadShowsTheErrorPanelAndTheErrorWindowNamesTheAddress) {
    const std::string dead = "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort());
    CMultiTabPageWebBrowserUI* window = OpenOnDisplay(Utf8ToWide(dead + "/exam/login"));
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return ErrorPanelShown(0); }, 30000))
        << folders.ReadLog("cef_OnLoadErrorOut.txt") << folders.ReadLog("cefBrowser.txt");
    EXPECT_EQ(window->GetLastLoadError(), -102);

    // The exam page loads in the tab; then one of its frames fails.
    const int browser_id = window->GetTab(0)->GetBrowserId();
    window->GetClient()->LoadUrl(browser_id, Utf8ToWide(sim.BaseUrl() + "/exam/login?fid=1"));
    ASSERT_TRUE(PumpUntil([&] { return TabText(0) == L"在线考试" && !ErrorPanelShown(0); }, 30000));
    std::wstring shown;
    bool above = false;
    TimedAction answer(
        [&] {
            std::lock_guard lock(g_WebHintUILock);
            if (g_pWebHintUI == nullptr) {
                return;
            }
            answer.Stop();
            shown = g_pWebHintUI->GetPaintManager().FindControl(L"urlLabel")->GetText();
            const auto order = GetZOrder();
            const auto at = [&](HWND h) { return std::find(order.begin(), order.end(), h); };
            above = at(g_pWebHintUI->GetHWND()) < at(window->GetHWND());
            g_pWebHintUI->Close(0);
        },
        20, TimedAction::Repeat::UntilStopped);
    RunInTab(0, "var f = document.createElement('iframe'); f.src = '" + dead +
                    "/frame'; document.body.appendChild(f);");
    EXPECT_TRUE(PumpUntil([&] { return !shown.empty(); }, 30000))
        << folders.ReadLog("cef_OnLoadErrorOut.txt");
    EXPECT_EQ(shown, Utf8ToWide("URL:" + dead + "/frame"));
    EXPECT_TRUE(above) << "the error window stands above the topmost exam window";
    EXPECT_EQ(window->GetLastLoadError(), -102);
}

// An exam site whose name does not resolve, through a working direct connection: the error
// panel's refresh offers to switch to the public name servers, once.
TEST_F(ExamWindowDisplayTest, ANameThatDoesNotResolveOffersTheDnsRepairOnRefresh) {
    UseProxyFlag = true;
    DirectConnectFlag = true;
    CMultiTabPageWebBrowserUI* window = OpenOnDisplay(L"http://exam.invalid/exam/login");
    ASSERT_NE(window, nullptr);
    const bool failed = PumpUntil([&] { return ErrorPanelShown(0); }, 30000);
    EXPECT_EQ(window->GetLastLoadError(), -105) << folders.ReadLog("cef_OnLoadErrorOut.txt");
    std::wstring asked;
    TimedAction answer(
        [&] {
            std::lock_guard lock(g_HintExUILock);
            if (g_pHintExUI == nullptr) {
                return;
            }
            answer.Stop();
            asked = g_pHintExUI->GetPaintManager().FindControl(L"HintContentInfo")->GetText();
            g_pHintExUI->Close(0); // not now: the name servers stay as they are
        },
        20, TimedAction::Repeat::UntilStopped);
    if (failed) {
        ClickControl(window->GetHWND(),
                     window->GetTab(0)->GetContentItem()->FindControlByName(L"err_refresh_btn"));
        EXPECT_TRUE(PumpUntil([&] { return !asked.empty(); }, 10000));
    }
    UseProxyFlag = false;
    DirectConnectFlag = false;
    ASSERT_TRUE(failed) << folders.ReadLog("cef_OnLoadErrorOut.txt");
    EXPECT_EQ(asked, L"无法解析考试网站的地址，是否切换到公共DNS后重试？");
    EXPECT_EQ(window->GetLastLoadError(), 0) << "a second refresh would ask again";
}

TEST_F(ExamWindowDisplayTest, ZoomPopupComesUpOverItsControlAndZoomsThePage) {
    CMultiTabPageWebBrowserUI* window =
        OpenOnDisplay(Utf8ToWide(sim.BaseUrl() + "/exam/login?fid=1"));
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return TabText(0) == L"在线考试"; }, 30000));
    window->GetPaintManager().LayoutNow();
    dui::CControlUI* zoom = window->GetPaintManager().FindControl(L"pageChange_ver");
    ASSERT_NE(zoom, nullptr);
    const RECT at = zoom->GetPos();
    const HWND popup = hub_window.page_change->GetHWND();
    // The pointer over the toolbar's zoom control: the popup stands above it.
    const std::string where =
        std::to_string((at.left + at.right) / 2) + " " + std::to_string((at.top + at.bottom) / 2);
    // The pointer's move as the kit delivers it (see the README: real pointer motion does not
    // reach the window while a page view is hosted under Xvfb).
    dui::DeliverMouseMove(window->GetHWND(), {(at.left + at.right) / 2, (at.top + at.bottom) / 2});
    ASSERT_TRUE(PumpUntil([&] { return !IsPopupParked(popup); }, 5000))
        << where << " control " << at.left << "," << at.top << "," << at.right << "," << at.bottom;
    RECT popup_rect;
    GetWindowRect(popup, &popup_rect);
    EXPECT_LE(popup_rect.bottom, at.top);

    // Zoom in through the popup's button, as the hub passes it on.
    dui::CPaintManagerUI* pm = dui::CPaintManagerUI::FromWindow(popup);
    pm->LayoutNow();
    const RECT add = pm->FindControl(L"add_btn")->GetPos();
    hub.Take();
    dui::DeliverClick(popup, {(add.left + add.right) / 2, (add.top + add.bottom) / 2});
    ASSERT_EQ(hub.Take(), std::vector<std::string>{"zoom 1"});
    PostMessage(window->GetHWND(), WM_ZOOM_ACTION, 0, 1);
    ASSERT_TRUE(
        PumpUntil([&] { return pm->FindControl(L"page_zoom_label")->GetText() != L"100%"; }, 5000));
    const std::wstring percent = pm->FindControl(L"page_zoom_label")->GetText();
    EXPECT_GT(std::stoi(percent), 100) << WideToUtf8(percent);
    CefRefPtr<CefBrowser> browser =
        window->GetClient()->GetBrowserById(window->GetTab(0)->GetBrowserId());
    ASSERT_TRUE(browser);
    EXPECT_GT(browser->GetHost()->GetZoomLevel(), 0.0);
}

// The leave-page reminder over the exam window on the display: it stands centred across the
// window near its top and answers its confirm button; it closes nothing itself (the answer is the
// caller's), so the exam window stays.
TEST_F(ExamWindowDisplayTest, LeaveReminderStandsOverTheExamWindowAndAnswersItsConfirmButton) {
    CMultiTabPageWebBrowserUI* window =
        OpenOnDisplay(Utf8ToWide(sim.BaseUrl() + "/exam/login?fid=1"));
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return TabText(0) == L"在线考试"; }, 30000));
    const HWND hwnd = window->GetHWND();
    RECT parent{};
    GetWindowRect(hwnd, &parent);
    RECT placed{};
    TimedAction leave(
        [&] {
            for (HWND h : GetZOrder()) {
                if (GetClassNameW(h) == L"WebCloseRemindUI") {
                    GetWindowRect(h, &placed);
                    dui::CPaintManagerUI* pm = dui::CPaintManagerUI::FromWindow(h);
                    pm->LayoutNow();
                    const RECT at = pm->FindControl(L"RemindConfirmBtn")->GetPos();
                    dui::DeliverClick(h, {(at.left + at.right) / 2, (at.top + at.bottom) / 2});
                }
            }
        },
        300);
    EXPECT_EQ(CWebCloseRemindUI::ShowCloseRemind(hwnd), 1);
    const int width = placed.right - placed.left;
    EXPECT_GT(width, 0);
    EXPECT_NEAR(placed.left - parent.left, (parent.right - parent.left - width) / 2, 1);
    EXPECT_EQ(placed.top, parent.top + 82);
    EXPECT_TRUE(IsWindow(hwnd));
    EXPECT_FALSE(HubSaw("closed"));
}

// Leaving ends the exam: every browser closes and the window goes.
TEST_F(ExamWindowDisplayTest, ExitClosesEveryBrowserAndTheWindow) {
    CMultiTabPageWebBrowserUI* window =
        OpenOnDisplay(Utf8ToWide(sim.BaseUrl() + "/exam/login?fid=1"));
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return TabText(0) == L"在线考试"; }, 30000));
    const HWND hwnd = window->GetHWND();
    PostMessage(hwnd, WM_CLOSE, kCloseExit, 0);
    EXPECT_TRUE(PumpUntil([&] { return hub_window.exam == nullptr; }, 15000));
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_TRUE(HubSaw("exit started"));
    EXPECT_TRUE(HubSaw("closed"));
}

// The demo site's pages drive themselves ("?run=<button>") and report every callback they receive
// back to the simulator: each bridge call reaches the hub, and the result the hub sends back
// reaches the simulator's record as the page received it. This is what the end-to-end runs rely
// on to drive the exam page without a mouse.
TEST_F(ExamWindowDisplayTest, DemoPageRunsItsActionFromTheAddressAndReportsItsCallbacks) {
    CMultiTabPageWebBrowserUI* window =
        OpenOnDisplay(Utf8ToWide(sim.BaseUrl() + "/exam/login?fid=1&run=formSign"));
    ASSERT_NE(window, nullptr);

    auto report_of = [&](const std::string& name) -> std::optional<platform_sim::PageCallback> {
        for (const auto& report : sim.PageCallbacks()) {
            if (report.name == name) {
                return report;
            }
        }
        return std::nullopt;
    };
    auto hub_heard = [&](const std::string& prefix) {
        return std::any_of(hub.calls.begin(), hub.calls.end(),
                           [&](const std::string& call) { return call.rfind(prefix, 0) == 0; });
    };

    struct Case {
        const char* button;
        const char* bridge_function; // what the page reports it called
        const char* hub_call;        // what the hub hears (prefix)
        UINT result_message;
        const char* callback;
        const char* result;
    };
    const Case cases[] = {
        {"formSign", "CLIENT_FORM_SIGN",
         R"(form sign {"typeFlag":"answer","data":{"qid":"7","answer":"42"}})",
         WM_JS_FORM_SIGN_RESULT, "CLIENT_FORM_SIGN",
         R"({"signToken":"c2lnbmVk","typeFlag":"answer"})"},
        {"snapShot", "ScreenAndCapture", "screen capture", WM_JS_SNAP_SHOT_RESULT,
         "CLIENT_SNAP_SHOT", R"({"code":1,"objectId":"obj-3"})"},
        {"faceMonitor", "OpenFaceMonitor", "face monitor", WM_JS_FACE_COLLECTION_RESULT,
         "CLIENT_FACE_COLLECTION", R"({"code":1,"msg":"采集成功"})"},
        {"faceCheck", "OpenFaceCheck", "face recognition", WM_JS_FACE_RECOGNITION_RESULT,
         "CLIENT_FACE_RECOGNITION_BLINK", R"({"code":0,"msg":"人脸识别失败"})"},
    };
    bool first = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        const std::string page = first ? "/exam/login" : "/exam/demo";
        if (!first) {
            sim.ClearPageCallbacks();
            RunInTab(0, std::string("location.href = '/exam/demo?run=") + c.button + "';");
        }
        first = false;
        ASSERT_TRUE(PumpUntil(
            [&] {
                auto called = report_of("called");
                return called && called->value == c.bridge_function;
            },
            30000))
            << ::testing::PrintToString(hub.calls);
        ASSERT_TRUE(PumpUntil([&] { return hub_heard(c.hub_call); }, 15000))
            << ::testing::PrintToString(hub.calls);
        PostNewRecord<std::string>(window->GetHWND(), c.result_message, 0, std::string(c.result));
        ASSERT_TRUE(PumpUntil([&] { return report_of(c.callback).has_value(); }, 15000));
        const auto received = report_of(c.callback);
        EXPECT_EQ(received->value, c.result);
        EXPECT_EQ(received->page, page);
        EXPECT_FALSE(report_of("error")) << report_of("error")->value;
        if (c.result_message == WM_JS_FORM_SIGN_RESULT) {
            // The signed form goes in to the platform with the signature the client made for it.
            ASSERT_TRUE(PumpUntil([&] { return report_of("submitForm").has_value(); }, 15000));
            ASSERT_EQ(sim.SignedForms().size(), 1u);
            const auto form = sim.SignedForms().front();
            EXPECT_EQ(form.data, "answer42qid7");
            EXPECT_EQ(form.type_flag, "answer");
            EXPECT_EQ(form.sign_token, "c2lnbmVk");
        }
        hub.calls.clear();
    }

    // An action the page does not have is reported as an error, never silently dropped.
    sim.ClearPageCallbacks();
    RunInTab(0, "location.href = '/exam/demo?run=noSuchButton';");
    ASSERT_TRUE(PumpUntil([&] { return report_of("error").has_value(); }, 30000));
    EXPECT_EQ(report_of("error")->value, "the page has no button noSuchButton");
    EXPECT_FALSE(report_of("called"));
}

// A page that opens its notice with window.open() gets it in the second tab: script's window
// requests take another road through the engine than links to a new window, and went nowhere.
TEST_F(ExamWindowDisplayTest, ScriptOpenedWindowComesUpInTheSecondTab) {
    CMultiTabPageWebBrowserUI* window =
        OpenOnDisplay(Utf8ToWide(sim.BaseUrl() + "/exam/login?fid=1"));
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return TabText(0) == L"在线考试"; }, 30000));
    RunInTab(0, "document.getElementById('secondTab').click();");
    ASSERT_TRUE(PumpUntil([&] { return TabText(1) == L"考试须知"; }, 30000))
        << "second tab: " << WideToUtf8(TabText(1));
    EXPECT_EQ(TabText(0), L"在线考试");
}

// A long callback (a form signature, a photo's record) wraps inside the result list instead of
// widening the page past the screen, where the candidate would have to scroll sideways.
TEST_F(ExamWindowDisplayTest, DemoPageKeepsLongResultsOnTheScreen) {
    CMultiTabPageWebBrowserUI* window =
        OpenOnDisplay(Utf8ToWide(sim.BaseUrl() + "/exam/login?fid=1"));
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return TabText(0) == L"在线考试"; }, 30000));
    // Without a signature the page sends no form in, whose answer would take the title.
    RunInTab(0, "CLIENT_FORM_SIGN(JSON.stringify({typeFlag: 'QTU9XSPQ'.repeat(40)}));"
                "document.title = 'fits:' + (document.documentElement.scrollWidth <= "
                "document.documentElement.clientWidth);");
    ASSERT_TRUE(PumpUntil([&] { return TabText(0).rfind(L"fits:", 0) == 0; }, 15000))
        << WideToUtf8(TabText(0));
    EXPECT_EQ(TabText(0), L"fits:true");
}

// The demo page switches monitoring and automatic captures on as the platform does, with the
// photos' address on the platform's own host: settings without "enable" or with a bare path were
// read as "off" and "elsewhere", so the demo's monitor and capture buttons did nothing at all.
TEST_F(ExamWindowDisplayTest, DemoPageSettingsAreOnesTheClientActsOn) {
    CMultiTabPageWebBrowserUI* window =
        OpenOnDisplay(Utf8ToWide(sim.BaseUrl() + "/exam/login?fid=1&run=faceMonitor"));
    ASSERT_NE(window, nullptr);
    auto heard = [&](const std::string& prefix) -> std::optional<std::string> {
        for (const auto& call : hub.calls) {
            if (call.rfind(prefix, 0) == 0) {
                return call.substr(prefix.size());
            }
        }
        return std::nullopt;
    };
    struct Case {
        const char* button;
        const char* hub_call;
        bool switches_on; // monitoring or captures (the face check has no settings)
    };
    const Case cases[] = {
        {"faceMonitor", "face monitor ", true},
        {"snapShot", "screen capture ", true},
        {"faceCheck", "upload url ", false},
    };
    bool first = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        if (!first) {
            hub.calls.clear();
            RunInTab(0, std::string("location.href = '/exam/demo?run=") + c.button + "';");
        }
        first = false;
        ASSERT_TRUE(PumpUntil([&] { return heard(c.hub_call).has_value(); }, 30000))
            << ::testing::PrintToString(hub.calls);
        const std::string json = *heard(c.hub_call);
        std::wstring error;
        if (c.switches_on) {
            CaptureSettings settings;
            ASSERT_TRUE(CJsonHelper::Instance().ReadCaptureSettings(json, settings, error)) << json;
            EXPECT_TRUE(settings.enable) << json;
            EXPECT_GE(settings.interval, 1000) << json;
        }
        std::string url;
        ASSERT_TRUE(CJsonHelper::Instance().ReadUploadUrl(json, url, error)) << json;
        EXPECT_EQ(url, sim.BaseUrl() + "/exam/uploadImage") << json;
    }
}

} // namespace
