#pragma once

namespace ncnn::kernels {

// Horizontal steps of max and average pooling over windows two apart, on a
// row that already holds the reduction of the window's rows. Each writes n
// outputs from the row starting at `row`; the vector forms give the same
// values as the plain expressions in the comments, including for NaN and
// signed zeros.

// out[i] = max(row[2i], row[2i+1])
void max_pool_pairs(const float* row, float* out, int n);
// out[i] = max(max(row[2i], row[2i+1]), row[2i+2])
void max_pool_triples(const float* row, float* out, int n);
// out[i] = (row[2i] + row[2i+1]) / area
void average_pool_pairs(const float* row, float* out, int n, float area);

// The vertical step: out[i] = max(...max(max(rows[0][i], rows[1][i]), rows[2][i])...)
// over `count` rows (at least one), in one pass.
void max_rows(const float* const* rows, int count, float* out, int n);

} // namespace ncnn::kernels
