/*
 * Replaces a file's contents in one step. The bytes go to a fresh temporary file beside the
 * target, are flushed to disk, and are then renamed over the target, so readers see either the old
 * file or the complete new one. Once the temporary file exists, every failure path unlinks it.
 */
#include "platform/files/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace qs::files {
namespace {

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

} // namespace

bool ReplaceFileContents(const std::string& path, std::string_view bytes, std::string& error,
                         const ReplaceOptions& options) {
    static std::atomic<unsigned> counter{0};
    // The process id keeps two processes apart and the counter keeps two calls in one process
    // apart: "conf" becomes "conf.tmp412_0", then "conf.tmp412_1". O_EXCL refuses a name that
    // already exists.
    const std::string temporary =
        path + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1));
    struct stat existing {};
    const bool hadFile = options.keepExistingMode && ::stat(path.c_str(), &existing) == 0;
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = "cannot write " + temporary + ": " + std::strerror(errno);
        return false;
    }
    bool ok = WriteAll(fd, bytes);
    if (ok && options.mode) {
        ok = ::fchmod(fd, *options.mode) == 0;
    } else if (ok && hadFile) {
        // The mask 07777 keeps the permission, setuid, setgid and sticky bits and drops the
        // file-type bits.
        ok = ::fchmod(fd, existing.st_mode & 07777) == 0;
    }
    // fsync and close run even after a failed write or chmod, so the descriptor is closed on every
    // path.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        error = "cannot write " + temporary + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot replace " + path + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace qs::files
