#include "platform/win/single_instance.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qs::win {

namespace {

constexpr const char* kLockFolder = "QSWebExamSystem";
constexpr const char* kDataLockFile = "instance.lock";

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

// Opens the lock file (never through a link; a file of this user's alone) and takes its lock
// without waiting. The descriptor is left in fd when the lock is taken.
SingleInstanceLock::Result LockFile(const std::string& path, int& fd) {
    const int file = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file < 0) {
        return SingleInstanceLock::Result::Unavailable;
    }
    struct stat info {};
    if (::fstat(file, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
        ::close(file);
        return SingleInstanceLock::Result::Unavailable;
    }
    if (::flock(file, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(file);
        return error == EWOULDBLOCK ? SingleInstanceLock::Result::HeldElsewhere
                                    : SingleInstanceLock::Result::Unavailable;
    }
    fd = file;
    return SingleInstanceLock::Result::Acquired;
}

// The lock file as it is at its path: a file removed (or replaced) between its opening and its
// locking is a lock nobody else will ever look at, so it is taken again from the path.
SingleInstanceLock::Result LockFileAtPath(const std::string& path, int& fd) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const SingleInstanceLock::Result result = LockFile(path, fd);
        if (result != SingleInstanceLock::Result::Acquired) {
            return result;
        }
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            return result;
        }
        ::close(fd);
        fd = -1;
    }
    return SingleInstanceLock::Result::Unavailable;
}

// The data folder itself, locked: unlike a file in it, it cannot be removed while the program
// runs (only with everything the program keeps there). Only a folder of this user's, narrowed to
// the user first (what the program keeps there is the candidate's alone anyway): another account
// that can open the folder could hold its lock first.
SingleInstanceLock::Result LockFolderItself(const std::string& folder, int& fd) {
    const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        return SingleInstanceLock::Result::Unavailable;
    }
    struct stat info {};
    if (::fstat(directory, &info) != 0 || info.st_uid != ::getuid() ||
        ((info.st_mode & 077) != 0 && ::fchmod(directory, 0700) != 0)) {
        ::close(directory);
        return SingleInstanceLock::Result::Unavailable;
    }
    if (::flock(directory, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(directory);
        return error == EWOULDBLOCK ? SingleInstanceLock::Result::HeldElsewhere
                                    : SingleInstanceLock::Result::Unavailable;
    }
    fd = directory;
    return SingleInstanceLock::Result::Acquired;
}

} // namespace

SingleInstanceLock::SingleInstanceLock(std::string name, std::string dataFolder)
    : name_(std::move(name)), dataFolder_(std::move(dataFolder)) {}

SingleInstanceLock::~SingleInstanceLock() {
    // Closing the files frees the locks; the files stay for the next start.
    for (int fd : {fd_, dataFd_, folderFd_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

SingleInstanceLock::Result SingleInstanceLock::Acquire() {
    if (name_.empty() || name_.find('/') != std::string::npos) {
        return Result::Unavailable;
    }
    const Result session = AcquireSessionLock();
    const Result data = AcquireDataLock();
    if (session == Result::HeldElsewhere || data == Result::HeldElsewhere) {
        return Result::HeldElsewhere;
    }
    return Held() ? Result::Acquired : Result::Unavailable;
}

SingleInstanceLock::Result SingleInstanceLock::AcquireSessionLock() {
    if (fd_ >= 0) {
        return Result::Acquired;
    }
    const std::string folder = LockFolder(dataFolder_);
    if (folder.empty()) {
        return Result::Unavailable;
    }
    path_ = folder + "/" + name_ + ".lock";
    return LockFileAtPath(path_, fd_);
}

SingleInstanceLock::Result SingleInstanceLock::AcquireDataLock() {
    if (dataFd_ >= 0 && folderFd_ >= 0) {
        return Result::Acquired;
    }
    const std::string folder = WithoutTrailingSlash(dataFolder_);
    if (folder.empty()) {
        return Result::Unavailable;
    }
    // The program makes its data folder on first use anyway; the lock must not wait for that.
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // A data folder another account may write to can hold a file of theirs by that name: that
    // is no lock of this user's, and it keeps nobody from starting.
    dataPath_ = folder + "/" + kDataLockFile;
    const Result file = dataFd_ >= 0 ? Result::Acquired : LockFileAtPath(dataPath_, dataFd_);
    const Result itself = folderFd_ >= 0 ? Result::Acquired : LockFolderItself(folder, folderFd_);
    if (file == Result::HeldElsewhere || itself == Result::HeldElsewhere) {
        return Result::HeldElsewhere;
    }
    return file == Result::Acquired || itself == Result::Acquired ? Result::Acquired
                                                                  : Result::Unavailable;
}

} // namespace qs::win
