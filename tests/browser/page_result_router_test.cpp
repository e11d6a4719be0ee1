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

TEST_F(PageResultRouterTest, WithoutAClientKeysRegisterAndResultsDrop) {
    router.Register("CLIENT_FORM_SIGN", main->id, "CLIENT_FORM_SIGN");
    EXPECT_EQ(router.BrowserFor("CLIENT_FORM_SIGN"), main->id);
    router.Run("CLIENT_FORM_SIGN", "{}");
    EXPECT_TRUE(main->main_frame->scripts().empty());
    EXPECT_NE(folders.ReadLog("cefjs.txt").find("dropped:[the page that asked is gone]"),
              std::string::npos);
}

} // namespace
