#pragma once

#include <cstddef>

#include "platform/ncnn/mat.h"

namespace ncnn {

// Reads weight blocks from a bounded memory buffer. Raw float32 blocks refer
// to the buffer itself (no copy), so it must outlive the network; every other
// encoding is converted into owned memory.
class ModelBin {
public:
    ModelBin(const unsigned char* mem, size_t size) : mem_(mem), size_(size) {}

    // type 0: a block led by a 4-byte type tag; type 1: raw float32 without a tag.
    // An empty result means the block is missing, truncated or of an unknown kind.
    Mat load(int w, int type);

    size_t consumed() const { return offset_; }

private:
    const unsigned char* take(size_t n);

    const unsigned char* mem_;
    size_t size_;
    size_t offset_ = 0;
};

} // namespace ncnn
