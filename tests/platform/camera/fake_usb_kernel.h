#pragma once

#include "tests/platform/camera/fake_device_tree.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fcntl.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Plays the kernel's part for the USB interfaces of a fake tree, as the
// camera switch meets it: "0" written to an interface's "authorized" unbinds
// its driver, and the interface's video nodes go; an interface name written
// to "bus/usb/drivers_probe" while the interface is authorised binds the
// driver again, and the nodes come back. Writing "1" alone binds nothing.
//
// It works on a thread of its own (inotify for "authorized", a pipe for
// "drivers_probe"), so it answers moments after a write rather than within
// it; the switch waits for the nodes to go and to come back in any case.
class FakeUsbKernel {
public:
    explicit FakeUsbKernel(FakeDeviceTree& tree) : tree_(tree) {
        probeFile_ = tree_.Sysfs() / "bus/usb/drivers_probe";
        std::filesystem::create_directories(probeFile_.parent_path());
        std::filesystem::remove(probeFile_);
        ::mkfifo(probeFile_.c_str(), 0600);
        probeRead_ = ::open(probeFile_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // Held open so that the pipe never reads as hung up between writers.
        probeKeep_ = ::open(probeFile_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        notify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        wake_ = ::eventfd(0, EFD_CLOEXEC);
        thread_ = std::thread([this] { Run(); });
    }
    ~FakeUsbKernel() {
        const uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
        thread_.join();
        for (int fd : {probeRead_, probeKeep_, notify_, wake_}) {
            ::close(fd);
        }
    }
    FakeUsbKernel(const FakeUsbKernel&) = delete;
    FakeUsbKernel& operator=(const FakeUsbKernel&) = delete;

    // The kernel looks after this interface (its nodes are those the tree
    // made with AddNode for it).
    void Watch(const std::filesystem::path& interfaceFolder) {
        const auto folder = std::filesystem::canonical(interfaceFolder);
        std::lock_guard lock(mutex_);
        const int watch =
            ::inotify_add_watch(notify_, (folder / "authorized").c_str(), IN_CLOSE_WRITE);
        watched_[watch] = folder;
    }

    // The names written to "drivers_probe", in order.
    std::vector<std::string> Probed() const {
        std::lock_guard lock(mutex_);
        return probed_;
    }
    // How often an interface's nodes went with its driver.
    int Unbinds() const { return unbinds_; }

private:
    void Run() {
        std::string pending;
        for (;;) {
            pollfd fds[3] = {{wake_, POLLIN, 0}, {notify_, POLLIN, 0}, {probeRead_, POLLIN, 0}};
            if (::poll(fds, 3, -1) < 0) {
                continue;
            }
            if (fds[0].revents != 0) {
                return;
            }
            if ((fds[1].revents & POLLIN) != 0) {
                ReadAuthorizations();
            }
            if ((fds[2].revents & POLLIN) != 0) {
                char buffer[256];
                const ssize_t got = ::read(probeRead_, buffer, sizeof buffer);
                if (got > 0) {
                    pending.append(buffer, static_cast<size_t>(got));
                }
                // Each write is one name; the switch ends it with a line feed.
                for (size_t end = pending.find('\n'); end != std::string::npos;
                     end = pending.find('\n')) {
                    Probe(pending.substr(0, end));
                    pending.erase(0, end + 1);
                }
            }
        }
    }

    void ReadAuthorizations() {
        alignas(inotify_event) char buffer[4096];
        const ssize_t got = ::read(notify_, buffer, sizeof buffer);
        for (ssize_t offset = 0; offset < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            std::filesystem::path folder;
            {
                std::lock_guard lock(mutex_);
                const auto found = watched_.find(event->wd);
                if (found == watched_.end()) {
                    continue;
                }
                folder = found->second;
            }
            if (FakeDeviceTree::Read(folder / "authorized") == "0" && tree_.RemoveNodesOf(folder)) {
                ++unbinds_;
            }
        }
    }

    void Probe(const std::string& name) {
        std::filesystem::path folder;
        {
            std::lock_guard lock(mutex_);
            probed_.push_back(name);
            for (const auto& [watch, candidate] : watched_) {
                if (candidate.filename() == name) {
                    folder = candidate;
                }
            }
        }
        if (!folder.empty() && FakeDeviceTree::Read(folder / "authorized") == "1") {
            tree_.RestoreNodesOf(folder);
        }
    }

    FakeDeviceTree& tree_;
    std::filesystem::path probeFile_;
    int probeRead_ = -1;
    int probeKeep_ = -1;
    int notify_ = -1;
    int wake_ = -1;
    mutable std::mutex mutex_;
    std::map<int, std::filesystem::path> watched_;
    std::vector<std::string> probed_;
    std::atomic<int> unbinds_{0};
    std::thread thread_;
};
