// The remote-session check against real remote desktop servers on the test's X display: a VNC
// server among the display's clients, a VNC server that is the X server itself and one that
// calls a waiting viewer, each started under a name of its own, so that only what they do gives
// them away.

#include "platform/sys/display_reach.h"
#include "proctoring/remote_session_check.h"
#include "tests/proctoring/test_folders.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

// A forked child becomes a client of the test's display (its connection stays open until the
// child ends). Kept in a file of its own: Xlib's macros clash with GoogleTest's names.
void OpenDisplayForChild();

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Whether a server on the loopback port greets as a VNC server does.
bool GreetsAsVnc(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Bounded: a peer that sends less than a greeting and then nothing never holds the test.
    const timeval wait{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    bool vnc = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        char greeting[4] = {};
        vnc = ::recv(fd, greeting, 4, MSG_WAITALL) == 4 && std::string(greeting, 4) == "RFB ";
    }
    ::close(fd);
    return vnc;
}

// A program copied under another name and started; ended with its test.
class RenamedServer {
public:
    RenamedServer(const fs::path& program, const fs::path& copy, std::vector<std::string> args) {
        std::error_code error;
        fs::copy_file(program, copy, fs::copy_options::overwrite_existing, error);
        if (error) {
            return;
        }
        fs::permissions(copy, fs::perms::owner_all);
        std::vector<std::string> all{copy.string()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& arg : all) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, copy.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~RenamedServer() {
        if (pid_ > 0) {
            // Asked to end, then killed when it has not within five seconds.
            ::kill(pid_, SIGTERM);
            int status = 0;
            bool ended = false;
            for (int i = 0; i < 100 && !ended; ++i) {
                ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
                if (!ended) {
                    std::this_thread::sleep_for(50ms);
                }
            }
            if (!ended) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            }
        }
    }

    pid_t pid() const { return pid_; }
    // Waits until the server greets on the port; false when it ended or did not in time.
    bool WaitForVnc(int port) const {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (pid_ <= 0 || ::waitpid(pid_, &status, WNOHANG) == pid_) {
                return false;
            }
            if (GreetsAsVnc(port)) {
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

private:
    pid_t pid_ = -1;
};

// A server on a loopback port in a process of its own (not a client of the display): every
// connection is served by handler in a child of that process. Ended with its test.
class LoopbackPeer {
public:
    explicit LoopbackPeer(void (*handler)(int connection, int notify)) {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener < 0 ||
            ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 16) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            ::pipe(notify_) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            ::signal(SIGCHLD, SIG_IGN);
            ::close(notify_[0]);
            for (;;) {
                const int connection = ::accept(listener, nullptr, nullptr);
                if (connection < 0) {
                    continue;
                }
                if (::fork() == 0) {
                    ::close(listener);
                    handler(connection, notify_[1]);
                    ::_exit(0);
                }
                ::close(connection);
            }
        }
        ::close(listener);
        ::close(notify_[1]);
        notify_[1] = -1;
    }
    ~LoopbackPeer() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (notify_[0] >= 0) {
            ::close(notify_[0]);
        }
    }
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    int port() const { return port_; }
    // Waits up to 30 s for a connection's handler to say it got as far as it should.
    bool WaitForNotice() const {
        pollfd entry{notify_[0], POLLIN, 0};
        char c = 0;
        return ::poll(&entry, 1, 30000) == 1 && ::read(notify_[0], &c, 1) == 1;
    }

private:
    int port_ = 0;
    pid_t pid_ = -1;
    int notify_[2] = {-1, -1};
};

bool ReadExactly(int fd, char* data, size_t size) {
    const timeval wait{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    return ::recv(fd, data, size, MSG_WAITALL) == static_cast<ssize_t>(size);
}

// A VNC viewer waiting for servers to call it: it answers a server's greeting with its version,
// takes no security, asks for a shared desktop and then only listens. Tells the test when a
// caller got past the versions.
void WaitingViewer(int connection, int notify) {
    char greeting[12];
    if (!ReadExactly(connection, greeting, sizeof greeting) || std::string(greeting, 4) != "RFB ") {
        return;
    }
    (void)!::send(connection, "RFB 003.008\n", 12, MSG_NOSIGNAL);
    (void)!::write(notify, "v", 1);
    unsigned char count = 0;
    std::string types(255, '\0');
    char result[4];
    if (!ReadExactly(connection, reinterpret_cast<char*>(&count), 1) || count == 0 ||
        !ReadExactly(connection, types.data(), count)) {
        return;
    }
    const char none = 1;
    const char shared = 1;
    (void)!::send(connection, &none, 1, MSG_NOSIGNAL);
    if (!ReadExactly(connection, result, sizeof result)) {
        return;
    }
    (void)!::send(connection, &shared, 1, MSG_NOSIGNAL);
    char rest[4096];
    while (::recv(connection, rest, sizeof rest, 0) > 0) {
    }
}

// Peers of ordinary connections: one that says nothing, one that speaks first (as SSH does),
// one that answers anything with an HTTP error.
void SilentPeer(int connection, int) {
    char rest[256];
    while (::recv(connection, rest, sizeof rest, 0) > 0) {
    }
}
void GreetingPeer(int connection, int) {
    (void)!::send(connection, "SSH-2.0-OpenSSH_9.2\r\n", 21, MSG_NOSIGNAL);
    SilentPeer(connection, -1);
}
void HttpPeer(int connection, int) {
    char request[16];
    if (::recv(connection, request, sizeof request, 0) > 0) {
        static const char kAnswer[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
        (void)!::send(connection, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL);
    }
    SilentPeer(connection, -1);
}

// A connection to the loopback port, made from the given local port of 127.0.0.1 (0: any).
int ConnectLoopback(int port, int fromPort = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fromPort != 0) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(static_cast<uint16_t>(fromPort));
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        (void)!::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)!::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return fd;
}

// A forked client of the display that holds `listeners` silent listening sockets and a
// connection to each of the given loopback ports (from fromPort when it is not 0), until the
// test ends.
class DisplayClient {
public:
    DisplayClient(int listeners, const std::vector<int>& connectTo, int fromPort = 0) {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(release_) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            OpenDisplayForChild();
            for (int i = 0; i < listeners; ++i) {
                const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in address{};
                address.sin_family = AF_INET;
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                (void)!::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
                (void)!::listen(listener, 128);
            }
            for (int port : connectTo) {
                ConnectLoopback(port, fromPort);
            }
            (void)!::write(ready[1], "x", 1);
            char done = 0;
            (void)!::read(release_[0], &done, 1);
            ::_exit(0);
        }
        char answer = 0;
        ready_ = ::read(ready[0], &answer, 1) == 1;
        ::close(ready[0]);
        ::close(ready[1]);
    }
    ~DisplayClient() {
        if (pid_ > 0) {
            (void)!::write(release_[1], "x", 1);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        for (int fd : release_) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    DisplayClient(const DisplayClient&) = delete;
    DisplayClient& operator=(const DisplayClient&) = delete;
    bool Ready() const { return ready_; }

private:
    pid_t pid_ = -1;
    int release_[2] = {-1, -1};
    bool ready_ = false;
};

// Keeps the variables an older check read unset: the answer must not depend on them.
class RemoteSessionDisplayTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs an X display";
        for (const char* name : {"SSH_CONNECTION", "SSH_CLIENT", "XRDP_SESSION"}) {
            ::unsetenv(name);
        }
    }
    TestFolders folders_;
};

TEST_F(RemoteSessionDisplayTest, AVncServerAmongTheDisplaysClientsCountsWhateverItsName) {
    if (!fs::exists("/usr/bin/x11vnc")) {
        GTEST_SKIP() << "x11vnc is not installed (scripts/setup-deps installs it)";
    }
    const int port = FreePort();
    RenamedServer server("/usr/bin/x11vnc", folders_.Root() / "session-helper",
                         {"-display", std::getenv("DISPLAY"), "-rfbport", std::to_string(port),
                          "-localhost", "-nopw", "-forever", "-shared", "-norc", "-quiet"});
    ASSERT_TRUE(server.WaitForVnc(port)) << "the VNC server did not come up";

    std::vector<qs::sys::DisplayServer> servers;
    std::string error;
    ASSERT_TRUE(qs::sys::MakeX11DisplayReachSource()->List(servers, error)) << error;
    ASSERT_FALSE(servers.empty());
    for (const qs::sys::DisplayServer& found : servers) {
        EXPECT_EQ(found.protocol, "vnc");
        EXPECT_EQ(found.pid, server.pid());
        EXPECT_FALSE(found.xServer);
    }
    EXPECT_EQ(servers[0].port, port);
    EXPECT_TRUE(CRemoteSessionCheck::GetInstance().IsRemoteSession());
}

TEST_F(RemoteSessionDisplayTest, AnXServerThatServesVncItselfCounts) {
    if (!fs::exists("/usr/bin/Xtigervnc")) {
        GTEST_SKIP() << "Xtigervnc is not installed (scripts/setup-deps installs it)";
    }
    // The server picks a free display number itself and writes it to the pipe (-displayfd), so
    // that it never races another test's server for one.
    int numberPipe[2];
    ASSERT_EQ(::pipe(numberPipe), 0);
    const int port = FreePort();
    RenamedServer server("/usr/bin/Xtigervnc", folders_.Root() / "display-helper",
                         {"-displayfd", std::to_string(numberPipe[1]), "-rfbport",
                          std::to_string(port), "-localhost", "-SecurityTypes", "None", "-geometry",
                          "640x480", "-depth", "24"});
    ::close(numberPipe[1]);
    std::string number;
    pollfd entry{numberPipe[0], POLLIN, 0};
    char c = 0;
    while (::poll(&entry, 1, 30000) == 1 && ::read(numberPipe[0], &c, 1) == 1 && c != '\n') {
        number += c;
    }
    ::close(numberPipe[0]);
    ASSERT_FALSE(number.empty()) << "the VNC X server named no display";
    const std::string display = ":" + number;
    ASSERT_TRUE(server.WaitForVnc(port)) << "the VNC X server did not come up";

    const std::string saved = std::getenv("DISPLAY");
    ::setenv("DISPLAY", display.c_str(), 1);
    std::vector<qs::sys::DisplayServer> servers;
    std::string error;
    const bool listed = qs::sys::MakeX11DisplayReachSource()->List(servers, error);
    ::setenv("DISPLAY", saved.c_str(), 1);
    ASSERT_TRUE(listed) << error;
    ASSERT_FALSE(servers.empty());
    EXPECT_EQ(servers[0].protocol, "vnc");
    EXPECT_EQ(servers[0].pid, server.pid());
    EXPECT_EQ(servers[0].port, port);
    EXPECT_TRUE(servers[0].xServer);
}

// A display nobody serves gives no warning, also when one of its clients listens on the network
// for something else (here a program that neither greets nor answers as a remote desktop does)
// and holds connections it made to peers that are no VNC viewer: one silent, one that speaks
// first, one that answers with an HTTP error.
TEST_F(RemoteSessionDisplayTest, AClientListeningOrConnectedForSomethingElseCountsAsLocal) {
    LoopbackPeer silent(SilentPeer);
    LoopbackPeer greeting(GreetingPeer);
    LoopbackPeer http(HttpPeer);
    DisplayClient client(1, {silent.port(), greeting.port(), http.port()});
    ASSERT_TRUE(client.Ready());

    std::vector<qs::sys::DisplayServer> servers;
    std::string error;
    EXPECT_TRUE(qs::sys::MakeX11DisplayReachSource()->List(servers, error)) << error;
    EXPECT_TRUE(servers.empty());
    CRemoteSessionCheck check(std::make_unique<qs::sys::FakeSessionSource>(),
                              qs::sys::MakeX11DisplayReachSource());
    EXPECT_EQ(check.CheckRemoteSession(), RemoteSessionAnswer::None);
}

// A client of the display that started before the server holds a dozen silent listening
// sockets: asking them must not use up the time for the server.
TEST_F(RemoteSessionDisplayTest, SilentSocketsOfAnotherClientDoNotHideTheServer) {
    if (!fs::exists("/usr/bin/x11vnc")) {
        GTEST_SKIP() << "x11vnc is not installed (scripts/setup-deps installs it)";
    }
    DisplayClient decoy(12, {});
    ASSERT_TRUE(decoy.Ready());
    const int port = FreePort();
    RenamedServer server("/usr/bin/x11vnc", folders_.Root() / "session-helper",
                         {"-display", std::getenv("DISPLAY"), "-rfbport", std::to_string(port),
                          "-localhost", "-nopw", "-forever", "-shared", "-norc", "-quiet"});
    ASSERT_TRUE(server.WaitForVnc(port)) << "the VNC server did not come up";

    std::vector<qs::sys::DisplayServer> servers;
    std::string error;
    EXPECT_TRUE(qs::sys::MakeX11DisplayReachSource()->List(servers, error)) << error;
    ASSERT_FALSE(servers.empty());
    for (const qs::sys::DisplayServer& found : servers) {
        EXPECT_EQ(found.pid, server.pid());
        EXPECT_EQ(found.port, port);
    }
}

// More sockets than the check asks: it cannot vouch for the display, and says so.
TEST_F(RemoteSessionDisplayTest, TooManySocketsToAskIsNoPass) {
    DisplayClient decoy(80, {});
    ASSERT_TRUE(decoy.Ready());
    std::vector<qs::sys::DisplayServer> servers;
    std::string error;
    EXPECT_FALSE(qs::sys::MakeX11DisplayReachSource()->List(servers, error));
    EXPECT_NE(error.find("not every one was asked"), std::string::npos) << error;
    CRemoteSessionCheck check(std::make_unique<qs::sys::FakeSessionSource>(),
                              qs::sys::MakeX11DisplayReachSource());
    EXPECT_EQ(check.CheckRemoteSession(), RemoteSessionAnswer::CouldNotTell);
}

// A VNC server that listens nowhere and calls a waiting viewer itself (x11vnc -connect) serves
// the display as much as one that listens.
TEST_F(RemoteSessionDisplayTest, AServerThatCallsAWaitingViewerCounts) {
    if (!fs::exists("/usr/bin/x11vnc")) {
        GTEST_SKIP() << "x11vnc is not installed (scripts/setup-deps installs it)";
    }
    LoopbackPeer viewer(WaitingViewer);
    // No listening socket at all: "-rfbport 0" alone still leaves one on IPv6.
    RenamedServer server("/usr/bin/x11vnc", folders_.Root() / "session-helper",
                         {"-display", std::getenv("DISPLAY"), "-rfbport", "0", "-rfbportv6", "-1",
                          "-connect", "127.0.0.1:" + std::to_string(viewer.port()), "-nopw",
                          "-forever", "-shared", "-norc", "-quiet"});
    ASSERT_TRUE(viewer.WaitForNotice()) << "the VNC server never called the viewer";

    std::vector<qs::sys::DisplayServer> servers;
    std::string error;
    EXPECT_TRUE(qs::sys::MakeX11DisplayReachSource()->List(servers, error)) << error;
    ASSERT_FALSE(servers.empty());
    for (const qs::sys::DisplayServer& found : servers) {
        SCOPED_TRACE(found.protocol + " " + std::to_string(found.pid) + ":" +
                     std::to_string(found.port) + (found.outbound ? " outbound" : ""));
        EXPECT_EQ(found.protocol, "vnc");
        EXPECT_EQ(found.pid, server.pid());
        EXPECT_EQ(found.port, viewer.port());
        EXPECT_TRUE(found.outbound);
        EXPECT_FALSE(found.xServer);
    }
    CRemoteSessionCheck check(std::make_unique<qs::sys::FakeSessionSource>(),
                              qs::sys::MakeX11DisplayReachSource());
    EXPECT_EQ(check.CheckRemoteSession(), RemoteSessionAnswer::Remote);
}

// A program that calls a waiting viewer from a port whose number another program listens on,
// at another loopback address (127.0.0.2): the connection was made, not accepted by that
// listener, and the viewer behind it is asked and found.
TEST_F(RemoteSessionDisplayTest, ACallFromAPortListenedOnAtAnotherAddressCounts) {
    LoopbackPeer viewer(WaitingViewer);
    const int port = FreePort();
    const int elsewhere = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(::inet_pton(AF_INET, "127.0.0.2", &address.sin_addr), 1);
    ASSERT_EQ(::bind(elsewhere, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(elsewhere, 4), 0);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{elsewhere};
    DisplayClient caller(0, {viewer.port()}, port);
    ASSERT_TRUE(caller.Ready());

    std::vector<qs::sys::DisplayServer> servers;
    std::string error;
    EXPECT_TRUE(qs::sys::MakeX11DisplayReachSource()->List(servers, error)) << error;
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0].protocol, "vnc");
    EXPECT_EQ(servers[0].port, viewer.port());
    EXPECT_TRUE(servers[0].outbound);
    CRemoteSessionCheck check(std::make_unique<qs::sys::FakeSessionSource>(),
                              qs::sys::MakeX11DisplayReachSource());
    EXPECT_EQ(check.CheckRemoteSession(), RemoteSessionAnswer::Remote);
}

} // namespace
