#pragma once

#include "platform/im/em_error.h"
#include "platform/im/em_message.h"

#include <string>
#include <vector>

// The listener interfaces of the IM client. Every operation has an empty
// default; a listener overrides what it handles. The client calls them on
// its own network thread, never on the caller's, so implementations must
// return quickly and hand real work to their owner's thread.
namespace qs::im {

class EMChatManagerListener {
public:
    virtual ~EMChatManagerListener() = default;
    // Ordinary (non-command) messages.
    virtual void onReceiveMessages(const EMMessageList& messages) { (void)messages; }
    // Messages whose first body is a command body.
    virtual void onReceiveCmdMessages(const EMMessageList& messages) { (void)messages; }
};

class EMGroupManagerListener {
public:
    virtual ~EMGroupManagerListener() = default;
    // The groups the user belongs to changed (not raised by this client).
    virtual void onUpdateMyGroupList(const std::vector<std::string>& groupIds) { (void)groupIds; }
};

class EMConnectionListener {
public:
    virtual ~EMConnectionListener() = default;
    // The connection to the IM server is up and the user's messages can arrive.
    virtual void onConnect() {}
    // The connection was lost; the client reconnects by itself.
    virtual void onDisconnect(EMErrorPtr error) { (void)error; }
    // The server answered a keep-alive ping.
    virtual void onPong() {}
};

} // namespace qs::im
