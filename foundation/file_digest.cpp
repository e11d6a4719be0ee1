/*
 * Computes SHA-256 digests of a file or of bytes in memory, and reads a file whole. Both file
 * paths go through ReadOwnFile, which opens the path without following a final link. It accepts
 * only a regular file owned by the effective user and no larger than maxBytes, passes each 64 KiB
 * block to a callback and stops at the first failure. FileSha256 feeds the blocks into an OpenSSL
 * digest context, while ReadFileBytes appends them to a string; FinishDigest turns the finished
 * digest into lower-case hex. Each public function clears its outputs first and reports failure
 * through error.
 */
#include "foundation/file_digest.h"

#include "platform/files/file_descriptor.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

namespace {

struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Opens path as a file the program made (see the header) and hands each block read to take;
// false (error filled) when it is refused, cannot be read, or take fails.
bool ReadOwnFile(const std::string& path, size_t maxBytes,
                 const std::function<bool(const char* data, size_t length)>& take,
                 std::string& error) {
    // O_NOFOLLOW makes a link in the last path component fail with ELOOP. O_NONBLOCK keeps the
    // open of a FIFO or device from waiting; such files are then refused as not regular.
    const qs::files::FileDescriptor file(
        ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) {
        error = errno == ELOOP ? std::string("it is a link, not the program's file")
                               : std::string("cannot open the file: ") + std::strerror(errno);
        return false;
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        error = std::string("cannot look at the file: ") + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        error = "not a regular file";
        return false;
    }
    // Compared with the effective user id, so a file owned by any other user is refused.
    if (status.st_uid != ::geteuid()) {
        error = "not the program's own file (owner " + std::to_string(status.st_uid) + ")";
        return false;
    }
    // Checked against the size the file reports before any byte is read.
    if (status.st_size < 0 || static_cast<unsigned long long>(status.st_size) > maxBytes) {
        error = "larger than an image may be (" + std::to_string(status.st_size) + " bytes)";
        return false;
    }
    char block[64 * 1024];
    size_t total = 0;
    for (;;) {
        const ssize_t length = ::read(file.get(), block, sizeof(block));
        // A read interrupted by a signal is tried again rather than counted as a failure.
        if (length < 0 && errno == EINTR) {
            continue;
        }
        if (length < 0) {
            error = std::string("cannot read the file: ") + std::strerror(errno);
            return false;
        }
        if (length == 0) {
            return true;
        }
        // A file that grows while it is read is held to the same bound.
        total += static_cast<size_t>(length);
        if (total > maxBytes) {
            error = "larger than an image may be (it grew while it was read)";
            return false;
        }
        // take fills error itself when it returns false.
        if (!take(block, static_cast<size_t>(length))) {
            return false;
        }
    }
}

// The digest as 64 lower-case hexadecimal digits.
bool FinishDigest(EVP_MD_CTX* context, std::string& digest, std::string& error) {
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context, value, &size) != 1) {
        error = "cannot finish the digest";
        return false;
    }
    // Each byte gives two digits, high nibble first, so 0xA7 gives "a7".
    static const char kHex[] = "0123456789abcdef";
    digest.reserve(size * 2);
    for (unsigned int i = 0; i < size; ++i) {
        digest += kHex[value[i] >> 4];
        digest += kHex[value[i] & 0x0f];
    }
    return true;
}

} // namespace

bool FileSha256(const std::string& path, size_t maxBytes, std::string& digest, std::string& error) {
    digest.clear();
    error.clear();
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        error = "cannot start a SHA-256 digest";
        return false;
    }
    const bool read = ReadOwnFile(
        path, maxBytes,
        [&](const char* data, size_t length) {
            if (EVP_DigestUpdate(context.get(), data, length) != 1) {
                error = "cannot digest the file";
                return false;
            }
            return true;
        },
        error);
    // FinishDigest runs only after the whole file was read; a failed read keeps the error that
    // ReadOwnFile or the callback set.
    return read && FinishDigest(context.get(), digest, error);
}

bool BytesSha256(std::string_view bytes, std::string& digest, std::string& error) {
    digest.clear();
    error.clear();
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        error = "cannot start a SHA-256 digest";
        return false;
    }
    if (EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1) {
        error = "cannot digest the bytes";
        return false;
    }
    return FinishDigest(context.get(), digest, error);
}

bool ReadFileBytes(const std::string& path, size_t maxBytes, std::string& bytes,
                   std::string& error) {
    bytes.clear();
    error.clear();
    const bool read = ReadOwnFile(
        path, maxBytes,
        [&](const char* data, size_t length) {
            bytes.append(data, length);
            return true;
        },
        error);
    // On failure the blocks already appended are dropped, so bytes is empty whenever false is
    // returned.
    if (!read) {
        bytes.clear();
    }
    return read;
}
