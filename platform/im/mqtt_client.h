#pragma once

#include "platform/im/em_client.h"

namespace qs::im {

// The MQTT 3.1.1 back-end (libmosquitto): login is the broker's user name and
// password check, the user's inbox topics are subscribed at every connect,
// keep-alive answers are reported as pongs.
EMClientPtr CreateMqttClient(const EMChatConfigsPtr& configs);

} // namespace qs::im
