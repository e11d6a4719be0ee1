#include "platform/net_sys/socket_send_queue.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace qs::net_sys {

std::optional<std::uint64_t> SocketIdentity(int socket) {
    struct stat status {};
    if (socket < 0 || ::fstat(socket, &status) != 0 || !S_ISSOCK(status.st_mode)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(status.st_ino);
}

std::optional<std::int64_t> UnacknowledgedBytes(int socket) {
    // SIOCOUTQ counts what the peer has not acknowledged, not only what is still unsent: a
    // request the kernel sent but the line lost is not delivered either.
    int queued = 0;
    if (socket < 0 || ::ioctl(socket, SIOCOUTQ, &queued) != 0 || queued < 0) {
        return std::nullopt;
    }
    return queued;
}

bool DiscardUnsentOnClose(int socket) {
    const linger reset{1, 0};
    return socket >= 0 && ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset) == 0;
}

} // namespace qs::net_sys
