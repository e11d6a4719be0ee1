#pragma once

#include "platform/im/em_client.h"

#include <string>

namespace qs::im {

// The MQTT 3.1.1 back-end (libmosquitto): login is the broker's user name and
// password check, the user's inbox topics are subscribed at every connect,
// keep-alive answers are reported as pongs.
EMClientPtr CreateMqttClient(const EMChatConfigsPtr& configs);

// The client id the back-end connects with: "<user>@<device>-" followed by 32
// hex digits keyed by the account's password. It stays the same for one
// account on one device, so the broker keeps the session across logins, and
// another account cannot work it out and take the connection over. The
// broker ties ids to accounts as well (docs/im-broker.md).
std::string MqttClientId(const std::string& appKey, const std::string& device,
                         const std::string& user, const std::string& password);

} // namespace qs::im
