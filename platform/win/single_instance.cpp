#include "platform/win/single_instance.h"

#include <glib-unix.h>
#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace qs::win {

namespace {

constexpr const char* kLockFolder = "QSWebExamSystem";
constexpr const char* kDataLockFile = "instance.lock";
// How long a start that took every lock waits for the answer of a holder of the user's on the
// lock's channel: the holder answers from its main loop, at once unless it is busy starting.
constexpr std::chrono::milliseconds kAskBound{2000};
// The holder's answers to a refused start that tells it.
constexpr char kShown = 'S';
constexpr char kNotShown = 'N';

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
// runs (only with everything the program keeps there). It can be renamed away: the lock's channel
// answers that. Only a folder of this user's, narrowed to the user first (what the program keeps
// there is the candidate's alone anyway): another account that can open the folder could hold its
// lock first.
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

std::optional<FolderIdentity> IdentityOf(const struct stat& info) {
    return FolderIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

std::optional<FolderIdentity> IdentityOfOpen(int fd) {
    struct stat info {};
    return fd >= 0 && ::fstat(fd, &info) == 0 ? IdentityOf(info) : std::nullopt;
}

// The folder the path names now (through a link, as the program opens it).
std::optional<FolderIdentity> IdentityAtPath(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 ? IdentityOf(info) : std::nullopt;
}

// The data folder as it is at its path, as for the lock files: a folder renamed away (or replaced)
// between its opening and its locking is taken again from the path.
SingleInstanceLock::Result LockFolderAtPath(const std::string& folder, int& fd) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const SingleInstanceLock::Result result = LockFolderItself(folder, fd);
        if (result != SingleInstanceLock::Result::Acquired) {
            return result;
        }
        const std::optional<FolderIdentity> named = IdentityAtPath(folder);
        if (named && named == IdentityOfOpen(fd)) {
            return result;
        }
        ::close(fd);
        fd = -1;
    }
    return SingleInstanceLock::Result::Unavailable;
}

// The channel's names. Abstract names are shared by every account of the machine: the user id
// keeps one user's channel apart from another's, and no rename of a folder moves them.
std::string AskName(const std::string& lockName) {
    return lockName + "." + std::to_string(::getuid());
}

std::string TellName(const std::string& lockName) {
    return AskName(lockName) + ".refused";
}

socklen_t AbstractAddress(const std::string& name, sockaddr_un& address) {
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    const size_t length = std::min(name.size(), sizeof(address.sun_path) - 1);
    std::memcpy(address.sun_path + 1, name.data(), length);
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

// A socket listening on the name, or -1 with errno (EADDRINUSE: another process has it).
int ListenOn(const std::string& name) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_un address;
    const socklen_t size = AbstractAddress(name, address);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0 ||
        ::listen(fd, 16) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

bool PeerIsThisUser(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

// A connection to the process of this user's that listens on the name, or -1: nobody listens,
// another account took the name first, or its queue is full (the connect never waits).
int ConnectToUsersListener(const std::string& name) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_un address;
    const socklen_t size = AbstractAddress(name, address);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0 ||
        !PeerIsThisUser(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads `size` bytes, waiting at most `bound` in all. False at the end of the stream or the bound.
bool ReadWithin(int fd, void* data, size_t size, std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    size_t got = 0;
    while (got < size) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() < 0) {
            return false;
        }
        pollfd wait{fd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) {
            return false;
        }
        if (ready <= 0) {
            continue;
        }
        const ssize_t read = ::recv(fd, static_cast<char*>(data) + got, size - got, 0);
        if (read == 0 || (read < 0 && errno != EINTR && errno != EAGAIN)) {
            return false;
        }
        got += read > 0 ? static_cast<size_t>(read) : 0;
    }
    return true;
}

// What the holder answers a start that asks: the folder it locked, and the one at its path now.
struct AskAnswer {
    uint8_t heldKnown = 0;
    uint8_t pathKnown = 0;
    uint8_t unused[6] = {};
    uint64_t heldDevice = 0;
    uint64_t heldInode = 0;
    uint64_t pathDevice = 0;
    uint64_t pathInode = 0;
};

} // namespace

bool HolderKeepsFolder(const std::optional<FolderIdentity>& held,
                       const std::optional<FolderIdentity>& atHolderPath,
                       const std::optional<FolderIdentity>& asker) {
    if (!asker || (!held && !atHolderPath)) {
        return true;
    }
    return asker == held || asker == atHolderPath;
}

struct SingleInstanceLock::Sources {
    static gboolean Asked(gint, GIOCondition, gpointer lock) {
        static_cast<SingleInstanceLock*>(lock)->AnswerAsk();
        return G_SOURCE_CONTINUE;
    }
    static gboolean Told(gint, GIOCondition, gpointer lock) {
        static_cast<SingleInstanceLock*>(lock)->AnswerTell();
        return G_SOURCE_CONTINUE;
    }
    // Watches the socket on the calling thread's main context.
    static GSource* Watch(int fd, GUnixFDSourceFunc answer, SingleInstanceLock* lock) {
        GSource* source = g_unix_fd_source_new(fd, G_IO_IN);
        g_source_set_callback(source, G_SOURCE_FUNC(answer), lock, nullptr);
        GMainContext* context = g_main_context_ref_thread_default();
        g_source_attach(source, context);
        g_main_context_unref(context);
        return source;
    }
    static void Unwatch(GSource*& source) {
        if (source != nullptr) {
            g_source_destroy(source);
            g_source_unref(source);
            source = nullptr;
        }
    }
};

SingleInstanceLock::SingleInstanceLock(std::string name, std::string dataFolder)
    : name_(std::move(name)), dataFolder_(std::move(dataFolder)) {}

SingleInstanceLock::~SingleInstanceLock() {
    // The channel goes first: a start that finds the locks free must not find a holder that
    // no longer answers.
    CloseChannel();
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
    return Held() ? TakeChannel() : Result::Unavailable;
}

SingleInstanceLock::Result SingleInstanceLock::TakeChannel() {
    if (askSocket_ >= 0) {
        return Result::Acquired;
    }
    const int ask = ListenOn(AskName(name_));
    if (ask >= 0) {
        askSocket_ = ask;
        askSource_ = Sources::Watch(askSocket_, &Sources::Asked, this);
        // Without it (another account took the name) refused starts show their own box.
        tellSocket_ = ListenOn(TellName(name_));
        if (tellSocket_ >= 0) {
            tellSource_ = Sources::Watch(tellSocket_, &Sources::Told, this);
        }
        return Result::Acquired;
    }
    if (errno != EADDRINUSE) {
        return Result::Acquired;
    }
    // Every lock was free, yet the channel is taken: by a holder whose data folder was renamed
    // away, by a holder of another mount namespace, or by another account.
    const int holder = ConnectToUsersListener(AskName(name_));
    if (holder < 0) {
        return Result::Acquired;
    }
    AskAnswer answer;
    const bool answered = ReadWithin(holder, &answer, sizeof answer, kAskBound);
    ::close(holder);
    if (!answered) {
        return Result::HeldElsewhere;
    }
    const std::optional<FolderIdentity> held =
        answer.heldKnown != 0 ? std::optional(FolderIdentity{answer.heldDevice, answer.heldInode})
                              : std::nullopt;
    const std::optional<FolderIdentity> atPath =
        answer.pathKnown != 0 ? std::optional(FolderIdentity{answer.pathDevice, answer.pathInode})
                              : std::nullopt;
    const std::optional<FolderIdentity> own =
        folderFd_ >= 0 ? IdentityOfOpen(folderFd_)
                       : IdentityAtPath(WithoutTrailingSlash(dataFolder_));
    return HolderKeepsFolder(held, atPath, own) ? Result::HeldElsewhere : Result::Acquired;
}

void SingleInstanceLock::CloseChannel() {
    Sources::Unwatch(askSource_);
    Sources::Unwatch(tellSource_);
    for (int* fd : {&askSocket_, &tellSocket_}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

void SingleInstanceLock::AnswerAsk() {
    const int peer = ::accept4(askSocket_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (peer < 0) {
        return;
    }
    if (PeerIsThisUser(peer)) {
        // Looked at again now: the folder at the path may have been renamed away since the lock.
        AskAnswer answer;
        if (const std::optional<FolderIdentity> held = IdentityOfOpen(folderFd_)) {
            answer.heldKnown = 1;
            answer.heldDevice = held->device;
            answer.heldInode = held->inode;
        }
        if (const std::optional<FolderIdentity> atPath =
                IdentityAtPath(WithoutTrailingSlash(dataFolder_))) {
            answer.pathKnown = 1;
            answer.pathDevice = atPath->device;
            answer.pathInode = atPath->inode;
        }
        // A new connection's buffer takes the few bytes at once.
        (void)!::send(peer, &answer, sizeof answer, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    ::close(peer);
}

void SingleInstanceLock::AnswerTell() {
    const int peer = ::accept4(tellSocket_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (peer < 0) {
        return;
    }
    if (PeerIsThisUser(peer)) {
        const char answer = refusedAnswer_ && refusedAnswer_() ? kShown : kNotShown;
        (void)!::send(peer, &answer, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    ::close(peer);
}

SingleInstanceLock::Told SingleInstanceLock::TellHolder(std::chrono::milliseconds bound) const {
    if (name_.empty() || name_.find('/') != std::string::npos) {
        return Told::NoAnswer;
    }
    const int holder = ConnectToUsersListener(TellName(name_));
    if (holder < 0) {
        return Told::NoAnswer;
    }
    char answer = 0;
    const bool answered = ReadWithin(holder, &answer, 1, bound);
    ::close(holder);
    if (!answered) {
        return Told::NoAnswer;
    }
    return answer == kShown ? Told::Shown : Told::NotShown;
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
    const Result itself = folderFd_ >= 0 ? Result::Acquired : LockFolderAtPath(folder, folderFd_);
    if (file == Result::HeldElsewhere || itself == Result::HeldElsewhere) {
        return Result::HeldElsewhere;
    }
    return file == Result::Acquired || itself == Result::Acquired ? Result::Acquired
                                                                  : Result::Unavailable;
}

} // namespace qs::win
