#pragma once

#include <vector>

namespace ncnn::kernels {

// The weights of a fully connected layer (`rows` outputs of `depth` inputs),
// laid out once at load for one streamed read per run: panels of kMatVecRows
// outputs, and within a panel the weights of each input one after the other,
// so that one vector of weights times one broadcast input updates a whole
// vector of outputs. Rows past the last are zero.
constexpr int kMatVecRows = 16;

struct MatVecWeights {
    int rows = 0;
    int depth = 0;
    std::vector<float> data;
};

MatVecWeights pack_matvec(const float* weights, int rows, int depth);

// out[o] = bias[o] + sum over k of weight(o, k) * in[k]; bias may be null.
// The sums run in a different order from the plain dot products, so results
// agree with them within float rounding.
void matvec(const MatVecWeights& weights, const float* in, const float* bias, float* out);

} // namespace ncnn::kernels
