/*
 * Builds and checks MQTT topic names for per-sender inboxes, and converts command messages to and
 * from their JSON envelope. The topic helpers all go through InboxPrefix, which validates the
 * application key and the user first, so each returns empty rather than a malformed topic.
 * Decoding bounds size and nesting before parsing. It then turns the bodies and ext attributes
 * into message objects and names the message by the SHA-256 of its bytes.
 */
#include "platform/im/command_envelope.h"

#include "platform/json/json_nesting.h"

#include <openssl/evp.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace qs::im {

namespace {

constexpr std::size_t kMaxAccountNameBytes = 64;

// A command is a few hundred bytes and three levels deep. Anything far beyond
// that is refused before it is parsed: the parser and the document's release
// recurse once per level, so a message of "[[[[..." would end the client by
// stack overflow, and the broker would hand it over again at the next login.
constexpr std::size_t kMaxEnvelopeBytes = 256 * 1024;
constexpr int kMaxEnvelopeNesting = 16;

// Splits at the first '#': "acme#exam" gives "acme" and "exam". "a#b#c" gives "a" and "b#c", which
// fails because '#' is not allowed in a name.
bool SplitAppKey(const std::string& appKey, std::string& organisation, std::string& application) {
    const std::size_t hash = appKey.find('#');
    if (hash == std::string::npos) {
        return false;
    }
    organisation = appKey.substr(0, hash);
    application = appKey.substr(hash + 1);
    return IsValidAccountName(organisation) && IsValidAccountName(application);
}

std::string InboxPrefix(const std::string& appKey, const std::string& user) {
    std::string organisation;
    std::string application;
    if (!SplitAppKey(appKey, organisation, application) || !IsValidAccountName(user)) {
        return {};
    }
    // For key "acme#exam" and user "alice" this gives "acme/exam/users/alice/cmd/", ending in '/'
    // so that a sender name can be appended.
    return organisation + "/" + application + "/users/" + user + "/cmd/";
}

} // namespace

bool IsValidAccountName(const std::string& name) {
    if (name.empty() || name.size() > kMaxAccountNameBytes) {
        return false;
    }
    for (unsigned char c : name) {
        // Bytes up to 0x20 cover control characters and the space, and 0x7f is DEL. '/' separates
        // topic levels, while '+' and '#' are MQTT wildcards. Bytes from 0x80 on pass, so UTF-8
        // names are accepted.
        if (c <= 0x20 || c == 0x7f || c == '/' || c == '+' || c == '#') {
            return false;
        }
    }
    return true;
}

bool IsValidAppKey(const std::string& appKey) {
    std::string organisation;
    std::string application;
    return SplitAppKey(appKey, organisation, application);
}

std::string CommandTopic(const std::string& appKey, const std::string& user,
                         const std::string& sender) {
    const std::string prefix = InboxPrefix(appKey, user);
    if (prefix.empty() || !IsValidAccountName(sender)) {
        return {};
    }
    return prefix + sender;
}

std::string CommandSubscription(const std::string& appKey, const std::string& user) {
    const std::string prefix = InboxPrefix(appKey, user);
    // '+' matches exactly one topic level, so the subscription covers every sender's inbox but
    // nothing nested below it.
    return prefix.empty() ? std::string() : prefix + "+";
}

std::string SenderOfTopic(const std::string& appKey, const std::string& user,
                          const std::string& topic) {
    const std::string prefix = InboxPrefix(appKey, user);
    // The topic must be strictly longer than the prefix, so a sender level exists. The remainder
    // is checked as a name, so ".../cmd/p1/x" gives empty because of its '/'.
    if (prefix.empty() || topic.size() <= prefix.size() ||
        topic.compare(0, prefix.size(), prefix) != 0) {
        return {};
    }
    std::string sender = topic.substr(prefix.size());
    return IsValidAccountName(sender) ? sender : std::string();
}

std::string PayloadDigest(const std::string& payload) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(payload.data(), payload.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        return std::string();
    }
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // Each digest byte becomes two hex digits, high half first: 0xA3 gives "a3". SHA-256's 32
        // bytes give 64 characters.
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0x0F];
    }
    return text;
}

std::string EncodeCommandEnvelope(const CommandEnvelope& envelope) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("from");
    writer.String(envelope.from.c_str(), static_cast<rapidjson::SizeType>(envelope.from.size()));
    writer.Key("timestamp");
    writer.Int64(envelope.timestampMs);
    writer.Key("bodies");
    writer.StartArray();
    writer.StartObject();
    writer.Key("type");
    // The envelope always carries exactly one body, a command.
    writer.Int(EMMessageBody::COMMAND);
    writer.Key("action");
    writer.String(envelope.action.c_str(),
                  static_cast<rapidjson::SizeType>(envelope.action.size()));
    writer.EndObject();
    writer.EndArray();
    writer.Key("ext");
    writer.StartObject();
    // Attributes are written in the given order, all as JSON strings. A name given twice is
    // written twice, and DecodeEnvelope keeps the last value.
    for (const auto& [name, value] : envelope.attributes) {
        writer.Key(name.c_str(), static_cast<rapidjson::SizeType>(name.size()));
        writer.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
    }
    writer.EndObject();
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

EMMessagePtr DecodeEnvelope(const std::string& payload, const std::string& to) {
    // Both limits are checked on the raw bytes before the parser runs, so an oversized or deeply
    // nested payload never reaches its recursion.
    if (payload.size() > kMaxEnvelopeBytes ||
        qs::json::NestsDeeperThan(payload, kMaxEnvelopeNesting)) {
        return nullptr;
    }
    rapidjson::Document document;
    document.Parse(payload.c_str(), payload.size());
    if (document.HasParseError() || !document.IsObject()) {
        return nullptr;
    }
    const auto from = document.FindMember("from");
    const auto timestamp = document.FindMember("timestamp");
    const auto bodies = document.FindMember("bodies");
    if (from == document.MemberEnd() || !from->value.IsString() ||
        timestamp == document.MemberEnd() || !timestamp->value.IsInt64() ||
        bodies == document.MemberEnd() || !bodies->value.IsArray()) {
        return nullptr;
    }
    EMMessageBodyList bodyList;
    for (const rapidjson::Value& body : bodies->value.GetArray()) {
        if (!body.IsObject()) {
            return nullptr;
        }
        const auto type = body.FindMember("type");
        if (type == body.MemberEnd() || !type->value.IsInt()) {
            return nullptr;
        }
        const int typeNumber = type->value.GetInt();
        // Only command and text bodies have content, read from "action" or "text". A missing
        // content key leaves the content empty, while a present one of another kind rejects the
        // whole message.
        const char* contentKey = typeNumber == EMMessageBody::COMMAND ? "action"
                                 : typeNumber == EMMessageBody::TEXT  ? "text"
                                                                      : nullptr;
        std::string content;
        if (contentKey != nullptr) {
            const auto member = body.FindMember(contentKey);
            if (member != body.MemberEnd()) {
                if (!member->value.IsString()) {
                    return nullptr;
                }
                content.assign(member->value.GetString(), member->value.GetStringLength());
            }
        }
        if (typeNumber == EMMessageBody::COMMAND) {
            bodyList.push_back(std::make_shared<EMCmdMessageBody>(std::move(content)));
        } else if (typeNumber == EMMessageBody::TEXT) {
            bodyList.push_back(std::make_shared<EMTextMessageBody>(std::move(content)));
        } else {
            // Any other type number is kept as a bare body that carries just that number.
            bodyList.push_back(std::make_shared<EMMessageBody>(typeNumber));
        }
    }
    EMAttributeMap attributes;
    const auto ext = document.FindMember("ext");
    if (ext != document.MemberEnd()) {
        if (!ext->value.IsObject()) {
            return nullptr;
        }
        for (const auto& member : ext->value.GetObject()) {
            std::string name(member.name.GetString(), member.name.GetStringLength());
            const rapidjson::Value& value = member.value;
            EMAttributeValuePtr attribute;
            if (value.IsString()) {
                attribute =
                    EMAttributeValue::Text(std::string(value.GetString(), value.GetStringLength()));
            } else if (value.IsBool()) {
                attribute = std::make_shared<EMAttributeValue>(EMAttributeValue::Kind::Boolean,
                                                               value.GetBool() ? "true" : "false");
            } else if (value.IsNumber()) {
                // A number is stored as the text the writer prints for it, which may differ from
                // how it was spelled in the payload.
                rapidjson::StringBuffer buffer;
                rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
                value.Accept(writer);
                attribute = std::make_shared<EMAttributeValue>(EMAttributeValue::Kind::Number,
                                                               buffer.GetString());
            } else if (!value.IsNull()) {
                return nullptr;
            }
            // A null value stores the name with an empty attribute pointer, and a repeated name
            // keeps the last value.
            attributes[std::move(name)] = std::move(attribute);
        }
    }
    // The recipient comes from the caller, not from the payload. The sender is the envelope's own
    // "from" field.
    return std::make_shared<EMMessage>(
        std::string(from->value.GetString(), from->value.GetStringLength()), to,
        timestamp->value.GetInt64(), std::move(bodyList), std::move(attributes),
        PayloadDigest(payload));
}

} // namespace qs::im
