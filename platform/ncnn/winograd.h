#pragma once

#include <vector>

#include "platform/ncnn/gemm.h"
#include "platform/ncnn/mat.h"

namespace ncnn::kernels {

// 3x3 stride-1 convolution by Winograd's F(4x4, 3x3): each 4x4 block of
// outputs comes from a 6x6 input tile with 36 multiplications per channel
// pair instead of 144. The 36 products of all tiles and channels are 36
// matrix products, done by the blocked kernel.
struct Winograd43Weights {
    int in_channels = 0;
    int out_channels = 0;
    // One in_channels x out_channels matrix per tile position.
    std::vector<PackedColumns> u;
};

Winograd43Weights winograd43_transform_weights(const float* weights, int out_channels,
                                               int in_channels);

// `bordered` is the padded input, `out` already created with the output size.
// With `slopes` (one per output channel) the outputs pass through PReLU.
void convolution_winograd43(const Mat& bordered, Mat& out, const Winograd43Weights& weights,
                            const float* bias, const float* slopes = nullptr);

} // namespace ncnn::kernels
