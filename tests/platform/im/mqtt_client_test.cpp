/*
 * Integration tests of the MQTT-backed EMClient against a real mosquitto broker. The fixture
 * starts a fresh broker per test with one proctor and two candidates, keeps the client's data and
 * log under the broker's folder, and offers helpers for client configuration, a logged-in
 * candidate and a proctor publisher account. The tests send commands through SendCommand and
 * PublishToCandidate and observe the client through RecordingListener, waiting on event counts
 * with timeouts. They cover login errors, the broker's access rules, reconnects, keep-alive,
 * logout, client ids, session takeover, unreadable messages, the client log and TLS.
 */
#include "platform/im/command_publisher.h"
#include "platform/im/em_client.h"
#include "platform/im/mqtt_client.h"
#include "tests/platform/im/mosquitto_broker.h"
#include "tests/platform/im/recording_listener.h"
#include "tests/net/test_certificates.h"

#include <gtest/gtest.h>
#include <mosquitto.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace qs::im {
namespace {

using namespace std::chrono_literals;
using qs::test::MosquittoBroker;
using qs::test::RecordingListener;

// The '#' is required: create refuses a key without it, and the broker turns this key into the
// topic prefix test-org/exam.
const std::string kAppKey = "test-org#exam";

class MqttClientTest : public ::testing::Test {
protected:
    // An ASSERT failure here skips the test body; work_ lies inside the broker's folder, so it is
    // removed with it.
    void SetUp() override {
        ASSERT_TRUE(broker_.Start()) << broker_.Error();
        work_ = broker_.Folder() + "/work";
        std::filesystem::create_directories(work_);
    }

    // Auto reconnect serves the broker restart test, delivery acks and persistent sessions the
    // unread message test, and the log file the tests that read im_client.log.
    EMChatConfigsPtr Configs() {
        auto configs = std::make_shared<EMChatConfigs>(work_, work_, kAppKey, 0);
        configs->setServerAddress("127.0.0.1", broker_.Port());
        configs->setAutoReconnect(true);
        configs->setRequireDeliveryAck(true);
        configs->setCheckSender(true);
        configs->setWriteLogFile(true);
        configs->setLogLevel(0);
        configs->setLoginTimeoutMs(5000);
        return configs;
    }

    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions that
    // return void.
    EMClientPtr LoggedInClient(RecordingListener& listener) {
        EMClientPtr client = EMClient::create(Configs());
        client->getChatManager().addListener(&listener);
        client->addConnectionListener(&listener);
        EMErrorPtr result = client->login("cand1", "cand1-secret");
        EXPECT_TRUE(result);
        EXPECT_EQ(result->mErrorCode, EMError::EM_NO_ERROR) << result->mDescription;
        return client;
    }

    PublisherAccount Proctor(const std::string& user = "proctor1",
                             const std::string& password = "proctor1-secret") {
        PublisherAccount account;
        account.port = broker_.Port();
        account.appKey = kAppKey;
        account.user = user;
        account.password = password;
        return account;
    }

    // proctor1 is the only account the access list lets write; cand2 serves as a candidate who
    // tries to write or to take over cand1's session.
    MosquittoBroker broker_{kAppKey,
                            {{"proctor1", "proctor1-secret", true},
                             {"cand1", "cand1-secret", false},
                             {"cand2", "cand2-secret", false}}};
    std::string work_;
};

// A wrong password and an unknown user must give the same code, while an empty password and a name
// containing '/' each have their own code.
TEST_F(MqttClientTest, LoginChecksTheBrokerAccount) {
    struct Case {
        std::string user, password;
        int code;
    } const cases[] = {
        {"cand1", "cand1-secret", EMError::EM_NO_ERROR},
        {"cand1", "wrong", EMError::USER_AUTHENTICATION_FAILED},
        {"nobody", "cand1-secret", EMError::USER_AUTHENTICATION_FAILED},
        {"cand1", "", EMError::INVALID_PASSWORD},
        {"cand/1", "cand1-secret", EMError::INVALID_USER_NAME},
    };
    for (const Case& c : cases) {
        EMClientPtr client = EMClient::create(Configs());
        ASSERT_TRUE(client);
        EMErrorPtr result = client->login(c.user, c.password);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->mErrorCode, c.code) << c.user << ": " << result->mDescription;
        // Logging out before the next case leaves the broker without a leftover cand1 session from
        // this round.
        client->logout();
    }
}

TEST_F(MqttClientTest, LoginFailsQuicklyWithoutServerOrAddress) {
    auto configs = Configs();
    // The port was free a moment ago, so nothing listens and the connect is refused.
    configs->setServerAddress("127.0.0.1", qs::test::FreeLoopbackPort());
    EMClientPtr client = EMClient::create(configs);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client->login("cand1", "cand1-secret")->mErrorCode, EMError::SERVER_NOT_REACHABLE);
    // Well under the 5000 ms login timeout from Configs, so a refused connection must fail without
    // waiting out the timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

    configs = Configs();
    // An empty host and port 0 mean no server is configured at all.
    configs->setServerAddress("", 0);
    EXPECT_EQ(EMClient::create(configs)->login("cand1", "cand1-secret")->mErrorCode,
              EMError::SERVER_NOT_CONFIGURED);
}

TEST_F(MqttClientTest, RefusesBadConfigurations) {
    // A null configuration, a key without '#' and MQTT protocol level 5 must each make create
    // return null.
    EXPECT_FALSE(EMClient::create(nullptr));
    EXPECT_FALSE(EMClient::create(std::make_shared<EMChatConfigs>(work_, work_, "nohash", 0)));
    auto configs = Configs();
    configs->setProtocolLevel(5);
    EXPECT_FALSE(EMClient::create(configs));
}

TEST_F(MqttClientTest, ProctorCommandArrivesOnTheNetworkThread) {
    RecordingListener listener;
    EMClientPtr client = LoggedInClient(listener);
    // The proctor sends only after the connect event has been recorded.
    ASSERT_TRUE(listener.WaitFor("connect", 1, 5s));

    std::string error;
    // The extra attribute travels with the command and comes back as text through ext() on the
    // received message.
    ASSERT_TRUE(SendCommand(Proctor(), "cand1", "CMD_EXAM_SCREEN_CAPTURE",
                            {{"captureConfig", R"({"interval":30})"}}, error))
        << error;
    ASSERT_TRUE(listener.WaitFor("cmd", 1, 5s));
    const EMMessageList commands = listener.Commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0]->from(), "proctor1");
    EXPECT_EQ(static_cast<EMCmdMessageBody&>(*commands[0]->bodies()[0]).action(),
              "CMD_EXAM_SCREEN_CAPTURE");
    std::string text;
    ASSERT_TRUE(commands[0]->ext().at("captureConfig")->readText(text));
    EXPECT_EQ(text, R"({"interval":30})");
    // Every recorded event, connect included, must have come on the client's network thread.
    for (const std::string& thread : listener.Threads()) {
        EXPECT_EQ(thread, "im-network");
    }
    client->logout();
}

TEST_F(MqttClientTest, OnlyProctorsUnderTheirOwnNameReachACandidate) {
    RecordingListener listener;
    EMClientPtr client = LoggedInClient(listener);
    std::string error;
    // Another candidate may not write into the inbox at all: the broker
    // refuses it, and the sender learns so.
    EXPECT_FALSE(SendCommand(Proctor("cand2", "cand2-secret"), "cand1", "CMD_APP_ALERT",
                             {{"alertData", "{}"}}, error));
    EXPECT_NE(error.find("the IM server refused the message"), std::string::npos) << error;
    // A proctor claiming to be someone else is dropped by the client.
    CommandEnvelope forged;
    // The envelope names proctor2 while the account publishing it is proctor1; with
    // setCheckSender(true) the client must drop it.
    forged.from = "proctor2";
    forged.timestampMs = 1;
    forged.action = "CMD_APP_ALERT";
    ASSERT_TRUE(PublishToCandidate(Proctor(), "cand1", EncodeCommandEnvelope(forged), error))
        << error;
    // A payload that is no envelope at all must not turn into a command either.
    ASSERT_TRUE(PublishToCandidate(Proctor(), "cand1", "garbage", error)) << error;
    // A wrong proctor password is refused at login.
    EXPECT_FALSE(SendCommand(Proctor("proctor1", "wrong"), "cand1", "X", {}, error));
    // The proctor's own command comes through, and is the only one.
    ASSERT_TRUE(SendCommand(Proctor(), "cand1", "CMD_APP_ALERT", {{"alertData", "{}"}}, error))
        << error;
    ASSERT_TRUE(listener.WaitFor("cmd", 1, 5s));
    // Nothing else arrives: a second command ends the wait at once and fails.
    EXPECT_FALSE(listener.WaitFor("cmd", 2, 500ms));
    ASSERT_EQ(listener.Commands().size(), 1u);
    EXPECT_EQ(listener.Commands()[0]->from(), "proctor1");
    client->logout();
}

TEST_F(MqttClientTest, BrokerRestartGivesDisconnectThenConnect) {
    RecordingListener listener;
    EMClientPtr client = LoggedInClient(listener);
    ASSERT_TRUE(listener.WaitFor("connect", 1, 5s));
    // Stopping the broker drops the client's connection; with auto reconnect the client retries on
    // its own.
    broker_.Stop();
    ASSERT_TRUE(listener.WaitFor("disconnect", 1, 5s));
    ASSERT_TRUE(listener.LastError());
    // The disconnect carries NETWORK_ERROR, which the listener keeps as its last error.
    EXPECT_EQ(listener.LastError()->mErrorCode, EMError::NETWORK_ERROR);
    // Start reuses the same port and files, so the client can reach the restarted broker.
    ASSERT_TRUE(broker_.Start()) << broker_.Error();
    // The connect count reaches 2 only after a reconnect; 15 s leaves room for the client's
    // retries.
    ASSERT_TRUE(listener.WaitFor("connect", 2, 15s));
    const std::vector<std::string> events = listener.Events();
    EXPECT_EQ(events, (std::vector<std::string>{"connect", "disconnect", "connect"}));

    // The inbox is subscribed again after the reconnect.
    std::string error;
    ASSERT_TRUE(SendCommand(Proctor(), "cand1", "CMD_APP_ALERT", {{"alertData", "{}"}}, error))
        << error;
    EXPECT_TRUE(listener.WaitFor("cmd", 1, 5s));
    client->logout();
}

TEST_F(MqttClientTest, KeepAliveAnswerGivesPong) {
    auto configs = Configs();
    // With a 5 s keep-alive, the 12 s wait below covers more than two keep-alive periods.
    configs->setKeepAliveSeconds(5);
    EMClientPtr client = EMClient::create(configs);
    RecordingListener listener;
    client->addConnectionListener(&listener);
    ASSERT_EQ(client->login("cand1", "cand1-secret")->mErrorCode, EMError::EM_NO_ERROR);
    EXPECT_TRUE(listener.WaitFor("pong", 1, 12s));
    client->logout();
}

TEST_F(MqttClientTest, NothingArrivesAfterLogoutOrRemoval) {
    RecordingListener listener;
    EMClientPtr client = LoggedInClient(listener);
    RecordingListener removed;
    client->getChatManager().addListener(&removed);
    // A listener removed before any message arrives must never see one.
    client->getChatManager().removeListener(&removed);
    std::string error;
    ASSERT_TRUE(SendCommand(Proctor(), "cand1", "A", {}, error)) << error;
    ASSERT_TRUE(listener.WaitFor("cmd", 1, 5s));
    EXPECT_EQ(removed.Count("cmd"), 0u);

    client->logout();
    // A second logout must be harmless.
    client->logout();
    ASSERT_TRUE(SendCommand(Proctor(), "cand1", "B", {}, error)) << error;
    EXPECT_FALSE(listener.WaitFor("cmd", 2, 500ms));
    EXPECT_EQ(listener.Count("cmd"), 1u);
    // A deliberate logout produces no disconnect event.
    EXPECT_EQ(listener.Count("disconnect"), 0u);

    // The same client can log in again.
    EXPECT_EQ(client->login("cand1", "cand1-secret")->mErrorCode, EMError::EM_NO_ERROR);
    // Logging in while already logged in is refused with USER_ALREADY_LOGIN, not a second session.
    EXPECT_EQ(client->login("cand1", "cand1-secret")->mErrorCode, EMError::USER_ALREADY_LOGIN);
    client->logout();
}

TEST(MqttClientId, CarriesTheUserAndCannotBeWorkedOutWithoutThePassword) {
    const std::string id = MqttClientId(kAppKey, "windows", "cand1", "cand1-secret");
    EXPECT_EQ(id.rfind("cand1@windows-", 0), 0u) << id;
    // The id is "cand1@windows-" followed by 32 characters.
    EXPECT_EQ(id.size(), std::string("cand1@windows-").size() + 32);
    // Stable for one account on one device, so the broker keeps its session.
    EXPECT_EQ(MqttClientId(kAppKey, "windows", "cand1", "cand1-secret"), id);
    struct Case {
        const char *appKey, *device, *user, *password;
    } const others[] = {
        {"test-org#exam", "windows", "cand1", "cand2-secret"},
        {"test-org#exam", "windows", "cand2", "cand1-secret"},
        {"test-org#exam", "linux", "cand1", "cand1-secret"},
        {"other#exam", "windows", "cand1", "cand1-secret"},
    };
    // Changing any one of password, user, device or app key must change the id.
    for (const Case& c : others) {
        EXPECT_NE(MqttClientId(c.appKey, c.device, c.user, c.password), id)
            << c.appKey << " " << c.device << " " << c.user << " " << c.password;
    }
    // A device name containing '/' is expected to come out as "linux" in the id.
    EXPECT_EQ(MqttClientId(kAppKey, "a/b", "cand1", "x").rfind("cand1@linux-", 0), 0u);
}

// Another account that knows the candidate's client id connects with it, on a
// persistent session, to knock the candidate off and take over its inbox.
TEST_F(MqttClientTest, AnotherAccountCannotTakeOverTheCandidatesConnection) {
    // The candidate uses a persistent session, the kind an intruder would try to inherit.
    RecordingListener listener;
    auto configs = Configs();
    configs->setKeepSession(true);
    EMClientPtr client = EMClient::create(configs);
    client->getChatManager().addListener(&listener);
    client->addConnectionListener(&listener);
    ASSERT_EQ(client->login("cand1", "cand1-secret")->mErrorCode, EMError::EM_NO_ERROR);
    ASSERT_TRUE(listener.WaitFor("connect", 1, 5s));

    struct Intruder {
        std::atomic<int> connectResult{-1};
        std::atomic<int> messages{0};
    } intruder;
    const std::string victimId =
        MqttClientId(kAppKey, configs->deviceName(), "cand1", "cand1-secret");
    // The intruder connects with the victim's client id and clean session off, but with cand2's
    // credentials; because the broker sets the client id from the user name, the session becomes
    // cand2's.
    mosquitto* mosq = mosquitto_new(victimId.c_str(), false, &intruder);
    ASSERT_NE(mosq, nullptr);
    mosquitto_username_pw_set(mosq, "cand2", "cand2-secret");
    mosquitto_connect_callback_set(mosq, [](mosquitto*, void* data, int rc) {
        static_cast<Intruder*>(data)->connectResult = rc;
    });
    mosquitto_message_callback_set(mosq, [](mosquitto*, void* data, const mosquitto_message*) {
        ++static_cast<Intruder*>(data)->messages;
    });
    // 30 is the keep-alive in seconds; mosquitto_loop_start runs the intruder's network loop on
    // its own thread so the callbacks fire.
    ASSERT_EQ(mosquitto_connect(mosq, "127.0.0.1", broker_.Port(), 30), MOSQ_ERR_SUCCESS);
    ASSERT_EQ(mosquitto_loop_start(mosq), MOSQ_ERR_SUCCESS);
    // Polls for up to 2 s (100 rounds of 20 ms); connectResult stays -1 until the connect callback
    // runs.
    for (int i = 0; i < 100 && intruder.connectResult < 0; ++i) {
        std::this_thread::sleep_for(20ms);
    }
    // The intruder's connection itself succeeds; what must fail is the takeover.
    EXPECT_EQ(intruder.connectResult, 0);

    std::string error;
    ASSERT_TRUE(SendCommand(Proctor(), "cand1", "CMD_APP_ALERT", {{"alertData", "{}"}}, error))
        << error;
    EXPECT_TRUE(listener.WaitFor("cmd", 1, 5s));
    // A short pause gives a late disconnect of the candidate, or a message to the intruder, time
    // to show up.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(listener.Count("disconnect"), 0u);
    // The intruder subscribes to nothing, so any message it received would have come from
    // inheriting the candidate's subscriptions.
    EXPECT_EQ(intruder.messages, 0);

    // Disconnect, stop the loop thread, then destroy, so no callback runs on a freed mosquitto
    // object.
    mosquitto_disconnect(mosq);
    mosquitto_loop_stop(mosq, false);
    mosquitto_destroy(mosq);
    client->logout();
}

// A message that cannot be read is acknowledged and dropped: the broker must
// not hand it over again at every login, and what follows still arrives.
TEST_F(MqttClientTest, UnreadableMessageIsDroppedOnceAndNotDeliveredAgain) {
    auto configs = Configs();
    // With a kept session the broker holds messages sent while the candidate is logged out.
    configs->setKeepSession(true);
    EMClientPtr client = EMClient::create(configs);
    RecordingListener listener;
    client->getChatManager().addListener(&listener);
    client->addConnectionListener(&listener);
    ASSERT_EQ(client->login("cand1", "cand1-secret")->mErrorCode, EMError::EM_NO_ERROR);
    ASSERT_TRUE(listener.WaitFor("connect", 1, 5s));
    client->logout();

    // Sent while the candidate is away, so the broker keeps it for the session.
    std::string error;
    // 200000 '[' characters make a payload the client cannot read.
    ASSERT_TRUE(PublishToCandidate(Proctor(), "cand1", std::string(200000, '['), error)) << error;
    for (int login = 1; login <= 2; ++login) {
        ASSERT_EQ(client->login("cand1", "cand1-secret")->mErrorCode, EMError::EM_NO_ERROR);
        // Counts start at 1 from the first login above, so login n waits for connect number 1 + n.
        ASSERT_TRUE(listener.WaitFor("connect", 1 + login, 5s));
        ASSERT_TRUE(SendCommand(Proctor(), "cand1", "CMD_APP_ALERT", {{"alertData", "{}"}}, error))
            << error;
        // The cmd count must equal the login number: only the real commands count, never the
        // unreadable message.
        ASSERT_TRUE(listener.WaitFor("cmd", login, 5s)) << "login " << login;
        client->logout();
    }
    EXPECT_EQ(listener.Commands().size(), 2u);
    std::ifstream file(work_ + "/im_client.log");
    std::stringstream text;
    text << file.rdbuf();
    size_t drops = 0;
    // The search restarts one character after each match, so every occurrence of the phrase is
    // counted.
    for (size_t at = text.str().find("unreadable message"); at != std::string::npos;
         at = text.str().find("unreadable message", at + 1)) {
        ++drops;
    }
    // One drop over two logins: the message was acknowledged when dropped, so the broker did not
    // hand it over again.
    EXPECT_EQ(drops, 1u);
}

TEST_F(MqttClientTest, ClientLogNeverHoldsThePassword) {
    {
        RecordingListener listener;
        EMClientPtr client = LoggedInClient(listener);
        EMClientPtr other = EMClient::create(Configs());
        // A failed login with cand1's password under another name must keep the password out of
        // the log too.
        EXPECT_NE(other->login("cand2", "cand1-secret")->mErrorCode, EMError::EM_NO_ERROR);
        client->logout();
    }
    std::ifstream file(work_ + "/im_client.log");
    ASSERT_TRUE(file);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find("login of cand1"), std::string::npos);
    EXPECT_EQ(text.str().find("cand1-secret"), std::string::npos);
}

} // namespace
} // namespace qs::im

namespace qs::im {
namespace {

using namespace std::chrono_literals;

// The broker's folder also holds the generated certificates; EnableTls must come before Start for
// the listener to use them.
TEST(MqttClientTls, VerifiesTheServerCertificate) {
    qs::test::MosquittoBroker broker(
        kAppKey, {{"proctor1", "proctor1-secret", true}, {"cand1", "cand1-secret", false}});
    qs::test::TestCertificates certificates;
    ASSERT_TRUE(certificates.Make(broker.Folder()));
    broker.EnableTls(certificates.serverCert.string(), certificates.serverKey.string());
    ASSERT_TRUE(broker.Start()) << broker.Error();

    // Builds a client configuration for this broker with or without TLS and a given CA file, and a
    // 3 s login timeout.
    auto configsWith = [&](bool tls, const std::string& caFile) {
        auto configs =
            std::make_shared<EMChatConfigs>(broker.Folder(), broker.Folder(), kAppKey, 0);
        configs->setServerAddress("127.0.0.1", broker.Port());
        configs->setTls(tls, caFile);
        configs->setLoginTimeoutMs(3000);
        return configs;
    };
    struct Case {
        const char* name;
        bool tls;
        std::string caFile;
        bool loggedIn;
    } const cases[] = {
        {"trusted CA", true, certificates.caCert.string(), true},
        {"stranger CA", true, certificates.strangerCaCert.string(), false},
        {"missing CA file", true, broker.Folder() + "/none.pem", false},
        {"plain text to a TLS listener", false, "", false},
    };
    // Only a TLS client trusting the CA it was given logs in; an untrusted CA, a missing CA file
    // and plain text to the TLS listener must all fail.
    for (const Case& c : cases) {
        EMClientPtr client = EMClient::create(configsWith(c.tls, c.caFile));
        EMErrorPtr result = client->login("cand1", "cand1-secret");
        EXPECT_EQ(result->mErrorCode == EMError::EM_NO_ERROR, c.loggedIn)
            << c.name << ": " << result->mDescription;
        client->logout();
    }

    EMClientPtr client = EMClient::create(configsWith(true, certificates.caCert.string()));
    qs::test::RecordingListener listener;
    client->getChatManager().addListener(&listener);
    ASSERT_EQ(client->login("cand1", "cand1-secret")->mErrorCode, EMError::EM_NO_ERROR);
    // The proctor's publisher must verify the server too: with the stranger CA sending fails, with
    // the right CA the command arrives.
    PublisherAccount proctor;
    proctor.port = broker.Port();
    proctor.appKey = kAppKey;
    proctor.user = "proctor1";
    proctor.password = "proctor1-secret";
    proctor.useTls = true;
    proctor.caFile = certificates.strangerCaCert.string();
    std::string error;
    EXPECT_FALSE(SendCommand(proctor, "cand1", "A", {}, error));
    proctor.caFile = certificates.caCert.string();
    ASSERT_TRUE(SendCommand(proctor, "cand1", "A", {}, error)) << error;
    EXPECT_TRUE(listener.WaitFor("cmd", 1, 5s));
    client->logout();
}

// The server presents otherHostCert; even with the trusted CA file configured, login must fail.
TEST(MqttClientTls, RefusesACertificateForAnotherHost) {
    qs::test::MosquittoBroker broker(kAppKey, {{"cand1", "cand1-secret", false}});
    qs::test::TestCertificates certificates;
    ASSERT_TRUE(certificates.Make(broker.Folder()));
    broker.EnableTls(certificates.otherHostCert.string(), certificates.otherHostKey.string());
    ASSERT_TRUE(broker.Start()) << broker.Error();
    auto configs = std::make_shared<EMChatConfigs>(broker.Folder(), broker.Folder(), kAppKey, 0);
    configs->setServerAddress("127.0.0.1", broker.Port());
    configs->setTls(true, certificates.caCert.string());
    configs->setLoginTimeoutMs(3000);
    EMClientPtr client = EMClient::create(configs);
    EXPECT_NE(client->login("cand1", "cand1-secret")->mErrorCode, EMError::EM_NO_ERROR);
}

} // namespace
} // namespace qs::im
