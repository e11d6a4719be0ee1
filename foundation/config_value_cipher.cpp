/*
 * Recovers plain text from a protected config value. Decipher checks the trailing MD5 against the
 * rest of the value plus the key constant, then splits the rest into hex cipher text, a
 * 4-character salt and a 32-digit IV. From the key constant, the salt and the 96-byte table it
 * derives a 32-byte AES key, decrypts with AES-256-CBC and strips the block padding itself. Key
 * material is read from security.ini again on every call and nothing is cached, so the singleton
 * holds no state. Every failing step returns an empty string.
 */
#include "foundation/config_value_cipher.h"

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/file_helpers.h"
#include "foundation/md5.h"
#include "foundation/text_helpers.h"
#include "platform/win/profile_file.h"

namespace {

constexpr size_t kKeyConstantLength = 10;
constexpr size_t kTableSize = 96;
constexpr size_t kCheckLength = 32;
constexpr size_t kSaltLength = 4;
constexpr size_t kIvDigits = 32;
constexpr size_t kAesKeyLength = 32;
constexpr size_t kBlockSize = 16;

struct KeyMaterial {
    std::string keyConstant;
    std::array<uint8_t, kTableSize> table{};
};

// -1 marks a character that is not a hex digit; a-f are accepted in both cases.
int HexValue(char digit) {
    if (digit >= '0' && digit <= '9')
        return digit - '0';
    if (digit >= 'a' && digit <= 'f')
        return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F')
        return digit - 'A' + 10;
    return -1;
}

// Fills bytes from pairs of digits, high digit first, so "7F" gives 127; an odd length or any bad
// digit fails and leaves bytes partly filled.
bool HexToBytes(const std::string& digits, std::vector<uint8_t>& bytes) {
    if (digits.size() % 2 != 0) {
        return false;
    }
    bytes.clear();
    bytes.reserve(digits.size() / 2);
    for (size_t i = 0; i < digits.size(); i += 2) {
        const int high = HexValue(digits[i]);
        const int low = HexValue(digits[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        bytes.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return true;
}

// The key material lives in security.ini beside the program; a missing or
// malformed entry leaves every value unreadable rather than guessing.
std::optional<KeyMaterial> LoadKeyMaterial() {
    const std::string path = WideToAnsi(GetExeFolder() + L"security.ini");
    KeyMaterial material;
    material.keyConstant = qs::win::GetProfileString("config_cipher", "key", "", 64, path);
    // Only exactly 10 ASCII letters or digits are accepted; anything else leaves no key material.
    if (material.keyConstant.size() != kKeyConstantLength) {
        return std::nullopt;
    }
    for (char c : material.keyConstant) {
        const bool alphanumeric =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alphanumeric) {
            return std::nullopt;
        }
    }
    std::vector<uint8_t> table;
    // The table must be 192 hex digits, which gives exactly 96 bytes.
    if (!HexToBytes(qs::win::GetProfileString("config_cipher", "table", "", 1024, path), table) ||
        table.size() != kTableSize) {
        return std::nullopt;
    }
    std::copy(table.begin(), table.end(), material.table.begin());
    return material;
}

// The digest's letters are made upper-case, so a check value written with lower-case letters never
// matches.
std::string UpperHexMd5(const std::string& text) {
    std::string digest = CMd5::MD5Hex(text);
    for (char& c : digest) {
        if (c >= 'a' && c <= 'f')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return digest;
}

// Interleaves each key-constant byte with a table byte at index position times salt code, cycling
// through the salt with i % 4; with i = 3 and salt code 65 the index is (3 * 65) % 96 = 3. The ten
// constant bytes give 20 bytes, and table[0] to table[11] fill the key up to 32.
std::array<uint8_t, kAesKeyLength> DeriveKey(const KeyMaterial& material, const std::string& salt) {
    std::vector<uint8_t> key;
    for (size_t i = 0; i < material.keyConstant.size(); ++i) {
        key.push_back(static_cast<uint8_t>(material.keyConstant[i]));
        const auto code = static_cast<unsigned char>(salt[i % kSaltLength]);
        key.push_back(material.table[(i * code) % kTableSize]);
    }
    for (size_t next = 0; key.size() < kAesKeyLength; ++next) {
        key.push_back(material.table[next % kTableSize]);
    }
    std::array<uint8_t, kAesKeyLength> result{};
    std::copy(key.begin(), key.begin() + kAesKeyLength, result.begin());
    return result;
}

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// AES-256-CBC without padding removal; the padding is checked by the caller.
bool DecryptBlocks(const std::array<uint8_t, kAesKeyLength>& key, const std::vector<uint8_t>& iv,
                   const std::vector<uint8_t>& cipherText, std::vector<uint8_t>& plain) {
    // Padding removal is turned off so that EVP neither strips nor checks it; Decipher checks the
    // padding once the whole text is out.
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> context(EVP_CIPHER_CTX_new());
    if (!context ||
        EVP_DecryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data()) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1) {
        return false;
    }
    // One block of room beyond the input, which is the most EVP_DecryptUpdate may write.
    plain.assign(cipherText.size() + kBlockSize, 0);
    int written = 0;
    if (EVP_DecryptUpdate(context.get(), plain.data(), &written, cipherText.data(),
                          static_cast<int>(cipherText.size())) != 1) {
        return false;
    }
    int tail = 0;
    if (EVP_DecryptFinal_ex(context.get(), plain.data() + written, &tail) != 1) {
        return false;
    }
    plain.resize(static_cast<size_t>(written + tail));
    // With padding off, each cipher block must come out as one plain block; any other byte count
    // fails.
    return plain.size() == cipherText.size();
}

} // namespace

CConfigValueCipher& CConfigValueCipher::Instance() {
    static auto* instance = new CConfigValueCipher;
    return *instance;
}

std::string CConfigValueCipher::Decipher(const std::string& value) const {
    // Needs the 32-character check plus at least one more character.
    if (value.size() < kCheckLength + 1) {
        return {};
    }
    const std::optional<KeyMaterial> material = LoadKeyMaterial();
    if (!material) {
        return {};
    }
    const std::string check = value.substr(value.size() - kCheckLength);
    const std::string rest = value.substr(0, value.size() - kCheckLength);
    // Checked before anything is parsed, so a wrong key constant or an altered value stops here.
    if (UpperHexMd5(rest + material->keyConstant) != check) {
        return {};
    }
    const size_t m = rest.size();
    // Example: m = 68 leaves 64 hex digits once the salt is removed, 32 of cipher text (one block)
    // and 32 of IV, and (68 - 4) % 16 = 0.
    if (m < kSaltLength + kIvDigits || (m - kSaltLength) % 16 != 0) {
        return {};
    }
    // The salt is the four characters just before the last two of rest; those last two stay with
    // the hex data and are appended after it.
    const std::string salt = rest.substr(m - 6, kSaltLength);
    for (char c : salt) {
        if (static_cast<unsigned char>(c) > 127) {
            return {};
        }
    }
    const std::string data = rest.substr(0, m - 6) + rest.substr(m - 2);
    std::vector<uint8_t> iv;
    std::vector<uint8_t> cipherText;
    // The IV is the last 32 digits of the joined data, and the cipher text is everything before
    // them.
    if (!HexToBytes(data.substr(data.size() - kIvDigits), iv) ||
        !HexToBytes(data.substr(0, data.size() - kIvDigits), cipherText)) {
        return {};
    }
    // A value of no cipher text, or of a part block, has nothing to read.
    if (cipherText.empty() || cipherText.size() % kBlockSize != 0) {
        return {};
    }
    std::vector<uint8_t> plain;
    if (!DecryptBlocks(DeriveKey(*material, salt), iv, cipherText, plain)) {
        return {};
    }
    // A damaged last block gives nothing at all, never the blocks before it.
    const uint8_t padding = plain.back();
    if (padding < 1 || padding > kBlockSize) {
        return {};
    }
    for (size_t i = plain.size() - padding; i < plain.size(); ++i) {
        if (plain[i] != padding) {
            return {};
        }
    }
    plain.resize(plain.size() - padding);
    std::string text(plain.begin(), plain.end());
    // Text after the first NUL is dropped; with no NUL the whole text is kept.
    return text.substr(0, text.find('\0'));
}
