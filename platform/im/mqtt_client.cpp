/*
 * Implements the MQTT back-end of EMClient on libmosquitto. login checks its input, builds a
 * Session holding the handle, its callbacks and the user's command subscription, starts RunNetwork
 * on its own thread and waits on the Session's condition variable until the callbacks settle the
 * login or the time-out ends. On the network thread a successful connect subscribes, the matching
 * subscription answer marks the login succeeded and raises onConnect, and incoming messages are
 * filtered, decoded and delivered. StopSession moves the registry to a new generation, asks the
 * thread to stop, then joins it or leaves it behind.
 */
#include "platform/im/mqtt_client.h"

#include "platform/im/client_log.h"
#include "platform/im/command_envelope.h"
#include "platform/im/mosquitto_handle.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stop_token>
#include <thread>

namespace qs::im {

void EnsureMosquittoLibrary() {
    static std::once_flag once;
    // call_once keeps concurrent first logins from initialising the library twice.
    std::call_once(once, [] { mosquitto_lib_init(); });
}

bool ConfigureTls(mosquitto* handle, const std::string& caFile) {
    // An empty caFile switches to the system's certificate folder instead of a single file;
    // libmosquitto needs one of the two.
    const char* file = caFile.empty() ? nullptr : caFile.c_str();
    const char* folder = caFile.empty() ? "/etc/ssl/certs" : nullptr;
    // The chain stops at the first setting libmosquitto refuses; the 1 passed to
    // mosquitto_tls_opts_set asks for the peer's certificate to be verified, and insecure set to
    // false keeps the host-name check.
    return mosquitto_tls_set(handle, file, folder, nullptr, nullptr, nullptr) == MOSQ_ERR_SUCCESS &&
           mosquitto_tls_opts_set(handle, 1, nullptr, nullptr) == MOSQ_ERR_SUCCESS &&
           mosquitto_tls_insecure_set(handle, false) == MOSQ_ERR_SUCCESS;
}

namespace {

using namespace std::chrono_literals;

constexpr auto kStopWait = 500ms;
// Bounds each mosquitto_loop call, so a stop request is noticed within about 100 ms.
constexpr int kLoopTimeoutMs = 100;
// Reconnect pauses start here and double after each failed attempt up to the longest: 500, 1000,
// 2000, 4000, 5000, 5000 ms.
constexpr int kFirstRetryMs = 500;
constexpr int kLongestRetryMs = 5000;

enum class LoginState { Pending, Succeeded, Failed };

// Everything the network thread touches. It is shared between the client and
// the thread, so a thread that had to be abandoned at logout still owns what
// it uses; its deliveries carry a generation that is stale by then.
struct Session {
    EMChatConfigsPtr configs;
    std::shared_ptr<ListenerRegistry> registry;
    std::shared_ptr<ClientLog> log;
    // The registry generation at login; every delivery carries it, so once StopSession moves the
    // registry on, this session's deliveries are dropped.
    uint64_t generation = 0;
    std::string user;
    std::string subscription;
    MosquittoHandle mosq;

    std::mutex mutex;
    std::condition_variable_any changed;
    LoginState loginState = LoginState::Pending;
    EMErrorPtr loginError;
    bool loginAborted = false;
    bool connected = false;
    // Set by RunNetwork as its last step; StopSession waits on it.
    bool finished = false;
    // The message id of the inbox subscription, -1 while none was sent; OnSubscribe ignores
    // acknowledgements carrying any other id.
    int subscribeMid = -1;

    // Only the first failure of a pending login is kept; once the login succeeded, later failures
    // such as a lost connection or a refused reconnect leave the state and error unchanged.
    void FailLogin(int code, const std::string& description) {
        std::lock_guard lock(mutex);
        if (loginState == LoginState::Pending) {
            loginState = LoginState::Failed;
            loginError = std::make_shared<EMError>(code, description);
            changed.notify_all();
        }
    }
};

Session* SessionOf(void* object) {
    // The object pointer is the Session given to mosquitto_new, and the Session owns the handle,
    // so it outlives every callback of that handle.
    return static_cast<Session*>(object);
}

void OnConnect(mosquitto* mosq, void* object, int rc) {
    Session* session = SessionOf(object);
    if (rc != 0) {
        session->log->Write(ClientLog::Error,
                            std::string("connection refused: ") + mosquitto_connack_string(rc));
        // 4 and 5 are the broker's answers to a wrong user name or password.
        if (rc == 4 || rc == 5) {
            session->FailLogin(EMError::USER_AUTHENTICATION_FAILED,
                               "user name or password is wrong");
        } else {
            session->FailLogin(EMError::SERVER_NOT_REACHABLE, mosquitto_connack_string(rc));
        }
        return;
    }
    session->log->Write(ClientLog::Info, "connected as " + session->user);
    // QoS 1 when the configuration asks for delivery acknowledgement, 0 otherwise.
    const int qos = session->configs->requireDeliveryAck() ? 1 : 0;
    int mid = 0;
    const int subscribed = mosquitto_subscribe(mosq, &mid, session->subscription.c_str(), qos);
    std::lock_guard lock(session->mutex);
    // A failed subscribe stores -1, so no acknowledgement matches and the login stays pending
    // until a failure or the time-out. The id is stored before OnSubscribe can run, since both
    // callbacks run inside mosquitto_loop on the network thread.
    session->subscribeMid = subscribed == MOSQ_ERR_SUCCESS ? mid : -1;
}

void OnSubscribe(mosquitto*, void* object, int mid, int count, const int* granted) {
    Session* session = SessionOf(object);
    {
        std::lock_guard lock(session->mutex);
        if (mid != session->subscribeMid) {
            return;
        }
    }
    // A granted value above 2 is the broker's refusal of that subscription; 0 to 2 are granted QoS
    // levels.
    if (count < 1 || granted[0] > 2) {
        session->log->Write(ClientLog::Error, "the server refused the inbox subscription");
        session->FailLogin(EMError::NOT_AUTHORISED_TO_RECEIVE,
                           "not allowed to receive messages for this user");
        return;
    }
    {
        std::lock_guard lock(session->mutex);
        session->connected = true;
        // On a reconnect the login is no longer pending, so only connected is set and onConnect is
        // raised again.
        if (session->loginState == LoginState::Pending) {
            session->loginState = LoginState::Succeeded;
            session->changed.notify_all();
        }
    }
    session->registry->DeliverConnect(session->generation);
}

void OnDisconnect(mosquitto*, void* object, int rc) {
    Session* session = SessionOf(object);
    bool wasConnected = false;
    {
        std::lock_guard lock(session->mutex);
        wasConnected = session->connected;
        session->connected = false;
    }
    // rc 0 is a disconnect this client asked for, and wasConnected is false when the subscription
    // never succeeded on this connection, so failed attempts raise no onDisconnect; connected is
    // cleared in both cases.
    if (rc == 0 || !wasConnected) {
        return;
    }
    const std::string reason = std::string("connection lost: ") + mosquitto_strerror(rc);
    session->log->Write(ClientLog::Error, reason);
    session->registry->DeliverDisconnect(session->generation,
                                         std::make_shared<EMError>(EMError::NETWORK_ERROR, reason));
}

void OnMessage(mosquitto*, void* object, const mosquitto_message* message) {
    Session* session = SessionOf(object);
    if (message == nullptr || message->topic == nullptr) {
        return;
    }
    const std::string topic = message->topic;
    // A retained message was kept by the broker for whoever subscribes next: it is no command
    // sent to this session, and obeying it would repeat it at every login.
    if (message->retain) {
        session->log->Write(ClientLog::Error, "retained message dropped: " + topic);
        return;
    }
    // The sender is taken from the topic the broker delivered on; an empty name means the topic
    // yielded no sender.
    const std::string sender = SenderOfTopic(session->configs->appKey(), session->user, topic);
    if (sender.empty()) {
        session->log->Write(ClientLog::Error, "message on an unknown topic dropped: " + topic);
        return;
    }
    // A negative payload length is read as an empty payload.
    const std::string payload(static_cast<const char*>(message->payload),
                              static_cast<std::size_t>(std::max(message->payloadlen, 0)));
    EMMessagePtr decoded = DecodeEnvelope(payload, session->user);
    if (!decoded) {
        session->log->Write(ClientLog::Error, "unreadable message from " + sender + " dropped");
        return;
    }
    // With checkSender on, the sender named inside the payload must equal the one from the topic;
    // a payload claiming "u2" that arrives on the topic of "u1" is dropped.
    if (session->configs->checkSender() && decoded->from() != sender) {
        session->log->Write(ClientLog::Error, "message from " + sender + " claiming to be from " +
                                                  decoded->from() + " dropped");
        return;
    }
    session->log->Write(ClientLog::Debug, "message from " + sender);
    session->registry->DeliverMessages(session->generation, EMMessageList{decoded});
}

void OnLog(mosquitto*, void* object, int level, const char* text) {
    if (text == nullptr) {
        return;
    }
    Session* session = SessionOf(object);
    // libmosquitto reports no keep-alive answer of its own; its debug line
    // for a ping response is the one sign of it.
    if (level == MOSQ_LOG_DEBUG && std::strstr(text, "received PINGRESP") != nullptr) {
        // The pong is raised first, and the line is then logged like every other libmosquitto line
        // at Debug level.
        session->registry->DeliverPong(session->generation);
    }
    session->log->Write(ClientLog::Debug, text);
}

// Waits up to `ms`, returning early when the thread is told to stop.
void PauseFor(Session& session, std::stop_token stop, int ms) {
    std::unique_lock lock(session.mutex);
    // The predicate is always false, so notifications on changed do not end the pause; only the
    // time-out or a stop request does.
    session.changed.wait_for(lock, stop, std::chrono::milliseconds(ms), [] { return false; });
}

void RunNetwork(std::stop_token stop, std::shared_ptr<Session> session) {
    pthread_setname_np(pthread_self(), "im-network");
    mosquitto* mosq = session->mosq.get();
    const EMChatConfigs& configs = *session->configs;
    // The keep-alive is at least 5 seconds: a configured 2 gives 5, 60 stays 60.
    const int keepAlive = std::max(5, configs.keepAliveSeconds());
    int retryMs = kFirstRetryMs;
    bool firstAttempt = true;
    bool needConnect = true;
    while (!stop.stop_requested()) {
        bool failed = false;
        if (needConnect) {
            // The first attempt passes host, port and keep-alive; later ones reconnect with the
            // settings libmosquitto stored from it.
            const int rc = firstAttempt
                               ? mosquitto_connect_async(mosq, configs.serverHost().c_str(),
                                                         configs.serverPort(), keepAlive)
                               : mosquitto_reconnect_async(mosq);
            firstAttempt = false;
            if (rc == MOSQ_ERR_SUCCESS) {
                needConnect = false;
            } else {
                failed = true;
                session->FailLogin(EMError::SERVER_NOT_REACHABLE,
                                   std::string("IM server not reachable: ") +
                                       mosquitto_strerror(rc));
            }
        }
        if (!failed) {
            const int rc = mosquitto_loop(mosq, kLoopTimeoutMs, 1);
            if (rc == MOSQ_ERR_SUCCESS) {
                std::lock_guard lock(session->mutex);
                if (session->connected) {
                    // The back-off returns to 500 ms only while connected, which is set at the
                    // subscription answer, not at the TCP connect.
                    retryMs = kFirstRetryMs;
                }
                continue;
            }
            failed = true;
            // During login this ends the wait with SERVER_NOT_REACHABLE; after a successful login
            // it does nothing.
            session->FailLogin(EMError::SERVER_NOT_REACHABLE,
                               std::string("IM server not reachable: ") + mosquitto_strerror(rc));
        }
        {
            std::lock_guard lock(session->mutex);
            // A login that never succeeded ends here; only an established
            // login is kept up by reconnecting.
            if (session->loginState != LoginState::Succeeded) {
                break;
            }
        }
        if (!configs.autoReconnect()) {
            break;
        }
        session->log->Write(ClientLog::Info, "reconnecting in " + std::to_string(retryMs) + " ms");
        // A stop request ends the pause at once, and the while condition then ends the loop.
        PauseFor(*session, stop, retryMs);
        retryMs = std::min(retryMs * 2, kLongestRetryMs);
        needConnect = true;
    }
    // Say goodbye to the broker when still connected, so it does not wait for
    // the keep-alive to run out; a few short loops flush the packet.
    if (mosquitto_disconnect(mosq) == MOSQ_ERR_SUCCESS) {
        for (int i = 0; i < 5 && mosquitto_loop(mosq, 20, 1) == MOSQ_ERR_SUCCESS; ++i) {
        }
    }
    std::lock_guard lock(session->mutex);
    // Set under the Session mutex and notified, so StopSession's wait for it wakes; the goodbye to
    // the broker is already done by then.
    session->finished = true;
    session->changed.notify_all();
}

} // namespace

// The id is the user, "@", the device name, "-" and 32 hex digits from the first 16 bytes of an
// HMAC-SHA256 keyed with the password over appKey, user and device joined by newlines; user "u1"
// with an invalid device name gives "u1@linux-" plus 32 hex digits. The same inputs always give
// the same id; an empty result means HMAC failed and makes NewSession fail.
std::string MqttClientId(const std::string& appKey, const std::string& device,
                         const std::string& user, const std::string& password) {
    const std::string deviceName = IsValidAccountName(device) ? device : std::string("linux");
    const std::string subject = appKey + "\n" + user + "\n" + deviceName;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (HMAC(EVP_sha256(), password.data(), static_cast<int>(password.size()),
             reinterpret_cast<const unsigned char*>(subject.data()), subject.size(), digest,
             &digestLength) == nullptr) {
        return {};
    }
    static const char kHex[] = "0123456789abcdef";
    std::string id = user + "@" + deviceName + "-";
    for (unsigned int i = 0; i < std::min(digestLength, 16u); ++i) {
        id += kHex[digest[i] >> 4];
        id += kHex[digest[i] & 0x0F];
    }
    return id;
}

namespace {

class MqttClient : public EMClient {
public:
    explicit MqttClient(EMChatConfigsPtr configs)
        : EMClient(configs),
          mLog(std::make_shared<ClientLog>(configs->workPath(), configs->logLevel(),
                                           configs->writeLogFile())) {}

    // Stops any network thread before the members it uses are destroyed.
    ~MqttClient() override { logout(); }

    EMErrorPtr login(const std::string& userName, const std::string& password) override {
        const EMChatConfigs& cfg = *configs();
        // These checks come first and start no thread.
        if (!IsValidAccountName(userName)) {
            return std::make_shared<EMError>(EMError::INVALID_USER_NAME, "invalid user name");
        }
        if (password.empty()) {
            return std::make_shared<EMError>(EMError::INVALID_PASSWORD, "empty password");
        }
        if (cfg.serverHost().empty() || cfg.serverPort() <= 0 || cfg.serverPort() > 65535) {
            return std::make_shared<EMError>(EMError::SERVER_NOT_CONFIGURED,
                                             "no IM server address is configured");
        }
        std::shared_ptr<Session> session;
        {
            // Holding mMutex makes the check and the start of the thread one step, so of two
            // concurrent logins one gets USER_ALREADY_LOGIN.
            std::lock_guard lock(mMutex);
            if (mSession) {
                return std::make_shared<EMError>(EMError::USER_ALREADY_LOGIN,
                                                 "a user is already logged in");
            }
            session = NewSession(userName, password);
            if (!session) {
                return std::make_shared<EMError>(EMError::GENERAL_ERROR,
                                                 "the IM connection could not be set up");
            }
            mSession = session;
            mThread = std::jthread(RunNetwork, session);
        }
        mLog->Write(ClientLog::Info, "login of " + userName);

        EMErrorPtr result;
        {
            std::unique_lock lock(session->mutex);
            // A configured time-out of 0 or less waits 1 ms.
            const bool answered = session->changed.wait_for(
                lock, std::chrono::milliseconds(std::max(1, cfg.loginTimeoutMs())), [&] {
                    return session->loginState != LoginState::Pending || session->loginAborted;
                });
            // A success counts only when no logout aborted it, a recorded failure wins over an
            // abort, and the time-out is what remains; a logout during the wait with the state
            // still Pending yields LOGIN_ABORTED.
            if (session->loginState == LoginState::Succeeded && !session->loginAborted) {
                result = std::make_shared<EMError>(EMError::EM_NO_ERROR, "");
            } else if (session->loginState == LoginState::Failed) {
                result = session->loginError;
            } else if (session->loginAborted) {
                result = std::make_shared<EMError>(EMError::LOGIN_ABORTED, "login cancelled");
            } else {
                (void)answered;
                result = std::make_shared<EMError>(EMError::SERVER_TIMEOUT,
                                                   "the IM server did not answer in time");
            }
        }
        if (result->mErrorCode != EMError::EM_NO_ERROR) {
            mLog->Write(ClientLog::Error,
                        "login of " + userName + " failed: " + result->mDescription);
            // If a logout already stopped this session, StopSession no longer finds it in mSession
            // and returns at once.
            StopSession(session);
        }
        return result;
    }

    void logout() override {
        std::shared_ptr<Session> session;
        {
            std::lock_guard lock(mMutex);
            // Copied under the lock and stopped outside it, as StopSession takes mMutex itself and
            // may wait up to 500 ms.
            session = mSession;
        }
        if (session) {
            StopSession(session);
        }
    }

private:
    std::shared_ptr<Session> NewSession(const std::string& userName, const std::string& password) {
        const EMChatConfigs& cfg = *configs();
        EnsureMosquittoLibrary();
        auto session = std::make_shared<Session>();
        session->configs = configs();
        session->registry = registry();
        session->log = mLog;
        // Taken before the thread starts, so every delivery of this session carries the generation
        // current at login.
        session->generation = registry()->Generation();
        session->user = userName;
        session->subscription = CommandSubscription(cfg.appKey(), userName);
        const std::string clientId =
            MqttClientId(cfg.appKey(), cfg.deviceName(), userName, password);
        if (clientId.empty()) {
            return nullptr;
        }
        // A clean session unless keepSession is set; the Session pointer becomes the object every
        // callback receives.
        session->mosq.reset(mosquitto_new(clientId.c_str(), !cfg.keepSession(), session.get()));
        mosquitto* mosq = session->mosq.get();
        // On any failure here the session is dropped with its handle, which MosquittoHandle
        // destroys, and login reports GENERAL_ERROR.
        if (mosq == nullptr || session->subscription.empty()) {
            return nullptr;
        }
        mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        mosquitto_int_option(mosq, MOSQ_OPT_TCP_NODELAY, cfg.tcpNoDelay() ? 1 : 0);
        // Tells libmosquitto the application drives the network loop from a thread of its own.
        mosquitto_threaded_set(mosq, true);
        if (cfg.useTls() && !ConfigureTls(mosq, cfg.caFile())) {
            return nullptr;
        }
        if (mosquitto_username_pw_set(mosq, userName.c_str(), password.c_str()) !=
            MOSQ_ERR_SUCCESS) {
            return nullptr;
        }
        mosquitto_connect_callback_set(mosq, OnConnect);
        mosquitto_disconnect_callback_set(mosq, OnDisconnect);
        mosquitto_subscribe_callback_set(mosq, OnSubscribe);
        mosquitto_message_callback_set(mosq, OnMessage);
        mosquitto_log_callback_set(mosq, OnLog);
        return session;
    }

    // Ends the session's network thread: no callback of it arrives once this
    // returns. The thread is given 500 ms to say goodbye and end; after that
    // it is left to finish on its own (it owns what it uses).
    void StopSession(const std::shared_ptr<Session>& session) {
        std::jthread thread;
        {
            std::lock_guard lock(mMutex);
            // Only a caller that still finds this session in mSession stops it, so a logout racing
            // a failed login stops it once.
            if (mSession != session) {
                return;
            }
            mSession.reset();
            thread = std::move(mThread);
        }
        {
            std::lock_guard lock(session->mutex);
            // Wakes a login still waiting, which then reports LOGIN_ABORTED unless a failure was
            // already recorded.
            session->loginAborted = true;
            session->changed.notify_all();
        }
        // NextGeneration waits for a delivery in progress on another thread, so once it returns no
        // listener call of this session runs or starts, even if the thread is later left behind.
        registry()->NextGeneration();
        thread.request_stop();
        if (!thread.joinable()) {
            return;
        }
        // When called from a listener on the network thread itself, joining would wait on its own
        // thread forever, so the thread is detached and ends after the current callback.
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
            return;
        }
        std::unique_lock lock(session->mutex);
        const bool ended =
            session->changed.wait_for(lock, kStopWait, [&] { return session->finished; });
        lock.unlock();
        // The thread reported finished, so the join returns promptly; a detached thread keeps its
        // shared Session alive on its own.
        if (ended) {
            thread.join();
        } else {
            mLog->Write(ClientLog::Error, "network thread did not end in time; left behind");
            thread.detach();
        }
    }

    std::shared_ptr<ClientLog> mLog;
    std::mutex mMutex;
    std::shared_ptr<Session> mSession;
    std::jthread mThread;
};

} // namespace

EMClientPtr CreateMqttClient(const EMChatConfigsPtr& configs) {
    // The network thread and connection start only at login.
    return std::make_shared<MqttClient>(configs);
}

} // namespace qs::im
