/*
 * Publishes one payload to a candidate's inbox over a short-lived MQTT 5 connection. It connects,
 * waits for the login answer, publishes at QoS 1, waits for the broker's acknowledgement and
 * disconnects. The library's callbacks write into a PublishState on the caller's stack, which the
 * polling loop reads, and both waits share one deadline. SendCommand wraps a command in an
 * envelope stamped with the current time and publishes it.
 */
#include "platform/im/command_publisher.h"

#include "platform/im/mosquitto_handle.h"

#include <chrono>

namespace qs::im {

namespace {

// The callbacks fill this through the handle's user pointer. mid stays -1 until mosquitto_publish
// sets it, so no acknowledgement can match before then.
struct PublishState {
    int mid = -1;
    bool connectAnswered = false;
    int connackCode = -1;
    bool delivered = false;
    int publishReason = 0;
};

} // namespace

bool PublishToCandidate(const PublisherAccount& account, const std::string& candidate,
                        const std::string& payload, std::string& error, bool retain) {
    error.clear();
    const std::string topic = CommandTopic(account.appKey, candidate, account.user);
    if (topic.empty()) {
        error = "invalid application key, candidate or sender name";
        return false;
    }
    EnsureMosquittoLibrary();
    PublishState state;
    // The state is declared before the handle, so the handle, and with it any callback, is gone
    // before the state is destroyed. A null id with a clean session lets the library pick a random
    // client id.
    MosquittoHandle mosq(mosquitto_new(nullptr, true, &state));
    if (!mosq) {
        error = "out of memory";
        return false;
    }
    // MQTT 5, so that the broker's acknowledgement carries a reason: under
    // 3.1.1 a publish its access list drops is acknowledged like any other,
    // and the proctor would be told "sent" for a message nobody receives.
    mosquitto_int_option(mosq.get(), MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    if (account.useTls && !ConfigureTls(mosq.get(), account.caFile)) {
        error = "the TLS settings were refused";
        return false;
    }
    mosquitto_username_pw_set(mosq.get(), account.user.c_str(), account.password.c_str());
    mosquitto_connect_callback_set(mosq.get(), [](mosquitto*, void* object, int rc) {
        auto* s = static_cast<PublishState*>(object);
        s->connectAnswered = true;
        s->connackCode = rc;
    });
    mosquitto_publish_v5_callback_set(
        mosq.get(), [](mosquitto*, void* object, int mid, int reason, const mosquitto_property*) {
            auto* s = static_cast<PublishState*>(object);
            if (mid == s->mid) {
                s->delivered = true;
                s->publishReason = reason;
            }
        });
    // The last argument is the keep-alive in seconds.
    int rc = mosquitto_connect(mosq.get(), account.host.c_str(), account.port, 30);
    if (rc != MOSQ_ERR_SUCCESS) {
        error = std::string("cannot reach the IM server: ") + mosquitto_strerror(rc);
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(account.timeoutMs > 0 ? account.timeoutMs : 1);
    auto loopUntil = [&](auto done) {
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            // Each pass waits up to 50 ms for network activity. When the loop fails, for example
            // because the connection dropped, the result is whatever the callbacks had set by
            // then.
            if (mosquitto_loop(mosq.get(), 50, 1) != MOSQ_ERR_SUCCESS) {
                return done();
            }
        }
        return true;
    };
    if (!loopUntil([&] { return state.connectAnswered; })) {
        error = "the IM server did not answer the login";
        return false;
    }
    if (state.connackCode != 0) {
        error = std::string("login refused: ") + mosquitto_reason_string(state.connackCode);
        return false;
    }
    rc = mosquitto_publish(mosq.get(), &state.mid, topic.c_str(), static_cast<int>(payload.size()),
                           payload.data(), 1, retain);
    if (rc != MOSQ_ERR_SUCCESS) {
        error = std::string("publish failed: ") + mosquitto_strerror(rc);
        return false;
    }
    if (!loopUntil([&] { return state.delivered; })) {
        error = "the IM server did not confirm the message";
        return false;
    }
    // Reason codes from 128 on are refusals (0x87: not authorised by the
    // access list); 0x10, "no matching subscribers", is still a delivery to
    // the broker that keeps it for a candidate's session.
    if (state.publishReason >= 128) {
        error = std::string("the IM server refused the message: ") +
                mosquitto_reason_string(state.publishReason);
        mosquitto_disconnect(mosq.get());
        return false;
    }
    mosquitto_disconnect(mosq.get());
    // A short final loop gives the disconnect packet a chance to go out before the handle is
    // released.
    mosquitto_loop(mosq.get(), 20, 1);
    return true;
}

bool SendCommand(const PublisherAccount& account, const std::string& candidate,
                 const std::string& action,
                 const std::vector<std::pair<std::string, std::string>>& attributes,
                 std::string& error) {
    CommandEnvelope envelope;
    envelope.from = account.user;
    envelope.timestampMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    envelope.action = action;
    envelope.attributes = attributes;
    // from is the account's user, the same name the topic carries as its sender level.
    return PublishToCandidate(account, candidate, EncodeCommandEnvelope(envelope), error);
}

} // namespace qs::im
