#pragma once

// The machine's Unix sockets as the kernel lists them: every socket with its name and the socket
// at its other end (the kernel's socket diagnostics; the peer is nowhere in procfs), and the
// sockets a process holds (procfs). Together they say which process is connected to which
// listening socket.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qs::sys {

// One Unix socket of the machine's network namespace.
struct UnixSocket {
    unsigned long inode = 0;
    // The name it is bound to: a path, or for an abstract name a zero byte and the name's bytes.
    // The end of a connection a listening socket accepted bears the listening socket's name;
    // empty for a socket bound to none.
    std::string name;
    unsigned long peer = 0; // the inode of the socket at the other end, 0 for none
};

// Every Unix socket of the machine's network namespace. False with the reason when the kernel's
// list could not be had in full (`sockets` holds what was read before). `answer_limit`: how long
// each part of the kernel's answer may take; zero waits for it without limit.
bool ReadUnixSockets(std::vector<UnixSocket>& sockets, std::string& error,
                     std::chrono::milliseconds answer_limit = std::chrono::milliseconds(0));

// The inodes of the sockets a process holds; none when its descriptors cannot be read (a process
// of another account, or one that ended).
std::optional<std::set<unsigned long>> SocketInodesOf(pid_t pid);

} // namespace qs::sys
