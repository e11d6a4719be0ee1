#include "proctoring/image_file_check.h"

#include <cstdint>
#include <fstream>
#include <vector>

namespace qs::proctoring {

bool IsCompleteImageFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        return false;
    }
    const std::streamoff size = in.tellg();
    if (size < 4) {
        return false;
    }
    in.seekg(0);
    unsigned char head[6] = {};
    in.read(reinterpret_cast<char*>(head), size >= 6 ? 6 : 4);
    if (head[0] == 0xFF && head[1] == 0xD8) {
        // Encoders may pad after the end marker; look for it near the end.
        const std::streamoff tail = size < 64 ? size : 64;
        std::vector<unsigned char> end(static_cast<size_t>(tail));
        in.seekg(size - tail);
        in.read(reinterpret_cast<char*>(end.data()), tail);
        for (std::streamoff i = tail - 1; i >= 1; i--) {
            if (end[i - 1] == 0xFF && end[i] == 0xD9) {
                return true;
            }
            if (end[i] != 0) {
                return false;
            }
        }
        return false;
    }
    if (head[0] == 'B' && head[1] == 'M' && size >= 6) {
        const uint32_t declared =
            static_cast<uint32_t>(head[2]) | static_cast<uint32_t>(head[3]) << 8 |
            static_cast<uint32_t>(head[4]) << 16 | static_cast<uint32_t>(head[5]) << 24;
        return declared == static_cast<uint64_t>(size);
    }
    return false;
}

} // namespace qs::proctoring
