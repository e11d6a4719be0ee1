/*
 * Holds the IM client's listeners, routes network events to them, and creates clients through a
 * replaceable backend. One ListenerRegistry is shared by the client and its chat and group
 * managers, which only add and remove listeners. The network side delivers messages and connection
 * events tagged with a generation number, and deliveries whose generation is no longer current are
 * dropped. create validates the configuration, then uses an installed backend if there is one and
 * the MQTT client otherwise.
 */
#include "platform/im/em_client.h"

#include "platform/im/command_envelope.h"
#include "platform/im/mqtt_client.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace qs::im {

namespace {

// Read on every create; null means the MQTT client is used.
std::atomic<EMClientBackend*> g_backend{nullptr};

template <typename T> void AddOnce(std::vector<T*>& list, T* item) {
    // Null and already present listeners are ignored, so a listener added twice is still called
    // once per event.
    if (item != nullptr && std::find(list.begin(), list.end(), item) == list.end()) {
        list.push_back(item);
    }
}

template <typename T> void Remove(std::vector<T*>& list, T* item) {
    // Removes every occurrence; removing an absent listener does nothing.
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

} // namespace

// One re-entrant lock guards the lists and is held while listeners run, so a
// removal waits for a call in progress on the network thread, while a
// listener may still remove itself (or others) from inside its own callback.
struct ListenerRegistry::State {
    mutable std::recursive_mutex mutex;
    // Atomic so that Generation can read it without the lock; only NextGeneration changes it,
    // under the lock.
    std::atomic<uint64_t> generation{1};
    std::vector<EMChatManagerListener*> chat;
    std::vector<EMGroupManagerListener*> group;
    std::vector<EMConnectionListener*> connection;
};

ListenerRegistry::ListenerRegistry() : mState(std::make_unique<State>()) {}
ListenerRegistry::~ListenerRegistry() = default;

void ListenerRegistry::AddChat(EMChatManagerListener* listener) {
    std::lock_guard lock(mState->mutex);
    AddOnce(mState->chat, listener);
}
void ListenerRegistry::RemoveChat(EMChatManagerListener* listener) {
    std::lock_guard lock(mState->mutex);
    Remove(mState->chat, listener);
}
void ListenerRegistry::AddGroup(EMGroupManagerListener* listener) {
    std::lock_guard lock(mState->mutex);
    AddOnce(mState->group, listener);
}
void ListenerRegistry::RemoveGroup(EMGroupManagerListener* listener) {
    std::lock_guard lock(mState->mutex);
    Remove(mState->group, listener);
}
void ListenerRegistry::AddConnection(EMConnectionListener* listener) {
    std::lock_guard lock(mState->mutex);
    AddOnce(mState->connection, listener);
}
void ListenerRegistry::RemoveConnection(EMConnectionListener* listener) {
    std::lock_guard lock(mState->mutex);
    Remove(mState->connection, listener);
}
void ListenerRegistry::RemoveAll() {
    std::lock_guard lock(mState->mutex);
    mState->chat.clear();
    mState->group.clear();
    mState->connection.clear();
}

uint64_t ListenerRegistry::NextGeneration() {
    std::lock_guard lock(mState->mutex);
    // Starting at 1, the first call returns 2. Every Deliver call discards events tagged with an
    // earlier value, so a connection being replaced can no longer reach listeners.
    return ++mState->generation;
}

uint64_t ListenerRegistry::Generation() const {
    return mState->generation.load();
}

void ListenerRegistry::DeliverMessages(uint64_t generation, const EMMessageList& messages) {
    EMMessageList commands;
    EMMessageList others;
    // Messages are sorted by their first body before the lock is taken. For [command, text,
    // command] the commands list gets both commands in order and the others list gets the text.
    // Null messages are skipped, and a message with no bodies counts as other.
    for (const EMMessagePtr& message : messages) {
        if (!message) {
            continue;
        }
        const EMMessageBodyList& bodies = message->bodies();
        const bool isCommand =
            !bodies.empty() && bodies.front() && bodies.front()->type() == EMMessageBody::COMMAND;
        (isCommand ? commands : others).push_back(message);
    }
    std::lock_guard lock(mState->mutex);
    // The check runs under the lock, so a NextGeneration call either happens before it or waits
    // until the delivery is over.
    if (generation != mState->generation.load()) {
        return;
    }
    // A listener may remove listeners while it runs: walk a copy and skip
    // those that are gone by the time their turn comes.
    const std::vector<EMChatManagerListener*> listeners = mState->chat;
    for (EMChatManagerListener* listener : listeners) {
        if (std::find(mState->chat.begin(), mState->chat.end(), listener) == mState->chat.end()) {
            continue;
        }
        // Each listener receives its commands before its other messages, and an empty batch is not
        // delivered.
        if (!commands.empty()) {
            listener->onReceiveCmdMessages(commands);
        }
        if (!others.empty()) {
            listener->onReceiveMessages(others);
        }
    }
}

namespace {

template <typename Call>
void ForEachConnectionListener(std::vector<EMConnectionListener*>& list, Call call) {
    // Walks a copy for the same reason as DeliverMessages; the callers hold the registry lock.
    const std::vector<EMConnectionListener*> listeners = list;
    for (EMConnectionListener* listener : listeners) {
        if (std::find(list.begin(), list.end(), listener) != list.end()) {
            call(listener);
        }
    }
}

} // namespace

void ListenerRegistry::DeliverConnect(uint64_t generation) {
    std::lock_guard lock(mState->mutex);
    if (generation == mState->generation.load()) {
        ForEachConnectionListener(mState->connection, [](auto* l) { l->onConnect(); });
    }
}

void ListenerRegistry::DeliverDisconnect(uint64_t generation, const EMErrorPtr& error) {
    std::lock_guard lock(mState->mutex);
    if (generation == mState->generation.load()) {
        ForEachConnectionListener(mState->connection, [&](auto* l) { l->onDisconnect(error); });
    }
}

void ListenerRegistry::DeliverPong(uint64_t generation) {
    std::lock_guard lock(mState->mutex);
    if (generation == mState->generation.load()) {
        ForEachConnectionListener(mState->connection, [](auto* l) { l->onPong(); });
    }
}

std::size_t ListenerRegistry::ChatListenerCount() const {
    std::lock_guard lock(mState->mutex);
    return mState->chat.size();
}
// The group list is only counted; nothing in this file delivers to it.
std::size_t ListenerRegistry::GroupListenerCount() const {
    std::lock_guard lock(mState->mutex);
    return mState->group.size();
}
std::size_t ListenerRegistry::ConnectionListenerCount() const {
    std::lock_guard lock(mState->mutex);
    return mState->connection.size();
}

EMChatManager::EMChatManager(std::shared_ptr<ListenerRegistry> registry)
    : mRegistry(std::move(registry)) {}
void EMChatManager::addListener(EMChatManagerListener* listener) {
    mRegistry->AddChat(listener);
}
void EMChatManager::removeListener(EMChatManagerListener* listener) {
    mRegistry->RemoveChat(listener);
}

EMGroupManager::EMGroupManager(std::shared_ptr<ListenerRegistry> registry)
    : mRegistry(std::move(registry)) {}
void EMGroupManager::addListener(EMGroupManagerListener* listener) {
    mRegistry->AddGroup(listener);
}
void EMGroupManager::removeListener(EMGroupManagerListener* listener) {
    mRegistry->RemoveGroup(listener);
}

EMClient::EMClient(EMChatConfigsPtr configs)
    : mConfigs(std::move(configs)), mRegistry(std::make_shared<ListenerRegistry>()),
      mChatManager(mRegistry), mGroupManager(mRegistry) {}

EMClient::~EMClient() = default;

void EMClient::addConnectionListener(EMConnectionListener* listener) {
    mRegistry->AddConnection(listener);
}
void EMClient::removeConnectionListener(EMConnectionListener* listener) {
    mRegistry->RemoveConnection(listener);
}
void EMClient::removeAllListeners() {
    mRegistry->RemoveAll();
}

EMClientPtr EMClient::create(const EMChatConfigsPtr& configs) {
    // Only protocol level 4 and a key of the form "organisation#application" are accepted.
    // Anything else returns null before any backend is asked.
    if (!configs || !IsValidAppKey(configs->appKey()) || configs->protocolLevel() != 4) {
        return nullptr;
    }
    if (EMClientBackend* backend = g_backend.load()) {
        return backend->Create(configs);
    }
    return CreateMqttClient(configs);
}

void SetClientBackend(EMClientBackend* backend) {
    // Null restores the MQTT client. The pointer is stored but not deleted here, so the backend
    // must stay alive while create may use it.
    g_backend.store(backend);
}

} // namespace qs::im
