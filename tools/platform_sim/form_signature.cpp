/*
 * Checks a Base64 signature over form data with OpenSSL. It loads a key from a PEM file, decodes
 * the signature strictly, then runs a single digest-verify pass with SHA-256. The unique_ptr
 * deleters tie each OpenSSL object and the file to scope, so every early return releases them.
 * Every failure, whether in reading, decoding or verifying, comes back as false and never as an
 * error.
 */
#include "tools/platform_sim/form_signature.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace platform_sim {

namespace {

// Deleters that let unique_ptr free OpenSSL objects with their own free functions.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Returns null when the file cannot be opened or holds neither a public nor a private key in PEM.
// The file is closed when the handle leaves scope.
std::unique_ptr<EVP_PKEY, KeyFree> ReadKey(const std::string& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         &std::fclose);
    if (!file) {
        return nullptr;
    }
    EVP_PKEY* key = PEM_read_PUBKEY(file.get(), nullptr, nullptr, nullptr);
    if (key == nullptr) {
        // The failed public-key read has moved the file position, so it must go back to the start
        // before the private-key attempt.
        std::rewind(file.get());
        key = PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr);
    }
    return std::unique_ptr<EVP_PKEY, KeyFree>(key);
}

// Standard Base64 with "=" padding, nothing else (no line breaks, no spaces).
bool DecodeBase64(const std::string& text, std::vector<unsigned char>& bytes) {
    // Base64 with padding always comes in groups of four characters. An empty text or a ragged
    // length is refused before decoding.
    if (text.empty() || text.size() % 4 != 0) {
        return false;
    }
    // EVP_DecodeBlock writes three bytes for every four characters, padding included, so the
    // buffer must hold the full three quarters.
    bytes.resize(text.size() / 4 * 3);
    const int length =
        EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size()));
    if (length < 0) {
        return false;
    }
    // The decoded length also counts the zero bytes that stand for '=' padding, so they are
    // trimmed. For example, four characters ending in one '=' decode to 3 bytes, which trim to 2.
    std::size_t padding = 0;
    for (auto it = text.rbegin(); it != text.rend() && *it == '=' && padding < 2; ++it) {
        ++padding;
    }
    bytes.resize(static_cast<std::size_t>(length) - padding);
    return true;
}

} // namespace

// Returns false before any digest context is made when the key or the signature cannot be read.
bool VerifyFormSignature(const std::string& key_pem_file, const std::string& data,
                         const std::string& signature_base64) {
    auto key = ReadKey(key_pem_file);
    std::vector<unsigned char> signature;
    if (!key || !DecodeBase64(signature_base64, signature)) {
        return false;
    }
    std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    if (!context ||
        EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
        return false;
    }
    // EVP_DigestVerify returns 1 only for a matching signature. Both a mismatch (0) and an error
    // (negative) end up as false.
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                            reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

} // namespace platform_sim
