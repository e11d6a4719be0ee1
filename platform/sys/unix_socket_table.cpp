/*
 * Lists every Unix socket of the network namespace by asking the kernel's sock_diag netlink
 * interface for a dump of AF_UNIX sockets with their names and peers. It also lists the socket
 * inodes a process holds by reading its procfs descriptor links. ReadUnixSockets sends one dump
 * request, then walks each datagram message by message, handing the attributes after each
 * unix_diag_msg to ReadAttributes. Matching a process's inodes against that list shows which
 * listening socket it is connected to.
 */
#include "platform/sys/unix_socket_table.h"

#include "platform/files/file_descriptor.h"

#include <dirent.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace qs::sys {

namespace {

// The socket's name and peer from the attributes that follow its message, from `at` to `end`.
void ReadAttributes(const char* buffer, size_t at, size_t end, UnixSocket& socket) {
    // Stops at the first attribute whose length is below its own header or runs past end, so the
    // socket keeps whatever was read before it.
    while (at + sizeof(rtattr) <= end) {
        rtattr attribute{};
        std::memcpy(&attribute, buffer + at, sizeof attribute);
        if (attribute.rta_len < sizeof attribute || at + attribute.rta_len > end) {
            return;
        }
        const char* data = buffer + at + RTA_LENGTH(0);
        const size_t length = attribute.rta_len - RTA_LENGTH(0);
        if (attribute.rta_type == UNIX_DIAG_NAME) {
            socket.name.assign(data, length);
            // A path is given as it was bound, often with its closing zero byte.
            if (!socket.name.empty() && socket.name.front() != '\0') {
                // An abstract name starts with a zero byte and is kept whole; a path such as
                // "/tmp/.X11-unix/X3" followed by a zero byte loses only the trailing zeros.
                socket.name.erase(socket.name.find_last_not_of('\0') + 1);
            }
        } else if (attribute.rta_type == UNIX_DIAG_PEER && length >= sizeof(std::uint32_t)) {
            std::uint32_t peer = 0;
            std::memcpy(&peer, data, sizeof peer);
            // The peer comes as a 32-bit inode; without this attribute it stays 0.
            socket.peer = peer;
        }
        // RTA_ALIGN rounds up to 4 bytes: an attribute with rta_len 22 moves the cursor by 24.
        at += RTA_ALIGN(attribute.rta_len);
    }
}

} // namespace

bool ReadUnixSockets(std::vector<UnixSocket>& sockets, std::string& error,
                     std::chrono::milliseconds answer_limit) {
    // The descriptor is closed on every return below.
    const files::FileDescriptor diag(
        ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (diag.get() < 0) {
        error = std::string("the socket diagnostics cannot be opened: ") + std::strerror(errno);
        return false;
    }
    // With SO_RCVTIMEO set, recv fails once the limit passes, for example 1500 ms becomes 1 s and
    // 500000 µs. With zero, no limit is set and recv blocks.
    if (answer_limit.count() > 0) {
        const auto microseconds =
            std::chrono::duration_cast<std::chrono::microseconds>(answer_limit).count();
        timeval limit{static_cast<time_t>(microseconds / 1000000),
                      static_cast<suseconds_t>(microseconds % 1000000)};
        ::setsockopt(diag.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = AF_UNIX;
    // All state bits set asks for sockets in every state, both listening and connected.
    message.request.udiag_states = ~0u;
    message.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_PEER;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(diag.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) < 0) {
        error = std::string("the socket diagnostics cannot be asked: ") + std::strerror(errno);
        return false;
    }
    // Whole messages only: the kernel fills each datagram with as many as fit in it. Read
    // field by field (the buffer's bytes, copied out): a short or odd message ends the answer.
    alignas(nlmsghdr) char buffer[32768];
    for (;;) {
        const ssize_t got = ::recv(diag.get(), buffer, sizeof buffer, 0);
        // A timeout, error or end of stream before NLMSG_DONE is a failure; sockets keeps what
        // earlier datagrams gave.
        if (got <= 0) {
            error = "the socket diagnostics ended without their last message";
            return false;
        }
        const size_t size = static_cast<size_t>(got);
        for (size_t offset = 0; offset + sizeof(nlmsghdr) <= size;) {
            nlmsghdr header{};
            std::memcpy(&header, buffer + offset, sizeof header);
            if (header.nlmsg_len < sizeof header || offset + header.nlmsg_len > size) {
                error = "the socket diagnostics answered a message cut short";
                return false;
            }
            if (header.nlmsg_type == NLMSG_DONE) {
                return true;
            }
            if (header.nlmsg_type == NLMSG_ERROR) {
                error = "the socket diagnostics answered an error";
                return false;
            }
            const size_t body = offset + NLMSG_HDRLEN;
            const size_t end = offset + header.nlmsg_len;
            // A message too short to hold a unix_diag_msg is skipped, not treated as an error.
            if (body + sizeof(unix_diag_msg) <= end) {
                unix_diag_msg diagnosis{};
                std::memcpy(&diagnosis, buffer + body, sizeof diagnosis);
                UnixSocket socket;
                socket.inode = diagnosis.udiag_ino;
                ReadAttributes(buffer, body + NLMSG_ALIGN(sizeof diagnosis), end, socket);
                sockets.push_back(std::move(socket));
            }
            // Messages are padded to 4 bytes, so the next one starts at the aligned length.
            offset += NLMSG_ALIGN(header.nlmsg_len);
        }
    }
}

std::optional<std::set<unsigned long>> SocketInodesOf(pid_t pid) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* descriptors = ::opendir(folder.c_str());
    if (descriptors == nullptr) {
        return std::nullopt;
    }
    std::set<unsigned long> inodes;
    while (const dirent* entry = ::readdir(descriptors)) {
        char target[64] = {};
        const std::string link = folder + "/" + entry->d_name;
        // The "." and ".." entries are directories, so readlink fails for them and the length
        // check drops them.
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        // A link reads like "socket:[12345]"; strtoul stops at the closing bracket. A length above
        // 8 means at least one character follows the prefix.
        if (length > 8 && std::strncmp(target, "socket:[", 8) == 0) {
            inodes.insert(std::strtoul(target + 8, nullptr, 10));
        }
    }
    ::closedir(descriptors);
    // An empty set means the process holds no sockets, unlike nullopt, which means its descriptors
    // could not be read.
    return inodes;
}

} // namespace qs::sys
