#pragma once

#include "platform/im/em_client.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qs::im {

// An in-process IM service for unit tests. While it lives, EMClient::create
// makes fake clients that it controls: login outcomes are scripted, logins
// and logouts counted, and messages and connection events are delivered to a
// client's listeners from a thread of the service's own, as the real client
// does from its network thread.
class FakeImService : public EMClientBackend {
public:
    // How the next logins end.
    enum class LoginOutcome {
        Succeed,   // code 0
        Refuse,    // the scripted code and description
        NullError, // no error object at all
        Throw,     // throws std::runtime_error with the scripted description
    };

    FakeImService();           // installs itself
    ~FakeImService() override; // uninstalls itself
    FakeImService(const FakeImService&) = delete;
    FakeImService& operator=(const FakeImService&) = delete;

    EMClientPtr Create(const EMChatConfigsPtr& configs) override;

    void SetCreateFails(bool fails);
    void SetLoginOutcome(LoginOutcome outcome, int code = EMError::USER_AUTHENTICATION_FAILED,
                         std::string description = "user name or password is wrong");
    // Logins wait this long before answering (a logout ends the wait early).
    void SetLoginDelay(std::chrono::milliseconds delay);

    int CreateCount() const;
    int LoginCount() const;
    int LogoutCount() const;
    std::string LastLoginUser() const;
    EMChatConfigsPtr LastConfigs() const;
    // The most recently created client, or null.
    EMClientPtr LastClient() const;

    // Deliveries to one client's listeners, each run on a thread of the
    // service and finished when the call returns.
    void DeliverMessages(const EMClientPtr& client, const EMMessageList& messages);
    void RaiseConnect(const EMClientPtr& client);
    void RaiseDisconnect(const EMClientPtr& client, EMErrorPtr error);
    void RaisePong(const EMClientPtr& client);

    // Listener counts of a client of this service.
    static std::size_t ChatListenerCount(const EMClientPtr& client);
    static std::size_t GroupListenerCount(const EMClientPtr& client);
    static std::size_t ConnectionListenerCount(const EMClientPtr& client);

    class FakeClient;

private:
    friend class FakeClient;
    // Shared with the clients, which may outlive the service (a process-wide
    // owner can keep one until exit).
    struct Core {
        mutable std::mutex mutex;
        std::condition_variable changed;
        bool createFails = false;
        LoginOutcome outcome = LoginOutcome::Succeed;
        int refuseCode = EMError::USER_AUTHENTICATION_FAILED;
        std::string refuseDescription = "user name or password is wrong";
        std::chrono::milliseconds loginDelay{0};
        int createCount = 0;
        int loginCount = 0;
        int logoutCount = 0;
        std::string lastUser;
        EMChatConfigsPtr lastConfigs;
        std::weak_ptr<EMClient> lastClient;
    };
    std::shared_ptr<Core> mCore;
};

} // namespace qs::im
