/*
 * Tests FakeImService, which plays the IM service for an EMClient without a network. The service
 * remembers the last client created, counts logins and logouts, and pushes messages and pongs to
 * that client's listeners from its own thread, named im-fake. The second test scripts login
 * results (refusal, null error, exception) and a failing create.
 */
#include "platform/im/fake_im_service.h"
#include "tests/platform/im/recording_listener.h"

#include <gtest/gtest.h>

namespace qs::im {
namespace {

using namespace std::chrono_literals;

TEST(FakeImService, DeliversOnItsOwnThreadUntilLogout) {
    FakeImService service;
    EMClientPtr client =
        EMClient::create(std::make_shared<EMChatConfigs>("/tmp", "/tmp", "a#b", 0));
    ASSERT_TRUE(client);
    EXPECT_EQ(service.LastClient(), client);
    qs::test::RecordingListener listener;
    client->getChatManager().addListener(&listener);
    // Adding the same listener twice must leave one registration, as the count below checks;
    // otherwise every event would be recorded twice.
    client->getChatManager().addListener(&listener);
    client->addConnectionListener(&listener);
    EXPECT_EQ(FakeImService::ChatListenerCount(client), 1u);
    ASSERT_EQ(client->login("u", "p")->mErrorCode, EMError::EM_NO_ERROR);
    auto message = std::make_shared<EMMessage>(
        "p", "u", 1, EMMessageBodyList{std::make_shared<EMCmdMessageBody>("A")}, EMAttributeMap{});
    service.DeliverMessages(client, {message});
    service.RaisePong(client);
    EXPECT_EQ(listener.Events(), (std::vector<std::string>{"cmd", "pong"}));
    // Both events come on the service's own thread, not on the test thread that called
    // DeliverMessages and RaisePong.
    EXPECT_EQ(listener.Threads(), (std::vector<std::string>{"im-fake", "im-fake"}));
    client->logout();
    // After logout the pong reaches no listener, so the count stays at 1.
    service.RaisePong(client);
    EXPECT_EQ(listener.Count("pong"), 1u);
    EXPECT_EQ(service.LogoutCount(), 1);
}

TEST(FakeImService, ScriptsLoginOutcomes) {
    FakeImService service;
    EMClientPtr client =
        EMClient::create(std::make_shared<EMChatConfigs>("/tmp", "/tmp", "a#b", 0));
    service.SetLoginOutcome(FakeImService::LoginOutcome::Refuse, 202, "bad");
    EXPECT_EQ(client->login("u", "p")->mDescription, "bad");
    service.SetLoginOutcome(FakeImService::LoginOutcome::NullError);
    EXPECT_EQ(client->login("u", "p"), nullptr);
    service.SetLoginOutcome(FakeImService::LoginOutcome::Throw, 0, "boom");
    EXPECT_THROW(client->login("u", "p"), std::runtime_error);
    service.SetCreateFails(true);
    EXPECT_FALSE(EMClient::create(std::make_shared<EMChatConfigs>("/tmp", "/tmp", "a#b", 0)));
    // Three logins were attempted (refused, null, thrown); the failing create makes no login.
    EXPECT_EQ(service.LoginCount(), 3);
}

} // namespace
} // namespace qs::im
