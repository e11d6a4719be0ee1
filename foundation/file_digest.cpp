#include "foundation/file_digest.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// The digest as 64 lower-case hexadecimal digits.
bool FinishDigest(EVP_MD_CTX* context, std::string& digest, std::string& error) {
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context, value, &size) != 1) {
        error = "cannot finish the digest";
        return false;
    }
    static const char kHex[] = "0123456789abcdef";
    digest.reserve(size * 2);
    for (unsigned int i = 0; i < size; ++i) {
        digest += kHex[value[i] >> 4];
        digest += kHex[value[i] & 0x0f];
    }
    return true;
}

} // namespace

bool FileSha256(const std::string& path, std::string& digest, std::string& error) {
    digest.clear();
    error.clear();
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error = std::string("cannot open the file: ") + std::strerror(errno);
        return false;
    }
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        error = "cannot start a SHA-256 digest";
        return false;
    }
    unsigned char block[64 * 1024];
    for (;;) {
        const size_t length = std::fread(block, 1, sizeof(block), file.get());
        if (length > 0 && EVP_DigestUpdate(context.get(), block, length) != 1) {
            error = "cannot digest the file";
            return false;
        }
        if (length < sizeof(block)) {
            break;
        }
    }
    if (std::ferror(file.get())) {
        error = "cannot read the file";
        return false;
    }
    return FinishDigest(context.get(), digest, error);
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

bool ReadFileBytes(const std::string& path, std::string& bytes, std::string& error) {
    bytes.clear();
    error.clear();
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error = std::string("cannot open the file: ") + std::strerror(errno);
        return false;
    }
    char block[64 * 1024];
    for (;;) {
        const size_t length = std::fread(block, 1, sizeof(block), file.get());
        bytes.append(block, length);
        if (length < sizeof(block)) {
            break;
        }
    }
    if (std::ferror(file.get())) {
        bytes.clear();
        error = "cannot read the file";
        return false;
    }
    return true;
}
