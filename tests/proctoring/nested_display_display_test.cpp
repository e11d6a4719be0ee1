// The nested-display check against a real nested X server: Xephyr, copied under a name of its
// own, shows its screen in a window of the test's display, and the check is asked about the
// nested display as the program started there would ask. Only what the server does (it is a
// client of the test's display) may give it away.

#include "platform/sys/nested_display.h"
#include "proctoring/remote_session_check.h"
#include "tests/proctoring/test_folders.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A nested X server on the test's display, under another name; ended with its test. It picks a
// free display number itself and writes it to a pipe once it accepts connections.
class NestedServer {
public:
    explicit NestedServer(const fs::path& copy) {
        std::error_code error;
        fs::copy_file("/usr/bin/Xephyr", copy, fs::copy_options::overwrite_existing, error);
        int ready[2] = {-1, -1};
        if (error || ::pipe(ready) != 0) {
            return;
        }
        fs::permissions(copy, fs::perms::owner_all);
        std::vector<std::string> all{copy.string(), "-displayfd", std::to_string(ready[1]),
                                     "-screen",     "640x480",    "-nolisten",
                                     "tcp"};
        std::vector<char*> argv;
        for (std::string& arg : all) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, ready[0]);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, copy.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(ready[1]);
        // The number comes once the server accepts connections; a start on a busy machine may
        // take a while.
        std::string number;
        pollfd entry{ready[0], POLLIN, 0};
        char c = 0;
        while (pid_ > 0 && ::poll(&entry, 1, 60000) == 1 && ::read(ready[0], &c, 1) == 1 &&
               c != '\n') {
            number += c;
        }
        ::close(ready[0]);
        if (!number.empty()) {
            display_ = ":" + number;
        }
    }
    ~NestedServer() {
        if (pid_ > 0) {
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
    NestedServer(const NestedServer&) = delete;
    NestedServer& operator=(const NestedServer&) = delete;

    pid_t pid() const { return pid_; }
    // ":N", empty when it did not come up.
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// The test's display as ":N" (what the nested server is shown in).
std::string TestDisplay() {
    const char* name = std::getenv("DISPLAY");
    std::string display = name != nullptr ? name : "";
    if (const size_t dot = display.rfind('.');
        dot != std::string::npos && dot > 0 && display.find(':') < dot) {
        display.resize(dot);
    }
    return display;
}

class NestedDisplayTest : public testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "needs an X display";
        }
        if (!fs::exists("/usr/bin/Xephyr")) {
            GTEST_FAIL() << "Xephyr is missing (Debian package xserver-xephyr)";
        }
    }
    TestFolders folders_;
};

TEST_F(NestedDisplayTest, TheTestsOwnDisplayIsNotNested) {
    std::optional<qs::sys::NestedDisplay> nested;
    std::string error;
    EXPECT_TRUE(qs::sys::MakeX11NestedDisplaySource()->Find(nested, error)) << error;
    EXPECT_FALSE(nested.has_value()) << nested->shownOn;
}

TEST_F(NestedDisplayTest, ANestedServerUnderAnotherNameIsFoundByItsConnection) {
    NestedServer server(folders_.Root() / "desk-helper");
    ASSERT_FALSE(server.display().empty()) << "the nested server did not come up";

    std::optional<qs::sys::NestedDisplay> nested;
    std::string error;
    EXPECT_TRUE(qs::sys::MakeX11NestedDisplaySource(server.display())->Find(nested, error))
        << error;
    ASSERT_TRUE(nested.has_value()) << "the nested display was taken for the real one";
    EXPECT_EQ(nested->serverPid, server.pid());
    EXPECT_EQ(nested->shownOn, TestDisplay());
    EXPECT_FALSE(nested->byName);

    // The remote-desktop row's check says so, and writes which server and where.
    CRemoteSessionCheck check(std::make_unique<qs::sys::FakeSessionSource>(),
                              std::make_unique<qs::sys::FakeDisplayReachSource>(),
                              qs::sys::MakeX11NestedDisplaySource(server.display()));
    EXPECT_EQ(check.CheckRemoteSession(), RemoteSessionAnswer::Remote);
    const std::string log = folders_.Log("screen.txt");
    EXPECT_NE(log.find("desk-helper],pid:[" + std::to_string(server.pid()) + "],shown in:[" +
                       TestDisplay() + "],a client of another display,nested display,remote"),
              std::string::npos)
        << log;
}

} // namespace
