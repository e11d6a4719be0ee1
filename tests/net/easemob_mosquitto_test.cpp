/*
 * Runs the IM channel end to end against a real Mosquitto broker that each test starts. The
 * fixture writes settings that point the client at the broker's port, with TLS off and proctor1 as
 * the only named proctor. It logs cand1 in, then publishes commands as other accounts and checks
 * what reaches the recording delegate and the "easemob.txt" data log. The cases cover the login
 * password check, sender filtering by the broker and by the settings, and dropping repeated,
 * future-stamped and retained commands. They also cover reconnecting after a broker restart and
 * keeping every password out of the logs and debug output.
 */
#include "net/debug_level_flags.h"
#include "net/easemob_controller.h"
#include "net/em_client_manage.h"
#include "foundation/time_helpers.h"
#include "platform/im/command_envelope.h"
#include "platform/im/command_publisher.h"
#include "platform/win/debug_output.h"
#include "tests/net/im_test_support.h"
#include "tests/support/scoped_restore.h"
#include "tests/platform/im/mosquitto_broker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The broker's accounts, the client's security.ini and every publisher account all carry this one
// key, so all of them name the same application.
const std::string kAppKey = "mo-lab#moprobe";

// The IM channel against a real broker: proctor1 is named in the settings,
// proctor2 may write by the broker's list but is not named, cand2 is another
// candidate.
class EasemobMosquittoTest : public ::testing::Test {
protected:
    // The broker starts before config.ini is written because the settings carry broker_.Port().
    void SetUp() override {
        ASSERT_TRUE(broker_.Start()) << broker_.Error();
        folders_.WriteProgramFile("security.ini", "[im]\nappkey=" + kAppKey + "\n");
        folders_.WriteProgramFile("config.ini",
                                  "[IM]\nSERVER=127.0.0.1\nPORT=" + std::to_string(broker_.Port()) +
                                      "\nTLS=0\nPROCTORS=proctor1\n");
        controller_.SetDelegate(&delegate_);
    }
    // The manager is process-wide, so each test ends with its controller detached and the shared
    // manager logged out, leaving the next test a clean start.
    void TearDown() override {
        controller_.Unregister();
        CEMClientManage::GetInstance().Logout();
    }

    // Register has to come after InitEMClient: a new init builds a new client and strips the old
    // one's listeners, so a controller registered earlier would hear nothing.
    void LogIn() {
        CEMClientManage& manage = CEMClientManage::GetInstance();
        ASSERT_TRUE(manage.InitEMClient());
        controller_.Register();
        std::string error;
        ASSERT_TRUE(manage.Login("cand1", "cand1-secret", error)) << error;
    }

    // Publishes one command with a single attribute from sender to cand1's inbox. A failed send is
    // recorded with EXPECT rather than ending the test, and the result is returned to the caller.
    bool Send(const std::string& sender, const std::string& password, const std::string& action,
              const std::string& attribute, const std::string& value) {
        qs::im::PublisherAccount account;
        account.port = broker_.Port();
        account.appKey = kAppKey;
        account.user = sender;
        account.password = password;
        std::string error;
        const bool sent =
            qs::im::SendCommand(account, "cand1", action, {{attribute, value}}, error);
        EXPECT_TRUE(sent) << error;
        return sent;
    }

    ScopedTestFolders folders_;
    // The boolean is true for both proctor accounts and false for the candidates. It marks which
    // accounts the broker's list lets write to another user's inbox.
    qs::test::MosquittoBroker broker_{kAppKey,
                                      {{"proctor1", "proctor1-secret", true},
                                       {"proctor2", "proctor2-secret", true},
                                       {"cand1", "cand1-secret", false},
                                       {"cand2", "cand2-secret", false}}};
    qs::test::RecordingEasemobDelegate delegate_;
    // Declared after delegate_, so the controller is destroyed before the delegate it points to.
    CEasemobController controller_;
};

// Uses the process-wide manager. A refused login leaves IsLoggedIn false, and the same manager can
// log in afterwards.
TEST_F(EasemobMosquittoTest, LoginChecksThePassword) {
    CEMClientManage& manage = CEMClientManage::GetInstance();
    ASSERT_TRUE(manage.InitEMClient());
    std::string error;
    EXPECT_FALSE(manage.Login("cand1", "wrong", error));
    EXPECT_EQ(error, "user name or password is wrong");
    EXPECT_FALSE(manage.IsLoggedIn());
    EXPECT_TRUE(manage.Login("cand1", "cand1-secret", error)) << error;
    EXPECT_TRUE(manage.IsLoggedIn());
}

// Three senders are tried. cand2 is stopped by the broker, so its send returns false. proctor2
// passes the broker but is dropped by the client. Only proctor1's two commands reach the delegate.
TEST_F(EasemobMosquittoTest, OnlyNamedProctorsReachTheDelegate) {
    LogIn();
    const std::string capture = R"({"type":"screen","count":1})";
    const std::string alert = R"({"alert":{"title":"提示","msg":"请勿离开","okTitle":"好"}})";
    // Refused by the broker: a candidate may not write to another's inbox.
    {
        qs::im::PublisherAccount account;
        account.port = broker_.Port();
        account.appKey = kAppKey;
        account.user = "cand2";
        account.password = "cand2-secret";
        std::string error;
        EXPECT_FALSE(qs::im::SendCommand(account, "cand1", "CMD_EXAM_SCREEN_CAPTURE",
                                         {{"captureConfig", capture}}, error));
    }
    // Refused by the client: a proctor account not named in the settings.
    Send("proctor2", "proctor2-secret", "CMD_APP_ALERT", "alertData", alert);
    Send("proctor1", "proctor1-secret", "CMD_EXAM_SCREEN_CAPTURE", "captureConfig", capture);
    Send("proctor1", "proctor1-secret", "CMD_APP_ALERT", "alertData", alert);
    // The calls arrive in sending order: the capture first, then the alert.
    ASSERT_TRUE(delegate_.WaitForCalls(2, 5s));
    // Nothing else arrives: a third call ends the wait at once and fails.
    EXPECT_FALSE(delegate_.WaitForCalls(3, 500ms));
    // The trailing -1 is the alert id the delegate receives for an alert sent this way.
    EXPECT_EQ(delegate_.Calls(),
              (std::vector<std::string>{"capture:" + capture, "alert:提示|请勿离开|好|-1"}));
    const std::string log = qs::test::ReadDataLog(folders_, "easemob.txt");
    EXPECT_NE(log.find("from:[proctor2],action:[CMD_APP_ALERT],err:[sender is not a proctor]"),
              std::string::npos)
        << log;
    // cand2's message never got past the broker, so the client never saw its name.
    EXPECT_EQ(log.find("cand2"), std::string::npos) << log;
}

// A proctor's command as bytes, so that the same bytes can be sent again.
std::string CommandBytes(int64_t timestampMs, const std::string& action,
                         const std::string& attribute, const std::string& value) {
    // Unlike Send, this fixes the sender as proctor1 and lets the caller choose the timestamp and
    // keep the encoded bytes, so a test can publish identical bytes more than once or backdate and
    // forward-date them.
    qs::im::CommandEnvelope envelope;
    envelope.from = "proctor1";
    envelope.timestampMs = timestampMs;
    envelope.action = action;
    envelope.attributes = {{attribute, value}};
    return qs::im::EncodeCommandEnvelope(envelope);
}

// Publisher account for proctor1, the one proctor the settings name.
qs::im::PublisherAccount Proctor1(int port) {
    qs::im::PublisherAccount account;
    account.port = port;
    account.appKey = kAppKey;
    account.user = "proctor1";
    account.password = "proctor1-secret";
    return account;
}

const std::string kAlert = R"({"alert":{"title":"提示","msg":"请勿离开","okTitle":"好"}})";

// The same bytes delivered twice (sent again by anyone who saw them, or delivered again by the
// broker) are obeyed once. A later command shows that the repeat was handled in between.
TEST_F(EasemobMosquittoTest, TheSameCommandTwiceIsObeyedOnce) {
    LogIn();
    const std::string capture = CommandBytes(GetCurrentTimeMs(), "CMD_EXAM_SCREEN_CAPTURE",
                                             "captureConfig", R"({"count":1})");
    std::string error;
    // Two separate publishes of byte-identical content, so anything that tells them apart must
    // come from the message itself.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(qs::im::PublishToCandidate(Proctor1(broker_.Port()), "cand1", capture, error))
            << error;
    }
    // The alert is published after both copies. Waiting for two calls and finding the alert second
    // means the repeat was dropped rather than still queued.
    Send("proctor1", "proctor1-secret", "CMD_APP_ALERT", "alertData", kAlert);
    ASSERT_TRUE(delegate_.WaitForCalls(2, 5s));
    EXPECT_EQ(delegate_.Calls(),
              (std::vector<std::string>{R"(capture:{"count":1})", "alert:提示|请勿离开|好|-1"}));
    EXPECT_NE(qs::test::ReadDataLog(folders_, "easemob.txt").find("err:[already obeyed]"),
              std::string::npos);
}

// A command stamped later than now (beyond a small difference of the clocks) is never obeyed:
// stamped so, it would pass the login-time filter of every later session.
TEST_F(EasemobMosquittoTest, ACommandStampedInTheFutureIsDropped) {
    LogIn();
    std::string error;
    // 10 * 60 * 1000 = 600000 ms, ten minutes ahead. That is far beyond the 20000 ms lead the
    // retained-message test treats as an ordinary clock difference.
    ASSERT_TRUE(qs::im::PublishToCandidate(Proctor1(broker_.Port()), "cand1",
                                           CommandBytes(GetCurrentTimeMs() + 10 * 60 * 1000,
                                                        "CMD_EXAM_SCREEN_CAPTURE", "captureConfig",
                                                        R"({"count":2})"),
                                           error))
        << error;
    Send("proctor1", "proctor1-secret", "CMD_APP_ALERT", "alertData", kAlert);
    // Only one call is awaited. The alert being the sole call shows the forward-dated capture was
    // discarded, not delayed.
    ASSERT_TRUE(delegate_.WaitForCalls(1, 5s));
    EXPECT_EQ(delegate_.Calls(), (std::vector<std::string>{"alert:提示|请勿离开|好|-1"}));
    EXPECT_NE(qs::test::ReadDataLog(folders_, "easemob.txt").find("err:[time stamp in the future]"),
              std::string::npos);
}

// A broker that keeps retained messages hands one to every new session: the client obeys none.
TEST(EasemobRetainedTest, ARetainedCommandIsNotObeyedAtTheNextLogin) {
    // A broker of its own, not the fixture's, because retained messages must be allowed before
    // Start.
    qs::test::MosquittoBroker broker{
        kAppKey, {{"proctor1", "proctor1-secret", true}, {"cand1", "cand1-secret", false}}};
    broker.AllowRetainedMessages();
    ASSERT_TRUE(broker.Start()) << broker.Error();
    ScopedTestFolders folders;
    folders.WriteProgramFile("security.ini", "[im]\nappkey=" + kAppKey + "\n");
    folders.WriteProgramFile("config.ini",
                             "[IM]\nSERVER=127.0.0.1\nPORT=" + std::to_string(broker.Port()) +
                                 "\nTLS=0\nPROCTORS=proctor1\n");
    std::string error;
    // Stamped a little ahead, within what a proctor's clock may differ, so that only its being
    // retained tells it apart from a live command.
    ASSERT_TRUE(qs::im::PublishToCandidate(Proctor1(broker.Port()), "cand1",
                                           CommandBytes(GetCurrentTimeMs() + 20000,
                                                        "CMD_EXAM_SCREEN_CAPTURE", "captureConfig",
                                                        R"({"count":3})"),
                                           error, true))
        << error;
    // Declared before the controller so that the controller, destroyed first, never outlives its
    // delegate.
    qs::test::RecordingEasemobDelegate delegate;
    CEasemobController controller;
    controller.SetDelegate(&delegate);
    CEMClientManage& manage = CEMClientManage::GetInstance();
    ASSERT_TRUE(manage.InitEMClient());
    controller.Register();
    ASSERT_TRUE(manage.Login("cand1", "cand1-secret", error)) << error;
    // A live alert after login shows that delivery works in this session. The retained capture is
    // then the only thing the client declined.
    ASSERT_TRUE(qs::im::PublishToCandidate(
        Proctor1(broker.Port()), "cand1",
        CommandBytes(GetCurrentTimeMs(), "CMD_APP_ALERT", "alertData", kAlert), error))
        << error;
    EXPECT_TRUE(delegate.WaitForCalls(1, 5s));
    EXPECT_EQ(delegate.Calls(), (std::vector<std::string>{"alert:提示|请勿离开|好|-1"}));
    // No fixture TearDown runs for this test, so it detaches and logs out the process-wide manager
    // itself.
    controller.Unregister();
    manage.Logout();
}

// Captures debug output through a sink and counts onConnect lines, so that a reconnect can be told
// from the first connect.
TEST_F(EasemobMosquittoTest, BrokerRestartIsLoggedAndTheChannelComesBack) {
    std::mutex debugMutex;
    std::vector<std::string> debug;
    // The sink may be called from the client's threads, so appends and reads both go through
    // debugMutex.
    const qs::test::ScopedDebugOutputSink sink([&](const std::string& text) {
        std::lock_guard lock(debugMutex);
        debug.push_back(text);
    });
    // With this flag on, the controller's connect lines reach the debug output.
    const qs::test::ScopedFlag output(OutputLevelFlag, true);
    LogIn();
    auto connects = [&] {
        std::lock_guard lock(debugMutex);
        return std::count_if(debug.begin(), debug.end(), [](const std::string& line) {
            return line.starts_with("fun:[CEasemobController::onConnect]");
        });
    };
    // Stopping the broker should make the client report a lost connection and start reconnecting.
    broker_.Stop();
    // The log file may exist before its line is complete: wait for the line.
    const std::string lost = "fun:[CEasemobController::onDisconnect],code:2,err:connection lost";
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (qs::test::ReadDataLog(folders_, "easemob.txt").find(lost) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    // The count is taken only after the disconnect is logged. Any later onConnect line is
    // therefore a reconnect.
    const long connectsBefore = connects();
    EXPECT_NE(qs::test::ReadDataLog(folders_, "easemob.txt").find(lost), std::string::npos);
    ASSERT_TRUE(broker_.Start()) << broker_.Error();
    // Up to 15 s is allowed for the client's own reconnect after the broker comes back on the same
    // port.
    const auto reconnectDeadline = std::chrono::steady_clock::now() + 15s;
    while (connects() == connectsBefore && std::chrono::steady_clock::now() < reconnectDeadline) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_GT(connects(), connectsBefore);
    // A command that arrives after the reconnect shows the subscription works again, not just the
    // connection.
    Send("proctor1", "proctor1-secret", "CMD_EXAM_SCREEN_CAPTURE", "captureConfig", "{}");
    EXPECT_TRUE(delegate_.WaitForCalls(1, 5s));
    controller_.Unregister();
}

// Turns on both debug flags so the most text is written, then searches every output for the
// secrets.
TEST_F(EasemobMosquittoTest, ThePasswordIsNeverLogged) {
    const qs::test::ScopedFlag easemob(EasemobLevelFlag, true);
    const qs::test::ScopedFlag output(OutputLevelFlag, true);
    std::mutex debugMutex;
    std::string debug;
    // Held in an optional so the sink can be removed before debug is read, after which no thread
    // appends to it.
    std::optional<qs::test::ScopedDebugOutputSink> sink;
    sink.emplace([&](const std::string& text) {
        std::lock_guard lock(debugMutex);
        debug += text;
    });
    LogIn();
    std::string error;
    // A refused login with another password must not write that password either.
    EXPECT_FALSE(CEMClientManage::GetInstance().Login("cand1", "cand1-wrong-secret", error));
    Send("proctor1", "proctor1-secret", "CMD_EXAM_SCREEN_CAPTURE", "captureConfig", "{}");
    ASSERT_TRUE(delegate_.WaitForCalls(1, 5s));
    // Logout and the sink's removal come before collection, so the text read is complete and stays
    // unchanged.
    CEMClientManage::GetInstance().Logout();
    sink.reset();
    std::string everything = debug;
    // Reads every regular file under the data folder, at any depth, not only the log folder.
    for (const auto& entry : fs::recursive_directory_iterator(folders_.Data())) {
        if (entry.is_regular_file()) {
            everything += ScopedTestFolders::ReadFile(entry.path());
        }
    }
    // The user name must appear, which shows the collected text really holds the client's output.
    EXPECT_NE(everything.find("cand1"), std::string::npos);
    EXPECT_EQ(everything.find("cand1-secret"), std::string::npos);
    EXPECT_EQ(everything.find("cand1-wrong-secret"), std::string::npos);
    EXPECT_EQ(everything.find("proctor1-secret"), std::string::npos);
}

} // namespace
