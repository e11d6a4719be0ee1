#pragma once

#include <cstdint>
#include <optional>

namespace qs::net_sys {

// What a TCP socket still holds of what was written to it. A program that hands a large
// request to the kernel at once learns from the number of bytes written only that the socket
// took them; whether the line carries them shows in this queue draining.

// Identifies the socket a descriptor stands for, so that a descriptor number that was closed
// and given to a newer socket is not taken for the old one; none when it is no open socket.
std::optional<std::uint64_t> SocketIdentity(int socket);

// The bytes written to a TCP socket that its peer has not acknowledged yet (not sent, or sent
// and unconfirmed); none when the descriptor is no TCP socket or cannot be asked.
std::optional<std::int64_t> UnacknowledgedBytes(int socket);

// Makes closing the socket drop what it still holds and reset the connection, instead of
// delivering the rest after its owner gave up: a request abandoned half-way must not reach the
// peer whole afterwards. False when the descriptor cannot be set so.
bool DiscardUnsentOnClose(int socket);

} // namespace qs::net_sys
