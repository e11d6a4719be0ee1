#include "platform/ncnn/pooling_kernels.h"

#include "platform/ncnn/cpu_features.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QS_POOLING_X86 1
#endif

namespace ncnn::kernels {

namespace {

void max_pool_pairs_scalar(const float* row, float* out, int i, int n) {
    for (; i < n; i++) {
        out[i] = std::max(row[2 * i], row[2 * i + 1]);
    }
}

void max_pool_triples_scalar(const float* row, float* out, int i, int n) {
    for (; i < n; i++) {
        out[i] = std::max(std::max(row[2 * i], row[2 * i + 1]), row[2 * i + 2]);
    }
}

void average_pool_pairs_scalar(const float* row, float* out, int i, int n, float area) {
    for (; i < n; i++) {
        out[i] = (row[2 * i] + row[2 * i + 1]) / area;
    }
}

#ifdef QS_POOLING_X86
// Even and odd elements of 16 consecutive floats, in order.
__attribute__((target("avx2"))) inline void deinterleave(const float* p, __m256& even,
                                                         __m256& odd) {
    const __m256 a = _mm256_loadu_ps(p);
    const __m256 b = _mm256_loadu_ps(p + 8);
    even = _mm256_castpd_ps(
        _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, 0x88)), 0xd8));
    odd = _mm256_castpd_ps(
        _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, 0xdd)), 0xd8));
}

// std::max(x, y) returns x unless x < y; _mm256_max_ps(y, x) returns x when
// the comparison fails for NaN or equal zeros, so the operands go in swapped.
__attribute__((target("avx2"))) inline __m256 max_like_std(__m256 x, __m256 y) {
    return _mm256_max_ps(y, x);
}

__attribute__((target("avx2"))) int max_pool_pairs_avx2(const float* row, float* out, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256 even, odd;
        deinterleave(row + 2 * i, even, odd);
        _mm256_storeu_ps(out + i, max_like_std(even, odd));
    }
    return i;
}

__attribute__((target("avx2"))) int max_pool_triples_avx2(const float* row, float* out, int n) {
    int i = 0;
    // The shifted load reads one element past the last window of a block, so
    // the final block is left to the scalar loop.
    for (; i + 9 <= n; i += 8) {
        __m256 even, odd, next_even, next_odd;
        deinterleave(row + 2 * i, even, odd);
        deinterleave(row + 2 * i + 2, next_even, next_odd);
        _mm256_storeu_ps(out + i, max_like_std(max_like_std(even, odd), next_even));
    }
    return i;
}

__attribute__((target("avx2"))) int average_pool_pairs_avx2(const float* row, float* out, int n,
                                                            float area) {
    const __m256 divisor = _mm256_set1_ps(area);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256 even, odd;
        deinterleave(row + 2 * i, even, odd);
        _mm256_storeu_ps(out + i, _mm256_div_ps(_mm256_add_ps(even, odd), divisor));
    }
    return i;
}

bool has_avx2() {
    return vector_kernels_enabled();
}
#endif

} // namespace

void max_pool_pairs(const float* row, float* out, int n) {
    int i = 0;
#ifdef QS_POOLING_X86
    if (has_avx2()) {
        i = max_pool_pairs_avx2(row, out, n);
    }
#endif
    max_pool_pairs_scalar(row, out, i, n);
}

void max_pool_triples(const float* row, float* out, int n) {
    int i = 0;
#ifdef QS_POOLING_X86
    if (has_avx2()) {
        i = max_pool_triples_avx2(row, out, n);
    }
#endif
    max_pool_triples_scalar(row, out, i, n);
}

void average_pool_pairs(const float* row, float* out, int n, float area) {
    int i = 0;
#ifdef QS_POOLING_X86
    if (has_avx2()) {
        i = average_pool_pairs_avx2(row, out, n, area);
    }
#endif
    average_pool_pairs_scalar(row, out, i, n, area);
}

} // namespace ncnn::kernels
