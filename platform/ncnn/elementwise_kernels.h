#pragma once

#include <cstddef>

namespace ncnn::kernels {

enum class EltwiseOp { Product, Sum, Max };

// dst[i] = inputs[0][i] op inputs[1][i] op ... for `count` inputs (at least
// one) of n floats, taken in order. A sum multiplies each input by its
// coefficient first when `coeffs` is given. The fast form keeps a vector of
// outputs in registers while it reads every input, so each output is written
// once; it gives the same bits as the plain loop, NaN and signed zeros
// included, as it does the same operations in the same order.
void eltwise(EltwiseOp op, const float* const* inputs, const float* coeffs, int count, float* dst,
             size_t n);
void eltwise_reference(EltwiseOp op, const float* const* inputs, const float* coeffs, int count,
                       float* dst, size_t n);

// In place: v = max(v, 0) + slope * min(v, 0), or max(v, 0) alone for a zero
// slope, with std::max's and std::min's answers for NaN and signed zeros.
void leaky_relu(float* data, size_t n, float slope);
void leaky_relu_reference(float* data, size_t n, float slope);

} // namespace ncnn::kernels
