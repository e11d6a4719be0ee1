#pragma once

// Replies of the fault modes that stand for a platform that lies or floods.

#include "tools/platform_sim/platform_sim.h"

#include <cstddef>
#include <string>

namespace platform_sim {

// Status 200 with well-formed JSON that is not what the service answers:
// members of the wrong kind, required values missing, a list for an object.
Reply WrongShapeReply(Endpoint endpoint);

// A reply that reports failure and carries secrets: members named like tokens and passwords
// (strings, numbers, objects, escaped JSON inside a text), header lines and a query string in its
// messages, and a Set-Cookie header. Every secret value begins with kLeakedSecretMark, so a test
// can look for any of them in the client's logs.
Reply LeakyReply();
inline constexpr const char* kLeakedSecretMark = "sim-leak-";

// The piece of a huge body that starts at offset (up to length bytes): an
// opening '{"result":true,"msg":"', then 'x' for ever.
std::string HugeBodyPiece(std::size_t offset, std::size_t length);

} // namespace platform_sim
