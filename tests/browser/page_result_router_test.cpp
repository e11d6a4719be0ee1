#include "browser/page_result_router.h"

#include "browser_client_fixture.h"

namespace {

// The router on a client with two pages of the exam site on the fake engine.
class PageResultRouterTest : public BrowserClientTest {
protected:
    // A bridge call of the page, as the engine delivers it; answers whether it was taken.
    bool Ask(const CefRefPtr<CefFakeBrowser>& browser, const char* message, const char* key) {
        const bool taken = Send(browser, Message(message, "{}"));
        router.Register(key, browser->id, message);
        delegate.Take();
        return taken;
    }

    PageResultRouter router;
};

TEST_F(PageResultRouterTest, RunsEachResultInThePageThatAskedLastAndDropsTheRest) {
    router.SetClient(client);
    // Nobody asked yet: the result goes nowhere, and the log says why.
    router.Run("CLIENT_SNAP_SHOT", "{\"n\":0}");
    EXPECT_TRUE(main->main_frame->scripts().empty());
    EXPECT_TRUE(second->main_frame->scripts().empty());
    EXPECT_EQ(router.BrowserFor("CLIENT_SNAP_SHOT"), 0);

    ASSERT_TRUE(Ask(main, "ScreenAndCapture", "CLIENT_SNAP_SHOT"));
    EXPECT_EQ(router.BrowserFor("CLIENT_SNAP_SHOT"), main->id);
    router.Run("CLIENT_SNAP_SHOT", "{\"n\":1}");
    ASSERT_EQ(main->main_frame->scripts().size(), 1u);
    EXPECT_EQ(main->main_frame->scripts()[0].code, "CLIENT_SNAP_SHOT({\"n\":1})");

    // The latest request of a kind wins; other kinds keep their own page.
    ASSERT_TRUE(Ask(second, "ScreenAndCapture", "CLIENT_SNAP_SHOT"));
    ASSERT_TRUE(Ask(main, "OpenFaceMonitor", "CLIENT_FACE_COLLECTION"));
    router.Run("CLIENT_SNAP_SHOT", "{\"n\":2}");
    router.Run("CLIENT_FACE_COLLECTION", "{\"n\":3}");
    ASSERT_EQ(second->main_frame->scripts().size(), 1u);
    EXPECT_EQ(second->main_frame->scripts()[0].code, "CLIENT_SNAP_SHOT({\"n\":2})");
    ASSERT_EQ(main->main_frame->scripts().size(), 2u);
    EXPECT_EQ(main->main_frame->scripts()[1].code, "CLIENT_FACE_COLLECTION({\"n\":3})");

    // The page that asked has closed since: dropped, not run elsewhere.
    engine->FinishClose(second);
    router.Run("CLIENT_SNAP_SHOT", "{\"n\":4}");
    EXPECT_EQ(main->main_frame->scripts().size(), 2u);

    const std::string log = folders.ReadLog("cefjs.txt");
    EXPECT_NE(log.find("key:[CLIENT_SNAP_SHOT],dropped:[no page asked for it]"), std::string::npos);
    EXPECT_NE(log.find("key:[CLIENT_SNAP_SHOT],dropped:[the page that asked is gone]"),
              std::string::npos);
}

// The page's process dies with a result on its way: the page is loaded again and gets the
// result once it has loaded, with those that came meanwhile; the log tells each step.
TEST_F(PageResultRouterTest, AResultInFlightWhenThePageProcessDiesGoesAgainOnceThePageHasLoaded) {
    router.SetClient(client);
    ASSERT_TRUE(Ask(main, "ScreenAndCapture", "CLIENT_SNAP_SHOT"));
    router.Run("CLIENT_SNAP_SHOT", "{\"objectId\":\"a\"}");
    ASSERT_EQ(main->main_frame->scripts().size(), 1u);

    client->OnRenderProcessTerminated(main, TS_PROCESS_CRASHED);
    engine->RunPendingTasks();
    ASSERT_EQ(main->reload_count, 1);
    router.Run("CLIENT_SNAP_SHOT", "{\"objectId\":\"b\"}");
    EXPECT_EQ(main->main_frame->scripts().size(), 1u) << "sent to a page still loading";
    client->OnLoadingStateChange(main, true, false, false);
    client->OnLoadingStateChange(main, false, false, false);
    std::vector<std::string> codes;
    for (const auto& script : main->main_frame->scripts()) {
        codes.push_back(script.code);
    }
    EXPECT_EQ(codes, (std::vector<std::string>{"CLIENT_SNAP_SHOT({\"objectId\":\"a\"})",
                                               "CLIENT_SNAP_SHOT({\"objectId\":\"a\"})",
                                               "CLIENT_SNAP_SHOT({\"objectId\":\"b\"})"}));
    // Once each: later loads send nothing again.
    client->OnLoadingStateChange(main, true, false, false);
    client->OnLoadingStateChange(main, false, false, false);
    EXPECT_EQ(main->main_frame->scripts().size(), 3u);

    // A page that closes before it is back: its results are logged as lost.
    client->OnRenderProcessTerminated(second, TS_PROCESS_CRASHED);
    ASSERT_TRUE(Ask(second, "OpenFaceMonitor", "CLIENT_FACE_COLLECTION"));
    router.Run("CLIENT_FACE_COLLECTION", "{\"objectId\":\"c\"}");
    engine->FinishClose(second);
    EXPECT_TRUE(second->main_frame->scripts().empty());

    const std::string log = folders.ReadLog("cefjs.txt");
    for (const char* line :
         {"fun:[CBrowserClient::OnRenderProcessTerminated],key:[CLIENT_SNAP_SHOT],possibly not "
          "delivered, sent again once the page has loaded again",
          "fun:[CBrowserClient::DeliverPageResult],key:[CLIENT_SNAP_SHOT],held until the page has "
          "loaded again",
          "fun:[CBrowserClient::OnLoadingStateChange],key:[CLIENT_SNAP_SHOT],sent again",
          "fun:[CBrowserClient::OnBeforeClose],key:[CLIENT_FACE_COLLECTION],not delivered:[the "
          "page closed before it had loaded again]"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    EXPECT_EQ(CountOf(log, "],sent again"), 2) << log;
}

TEST_F(PageResultRouterTest, WithoutAClientKeysRegisterAndResultsDrop) {
    router.Register("CLIENT_FORM_SIGN", main->id, "CLIENT_FORM_SIGN");
    EXPECT_EQ(router.BrowserFor("CLIENT_FORM_SIGN"), main->id);
    router.Run("CLIENT_FORM_SIGN", "{}");
    EXPECT_TRUE(main->main_frame->scripts().empty());
    EXPECT_NE(folders.ReadLog("cefjs.txt").find("dropped:[the page that asked is gone]"),
              std::string::npos);
}

} // namespace
