/*
 * Computes the horizontal steps of max and average pooling, plus the vertical max over several
 * rows, choosing a vector or plain loop on each call from active_isa(). Each public function lets
 * an AVX2 routine fill whole blocks of eight outputs and return how many it wrote. The scalar loop
 * then continues from that index, so the two paths never write the same output twice. The vector
 * max keeps std::max's operand order, so results match the scalar path for NaN and signed zeros.
 * The AVX-512 row maximum covers the whole row itself under a lane mask and needs no scalar tail.
 */
#include "platform/ncnn/pooling_kernels.h"

#include "platform/ncnn/cpu_isa.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Defined only for x86 builds; elsewhere only the scalar loops below are compiled and used.
#define QS_POOLING_X86 1
#endif

namespace ncnn::kernels {

namespace {

// Starts at `i`, the count the vector loop already wrote; for example, n = 13 with AVX2 leaves
// outputs 8..12 here.
void max_pool_pairs_scalar(const float* row, float* out, int i, int n) {
    for (; i < n; i++) {
        out[i] = std::max(row[2 * i], row[2 * i + 1]);
    }
}

// The last output reads row[2n], so the row must hold 2n+1 elements.
void max_pool_triples_scalar(const float* row, float* out, int i, int n) {
    for (; i < n; i++) {
        out[i] = std::max(std::max(row[2 * i], row[2 * i + 1]), row[2 * i + 2]);
    }
}

// Divides by `area` instead of multiplying by a reciprocal, so the results agree with the vector
// division in every lane.
void average_pool_pairs_scalar(const float* row, float* out, int i, int n, float area) {
    for (; i < n; i++) {
        out[i] = (row[2 * i] + row[2 * i + 1]) / area;
    }
}

#ifdef QS_POOLING_X86
// Even and odd elements of 16 consecutive floats, in order.
__attribute__((target("avx2"))) inline void deinterleave(const float* p, __m256& even,
                                                         __m256& odd) {
    // a holds p[0..7] and b holds p[8..15]. Shuffle 0x88 takes elements 0 and 2 of each 128-bit
    // half, giving a0 a2 b0 b2 | a4 a6 b4 b6. The 64-bit permute 0xd8 (order 0,2,1,3) then yields
    // a0 a2 a4 a6 b0 b2 b4 b6. Shuffle 0xdd does the same for the odd elements.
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
    // For example, x = +0 and y = -0 compare equal, so the intrinsic returns its second operand,
    // +0. That is what std::max(+0.f, -0.f) returns.
    return _mm256_max_ps(y, x);
}

// Each step of eight outputs reads 16 inputs; the return value is a multiple of eight.
__attribute__((target("avx2"))) int max_pool_pairs_avx2(const float* row, float* out, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256 even, odd;
        deinterleave(row + 2 * i, even, odd);
        _mm256_storeu_ps(out + i, max_like_std(even, odd));
    }
    return i;
}

// With n = 16 only the block at i = 0 qualifies, since 8 + 9 > 16, so outputs 8..15 fall to the
// scalar loop.
__attribute__((target("avx2"))) int max_pool_triples_avx2(const float* row, float* out, int n) {
    int i = 0;
    // The shifted load reads one element past the last window of a block, so
    // the final block is left to the scalar loop.
    for (; i + 9 <= n; i += 8) {
        __m256 even, odd, next_even, next_odd;
        deinterleave(row + 2 * i, even, odd);
        deinterleave(row + 2 * i + 2, next_even, next_odd);
        // Lane k of next_even is row[2(i+k)+2], the third element of window i+k. The nesting order
        // follows the scalar max(max(a, b), c).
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

// The fold starts from rows[0] and keeps the scalar order, so a NaN in any row propagates exactly
// as std::max does.
__attribute__((target("avx2"))) int max_rows_avx2(const float* const* rows, int count, float* out,
                                                  int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256 acc = _mm256_loadu_ps(rows[0] + i);
        for (int r = 1; r < count; r++) {
            acc = max_like_std(acc, _mm256_loadu_ps(rows[r] + i));
        }
        _mm256_storeu_ps(out + i, acc);
    }
    return i;
}

// Whole rows in 16-lane steps, the last one under a mask, so that short rows
// need no scalar tail.
__attribute__((target("avx512f,avx2"))) void max_rows_avx512(const float* const* rows, int count,
                                                             float* out, int n) {
    // For n = 20 the first step uses mask 0xffff and the second has left = 4, so mask 0x000f.
    // Masked-off lanes are neither loaded nor stored, so nothing past n is touched. When n = 0 the
    // loop does not run.
    for (int i = 0; i < n; i += 16) {
        const int left = n - i;
        const __mmask16 mask =
            left >= 16 ? static_cast<__mmask16>(0xffff) : static_cast<__mmask16>((1u << left) - 1);
        __m512 acc = _mm512_maskz_loadu_ps(mask, rows[0] + i);
        for (int r = 1; r < count; r++) {
            // std::max(acc, x) gives x only when acc < x.
            acc = _mm512_maskz_max_ps(mask, _mm512_maskz_loadu_ps(mask, rows[r] + i), acc);
        }
        _mm512_mask_storeu_ps(out + i, mask, acc);
    }
}

// True for any active ISA other than Portable, so the AVX-512 level also takes the AVX2 paths.
bool has_avx2() {
    return active_isa() != Isa::Portable;
}
#endif

} // namespace

// `i` stays 0 when AVX2 is absent or not compiled, and the scalar loop then writes all n outputs.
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

void max_rows(const float* const* rows, int count, float* out, int n) {
    int i = 0;
#ifdef QS_POOLING_X86
    // Checked before has_avx2(), which would also be true at this level; the masked routine
    // finishes every output, hence the early return.
    if (active_isa() == Isa::Avx512) {
        max_rows_avx512(rows, count, out, n);
        return;
    }
    if (has_avx2()) {
        i = max_rows_avx2(rows, count, out, n);
    }
#endif
    // Continues from the last full block of eight the AVX2 routine wrote, or from 0.
    for (; i < n; i++) {
        float v = rows[0][i];
        for (int r = 1; r < count; r++) {
            v = std::max(v, rows[r][i]);
        }
        out[i] = v;
    }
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
