#pragma once

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace qs::camera {

// An owned V4L2 descriptor; closed with the object.
class V4l2Fd {
public:
    V4l2Fd() = default;
    explicit V4l2Fd(int fd) : fd_(fd) {}
    ~V4l2Fd() { Reset(); }
    V4l2Fd(V4l2Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    V4l2Fd& operator=(V4l2Fd&& other) noexcept {
        if (this != &other) {
            Reset();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    V4l2Fd(const V4l2Fd&) = delete;
    V4l2Fd& operator=(const V4l2Fd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void Reset() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_ = -1;
};

// Opens a character device node without blocking; anything else (a plain
// file of a fake tree, a missing node) gives an empty descriptor.
inline V4l2Fd OpenV4l2Node(const std::filesystem::path& node) {
    struct stat info {};
    if (::stat(node.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) {
        return V4l2Fd();
    }
    return V4l2Fd(::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
}

// ioctl that retries when a signal interrupted it.
inline int XIoctl(int fd, unsigned long request, void* argument) {
    int result = 0;
    do {
        result = ::ioctl(fd, request, argument);
    } while (result == -1 && errno == EINTR);
    return result;
}

} // namespace qs::camera
