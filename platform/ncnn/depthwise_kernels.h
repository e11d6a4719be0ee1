#pragma once

#include "platform/ncnn/mat.h"

namespace ncnn::kernels {

// What a depthwise convolution applies to its outputs on the way out, while
// they are still in registers.
struct DepthwiseEpilogue {
    const float* bias = nullptr;   // one per channel, or none
    bool relu = false;             // max(v, 0)
    const float* slopes = nullptr; // PReLU: max(v, 0) + slope * min(v, 0), one per channel
};

// Where the 3x3 window of output (0, 0) starts, relative to the input's
// corner, and what stands outside the input.
struct DepthwisePadding {
    int left = 0;
    int top = 0;
    float value = 0.f;
};

// One 3x3 filter per channel (nine weights each, row by row) with stride 1 or
// 2; `top` is already created with the output size and the input's channels.
// Each channel is copied once, with its padding, into a small plane that stays
// in cache, and the rows of that plane are filtered a whole vector of outputs
// at a time: each tap is one multiply-add of a vector of neighbouring inputs.
void depthwise_conv3x3(const Mat& bottom, Mat& top, const float* weights, int stride,
                       const DepthwisePadding& pad, const DepthwiseEpilogue& epilogue);

// The plain loop the fast form is checked against: any stride, reading the
// unpadded input with bounds checks.
void depthwise_conv3x3_reference(const Mat& bottom, Mat& top, const float* weights, int stride,
                                 const DepthwisePadding& pad, const DepthwiseEpilogue& epilogue);

} // namespace ncnn::kernels
