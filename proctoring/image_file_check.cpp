/*
 * Decides whether bytes hold a whole JPEG or BMP picture. A JPEG must end with its FF D9 marker,
 * with only zero bytes allowed after it. A BMP's little-endian size field at bytes 2 to 5 must
 * equal the byte count, and any other input is false.
 */
#include "proctoring/image_file_check.h"

#include <cstdint>
#include <fstream>
#include <iterator>

namespace qs::proctoring {

bool IsCompleteImage(std::string_view bytes) {
    const size_t size = bytes.size();
    if (size < 4) {
        return false;
    }
    const auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (at(0) == 0xFF && at(1) == 0xD8) {
        // Encoders may pad after the end marker; look for it near the end.
        const size_t tail = size < 64 ? size : 64;
        // Scans back over at most the last 64 bytes, so bytes ending FF D9 00 00 pass and bytes
        // ending FF D9 01 do not.
        for (size_t i = size - 1; i >= size - tail + 1; i--) {
            if (at(i - 1) == 0xFF && at(i) == 0xD9) {
                return true;
            }
            if (at(i) != 0) {
                return false;
            }
        }
        return false;
    }
    if (at(0) == 'B' && at(1) == 'M' && size >= 6) {
        const uint32_t declared = static_cast<uint32_t>(at(2)) | static_cast<uint32_t>(at(3)) << 8 |
                                  static_cast<uint32_t>(at(4)) << 16 |
                                  static_cast<uint32_t>(at(5)) << 24;
        return declared == static_cast<uint64_t>(size);
    }
    return false;
}

bool IsCompleteImageFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A read error counts as incomplete.
    return !in.bad() && IsCompleteImage(bytes);
}

} // namespace qs::proctoring
