#include "platform/ncnn/model_bin.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace ncnn {

namespace {

// Tags that lead a weight block in ncnn's binary format.
constexpr uint32_t kTagFloat16 = 0x01306B47;
constexpr uint32_t kTagInt8 = 0x000D4B38;
constexpr uint32_t kTagRawFloat = 0x0002C056;

size_t align4(size_t n) {
    return (n + 3) & ~static_cast<size_t>(3);
}

} // namespace

const unsigned char* ModelBin::take(size_t n) {
    if (n > size_ - offset_) {
        return nullptr;
    }
    const unsigned char* p = mem_ + offset_;
    offset_ += n;
    return p;
}

Mat ModelBin::load(int w, int type) {
    if (w <= 0 || (type != 0 && type != 1)) {
        return Mat();
    }
    const size_t count = static_cast<size_t>(w);
    auto raw_float = [&]() -> Mat {
        const unsigned char* p = take(count * sizeof(float));
        if (!p) {
            return Mat();
        }
        if (reinterpret_cast<uintptr_t>(p) % alignof(float) == 0) {
            return Mat(w, const_cast<unsigned char*>(p));
        }
        // Misaligned weights cannot be referred to in place; copy them instead.
        Mat m(w);
        if (!m.empty()) {
            memcpy(m.data, p, count * sizeof(float));
        }
        return m;
    };
    if (type == 1) {
        return raw_float();
    }
    const unsigned char* tagp = take(4);
    if (!tagp) {
        return Mat();
    }
    uint32_t tag;
    memcpy(&tag, tagp, sizeof(tag));
    if (tag == kTagFloat16) {
        const unsigned char* p = take(align4(count * 2));
        if (!p) {
            return Mat();
        }
        std::vector<unsigned short> halves(count);
        memcpy(halves.data(), p, count * 2);
        return Mat::from_float16(halves.data(), w);
    }
    if (tag == kTagInt8) {
        // Integer weights need quantised kernels, which this implementation does not have.
        return Mat();
    }
    if (tag == kTagRawFloat) {
        return raw_float();
    }
    if (tag != 0) {
        // Any other non-zero tag announces a 256-entry table and one byte index per weight.
        const unsigned char* table = take(256 * sizeof(float));
        const unsigned char* index = table ? take(align4(count)) : nullptr;
        if (!index) {
            return Mat();
        }
        Mat m(w);
        if (m.empty()) {
            return m;
        }
        float values[256];
        memcpy(values, table, sizeof(values));
        float* ptr = m;
        for (size_t i = 0; i < count; i++) {
            ptr[i] = values[index[i]];
        }
        return m;
    }
    return raw_float();
}

} // namespace ncnn
