#pragma once

#include "platform/im/command_envelope.h"

#include <string>

namespace qs::im {

// Where and as whom a proctor sends commands.
struct PublisherAccount {
    std::string host = "127.0.0.1";
    int port = 1883;
    std::string appKey;
    std::string user;
    std::string password;
    int timeoutMs = 5000;
    // TLS with the server's certificate checked against caFile (the system's
    // trusted certificates when empty).
    bool useTls = false;
    std::string caFile;
};

// Sends one payload to a candidate's inbox under the account's own name and
// waits until the broker took it. A broker whose access list forbids the
// account to write there still takes the packet and drops it, so success
// says the broker received it, not that the candidate will. False with a
// reason in `error` (never containing the password) otherwise.
// With retain set the broker is asked to keep the message for later
// sessions; a broker set up as docs/im-broker.md says refuses that.
bool PublishToCandidate(const PublisherAccount& account, const std::string& candidate,
                        const std::string& payload, std::string& error, bool retain = false);

// Sends a command (action and attributes) stamped with the current time.
bool SendCommand(const PublisherAccount& account, const std::string& candidate,
                 const std::string& action,
                 const std::vector<std::pair<std::string, std::string>>& attributes,
                 std::string& error);

} // namespace qs::im
