/*
 * Runs a real mosquitto broker for tests as a child process. The constructor makes a private
 * temporary folder. Start writes the password file, access list and configuration into it once,
 * which also fixes the port, then spawns mosquitto and polls the port until it accepts. Stop sends
 * SIGTERM and reaps the process, and the destructor stops the broker and removes the folder.
 * Because the files are written only once, a later Start reuses the same port and settings, so
 * EnableTls and AllowRetainedMessages take effect only before the first Start.
 */
#include "tests/platform/im/mosquitto_broker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace qs::test {

namespace {

// Runs a program found through PATH and blocks until it ends; true only when it exited normally
// with status 0. The args vector is taken by value because argv points into its strings.
bool RunAndWait(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool Accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

} // namespace

// Binding to port 0 lets the kernel pick a free port, which getsockname reads back. The socket is
// then closed, so another process may take the port before it is used. Returns 0 when bind or
// getsockname fails.
int FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

MosquittoBroker::MosquittoBroker(std::string appKey, std::vector<Account> accounts)
    : appKey_(std::move(appKey)), accounts_(std::move(accounts)) {
    // mkdtemp replaces the XXXXXX in place; if it fails folder_ stays empty and WriteFiles refuses
    // to run.
    std::string pattern = (std::filesystem::temp_directory_path() / "qs-mosquitto-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) {
        folder_ = pattern;
    }
}

MosquittoBroker::~MosquittoBroker() {
    Stop();
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

bool MosquittoBroker::WriteFiles() {
    if (folder_.empty()) {
        error_ = "no temporary folder";
        return false;
    }
    const std::string passwords = folder_ + "/passwords";
    bool first = true;
    for (const Account& account : accounts_) {
        std::vector<std::string> args{"mosquitto_passwd"};
        // Only the first call gets -c, which creates the password file; later accounts are added
        // to it.
        if (first) {
            args.push_back("-c");
        }
        args.insert(args.end(), {"-b", passwords, account.user, account.password});
        if (!RunAndWait(args)) {
            error_ = "mosquitto_passwd failed for " + account.user;
            return false;
        }
        first = false;
    }
    // Only the first '#' becomes '/': "test-org#exam" gives the topic prefix "test-org/exam".
    std::string prefix = appKey_;
    const auto hash = prefix.find('#');
    if (hash != std::string::npos) {
        prefix[hash] = '/';
    }
    {
        std::ofstream acl(folder_ + "/acl");
        // %u is the connecting user, so cand1 may read only test-org/exam/users/cand1/cmd/
        // followed by any one level.
        acl << "pattern read " << prefix << "/users/%u/cmd/+\n";
        for (const Account& account : accounts_) {
            if (account.proctor) {
                acl << "user " << account.user << "\n";
                // A proctor may write to any user's inbox, but only at the level named after
                // itself: proctor1 may write test-org/exam/users/cand1/cmd/proctor1.
                acl << "topic write " << prefix << "/users/+/cmd/" << account.user << "\n";
            }
        }
    }
    // Chosen here, so a broker restarted after Stop listens on the same port and clients can
    // reconnect.
    port_ = FreeLoopbackPort();
    std::ofstream conf(folder_ + "/mosquitto.conf");
    conf << "listener " << port_ << " 127.0.0.1\n"
         << "allow_anonymous false\n"
         // An account may only ever hold the session named after itself.
         << "use_username_as_clientid true\n"
         // A command kept for later would be obeyed again by every new session.
         << "retain_available " << (retainAvailable_ ? "true" : "false") << "\n"
         << "password_file " << passwords << "\n"
         << "acl_file " << folder_ << "/acl\n"
         << "persistence false\n"
         << "log_dest file " << folder_ << "/broker.log\n"
         << "log_type all\n";
    if (!certFile_.empty()) {
        conf << "certfile " << certFile_ << "\n"
             << "keyfile " << keyFile_ << "\n";
    }
    // mosquitto started as root would otherwise switch to another user, which may not be able to
    // read the files in this folder.
    if (geteuid() == 0) {
        conf << "user root\n";
    }
    // Only the configuration stream's state is checked.
    filesWritten_ = static_cast<bool>(conf);
    if (!filesWritten_) {
        error_ = "cannot write the broker configuration";
    }
    return filesWritten_;
}

bool MosquittoBroker::Start() {
    // Already running: starting again changes nothing.
    if (pid_ > 0) {
        return true;
    }
    if (!filesWritten_ && !WriteFiles()) {
        return false;
    }
    std::string conf = folder_ + "/mosquitto.conf";
    std::vector<char*> argv{const_cast<char*>("mosquitto"), const_cast<char*>("-c"), conf.data(),
                            nullptr};
    if (posix_spawnp(&pid_, "mosquitto", nullptr, nullptr, argv.data(), environ) != 0) {
        pid_ = -1;
        error_ = "mosquitto cannot be started";
        return false;
    }
    // Polls every 20 ms for up to 10 s; each round first reaps a mosquitto that already exited, so
    // a bad configuration fails fast with the log path instead of waiting out the deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            error_ = "mosquitto ended at start (see " + folder_ + "/broker.log)";
            return false;
        }
        if (Accepts(port_)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    error_ = "mosquitto did not accept connections in time";
    // Kills the process that never came up, so pid_ is -1 again.
    Stop();
    return false;
}

void MosquittoBroker::Stop() {
    if (pid_ <= 0) {
        return;
    }
    kill(pid_, SIGTERM);
    int status = 0;
    // Blocks until the broker has exited, so the port is free and no zombie remains.
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

} // namespace qs::test
