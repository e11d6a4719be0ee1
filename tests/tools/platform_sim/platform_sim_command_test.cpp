/*
 * Runs the built platform_sim binary as a child with its standard output piped back, and reads
 * what it prints line by line. SimulatorProcess spawns the child in its constructor, ReadLine
 * reads one output line, and Stop sends SIGTERM and returns the exit code. The tests check the
 * startup line that reports the chosen port, the one-line-per-request log with the token masked,
 * the help text, and that a busy port and an unknown fault service are refused with distinct exit
 * codes.
 */
#include "tests/support/test_paths.h"

// The simulator as people start it: one command, one line per request.

#include <httplib.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

class SimulatorProcess {
public:
    // If pipe fails, pid_ stays -1 and out_ stays null. ReadLine then returns "" and Stop returns
    // -1.
    explicit SimulatorProcess(std::vector<std::string> args) {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the pipe's write end. The child closes its read end,
        // so only the parent holds it.
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::string program = qs::test::BinaryDir().string() + "/bin/platform_sim";
        args.insert(args.begin(), program);
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        // On failure pid_ is reset to -1. The pipe is still read, and it reaches end of file at
        // once.
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        // The parent must drop its copy of the write end. Otherwise fgets would never see end of
        // file after the child exits, and ReadLine would block.
        close(fds[1]);
        out_ = fdopen(fds[0], "r");
    }
    // Stop reaps the child before the stream closes. A second call after a test's own Stop returns
    // -1 and does nothing.
    ~SimulatorProcess() {
        Stop();
        if (out_ != nullptr) {
            std::fclose(out_);
        }
    }

    // The next line of standard output, without its line feed ("" at the end).
    std::string ReadLine() {
        // A line longer than 4095 characters comes back in pieces over several calls.
        char buffer[4096];
        if (out_ == nullptr || std::fgets(buffer, sizeof buffer, out_) == nullptr) {
            return {};
        }
        std::string line = buffer;
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
        }
        return line;
    }

    // SIGTERM, then the exit code.
    int Stop() {
        if (pid_ <= 0) {
            return -1;
        }
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        // A child killed by the signal gives -1, so the expected 0 means the simulator catches
        // SIGTERM and exits by itself.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    std::FILE* out_ = nullptr;
};

TEST(PlatformSimCommandTest, StartsWithOneCommandAndLogsEachRequest) {
    // Port 0 lets the system choose a port, and the first output line reports it.
    SimulatorProcess sim({"--port", "0", "--fault", "cloudtoken=http500"});
    std::string first = sim.ReadLine();
    const std::string prefix = "platform_sim: listening on http://127.0.0.1:";
    ASSERT_EQ(first.rfind(prefix, 0), 0u) << first;
    int port = std::stoi(first.substr(prefix.size()));

    httplib::Client client("127.0.0.1", port);
    auto token = client.Get("/api/token/uservalid");
    ASSERT_TRUE(token);
    EXPECT_EQ(token->status, 500);
    // A request answered by a fault is logged with the service name in brackets.
    EXPECT_EQ(sim.ReadLine(), "GET /api/token/uservalid -> 500 [cloudtoken]");

    auto upload = client.Post(
        "/upload?uploadtype=examkeeper&_token=secret-1",
        httplib::MultipartFormDataItems{{"file", "xyz", "a.jpg", ""}, {"puid", "5", "", ""}});
    ASSERT_TRUE(upload);
    // The _token value is masked. A file part is listed with its filename and size ("xyz" is 3
    // bytes), other parts by name only.
    EXPECT_EQ(sim.ReadLine(), "POST /upload?uploadtype=examkeeper&_token=*** -> 200 "
                              "[cloudupload] part:file(a.jpg, 3 bytes) part:puid");

    EXPECT_EQ(sim.Stop(), 0);
}

// Both the help text and the root page must mention each of these paths.
const char* const kServicePaths[] = {
    "/apis/login/userLogin4Uname.do",
    "/api/token/uservalid",
    "/upload",
    "/exam/uploadImage",
    "/cflogin/kskhdunit",
    "/api/unitInfo",
    "/qsdatas/api/examlog/upload",
    "/apis/apk/apkInfos.jspx",
};

TEST(PlatformSimCommandTest, HelpNamesEveryServicePath) {
    SimulatorProcess sim({"--help"});
    // Blank lines and the end of the output both read as "": a bounded number
    // of reads takes the whole text.
    std::string text;
    for (int i = 0; i < 60; i++) {
        text += sim.ReadLine() + "\n";
    }
    EXPECT_EQ(text.rfind("usage: platform_sim", 0), 0u) << text;
    for (const char* path : kServicePaths) {
        EXPECT_NE(text.find(path), std::string::npos) << path;
    }
    EXPECT_EQ(sim.Stop(), 0);
}

// A second simulator on a port the first listens on must fail, not share the
// port and split the requests between the two.
TEST(PlatformSimCommandTest, ABusyPortIsAnErrorAndTheRootListsTheServices) {
    SimulatorProcess first({"--port", "0"});
    const std::string line = first.ReadLine();
    const std::string prefix = "platform_sim: listening on http://127.0.0.1:";
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    const std::string port = line.substr(prefix.size());

    SimulatorProcess second({"--port", port});
    // The second simulator prints nothing and exits with 1, while the first keeps serving.
    EXPECT_EQ(second.ReadLine(), "");
    EXPECT_EQ(second.Stop(), 1);

    httplib::Client client("127.0.0.1", std::stoi(port));
    auto root = client.Get("/");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->status, 200);
    for (const char* path : kServicePaths) {
        EXPECT_NE(root->body.find(path), std::string::npos) << path;
    }
    EXPECT_EQ(first.Stop(), 0);
}

TEST(PlatformSimCommandTest, RefusesUnknownOptions) {
    SimulatorProcess sim({"--fault", "nosuchservice=stall"});
    // An unknown service in --fault prints nothing and exits with 2.
    EXPECT_EQ(sim.ReadLine(), "");
    EXPECT_EQ(sim.Stop(), 2);
}

} // namespace
