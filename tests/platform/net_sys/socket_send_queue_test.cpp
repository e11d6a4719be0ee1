/*
 * Checks two socket queries on real loopback TCP connections. UnacknowledgedBytes follows data
 * sent but not yet acknowledged by the peer. SocketIdentity tells a socket apart from a later one
 * that reuses its descriptor number. Both answer nothing for non-sockets and invalid descriptors.
 * Descriptor closes each fd on scope exit, so a failing ASSERT returns without leaking it.
 */
#include "platform/net_sys/socket_send_queue.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace qs::net_sys {
namespace {

using namespace std::chrono_literals;

// Owns one descriptor and closes it once. Copying is deleted so no second owner can close it
// again.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int value) : fd(value) {}
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

// Polls up to 1000 times, 10 ms apart, then checks once more. The condition's side effects run on
// every poll.
template <typename Condition> bool WaitFor(Condition condition) {
    for (int i = 0; i < 1000; ++i) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

// What the peer has not read yet stays in the writer's socket once the peer's small buffer is
// full, and drains as the peer reads.
TEST(SocketSendQueueTest, CountsWhatThePeerHasNotAcknowledged) {
    Descriptor listener(::socket(AF_INET, SOCK_STREAM, 0));
    // Set on the listener before any connection, so the accepted reader starts with the small
    // receive buffer.
    const int small = 16 * 1024;
    ::setsockopt(listener.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Binding to port 0 lets the kernel choose a port, and getsockname writes that port back into
    // address for the connect below.
    ASSERT_EQ(::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ASSERT_EQ(::listen(listener.fd, 1), 0);
    Descriptor writer(::socket(AF_INET, SOCK_STREAM, 0));
    ASSERT_EQ(::connect(writer.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    Descriptor reader(::accept(listener.fd, nullptr, nullptr));
    ASSERT_GE(reader.fd, 0);
    EXPECT_EQ(UnacknowledgedBytes(writer.fd), 0);

    ::fcntl(writer.fd, F_SETFL, ::fcntl(writer.fd, F_GETFL) | O_NONBLOCK);
    const std::string block(64 * 1024, 'x');
    size_t written = 0;
    for (int i = 0; i < 64; ++i) {
        const ssize_t sent = ::send(writer.fd, block.data(), block.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
            break;
        }
        written += static_cast<size_t>(sent);
    }
    ASSERT_GT(written, 0u);
    // Once the peer's buffer is full (it may still grow a little), the rest waits
    // unacknowledged and stays put while the peer reads nothing.
    std::optional<int64_t> held;
    // Accepts only a stable positive count: two readings 200 ms apart must be equal. held keeps
    // the last reading.
    ASSERT_TRUE(WaitFor([&] {
        const auto before = UnacknowledgedBytes(writer.fd);
        std::this_thread::sleep_for(200ms);
        held = UnacknowledgedBytes(writer.fd);
        return before && held && *before == *held && *held > 0;
    }));
    // Less than written because part of the data already sits, acknowledged, in the reader's
    // receive buffer.
    EXPECT_LT(static_cast<size_t>(*held), written);

    size_t read = 0;
    char buffer[64 * 1024];
    // Drains without blocking until every byte is read and the writer's count falls to zero.
    EXPECT_TRUE(WaitFor([&] {
        const ssize_t got = ::recv(reader.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        read += got > 0 ? static_cast<size_t>(got) : 0;
        return read == written && UnacknowledgedBytes(writer.fd) == 0;
    }));
}

TEST(SocketSendQueueTest, TellsASocketFromTheNextOneOnTheSameDescriptor) {
    const int first = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(first, 0);
    const auto identity = SocketIdentity(first);
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(SocketIdentity(first), identity);
    ::close(first);
    // After close, the same number no longer identifies a socket.
    EXPECT_FALSE(SocketIdentity(first).has_value());
    Descriptor next(::socket(AF_INET, SOCK_STREAM, 0));
    // The lowest free number is given again, so next normally reuses first. The identity must then
    // differ.
    ASSERT_EQ(next.fd, first) << "the descriptor number was not given again";
    EXPECT_NE(SocketIdentity(next.fd), identity);

    Descriptor file(::open("/dev/null", O_RDONLY));
    EXPECT_FALSE(SocketIdentity(file.fd).has_value());
    EXPECT_FALSE(UnacknowledgedBytes(file.fd).has_value());
    EXPECT_FALSE(UnacknowledgedBytes(-1).has_value());
}

} // namespace
} // namespace qs::net_sys
