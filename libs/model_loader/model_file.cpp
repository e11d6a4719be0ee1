/*
 * Reads a model file and deciphers its payload with XXTEA over 32-bit little-endian words.
 * read_model_file gives the header and payload. xxtea_decrypt packs the payload into words, turns
 * the key text into four key words, runs the inverse rounds, and unpacks the plaintext by the
 * length stored in the last word. The encipher routine is the exact inverse of the decipher one.
 */
#include "libs/model_loader/model_file.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace {

// The standard XXTEA round constant; sum moves by it once per round.
constexpr uint32_t kDelta = 0x9E3779B9u;

struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};

inline uint32_t mix(uint32_t sum, uint32_t y, uint32_t z, size_t p, uint32_t e,
                    const unsigned int key[4]) {
    // The XXTEA round function; (p & 3) ^ e picks one of the four key words.
    return (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (key[(p & 3) ^ e] ^ z));
}

} // namespace

std::unique_ptr<unsigned char[]> read_model_file(const char* path, size_t& payload_length,
                                                 unsigned char header[kModelHeaderSize]) {
    if (!path) {
        return nullptr;
    }
    std::unique_ptr<FILE, FileCloser> file(fopen(path, "rb"));
    if (!file) {
        return nullptr;
    }
    if (fseek(file.get(), 0, SEEK_END) != 0) {
        return nullptr;
    }
    const long size = ftell(file.get());
    // The payload must hold at least one byte; a failed ftell (-1) is caught by this check too.
    if (size <= static_cast<long>(kModelHeaderSize) || fseek(file.get(), 0, SEEK_SET) != 0) {
        return nullptr;
    }
    if (fread(header, 1, kModelHeaderSize, file.get()) != kModelHeaderSize) {
        return nullptr;
    }
    const size_t length = static_cast<size_t>(size) - kModelHeaderSize;
    // With nothrow, a huge size yields null instead of throwing.
    std::unique_ptr<unsigned char[]> payload(new (std::nothrow) unsigned char[length]);
    if (!payload) {
        fprintf(stderr, "Malloc memory failed!\n");
        return nullptr;
    }
    if (fread(payload.get(), 1, length, file.get()) != length) {
        return nullptr;
    }
    // Set only on success; every failure leaves payload_length as it was.
    payload_length = length;
    return payload;
}

void xxtea_key_words(const char* key, unsigned int words[4]) {
    unsigned char bytes[16] = {};
    if (key) {
        for (size_t i = 0; i < 16 && key[i] != '\0'; i++) {
            bytes[i] = static_cast<unsigned char>(key[i]);
        }
    }
    for (int i = 0; i < 4; i++) {
        words[i] = static_cast<unsigned int>(bytes[i * 4]) |
                   static_cast<unsigned int>(bytes[i * 4 + 1]) << 8 |
                   static_cast<unsigned int>(bytes[i * 4 + 2]) << 16 |
                   static_cast<unsigned int>(bytes[i * 4 + 3]) << 24;
    }
}

void xxtea_decipher_words(unsigned int* v, size_t n, const unsigned int key[4]) {
    // Precondition n >= 2 (n = 0 divides by zero). Rounds = 6 + 52/n: n = 2 gives 32, n = 13 gives
    // 10, n >= 53 gives 6. sum starts at the value enciphering ends with and steps back down.
    uint32_t rounds = 6 + static_cast<uint32_t>(52 / n);
    uint32_t sum = rounds * kDelta;
    uint32_t y = v[0];
    uint32_t z;
    while (rounds-- > 0) {
        const uint32_t e = (sum >> 2) & 3;
        size_t p;
        // Walks from the last word to the first, undoing the encipher steps in reverse order.
        for (p = n - 1; p > 0; p--) {
            z = v[p - 1];
            y = v[p] -= mix(sum, y, z, p, e, key);
        }
        z = v[n - 1];
        y = v[0] -= mix(sum, y, z, 0, e, key);
        sum -= kDelta;
    }
}

void xxtea_encipher_words(unsigned int* v, size_t n, const unsigned int key[4]) {
    uint32_t rounds = 6 + static_cast<uint32_t>(52 / n);
    uint32_t sum = 0;
    uint32_t z = v[n - 1];
    uint32_t y;
    while (rounds-- > 0) {
        sum += kDelta;
        const uint32_t e = (sum >> 2) & 3;
        size_t p;
        for (p = 0; p < n - 1; p++) {
            y = v[p + 1];
            z = v[p] += mix(sum, y, z, p, e, key);
        }
        y = v[0];
        z = v[n - 1] += mix(sum, y, z, n - 1, e, key);
    }
}

std::unique_ptr<unsigned char[]> xxtea_decrypt(const unsigned char* payload, size_t length,
                                               const char* key, size_t& plaintext_length) {
    if (!payload || length == 0) {
        return nullptr;
    }
    // Bytes are packed little-endian and the last word is zero-padded. For example, 10 bytes give
    // n = 3, and byte 9 lands in bits 8-15 of word 2.
    const size_t n = (length + 3) / 4;
    std::vector<unsigned int> words(n, 0u);
    for (size_t i = 0; i < length; i++) {
        words[i / 4] |= static_cast<unsigned int>(payload[i]) << (8 * (i % 4));
    }
    unsigned int key_words[4];
    xxtea_key_words(key, key_words);
    if (n > 1) {
        xxtea_decipher_words(words.data(), n, key_words);
    }
    // The plaintext fills the words before the length word, padded to a whole word.
    const uint64_t m = words[n - 1];
    const uint64_t lowest = 4 * static_cast<uint64_t>(n) - 7;
    const uint64_t highest = 4 * static_cast<uint64_t>(n) - 4;
    // The length must fall within the words before the length word, leaving at most 3 bytes of
    // padding. For n = 3 it must be 5 to 8; a single word is rejected here.
    if (n < 2 || m < lowest || m > highest) {
        return nullptr;
    }
    // One extra byte for the closing zero, so callers can read the result as a C string.
    std::unique_ptr<unsigned char[]> plain(new (std::nothrow) unsigned char[m + 1]);
    if (!plain) {
        return nullptr;
    }
    for (size_t i = 0; i < m; i++) {
        plain[i] = static_cast<unsigned char>(words[i / 4] >> (8 * (i % 4)));
    }
    plain[m] = 0;
    plaintext_length = static_cast<size_t>(m);
    return plain;
}
