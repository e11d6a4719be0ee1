#pragma once

#include "platform/im/em_message.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// How IM messages travel over MQTT. Every user has one inbox per sender:
//   <organisation>/<application>/users/<user>/cmd/<sender>
// The broker's access list lets each proctor account publish only under its
// own name, so the last topic level is a sender the broker vouched for. The
// payload is a small JSON envelope:
//   {"from":"proctor1","timestamp":1700000000000,
//    "bodies":[{"type":6,"action":"CMD_APP_ALERT"}],
//    "ext":{"alertData":"{...}"}}
// A body is {"type":6,"action":...} (command), {"type":0,"text":...} (text) or
// any other type number without content. Attribute values are JSON strings,
// numbers, booleans or null.
namespace qs::im {

// A user or sender name usable as one topic level: 1 to 64 bytes, none of
// them '/', '+', '#', a control character or a blank.
bool IsValidAccountName(const std::string& name);
// "organisation#application", both parts valid account names.
bool IsValidAppKey(const std::string& appKey);

// "<organisation>/<application>/users/<user>/cmd/<sender>"; empty when a
// part is not valid.
std::string CommandTopic(const std::string& appKey, const std::string& user,
                         const std::string& sender);
// The subscription that receives every sender's messages for the user.
std::string CommandSubscription(const std::string& appKey, const std::string& user);
// The sender level of a topic under the user's inbox; empty when the topic is
// not one of the user's inbox topics.
std::string SenderOfTopic(const std::string& appKey, const std::string& user,
                          const std::string& topic);

// One command as the proctor tool sends it.
struct CommandEnvelope {
    std::string from;
    int64_t timestampMs = 0;
    std::string action;
    std::vector<std::pair<std::string, std::string>> attributes;
};

std::string EncodeCommandEnvelope(const CommandEnvelope& envelope);

// The id of a received message: the SHA-256 of its bytes in hex. The envelope
// carries no id of its own, so the same bytes are the same message.
std::string PayloadDigest(const std::string& payload);

// Reads an envelope received for `to`; the message's id is PayloadDigest of
// the payload. Null when the payload is not such an
// envelope (larger than 256 KiB or nested more than 16 levels, not JSON, "from" or "timestamp"
// missing or of another kind, "bodies" not a list of objects with a numeric "type").
EMMessagePtr DecodeEnvelope(const std::string& payload, const std::string& to);

} // namespace qs::im
