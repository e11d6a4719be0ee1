#include "platform/win/single_instance.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qs::win {

namespace {

constexpr const char* kLockFolder = "QSWebExamSystem";

// A folder of the user's own that nobody else may enter or write: a real folder (no link),
// owned by this user, without access for group or others. A folder of this user's with wider
// rights is narrowed first.
bool IsPrivateFolder(const std::string& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::getuid()) {
        return false;
    }
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
        return false;
    }
    return true;
}

std::string WithoutTrailingSlash(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    return folder;
}

// The lock's folder: "QSWebExamSystem" in the user's runtime folder when that is the user's
// own and private, else in the fallback folder; made with mode 0700. Empty when neither works.
std::string LockFolder(const std::string& fallback) {
    std::string base;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime != nullptr && runtime[0] == '/') {
        struct stat info {};
        const std::string folder = WithoutTrailingSlash(runtime);
        if (::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
            info.st_uid == ::getuid() && (info.st_mode & 077) == 0) {
            base = folder;
        }
    }
    if (base.empty()) {
        base = WithoutTrailingSlash(fallback);
        if (base.empty() || !IsPrivateFolder(base)) {
            return std::string();
        }
    }
    const std::string folder = base + "/" + kLockFolder;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::string();
    }
    return IsPrivateFolder(folder) ? folder : std::string();
}

} // namespace

SingleInstanceLock::SingleInstanceLock(std::string name, std::string fallbackFolder)
    : name_(std::move(name)), fallbackFolder_(std::move(fallbackFolder)) {}

SingleInstanceLock::~SingleInstanceLock() {
    // Closing the file frees the lock; the file stays for the next start.
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

SingleInstanceLock::Result SingleInstanceLock::Acquire() {
    if (fd_ >= 0) {
        return Result::Acquired;
    }
    if (name_.empty() || name_.find('/') != std::string::npos) {
        return Result::Unavailable;
    }
    const std::string folder = LockFolder(fallbackFolder_);
    if (folder.empty()) {
        return Result::Unavailable;
    }
    path_ = folder + "/" + name_ + ".lock";
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return Result::Unavailable;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
        ::close(fd);
        return Result::Unavailable;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        return error == EWOULDBLOCK ? Result::HeldElsewhere : Result::Unavailable;
    }
    fd_ = fd;
    return Result::Acquired;
}

} // namespace qs::win
