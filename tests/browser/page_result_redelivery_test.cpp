#include "browser/page_result_redelivery.h"

#include <gtest/gtest.h>

namespace {

using Clock = PageResultRedelivery::Clock;
using Result = PageResultRedelivery::Result;

Result MainFrameResult(const std::string& json, int browser_id = 7) {
    return Result{BridgeCaller{browser_id, 0, true, "https://exam.test"}, "CLIENT_SNAP_SHOT",
                  "CLIENT_SNAP_SHOT(" + json + ")"};
}

std::vector<std::string> Scripts(const std::vector<Result>& results) {
    std::vector<std::string> scripts;
    for (const Result& result : results) {
        scripts.push_back(result.script);
    }
    return scripts;
}

// Which results a death takes along: those sent within the window before it, each once.
TEST(PageResultRedeliveryTest, ResultsSentShortlyBeforeTheProcessDiedGoAgainOnceAfterTheLoad) {
    PageResultRedelivery redelivery;
    const Clock::time_point died = Clock::now();
    std::vector<Result> lost;
    struct Case {
        const char* json;
        std::chrono::milliseconds before_death;
    };
    const Case cases[] = {
        {"{\"objectId\":\"old\"}", std::chrono::seconds(11)},
        {"{\"objectId\":\"edge\"}", PageResultRedelivery::kInFlightWindow},
        {"{\"objectId\":\"recent\"}", std::chrono::seconds(2)},
        {"{\"objectId\":\"last\"}", std::chrono::milliseconds(0)},
    };
    for (const Case& item : cases) {
        EXPECT_TRUE(redelivery.Send(MainFrameResult(item.json), died - item.before_death, lost));
    }
    // Another page's results are its own.
    EXPECT_TRUE(redelivery.Send(MainFrameResult("{\"objectId\":\"other\"}", 8), died, lost));
    const std::vector<std::string> in_flight = {"CLIENT_SNAP_SHOT({\"objectId\":\"edge\"})",
                                                "CLIENT_SNAP_SHOT({\"objectId\":\"recent\"})",
                                                "CLIENT_SNAP_SHOT({\"objectId\":\"last\"})"};
    EXPECT_EQ(Scripts(redelivery.ProcessDied(7, died, lost)), in_flight);

    // Until the page is back, results wait behind them; a load that ends before one started
    // since is the old page's, and a failed load keeps them waiting.
    EXPECT_FALSE(redelivery.Send(MainFrameResult("{\"objectId\":\"meanwhile\"}"), died, lost));
    EXPECT_TRUE(redelivery.LoadEnded(7, true).deliver.empty());
    redelivery.LoadStarted(7);
    EXPECT_TRUE(redelivery.LoadEnded(7, false).deliver.empty());
    EXPECT_FALSE(redelivery.Send(MainFrameResult("{\"objectId\":\"after-fail\"}"), died, lost));
    redelivery.LoadStarted(7);
    PageResultRedelivery::Outcome outcome = redelivery.LoadEnded(7, true);
    std::vector<std::string> expected = in_flight;
    expected.push_back("CLIENT_SNAP_SHOT({\"objectId\":\"meanwhile\"})");
    expected.push_back("CLIENT_SNAP_SHOT({\"objectId\":\"after-fail\"})");
    EXPECT_EQ(Scripts(outcome.deliver), expected);
    EXPECT_TRUE(outcome.lost.empty());
    EXPECT_TRUE(lost.empty());

    // Sent again once only: a second death takes along only what was sent since.
    EXPECT_TRUE(redelivery.Send(MainFrameResult("{\"objectId\":\"new\"}"), died, lost));
    EXPECT_EQ(Scripts(redelivery.ProcessDied(7, died + std::chrono::seconds(1), lost)),
              std::vector<std::string>{"CLIENT_SNAP_SHOT({\"objectId\":\"new\"})"});
    // The page closes before it is back: what it held is answered as lost.
    EXPECT_EQ(Scripts(redelivery.Forget(7)),
              std::vector<std::string>{"CLIENT_SNAP_SHOT({\"objectId\":\"new\"})"});
    EXPECT_TRUE(redelivery.Send(MainFrameResult("{}", 8), died, lost));
}

// A sub-frame's result cannot find its frame in the new page; a page that stays down keeps only
// so many results.
TEST(PageResultRedeliveryTest, ResultsThatCannotGoAgainAreAnsweredAsLost) {
    PageResultRedelivery redelivery;
    const Clock::time_point now = Clock::now();
    std::vector<Result> lost;
    Result framed = MainFrameResult("{\"objectId\":\"framed\"}");
    framed.caller.main = false;
    framed.caller.frame_id = 12;
    EXPECT_TRUE(redelivery.Send(framed, now, lost));
    EXPECT_EQ(redelivery.ProcessDied(7, now, lost).size(), 1u);
    for (size_t i = 0; i < PageResultRedelivery::kMaxPerPage; ++i) {
        EXPECT_FALSE(redelivery.Send(MainFrameResult(std::to_string(i)), now, lost));
    }
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].script, framed.script);
    redelivery.LoadStarted(7);
    PageResultRedelivery::Outcome outcome = redelivery.LoadEnded(7, true);
    ASSERT_EQ(outcome.deliver.size(), PageResultRedelivery::kMaxPerPage);
    EXPECT_EQ(outcome.deliver.front().script, "CLIENT_SNAP_SHOT(0)");

    // Held for a frame when the page comes back: lost, not sent to the new page's frames.
    EXPECT_TRUE(redelivery.Send(framed, now, lost));
    redelivery.ProcessDied(7, now, lost);
    redelivery.LoadStarted(7);
    outcome = redelivery.LoadEnded(7, true);
    EXPECT_TRUE(outcome.deliver.empty());
    EXPECT_EQ(Scripts(outcome.lost), std::vector<std::string>{framed.script});
}

} // namespace
