/*
 * Implements the test back-end that EMClient::create uses while a FakeImService lives. The service
 * and each FakeClient it makes share one Core, whose mutex guards the scripted settings, the
 * counters and each client's login state, so a client keeps working after the service is gone. A
 * login answers from the script after the scripted delay, and a logout ends that wait early
 * through the Core's condition variable. Each delivery runs on a short-lived thread that is joined
 * before the Deliver or Raise call returns.
 */
#include "platform/im/fake_im_service.h"

#include <pthread.h>

#include <stdexcept>
#include <thread>

namespace qs::im {

class FakeImService::FakeClient : public EMClient {
public:
    FakeClient(std::shared_ptr<Core> core, EMChatConfigsPtr configs)
        : EMClient(std::move(configs)), mCore(std::move(core)) {}

    EMErrorPtr login(const std::string& userName, const std::string& password) override {
        (void)password;
        std::unique_lock lock(mCore->mutex);
        ++mCore->loginCount;
        mCore->lastUser = userName;
        // Counting logouts, not testing a flag, lets the wait tell a logout during this login from
        // one made before it; only the former aborts the login.
        const uint64_t logoutsBefore = mLogouts;
        mCore->changed.wait_for(lock, mCore->loginDelay, [&] { return mLogouts != logoutsBefore; });
        if (mLogouts != logoutsBefore) {
            return std::make_shared<EMError>(EMError::LOGIN_ABORTED, "login cancelled");
        }
        switch (mCore->outcome) {
        case LoginOutcome::Succeed:
            mLoggedIn = true;
            return std::make_shared<EMError>(EMError::EM_NO_ERROR, "");
        case LoginOutcome::Refuse:
            return std::make_shared<EMError>(mCore->refuseCode, mCore->refuseDescription);
        case LoginOutcome::NullError:
            return nullptr;
        case LoginOutcome::Throw:
            // The unique_lock releases the Core mutex as the exception leaves the call.
            throw std::runtime_error(mCore->refuseDescription);
        }
        return nullptr;
    }

    void logout() override {
        {
            std::lock_guard lock(mCore->mutex);
            ++mLogouts;
            ++mCore->logoutCount;
            mLoggedIn = false;
            mCore->changed.notify_all();
        }
        // Called after the lock is released: NextGeneration may wait for a delivery in progress,
        // and holding the Core mutex meanwhile would block every other call on the Core.
        registry()->NextGeneration();
    }

    std::shared_ptr<ListenerRegistry> Registry() const { return registry(); }
    bool LoggedIn() const {
        std::lock_guard lock(mCore->mutex);
        return mLoggedIn;
    }

private:
    std::shared_ptr<Core> mCore;
    uint64_t mLogouts = 0;
    bool mLoggedIn = false;
};

FakeImService::FakeImService() : mCore(std::make_shared<Core>()) {
    // Every EMClient::create call made while this object lives comes here; the destructor restores
    // the MQTT back-end.
    SetClientBackend(this);
}

FakeImService::~FakeImService() {
    SetClientBackend(nullptr);
}

EMClientPtr FakeImService::Create(const EMChatConfigsPtr& configs) {
    std::lock_guard lock(mCore->mutex);
    ++mCore->createCount;
    // Counted and recorded even when creation is scripted to fail.
    mCore->lastConfigs = configs;
    if (mCore->createFails) {
        return nullptr;
    }
    auto client = std::make_shared<FakeClient>(mCore, configs);
    // A weak pointer, so the service does not keep the client alive; LastClient returns null once
    // the client is gone.
    mCore->lastClient = client;
    return client;
}

void FakeImService::SetCreateFails(bool fails) {
    std::lock_guard lock(mCore->mutex);
    mCore->createFails = fails;
}

void FakeImService::SetLoginOutcome(LoginOutcome outcome, int code, std::string description) {
    std::lock_guard lock(mCore->mutex);
    mCore->outcome = outcome;
    mCore->refuseCode = code;
    mCore->refuseDescription = std::move(description);
}

void FakeImService::SetLoginDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mCore->mutex);
    mCore->loginDelay = delay;
}

int FakeImService::CreateCount() const {
    std::lock_guard lock(mCore->mutex);
    return mCore->createCount;
}
int FakeImService::LoginCount() const {
    std::lock_guard lock(mCore->mutex);
    return mCore->loginCount;
}
int FakeImService::LogoutCount() const {
    std::lock_guard lock(mCore->mutex);
    return mCore->logoutCount;
}
std::string FakeImService::LastLoginUser() const {
    std::lock_guard lock(mCore->mutex);
    return mCore->lastUser;
}
EMChatConfigsPtr FakeImService::LastConfigs() const {
    std::lock_guard lock(mCore->mutex);
    return mCore->lastConfigs;
}
EMClientPtr FakeImService::LastClient() const {
    std::lock_guard lock(mCore->mutex);
    return mCore->lastClient.lock();
}

namespace {

std::shared_ptr<ListenerRegistry> RegistryOf(const EMClientPtr& client) {
    auto* fake = dynamic_cast<FakeImService::FakeClient*>(client.get());
    // Clients not made by this fake give null here, so the count functions report 0 for them.
    return fake != nullptr ? fake->Registry() : nullptr;
}

// Runs one delivery on a thread of the fake service and waits for it. Like a
// real connection, a client that is not logged in receives nothing.
template <typename Call> void OnServiceThread(const EMClientPtr& client, Call call) {
    auto* fake = dynamic_cast<FakeImService::FakeClient*>(client.get());
    // For a client that is not a FakeClient or is logged out, nothing is delivered and the call
    // returns at once.
    if (fake == nullptr || !fake->LoggedIn()) {
        return;
    }
    std::shared_ptr<ListenerRegistry> registry = fake->Registry();
    // The registry is copied into the thread so it lives through the delivery, and the generation
    // is read on the worker, so the delivery passes unless a logout moves it on first. The
    // jthread's destructor joins at the end of this scope, which is what makes the caller wait for
    // the delivery.
    std::jthread worker([registry, call] {
        pthread_setname_np(pthread_self(), "im-fake");
        call(*registry, registry->Generation());
    });
}

} // namespace

void FakeImService::DeliverMessages(const EMClientPtr& client, const EMMessageList& messages) {
    OnServiceThread(client, [messages](ListenerRegistry& r, uint64_t generation) {
        r.DeliverMessages(generation, messages);
    });
}

void FakeImService::RaiseConnect(const EMClientPtr& client) {
    OnServiceThread(client,
                    [](ListenerRegistry& r, uint64_t generation) { r.DeliverConnect(generation); });
}

void FakeImService::RaiseDisconnect(const EMClientPtr& client, EMErrorPtr error) {
    OnServiceThread(client, [error](ListenerRegistry& r, uint64_t generation) {
        r.DeliverDisconnect(generation, error);
    });
}

void FakeImService::RaisePong(const EMClientPtr& client) {
    OnServiceThread(client,
                    [](ListenerRegistry& r, uint64_t generation) { r.DeliverPong(generation); });
}

std::size_t FakeImService::ChatListenerCount(const EMClientPtr& client) {
    auto registry = RegistryOf(client);
    return registry ? registry->ChatListenerCount() : 0;
}
std::size_t FakeImService::GroupListenerCount(const EMClientPtr& client) {
    auto registry = RegistryOf(client);
    return registry ? registry->GroupListenerCount() : 0;
}
std::size_t FakeImService::ConnectionListenerCount(const EMClientPtr& client) {
    auto registry = RegistryOf(client);
    return registry ? registry->ConnectionListenerCount() : 0;
}

} // namespace qs::im
