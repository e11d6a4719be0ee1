/*
 * Checks how CEasemobController filters and dispatches incoming command messages, and how it logs
 * connection events. A fixture writes a config.ini that names the proctors, attaches a recording
 * delegate and registers the controller. The tests then feed message batches to
 * onReceiveCmdMessages. Each batch is judged by what the delegate records and by the text it adds
 * to the data log easemob.txt.
 */
#include "foundation/time_helpers.h"
#include "net/debug_level_flags.h"
#include "net/easemob_controller.h"
#include "net/em_client_manage.h"
#include "platform/win/debug_output.h"
#include "tests/net/im_test_support.h"
#include "tests/support/scoped_restore.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using qs::im::EMAttributeMap;
using qs::im::EMAttributeValue;
using qs::im::EMMessageList;
using qs::im::EMMessagePtr;
using qs::test::CommandMessage;
using qs::test::TextAttribute;

class EasemobControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The proctor list is comma-separated with a space after the comma. The "complete alert"
        // case is sent by proctor2 and is still obeyed, so the controller must trim each name.
        folders_.WriteProgramFile("config.ini", "[IM]\nPROCTORS=proctor1, proctor2\n");
        controller_.SetDelegate(&delegate_);
        controller_.Register();
        // The registration time is the cutoff for message stamps. Tests build their timestamps
        // relative to it rather than to the clock.
        registered_ = controller_.GetRegistrationTime();
    }

    ScopedTestFolders folders_;
    qs::test::RecordingEasemobDelegate delegate_;
    CEasemobController controller_;
    int64_t registered_ = 0;
};

TEST_F(EasemobControllerTest, FiltersAndDispatchesCommands) {
    const std::string alert =
        R"({"alert":{"title":"注意","msg":"请保持面部在画面内","okTitle":"知道了"},"data":{"id":7}})";
    const std::string capture = R"({"interval":30,"name":"监考"})";
    // The cutoff is inclusive. A command stamped t-1 is dropped, while one stamped exactly t is
    // obeyed.
    const int64_t t = registered_;
    // Every message built here carries a valid captureConfig, so only the body list decides the
    // outcome. The cases use two command bodies, a text body or no body, and none of them is
    // obeyed.
    auto withBodies = [&](qs::im::EMMessageBodyList bodies) {
        return std::make_shared<qs::im::EMMessage>("proctor1", "cand1", t, std::move(bodies),
                                                   TextAttribute("captureConfig", capture));
    };
    // Gives each message an explicit id, which the duplicate check keys on together with the
    // sender. Repeating id-1 from proctor1 is dropped, but id-1 from proctor2 is obeyed.
    auto withId = [&](const std::string& from, const std::string& id) {
        return std::make_shared<qs::im::EMMessage>(
            from, "cand1", t,
            qs::im::EMMessageBodyList{
                std::make_shared<qs::im::EMCmdMessageBody>("CMD_EXAM_SCREEN_CAPTURE")},
            TextAttribute("captureConfig", capture), id);
    };
    // The cases run in order against one controller, so remembered ids carry over between them. "A
    // message obeyed in an earlier batch" depends on the case before it having already obeyed
    // proctor1's id-1.
    struct Case {
        const char* name;
        EMMessageList messages;
        // Delegate calls are recorded as "capture:<config text>" or "alert:title|msg|okTitle|id".
        // A missing data.id shows up as -1.
        std::vector<std::string> calls;
        const char* logged; // expected in easemob.txt, or null for nothing
    } const cases[] = {
        {"stamped before registration",
         {CommandMessage("proctor1", t - 1, "CMD_EXAM_SCREEN_CAPTURE",
                         TextAttribute("captureConfig", capture))},
         {},
         nullptr},
        {"stamped at registration",
         {CommandMessage("proctor1", t, "CMD_EXAM_SCREEN_CAPTURE",
                         TextAttribute("captureConfig", capture))},
         {"capture:" + capture},
         nullptr},
        {"two bodies",
         {withBodies({std::make_shared<qs::im::EMCmdMessageBody>("CMD_EXAM_SCREEN_CAPTURE"),
                      std::make_shared<qs::im::EMCmdMessageBody>("CMD_EXAM_SCREEN_CAPTURE")})},
         {},
         nullptr},
        {"text body",
         {withBodies({std::make_shared<qs::im::EMTextMessageBody>("CMD_EXAM_SCREEN_CAPTURE")})},
         {},
         nullptr},
        {"no body", {withBodies({})}, {}, nullptr},
        {"empty action",
         {CommandMessage("proctor1", t, "", TextAttribute("captureConfig", capture))},
         {},
         nullptr},
        {"capture without its attribute",
         {CommandMessage("proctor1", t, "CMD_EXAM_SCREEN_CAPTURE",
                         TextAttribute("alertData", capture))},
         {},
         nullptr},
        {"capture with an empty, null or numeric attribute",
         {CommandMessage("proctor1", t, "CMD_EXAM_SCREEN_CAPTURE",
                         TextAttribute("captureConfig", "")),
          CommandMessage("proctor1", t, "CMD_EXAM_SCREEN_CAPTURE", {{"captureConfig", nullptr}}),
          CommandMessage("proctor1", t, "CMD_EXAM_SCREEN_CAPTURE",
                         {{"captureConfig", std::make_shared<EMAttributeValue>(
                                                EMAttributeValue::Kind::Number, "5")}})},
         {},
         nullptr},
        {"complete alert",
         {CommandMessage("proctor2", t + 5, "CMD_APP_ALERT", TextAttribute("alertData", alert))},
         {"alert:注意|请保持面部在画面内|知道了|7"},
         nullptr},
        {"alert without id",
         {CommandMessage(
             "proctor1", t, "CMD_APP_ALERT",
             TextAttribute("alertData", R"({"alert":{"title":"a","msg":"b","okTitle":"c"}})"))},
         {"alert:a|b|c|-1"},
         nullptr},
        {"alert with an empty field",
         {CommandMessage(
             "proctor1", t, "CMD_APP_ALERT",
             TextAttribute("alertData", R"({"alert":{"title":"a","msg":"b","okTitle":""}})"))},
         {},
         nullptr},
        {"unreadable alert",
         {CommandMessage("proctor1", t, "CMD_APP_ALERT", TextAttribute("alertData", "{oops"))},
         {},
         "fun:[CEasemobController::onReceiveCmdMessages],json:[{oops],err:["},
        {"several commands in one batch",
         {nullptr,
          CommandMessage("proctor1", t, "CMD_APP_ALERT", TextAttribute("alertData", alert)),
          CommandMessage("proctor1", t, "CMD_UNKNOWN", TextAttribute("captureConfig", capture)),
          CommandMessage("proctor1", t, "CMD_EXAM_SCREEN_CAPTURE",
                         TextAttribute("captureConfig", capture))},
         {"alert:注意|请保持面部在画面内|知道了|7", "capture:" + capture},
         nullptr},
        {"stamped within the clocks' difference ahead",
         {CommandMessage("proctor1", GetCurrentTimeMs() + CEasemobController::kFutureStampMs - 5000,
                         "CMD_EXAM_SCREEN_CAPTURE", TextAttribute("captureConfig", capture))},
         {"capture:" + capture},
         nullptr},
        {"stamped further ahead",
         {CommandMessage("proctor1", GetCurrentTimeMs() + CEasemobController::kFutureStampMs + 5000,
                         "CMD_EXAM_SCREEN_CAPTURE", TextAttribute("captureConfig", capture))},
         {},
         "err:[time stamp in the future]"},
        {"the same message twice, and the same id from another proctor",
         {withId("proctor1", "id-1"), withId("proctor1", "id-1"), withId("proctor2", "id-1")},
         {"capture:" + capture, "capture:" + capture},
         "from:[proctor1],action:[CMD_EXAM_SCREEN_CAPTURE],err:[already obeyed]"},
        {"a message obeyed in an earlier batch",
         {withId("proctor1", "id-1"), withId("proctor1", "id-2")},
         {"capture:" + capture},
         "err:[already obeyed]"},
        {"sender not a proctor",
         {CommandMessage("cand2", t, "CMD_EXAM_SCREEN_CAPTURE",
                         TextAttribute("captureConfig", capture))},
         {},
         "from:[cand2],action:[CMD_EXAM_SCREEN_CAPTURE],err:[sender is not a proctor]"},
    };
    // Counts the delegate calls already checked, because the recording delegate keeps every call
    // from earlier cases.
    std::size_t seen = 0;
    for (const Case& c : cases) {
        // The log is compared by length before and after each batch. This assumes the batch only
        // appends to easemob.txt.
        const std::string logBefore = qs::test::ReadDataLog(folders_, "easemob.txt");
        controller_.onReceiveCmdMessages(c.messages);
        const std::vector<std::string> calls = delegate_.Calls();
        // Keeps only the calls this batch added. For example, after a case that made 2 calls in
        // total, a batch that ends with 4 calls yields the last 2.
        const std::vector<std::string> added(calls.begin() + static_cast<long>(seen), calls.end());
        seen = calls.size();
        EXPECT_EQ(added, c.calls) << c.name;
        const std::string logAdded =
            qs::test::ReadDataLog(folders_, "easemob.txt").substr(logBefore.size());
        if (c.logged == nullptr) {
            // A rejected message is not always logged. The cases for stale stamps, a wrong body, a
            // missing attribute and an empty alert field are all expected to add nothing.
            EXPECT_EQ(logAdded, "") << c.name;
        } else {
            // Only a fragment of the log entry is matched. The full entry also holds fields such
            // as the error text that follows "err:[".
            EXPECT_NE(logAdded.find(c.logged), std::string::npos) << c.name << ": " << logAdded;
        }
    }
}

// With no delegate set, valid capture and alert commands still go through the controller, but
// nothing reaches the recording delegate.
TEST_F(EasemobControllerTest, WithoutDelegateCommandsAreReadAndDropped) {
    controller_.SetDelegate(nullptr);
    controller_.onReceiveCmdMessages(
        {CommandMessage("proctor1", registered_, "CMD_EXAM_SCREEN_CAPTURE",
                        TextAttribute("captureConfig", "{}")),
         CommandMessage(
             "proctor1", registered_, "CMD_APP_ALERT",
             TextAttribute("alertData", R"({"alert":{"title":"a","msg":"b","okTitle":"c"}})"))});
    EXPECT_TRUE(delegate_.Calls().empty());
}

TEST_F(EasemobControllerTest, WithoutProctorSettingNoCommandIsObeyed) {
    // The new config drops the PROCTORS key. Because no sender counts as a proctor after Register,
    // a command that would otherwise pass is not obeyed.
    folders_.WriteProgramFile("config.ini", "[IM]\nSERVER=127.0.0.1\n");
    // Registering again gives a fresh registration time, so the message below is stamped with this
    // new cutoff and not the fixture's.
    controller_.Register();
    controller_.onReceiveCmdMessages(
        {CommandMessage("proctor1", controller_.GetRegistrationTime(), "CMD_EXAM_SCREEN_CAPTURE",
                        TextAttribute("captureConfig", "{}"))});
    EXPECT_TRUE(delegate_.Calls().empty());
}

// The registration time must fall within the last minute and not lie in the future. Unregister
// resets it to 0.
TEST_F(EasemobControllerTest, RegistrationTimeIsSetUntilUnregistered) {
    const int64_t now = GetCurrentTimeMs();
    EXPECT_GT(registered_, now - 60000);
    EXPECT_LE(registered_, now);
    controller_.Unregister();
    EXPECT_EQ(controller_.GetRegistrationTime(), 0);
}

TEST_F(EasemobControllerTest, ConnectionEventsAreLogged) {
    std::vector<std::string> debug;
    std::mutex debugMutex;
    // The sink is held in an optional so it can be reset before the assertions, which stops
    // capture before the debug vector is read.
    std::optional<qs::test::ScopedDebugOutputSink> sink;
    sink.emplace([&](const std::string& text) {
        std::lock_guard lock(debugMutex);
        debug.push_back(text);
    });
    // With the output flag off, connect and pong events produce no debug output.
    controller_.onConnect();
    controller_.onPong();
    EXPECT_TRUE(debug.empty());
    // Disconnects are written to easemob.txt whether or not the flag is set. A null error is
    // logged as code -1 with an empty message.
    controller_.onDisconnect(std::make_shared<qs::im::EMError>(2, "connection lost"));
    controller_.onDisconnect(nullptr);
    const std::string log = qs::test::ReadDataLog(folders_, "easemob.txt");
    EXPECT_NE(log.find("fun:[CEasemobController::onDisconnect],code:2,err:connection lost,time:"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("fun:[CEasemobController::onDisconnect],code:-1,err:,time:"),
              std::string::npos);

    {
        // The flag is restored when this block ends, so only the three calls inside it may write
        // debug output.
        const qs::test::ScopedFlag output(OutputLevelFlag, true);
        controller_.onConnect();
        controller_.onPong();
        controller_.onReceiveCmdMessages(
            {CommandMessage("proctor1", registered_, "CMD_EXAM_SCREEN_CAPTURE",
                            TextAttribute("captureConfig", "{\"a\":1}"))});
    }
    sink.reset();
    ASSERT_EQ(debug.size(), 3u);
    EXPECT_EQ(debug[0].rfind("fun:[CEasemobController::onConnect],time:", 0), 0u);
    EXPECT_EQ(debug[1].rfind("fun:[CEasemobController::onPong],time:", 0), 0u);
    // With the flag on, an obeyed capture command writes its captureConfig text to debug output
    // unchanged.
    EXPECT_EQ(debug[2], "{\"a\":1}");
}

} // namespace
