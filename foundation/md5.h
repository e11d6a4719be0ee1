#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// MD5 digests as RFC 1321 defines them, written as hexadecimal text.
class CMd5 {
public:
    CMd5();

    // Feeds bytes into the running digest; ignored once finished.
    void Update(const void* bytes, size_t length);
    // Pads and finishes the digest; a second call does nothing.
    void Final();
    // The 32 lower-case hexadecimal digits; empty before Final.
    std::string ToHexString() const;

    // The lower-case hexadecimal MD5 of every byte of the text (NULs included).
    static std::string MD5Hex(const std::string& text);

private:
    void Transform(const uint8_t block[64]);

    uint32_t state_[4];
    uint64_t bitCount_ = 0;
    uint8_t buffer_[64] = {};
    bool finished_ = false;
    uint8_t digest_[16] = {};
};
