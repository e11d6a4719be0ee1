#include "tests/support/owned_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace qs::test {

using namespace std::chrono_literals;

OwnedProcess::OwnedProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env, const std::filesystem::path& log,
                           int pass_fd) {
    // Everything the child needs is made before the fork: after it, only calls that are safe in
    // a forked child of a threaded process run until the program is replaced.
    std::vector<std::string> args = argv;
    std::vector<std::string> vars = env;
    std::vector<char*> c_args;
    for (auto& a : args) {
        c_args.push_back(a.data());
    }
    c_args.push_back(nullptr);
    std::vector<char*> c_env;
    for (auto& v : vars) {
        c_env.push_back(v.data());
    }
    c_env.push_back(nullptr);
    const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) {
            ::_exit(127);
        }
        if (null_fd >= 0) {
            ::dup2(null_fd, 0);
        }
        if (log_fd >= 0) {
            ::dup2(log_fd, 1);
            ::dup2(log_fd, 2);
        }
        if (pass_fd >= 0) {
            ::dup2(pass_fd, 3);
        }
        ::execvpe(c_args[0], c_args.data(), c_env.data());
        ::_exit(127);
    }
    if (pid_ > 0) {
        // Also here, so the group exists whichever of the two runs first.
        ::setpgid(pid_, pid_);
    }
    if (log_fd >= 0) {
        ::close(log_fd);
    }
    if (null_fd >= 0) {
        ::close(null_fd);
    }
}

OwnedProcess::~OwnedProcess() {
    Stop();
}

bool OwnedProcess::Running() {
    if (pid_ <= 0 || ended_) {
        return false;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
    }
    return !ended_;
}

void OwnedProcess::Stop() {
    if (pid_ <= 0) {
        return;
    }
    ::kill(-pid_, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (Running() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(10ms);
    }
    // Whatever of its group is left (the leader may end before its children do).
    ::kill(-pid_, SIGKILL);
    if (!ended_) {
        ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
}

} // namespace qs::test
