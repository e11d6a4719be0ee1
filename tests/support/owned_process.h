#pragma once

// A process a test owns for its whole life (an X server, a session bus, a window manager), in a
// process group of its own so that what it starts in turn (a session bus's services, a panel's
// plugins) ends with it. It also dies with the test process (the parent-death signal), so a test
// that is killed leaves no server behind.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qs::test {

class OwnedProcess {
public:
    // Starts argv[0] (looked up in PATH) with exactly `env`, its output and errors into `log`.
    // `pass_fd`: a descriptor of this process handed to the child as descriptor 3.
    OwnedProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 const std::filesystem::path& log, int pass_fd = -1);
    // Stop().
    ~OwnedProcess();
    OwnedProcess(const OwnedProcess&) = delete;
    OwnedProcess& operator=(const OwnedProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    bool Running();
    // Ends the process group it leads: asked first, forced after two seconds.
    void Stop();

private:
    pid_t pid_ = -1;
    bool ended_ = false;
};

} // namespace qs::test
