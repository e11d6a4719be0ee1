#pragma once

#include <vector>

#include "platform/ncnn/mat.h"

namespace ncnn::kernels {

// Geometry of a 2-D convolution over an already padded input.
struct ConvGeometry {
    int kernel_w = 1;
    int kernel_h = 1;
    int dilation_w = 1;
    int dilation_h = 1;
    int stride_w = 1;
    int stride_h = 1;
};

// Weights of M output rows by K inputs, rearranged once into panels of rows
// so that the multiply kernel reads them sequentially.
struct PackedWeights {
    int rows = 0;
    int depth = 0;
    std::vector<float> data;
};

PackedWeights pack_weights(const float* weights, int rows, int depth);

// out[oc] = bias[oc] + sum over in-channels and kernel taps of weight * input.
// `out` must already be created with the output size and num_output channels.
// The fast form gathers input patches into packed column panels (im2col) and
// multiplies them with a register-blocked kernel; the reference form is the
// plain nested loop the fast one is checked against. With `slopes` (one per
// output channel) the outputs pass through PReLU on their way out, as the
// separate layer would compute it.
void convolution_gemm(const Mat& bordered, Mat& out, const PackedWeights& weights,
                      const float* bias, const ConvGeometry& g, const float* slopes = nullptr);
void convolution_reference(const Mat& bordered, Mat& out, const float* weights, const float* bias,
                           const ConvGeometry& g);

// Columns of a K x N matrix in panels, so that the multiply kernel reads them sequentially.
struct PackedColumns {
    int depth = 0;
    int cols = 0;
    std::vector<float> data;
};

PackedColumns pack_columns(const float* b, int depth, int cols, int ldb);

// C (rows x N, row stride ldc) = A (rows x K, row stride lda) times packed B,
// with the same register-blocked kernel as the convolution.
void gemm(const float* a, int lda, int rows, const PackedColumns& b, float* c, int ldc);
void gemm_reference(const float* a, int lda, int rows, const float* b, int ldb, int depth, int cols,
                    float* c, int ldc);

// out[o] = bias[o] + dot(weights row o, in), for `rows` outputs of `depth` inputs.
void inner_product(const float* in, const float* weights, const float* bias, float* out, int rows,
                   int depth);
void inner_product_reference(const float* in, const float* weights, const float* bias, float* out,
                             int rows, int depth);

} // namespace ncnn::kernels
