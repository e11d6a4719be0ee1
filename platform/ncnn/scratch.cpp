#include "platform/ncnn/scratch.h"

#include <memory>

namespace ncnn::kernels {

namespace {

struct Buffer {
    std::unique_ptr<float[]> data;
    size_t count = 0;
};

thread_local Buffer tl_buffers[static_cast<size_t>(ScratchSlot::Count)];

} // namespace

float* scratch(ScratchSlot slot, size_t count) {
    Buffer& b = tl_buffers[static_cast<size_t>(slot)];
    if (b.count < count) {
        // Uninitialised on purpose: zeroing would cost as much as the work itself.
        b.data.reset(new float[count]);
        b.count = count;
    }
    return b.data.get();
}

} // namespace ncnn::kernels
