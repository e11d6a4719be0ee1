#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qs::im {

// One part of a message. Command messages carry a single command body; the
// type numbers are those the IM service uses on the wire.
class EMMessageBody {
public:
    enum EMMessageBodyType {
        TEXT = 0,
        IMAGE = 1,
        VIDEO = 2,
        LOCATION = 3,
        VOICE = 4,
        FILE = 5,
        COMMAND = 6,
    };

    explicit EMMessageBody(int type) : mType(type) {}
    virtual ~EMMessageBody() = default;

    int type() const { return mType; }

private:
    int mType;
};

class EMTextMessageBody : public EMMessageBody {
public:
    explicit EMTextMessageBody(std::string text) : EMMessageBody(TEXT), mText(std::move(text)) {}
    const std::string& text() const { return mText; }

private:
    std::string mText;
};

// A command: an action name the receiver acts on; its arguments travel as the
// message's attributes.
class EMCmdMessageBody : public EMMessageBody {
public:
    explicit EMCmdMessageBody(std::string action)
        : EMMessageBody(COMMAND), mAction(std::move(action)) {}
    const std::string& action() const { return mAction; }

private:
    std::string mAction;
};

using EMMessageBodyPtr = std::shared_ptr<EMMessageBody>;
using EMMessageBodyList = std::vector<EMMessageBodyPtr>;

// One attribute value of a message. Only text values can be read as text;
// numbers and booleans keep their JSON spelling for diagnostics.
class EMAttributeValue {
public:
    enum class Kind { Text, Number, Boolean };

    static std::shared_ptr<EMAttributeValue> Text(std::string text) {
        return std::make_shared<EMAttributeValue>(Kind::Text, std::move(text));
    }

    EMAttributeValue(Kind kind, std::string spelling)
        : mKind(kind), mSpelling(std::move(spelling)) {}

    Kind kind() const { return mKind; }
    bool isText() const { return mKind == Kind::Text; }
    // The text of a text value; false for other kinds.
    bool readText(std::string& text) const {
        if (mKind != Kind::Text) {
            return false;
        }
        text = mSpelling;
        return true;
    }

private:
    Kind mKind;
    std::string mSpelling;
};

using EMAttributeValuePtr = std::shared_ptr<EMAttributeValue>;
// Attribute name to value; a null value stands for an attribute sent as null.
using EMAttributeMap = std::map<std::string, EMAttributeValuePtr>;

class EMMessage {
public:
    EMMessage(std::string from, std::string to, int64_t timestampMs, EMMessageBodyList bodies,
              EMAttributeMap ext, std::string msgId = std::string())
        : mFrom(std::move(from)), mTo(std::move(to)), mTimestamp(timestampMs),
          mBodies(std::move(bodies)), mExt(std::move(ext)), mMsgId(std::move(msgId)) {}

    // The sending account, as the broker vouched for it.
    const std::string& from() const { return mFrom; }
    const std::string& to() const { return mTo; }
    // The sender's time stamp in milliseconds since 1970.
    int64_t timestamp() const { return mTimestamp; }
    const EMMessageBodyList& bodies() const { return mBodies; }
    const EMAttributeMap& ext() const { return mExt; }
    // What tells this message from every other: the same message delivered
    // twice has the same id. Empty when the transport gives none.
    const std::string& msgId() const { return mMsgId; }

private:
    std::string mFrom;
    std::string mTo;
    int64_t mTimestamp;
    EMMessageBodyList mBodies;
    EMAttributeMap mExt;
    std::string mMsgId;
};

using EMMessagePtr = std::shared_ptr<EMMessage>;
using EMMessageList = std::vector<EMMessagePtr>;

} // namespace qs::im
