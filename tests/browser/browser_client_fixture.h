/*
 * Sets up the fixture shared by the browser client tests: a CBrowserClient wired to a fake engine,
 * a recording delegate, fake input methods and a host-window callback that records what is posted.
 * Two browsers, for the main and second tab, exist before each test begins. SetUp installs the
 * engine before any browser is created, and TearDown finishes closing every browser before
 * uninstalling it. Posted messages are kept under a lock and handed out by TakePosted.
 */
#pragma once

#include "browser/browser_client.h"
#include "browser_test_support.h"
#include "recording_delegate.h"
#include "ui/window_messages.h"

#include <mutex>

// One message given to the host window, compared field by field in the expectations.
struct PostedMessage {
    unsigned message;
    uintptr_t wparam;
    intptr_t lparam;
    bool operator==(const PostedMessage&) const = default;
};

inline constexpr unsigned kWebBrowserClosed = WM_WEB_BROWSER_CLOSED;
inline constexpr unsigned kRefocusPage = WM_REFOCUS_PAGE;
inline constexpr int kMainTab = 333334;
inline constexpr int kSecondTab = 333335;

// Counts calls to OnFirstBrowserCreated; enabled is the answer returned, which decides whether
// later browsers ask again.
class FakeInputMethods : public CBrowserInputMethods {
public:
    bool OnFirstBrowserCreated() override {
        ++first_calls;
        return enabled;
    }
    std::wstring CurrentInputMethodText() override { return L"搜狗拼音|中文(简体)"; }
    bool enabled = true;
    int first_calls = 0;
};

// A client with two browsers (main tab, second tab) on the fake engine.
class BrowserClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        folders.WriteProgramFile("services.ini", "[services]\nexam_platform=https://exam.test\n");
        CefInstallEngine(engine);
        client = std::make_shared<CBrowserClient>();
        client->SetDelegate(&delegate);
        client->GetCookieVisitor().SetDelegate(&delegate);
        client->SetPopupsAsTabs(true);
        client->SetInputMethods(input_methods);
        // Appends under posted_lock, the same lock TakePosted holds while it empties the list.
        client->SetHostWindow([this](unsigned message, uintptr_t wparam, intptr_t lparam) {
            std::lock_guard<std::mutex> guard(posted_lock);
            posted.push_back({message, wparam, lparam});
        });
        main = CreateBrowser(kMainTab, "https://exam.test/exam");
        second = CreateBrowser(kSecondTab, "https://exam.test/help");
        // Drops the calls made while the two browsers were created, so a test's first Take shows
        // only its own.
        delegate.Take();
    }
    void TearDown() override {
        // Browsers and their client hold each other until the engine closes them.
        for (const auto& browser : engine->Browsers()) {
            engine->FinishClose(browser);
        }
        CefInstallEngine(nullptr);
    }

    // The info is queued as pending before the engine creates the browser; running pending tasks
    // completes the creation, and the engine's last browser is the new one.
    CefRefPtr<CefFakeBrowser> CreateBrowser(int tab, const std::string& url) {
        BrowserInfo info;
        info.tab_id = tab;
        info.address = Utf8ToWide(url);
        info.rect = {0, 40, 1280, 1000};
        client->AddPendingBrowser(info);
        EXPECT_TRUE(CefCreateBrowser(CefWindowInfo{}, client, url, CefBrowserSettings{}));
        engine->RunPendingTasks();
        return engine->Browsers().back();
    }

    // A given argument goes in as string 0 of the message's argument list.
    CefRefPtr<CefProcessMessage> Message(const std::string& name, const char* argument = nullptr) {
        auto message = CefProcessMessage::Create(name);
        if (argument) {
            message->GetArgumentList()->SetString(0, argument);
        }
        return message;
    }

    // Delivers the message as if it came from the renderer of the browser's main frame; the result
    // is the client's handled answer.
    bool Send(const CefRefPtr<CefFakeBrowser>& browser, CefRefPtr<CefProcessMessage> message) {
        return client->OnProcessMessageReceived(browser, browser->main_frame, PID_RENDERER,
                                                message);
    }

    std::vector<PostedMessage> TakePosted() {
        std::lock_guard<std::mutex> guard(posted_lock);
        std::vector<PostedMessage> taken;
        // Swapping empties the shared list and hands out its contents in one step under the lock.
        taken.swap(posted);
        return taken;
    }

    BrowserTestFolders folders;
    std::shared_ptr<CefFakeEngine> engine = std::make_shared<CefFakeEngine>();
    std::shared_ptr<CBrowserClient> client;
    RecordingDelegate delegate;
    std::shared_ptr<FakeInputMethods> input_methods = std::make_shared<FakeInputMethods>();
    std::mutex posted_lock;
    std::vector<PostedMessage> posted;
    CefRefPtr<CefFakeBrowser> main;
    CefRefPtr<CefFakeBrowser> second;
};

using Calls = std::vector<std::string>;
