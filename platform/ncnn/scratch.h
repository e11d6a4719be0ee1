#pragma once

#include <cstddef>

namespace ncnn::kernels {

// Working memory a kernel needs on every call. Network runs repeat the same
// sizes again and again, so each thread keeps its buffers instead of
// allocating (and zeroing) hundreds of kilobytes per layer. The contents are
// left as the previous call wrote them: callers write before they read.
enum class ScratchSlot {
    WinogradInput,
    WinogradTransformed,
    WinogradProducts,
    WinogradBlock,
    ConvolutionPatches,
    DepthwisePlane,
    PoolingRows,
    PoolingOutputs,
    Count,
};

// At least `count` floats for this thread, valid until the next call for the same slot.
float* scratch(ScratchSlot slot, size_t count);

} // namespace ncnn::kernels
