/*
 * Turns a text into a Base64 RSA signature using a key named in the program's settings.
 * RsaSignText gets the key path from KeyFilePath, LoadKey reads the PEM file into a SecretBuffer
 * and parses it from a memory BIO, and SignWithKey digests, signs and encodes. Every OpenSSL
 * object and the file are held by a unique_ptr with a matching deleter, so each early return frees
 * them. Each failure gives an empty string, and every failure except an empty text also writes a
 * LogFailure line.
 */
#include "foundation/rsa_sign.h"

#include "foundation/file_helpers.h"
#include "foundation/log_writer.h"
#include "foundation/text_helpers.h"
#include "platform/win/profile_file.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr wchar_t kLogName[] = L"formsign.txt";
constexpr wchar_t kSecurityFile[] = L"security.ini";
constexpr wchar_t kSection[] = L"form_sign";
constexpr wchar_t kKeyFileKey[] = L"key_file";
constexpr size_t kPathChars = 2048;
// A PEM private key of any sensible size is a few kilobytes.
constexpr long kMaxKeyFileBytes = 64 * 1024;

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct FileClose {
    void operator()(FILE* file) const { fclose(file); }
};

// Key bytes are wiped before their memory is given back.
class SecretBuffer {
public:
    // This runs when LoadKey returns. OPENSSL_cleanse overwrites the PEM text in a way the
    // compiler may not remove as a dead store, and the bytes of a failed partial read are wiped
    // too.
    ~SecretBuffer() {
        if (!bytes_.empty()) {
            OPENSSL_cleanse(bytes_.data(), bytes_.size());
        }
    }
    std::vector<char>& bytes() { return bytes_; }

private:
    std::vector<char> bytes_;
};

// Only the path and a fixed reason string go into the line, never key bytes.
void LogFailure(const std::string& keyPath, const char* reason) {
    WriteLog(kLogName,
             FormatString("fun:[%s],path:[%s],err:[%s]\n", "RsaSignText", keyPath.c_str(), reason));
}

std::string KeyFilePath() {
    const std::wstring folder = GetExeFolder();
    std::wstring name =
        qs::win::GetProfileString(kSection, kKeyFileKey, L"", kPathChars, folder + kSecurityFile);
    // A missing or empty key_file setting gives an empty path, which RsaSignText reports against
    // security.ini itself.
    if (name.empty()) {
        return {};
    }
    // A name starting with '/' is kept as it is; any other, such as sub/k.pem, is appended to the
    // program folder.
    if (name.front() != L'/') {
        name = folder + name;
    }
    return WideToUtf8(name);
}

bool ReadKeyFile(const std::string& path, SecretBuffer& pem) {
    std::unique_ptr<FILE, FileClose> file(fopen(path.c_str(), "rb"));
    if (!file) {
        return false;
    }
    if (fseek(file.get(), 0, SEEK_END) != 0) {
        return false;
    }
    const long size = ftell(file.get());
    // ftell gives -1 on failure, so size <= 0 covers both an empty file and an unknown size. The
    // 64 KiB cap also keeps the later int cast exact.
    if (size <= 0 || size > kMaxKeyFileBytes || fseek(file.get(), 0, SEEK_SET) != 0) {
        return false;
    }
    pem.bytes().resize(static_cast<size_t>(size));
    return fread(pem.bytes().data(), 1, pem.bytes().size(), file.get()) == pem.bytes().size();
}

// The key file is never encrypted; without this callback OpenSSL would ask
// for a pass phrase on the terminal and block the signing thread.
int NoPassphrase(char*, int, int, void*) {
    // Returning 0 supplies no pass phrase, so an encrypted key fails to parse and is logged as
    // holding no usable key.
    return 0;
}

std::unique_ptr<EVP_PKEY, PkeyFree> LoadKey(const std::string& keyPath) {
    SecretBuffer pem;
    if (!ReadKeyFile(keyPath, pem)) {
        LogFailure(keyPath, "key file missing or unreadable");
        return nullptr;
    }
    // BIO_new_mem_buf reads pem's bytes in place. bio is declared after pem, so it is freed before
    // the buffer is wiped.
    std::unique_ptr<BIO, BioFree> bio(
        BIO_new_mem_buf(pem.bytes().data(), static_cast<int>(pem.bytes().size())));
    if (!bio) {
        LogFailure(keyPath, "out of memory");
        return nullptr;
    }
    std::unique_ptr<EVP_PKEY, PkeyFree> key(
        PEM_read_bio_PrivateKey(bio.get(), nullptr, &NoPassphrase, nullptr));
    if (!key) {
        LogFailure(keyPath, "key file holds no usable private key");
        return nullptr;
    }
    // A key of another type would parse but could not take the RSA padding that SignWithKey sets,
    // so it is refused here with its own reason.
    if (EVP_PKEY_is_a(key.get(), "RSA") != 1) {
        LogFailure(keyPath, "key is not an RSA key");
        return nullptr;
    }
    return key;
}

std::string SignWithKey(EVP_PKEY* key, const std::string& text) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    EVP_PKEY_CTX* keyCtx = nullptr;
    // keyCtx belongs to ctx and is freed with it.
    if (!ctx || EVP_DigestSignInit(ctx.get(), &keyCtx, EVP_sha256(), nullptr, key) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(keyCtx, RSA_PKCS1_PADDING) != 1) {
        return {};
    }
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    // The signature is as long as the key's modulus: ask for it instead of
    // assuming a 1024-bit key.
    size_t length = 0;
    // With a null buffer, EVP_DigestSign only reports the signature size, for example 256 for a
    // 2048-bit key.
    if (EVP_DigestSign(ctx.get(), nullptr, &length, data, text.size()) != 1 || length == 0) {
        return {};
    }
    std::vector<unsigned char> signature(length);
    if (EVP_DigestSign(ctx.get(), signature.data(), &length, data, text.size()) != 1) {
        return {};
    }
    // EVP_EncodeBlock writes standard Base64 with padding and no line breaks.
    std::vector<unsigned char> base64(4 * ((length + 2) / 3) + 1);
    // The buffer holds 4 characters for each started group of 3 bytes, plus the NUL that
    // EVP_EncodeBlock appends: 128 bytes give 4 * 43 + 1 = 173, and written = 172.
    const int written = EVP_EncodeBlock(base64.data(), signature.data(), static_cast<int>(length));
    if (written <= 0) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(base64.data()), static_cast<size_t>(written));
}

} // namespace

std::string RsaSignText(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    const std::string keyPath = KeyFilePath();
    if (keyPath.empty()) {
        LogFailure(WideToUtf8(GetExeFolder() + kSecurityFile), "no [form_sign] key_file setting");
        return {};
    }
    std::string signature;
    if (std::unique_ptr<EVP_PKEY, PkeyFree> key = LoadKey(keyPath)) {
        signature = SignWithKey(key.get(), text);
        if (signature.empty()) {
            LogFailure(keyPath, "signing failed");
        }
    }
    // OpenSSL's error queue is per thread; leave nothing behind for the next
    // caller on this thread to misread.
    ERR_clear_error();
    return signature;
}
