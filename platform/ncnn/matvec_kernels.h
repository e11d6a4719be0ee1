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

// A fully connected layer whose weights are nearly all zero, as a resampling
// matrix is (a few neighbouring inputs per output), kept as its non-zero
// weights row by row. `pack_sparse` gives false, and leaves `sparse` alone,
// when more than one weight in kSparseMaxFraction is non-zero.
constexpr int kSparseMaxFraction = 16;

struct SparseRows {
    int rows = 0;
    int depth = 0;
    std::vector<int> row_start; // rows + 1 offsets into index and value
    std::vector<int> index;
    std::vector<float> value;
};

bool pack_sparse(const float* weights, int rows, int depth, SparseRows& sparse);

// out[o] = bias[o] + the products of row o's non-zero weights, added in input
// order: for finite inputs the same sums as the plain dot products, which only
// add zeros besides. Inputs with an infinity or NaN need the dense product
// (zero times infinity is NaN there); the caller checks.
void sparse_matvec(const SparseRows& sparse, const float* in, const float* bias, float* out);

// Whether all n values are finite.
bool all_finite(const float* in, int n);

} // namespace ncnn::kernels
