/*
 * Tests the command topics, encoding and decoding of command envelopes, and message ids. Topics
 * are built per app key, user and sender, and the sender is read back out of a topic. An envelope
 * is encoded to bytes and decoded into a message addressed to a given user, whose id is the digest
 * of those bytes. Decoding is checked for body types and attribute kinds, and for refusing
 * malformed, oversized or deeply nested payloads with nullptr.
 */
#include "platform/im/command_envelope.h"

#include <gtest/gtest.h>

namespace qs::im {
namespace {

TEST(CommandEnvelope, NamesInboxTopicsOnlyForValidNames) {
    struct Case {
        std::string appKey, user, sender, topic;
    } const cases[] = {
        {"org#app", "cand1", "proctor1", "org/app/users/cand1/cmd/proctor1"},
        {"org#app", "cand/1", "proctor1", ""},
        {"org#app", "cand1", "p+", ""},
        {"org#app", "#", "proctor1", ""},
        {"org#app", "", "proctor1", ""},
        {"org#app", "cand 1", "proctor1", ""},
        {"orgapp", "cand1", "proctor1", ""},
        {"org#a#b", "cand1", "proctor1", ""},
        {"#app", "cand1", "proctor1", ""},
        {"org#app", std::string(65, 'a'), "proctor1", ""},
    };
    // Per these cases, the app key must be two nonempty parts joined by exactly one '#', and these
    // become two topic levels. A user containing '/', '#' or a space, an empty user, a
    // 65-character user and a sender containing '+' all yield an empty topic.
    for (const Case& c : cases) {
        EXPECT_EQ(CommandTopic(c.appKey, c.user, c.sender), c.topic) << c.user << " " << c.sender;
    }
    // The subscription differs from a topic only by '+' in the sender's place. SenderOfTopic
    // returns that last level, and returns "" for another user's topic, an empty sender or a
    // sender spanning two levels.
    EXPECT_EQ(CommandSubscription("org#app", "cand1"), "org/app/users/cand1/cmd/+");
    EXPECT_EQ(SenderOfTopic("org#app", "cand1", "org/app/users/cand1/cmd/proctor1"), "proctor1");
    EXPECT_EQ(SenderOfTopic("org#app", "cand1", "org/app/users/cand2/cmd/proctor1"), "");
    EXPECT_EQ(SenderOfTopic("org#app", "cand1", "org/app/users/cand1/cmd/"), "");
    EXPECT_EQ(SenderOfTopic("org#app", "cand1", "org/app/users/cand1/cmd/a/b"), "");
}

TEST(CommandEnvelope, CommandSurvivesTheRoundTrip) {
    CommandEnvelope envelope;
    envelope.from = "proctor1";
    envelope.timestampMs = 1700000000123;
    envelope.action = "CMD_APP_ALERT";
    // Non-ASCII text and an empty value must both come back as readable text.
    envelope.attributes = {{"alertData", "{\"alert\":{\"title\":\"注意\"}}"}, {"empty", ""}};
    // The recipient is not part of the encoded bytes; to() comes from the second argument.
    EMMessagePtr message = DecodeEnvelope(EncodeCommandEnvelope(envelope), "cand1");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->from(), "proctor1");
    EXPECT_EQ(message->to(), "cand1");
    EXPECT_EQ(message->timestamp(), 1700000000123);
    ASSERT_EQ(message->bodies().size(), 1u);
    ASSERT_EQ(message->bodies()[0]->type(), EMMessageBody::COMMAND);
    EXPECT_EQ(static_cast<EMCmdMessageBody&>(*message->bodies()[0]).action(), "CMD_APP_ALERT");
    std::string text;
    ASSERT_TRUE(message->ext().at("alertData")->readText(text));
    EXPECT_EQ(text, "{\"alert\":{\"title\":\"注意\"}}");
    ASSERT_TRUE(message->ext().at("empty")->readText(text));
    EXPECT_EQ(text, "");
}

// A message's id is the digest of its bytes: the same bytes are the same message, and a command
// sent a millisecond later is another.
TEST(CommandEnvelope, TheSameBytesGiveTheSameMessageId) {
    CommandEnvelope envelope;
    envelope.from = "proctor1";
    envelope.timestampMs = 1700000000123;
    envelope.action = "CMD_EXAM_SCREEN_CAPTURE";
    const std::string bytes = EncodeCommandEnvelope(envelope);
    const EMMessagePtr first = DecodeEnvelope(bytes, "cand1");
    const EMMessagePtr again = DecodeEnvelope(bytes, "cand1");
    // Only the timestamp changes, by one millisecond, so the encoded bytes differ and so must the
    // id.
    envelope.timestampMs += 1;
    const EMMessagePtr later = DecodeEnvelope(EncodeCommandEnvelope(envelope), "cand1");
    ASSERT_TRUE(first && again && later);
    EXPECT_EQ(first->msgId().size(), 64u);
    EXPECT_EQ(first->msgId(), again->msgId());
    EXPECT_NE(first->msgId(), later->msgId());
    EXPECT_EQ(first->msgId(), qs::im::PayloadDigest(bytes));
}

TEST(CommandEnvelope, ReadsBodiesAndAttributeKinds) {
    // Body type numbers as the assertions below read them: 0 is text, 6 is command, 3 is location.
    EMMessagePtr message = DecodeEnvelope(
        R"({"from":"p","timestamp":5,"bodies":[{"type":0,"text":"hi"},{"type":6,"action":"A"},{"type":3}],
            "ext":{"n":12,"b":true,"z":null,"s":"x"}})",
        "c");
    ASSERT_TRUE(message);
    ASSERT_EQ(message->bodies().size(), 3u);
    EXPECT_EQ(static_cast<EMTextMessageBody&>(*message->bodies()[0]).text(), "hi");
    EXPECT_EQ(message->bodies()[1]->type(), EMMessageBody::COMMAND);
    EXPECT_EQ(message->bodies()[2]->type(), EMMessageBody::LOCATION);
    std::string text;
    // Only string attributes read as text; a number or boolean refuses, and null gives no
    // attribute object at all.
    EXPECT_FALSE(message->ext().at("n")->readText(text));
    EXPECT_FALSE(message->ext().at("b")->readText(text));
    EXPECT_EQ(message->ext().at("z"), nullptr);
    EXPECT_TRUE(message->ext().at("s")->readText(text));
}

TEST(CommandEnvelope, RefusesMalformedEnvelopes) {
    // Each payload breaks one rule: not an object, from missing or not a string, timestamp
    // missing, a string or fractional, bodies missing or not an array, a body that is not an
    // object or has no type, an action that is not a string, and ext that is not an object or
    // holds an object value.
    const char* const payloads[] = {
        "",
        "not json",
        "[]",
        R"({"timestamp":1,"bodies":[]})",
        R"({"from":1,"timestamp":1,"bodies":[]})",
        R"({"from":"p","timestamp":"1","bodies":[]})",
        R"({"from":"p","bodies":[]})",
        R"({"from":"p","timestamp":1})",
        R"({"from":"p","timestamp":1,"bodies":{}})",
        R"({"from":"p","timestamp":1,"bodies":[1]})",
        R"({"from":"p","timestamp":1,"bodies":[{"action":"A"}]})",
        R"({"from":"p","timestamp":1,"bodies":[{"type":6,"action":5}]})",
        R"({"from":"p","timestamp":1,"bodies":[],"ext":[]})",
        R"({"from":"p","timestamp":1,"bodies":[],"ext":{"a":{}}})",
        R"({"from":"p","timestamp":1.5,"bodies":[]})",
    };
    for (const char* payload : payloads) {
        EXPECT_EQ(DecodeEnvelope(payload, "c"), nullptr) << payload;
    }
}

TEST(CommandEnvelope, RefusesOversizedOrDeeplyNestedPayloadsWithoutCrashing) {
    const std::string good = R"({"from":"p","timestamp":1,"bodies":[{"type":6,"action":"A"}],)";
    // Apart from the padding of 300 KiB this envelope is valid, so its refusal rests on size
    // alone.
    const std::string padded = good + R"("ext":{"pad":")" + std::string(300 * 1024, 'x') + "\"}}";
    // Deep enough to overflow the parser's stack when it is parsed at all.
    const std::string deepList = std::string(200000, '[');
    // 50000 objects, each opened with a key and never closed, which must be refused without
    // recursing that deep.
    const std::string deepObjects = [] {
        std::string text;
        for (int i = 0; i < 50000; ++i) {
            text += "{\"a\":";
        }
        return text;
    }();
    const char* const names[] = {"padded", "deep list", "deep objects"};
    const std::string* const payloads[] = {&padded, &deepList, &deepObjects};
    for (std::size_t i = 0; i < std::size(payloads); ++i) {
        EXPECT_EQ(DecodeEnvelope(*payloads[i], "c"), nullptr) << names[i];
    }
    // Brackets inside a text are no nesting: an alert may well contain them.
    const std::string bracketsInText =
        good + R"("ext":{"alertData":")" + std::string(1000, '[') + "\"}}";
    // A thousand '[' inside a string value are accepted, so nesting depth is counted only outside
    // strings.
    EXPECT_NE(DecodeEnvelope(bracketsInText, "c"), nullptr);
}

} // namespace
} // namespace qs::im
