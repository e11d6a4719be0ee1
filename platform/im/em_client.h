#pragma once

#include "platform/im/em_chat_configs.h"
#include "platform/im/em_error.h"
#include "platform/im/em_listeners.h"
#include "platform/im/em_message.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qs::im {

class ListenerRegistry;

// Adds and removes chat listeners of one client.
class EMChatManager {
public:
    explicit EMChatManager(std::shared_ptr<ListenerRegistry> registry);
    void addListener(EMChatManagerListener* listener);
    // Once this returns, the listener is not called any more (a call already
    // running on the network thread has finished), unless it is called from
    // inside a listener callback, where the running call goes on.
    void removeListener(EMChatManagerListener* listener);

private:
    std::shared_ptr<ListenerRegistry> mRegistry;
};

class EMGroupManager {
public:
    explicit EMGroupManager(std::shared_ptr<ListenerRegistry> registry);
    void addListener(EMGroupManagerListener* listener);
    void removeListener(EMGroupManagerListener* listener);

private:
    std::shared_ptr<ListenerRegistry> mRegistry;
};

class EMClient;
using EMClientPtr = std::shared_ptr<EMClient>;

// One IM client: logs one user in, keeps the connection up on a network
// thread of its own and calls the registered listeners there. Adding a
// listener twice registers it once. All operations may be called from any
// thread; login blocks until the server answers or the login time-out ends.
class EMClient {
public:
    // A new client of the installed back-end (the MQTT one unless a test
    // installed another); null when the configuration is missing or unusable.
    static EMClientPtr create(const EMChatConfigsPtr& configs);

    virtual ~EMClient();
    EMClient(const EMClient&) = delete;
    EMClient& operator=(const EMClient&) = delete;

    // Logs the user in. Never null: code 0 means logged in, otherwise the
    // code and description say why not. A client logs in one user at a time.
    virtual EMErrorPtr login(const std::string& userName, const std::string& password) = 0;
    // Ends the login and the connection; no callback arrives once it returns.
    // Logging out while not logged in does nothing.
    virtual void logout() = 0;

    EMChatManager& getChatManager() { return mChatManager; }
    EMGroupManager& getGroupManager() { return mGroupManager; }
    void addConnectionListener(EMConnectionListener* listener);
    void removeConnectionListener(EMConnectionListener* listener);
    // Removes every listener of every kind (used before the client is replaced).
    void removeAllListeners();

    const EMChatConfigsPtr& configs() const { return mConfigs; }

protected:
    explicit EMClient(EMChatConfigsPtr configs);

    std::shared_ptr<ListenerRegistry> registry() const { return mRegistry; }

private:
    EMChatConfigsPtr mConfigs;
    std::shared_ptr<ListenerRegistry> mRegistry;
    EMChatManager mChatManager;
    EMGroupManager mGroupManager;
};

// Makes clients; installed once per process (tests install a fake).
class EMClientBackend {
public:
    virtual ~EMClientBackend() = default;
    virtual EMClientPtr Create(const EMChatConfigsPtr& configs) = 0;
};

// Installs the back-end EMClient::create uses; nullptr restores the MQTT one.
// The back-end must outlive its installation.
void SetClientBackend(EMClientBackend* backend);

// The listeners of one client and the calls into them. Back-ends deliver
// events through it from their network thread. A delivery carries the
// generation of the connection it comes from; once a back-end moved to a new
// generation (at logout), deliveries of the old one are dropped, so a network
// thread that was abandoned can never reach a listener.
class ListenerRegistry {
public:
    ListenerRegistry();
    ~ListenerRegistry();

    void AddChat(EMChatManagerListener* listener);
    void RemoveChat(EMChatManagerListener* listener);
    void AddGroup(EMGroupManagerListener* listener);
    void RemoveGroup(EMGroupManagerListener* listener);
    void AddConnection(EMConnectionListener* listener);
    void RemoveConnection(EMConnectionListener* listener);
    void RemoveAll();

    // Starts a new generation and returns it; later deliveries of older ones
    // are dropped. Waits for a delivery in progress on another thread.
    uint64_t NextGeneration();
    uint64_t Generation() const;

    void DeliverMessages(uint64_t generation, const EMMessageList& messages);
    void DeliverConnect(uint64_t generation);
    void DeliverDisconnect(uint64_t generation, const EMErrorPtr& error);
    void DeliverPong(uint64_t generation);

    std::size_t ChatListenerCount() const;
    std::size_t GroupListenerCount() const;
    std::size_t ConnectionListenerCount() const;

private:
    struct State;
    std::unique_ptr<State> mState;
};

} // namespace qs::im
