/*
 * Computes a 3x3 depthwise convolution channel by channel: each channel is copied with its padding
 * into a scratch plane, then each output row is computed from three consecutive plane rows by a
 * row kernel picked from the active instruction set. At stride 1 on AVX-512, rows go in pairs
 * through a kernel that loads four input rows once for two outputs; an odd last row takes the
 * single-row kernel. Bias, ReLU and per-channel PReLU are applied in the same pass. The reference
 * form reads the input directly with bounds checks and needs no plane.
 */
#include "platform/ncnn/depthwise_kernels.h"

#include <algorithm>
#include <cstring>

#include "platform/ncnn/cpu_isa.h"
#include "platform/ncnn/scratch.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Without it pick_row_kernel returns only the portable kernel and rows are never paired.
#define QS_DEPTHWISE_X86 1
#endif

namespace ncnn::kernels {

namespace {

#ifdef QS_DEPTHWISE_X86
// GCC 12 reports its own "undefined" operand of the unmasked forms as
// uninitialised; the zero-masked forms with every lane set are the same
// instructions without it.
__attribute__((target("avx512f"))) inline __m512 max512(__m512 a, __m512 b) {
    return _mm512_maskz_max_ps(static_cast<__mmask16>(0xffff), a, b);
}
__attribute__((target("avx512f"))) inline __m512 min512(__m512 a, __m512 b) {
    return _mm512_maskz_min_ps(static_cast<__mmask16>(0xffff), a, b);
}
#endif

// Vector loads of the last outputs of a row run past the row's end, into the
// next rows of the plane and, for the last row, into this many extra floats.
constexpr int kPlaneSlack = 64;

// The outputs of one row, given the three input rows its windows cover.
struct RowJob {
    // Start of each plane row; the kernel adds ox times the stride itself.
    const float* rows[4]; // the fourth only for two rows at a time
    float* out;
    float* out_next; // the second output row of a pair
    // Vector kernels step by 8 or 16 and mask the last partial step.
    int outw;
    // Row-major: k[ky*3+kx] weighs column offset kx of window row ky.
    const float* k; // nine weights
    float bias;
    bool relu;
    // Set when slopes are given; slope then scales the negative part.
    bool prelu;
    float slope;
};

// ReLU first, then PReLU; with both set the PReLU sees no negative value. With PReLU alone, v -2
// and slope 0.25 give -0.5.
inline float finish(float v, const RowJob& j) {
    if (j.relu) {
        v = std::max(v, 0.f);
    }
    if (j.prelu) {
        v = std::max(v, 0.f) + j.slope * std::min(v, 0.f);
    }
    return v;
}

// The window of output ox starts at column ox*Stride: at stride 2, output 3 reads columns 6, 7 and
// 8 of each row.
template <int Stride> void row_portable(const RowJob& j) {
    for (int ox = 0; ox < j.outw; ox++) {
        float sum = j.bias;
        for (int ky = 0; ky < 3; ky++) {
            const float* r = j.rows[ky] + ox * Stride;
            sum += r[0] * j.k[ky * 3] + r[1] * j.k[ky * 3 + 1] + r[2] * j.k[ky * 3 + 2];
        }
        j.out[ox] = finish(sum, j);
    }
}

#ifdef QS_DEPTHWISE_X86
// Even and odd elements of 16 consecutive floats.
__attribute__((target("avx2,fma"))) inline void deinterleave8(const float* p, __m256& even,
                                                              __m256& odd) {
    // Shuffle 0x88 takes elements 0 and 2 of each 128-bit half of a and b, giving p0 p2 p8 p10
    // then p4 p6 p12 p14; the 64-bit permute 0xd8 swaps the middle pairs into p0 p2 up to p14.
    // Shuffle 0xdd takes elements 1 and 3 the same way for the odd ones.
    const __m256 a = _mm256_loadu_ps(p);
    const __m256 b = _mm256_loadu_ps(p + 8);
    even = _mm256_castpd_ps(
        _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, 0x88)), 0xd8));
    odd = _mm256_castpd_ps(
        _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, 0xdd)), 0xd8));
}

// Eight outputs per step, each sum started at the bias and built by nine fused multiply-adds.
template <int Stride> __attribute__((target("avx2,fma"))) void row_avx2(const RowJob& j) {
    __m256 k[9];
    for (int t = 0; t < 9; t++) {
        k[t] = _mm256_broadcast_ss(j.k + t);
    }
    const __m256 bias = _mm256_set1_ps(j.bias);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 slope = _mm256_set1_ps(j.slope);
    for (int ox = 0; ox < j.outw; ox += 8) {
        __m256 acc = bias;
        for (int ky = 0; ky < 3; ky++) {
            const float* r = j.rows[ky] + ox * Stride;
            if constexpr (Stride == 1) {
                acc = _mm256_fmadd_ps(_mm256_loadu_ps(r), k[ky * 3], acc);
                acc = _mm256_fmadd_ps(_mm256_loadu_ps(r + 1), k[ky * 3 + 1], acc);
                acc = _mm256_fmadd_ps(_mm256_loadu_ps(r + 2), k[ky * 3 + 2], acc);
            } else {
                // Output i of the step needs r[2i], r[2i+1] and r[2i+2]: the even and odd halves
                // of r[0..15] give the first two taps, the even half of r[2..17] the third.
                __m256 even, odd, next_even, next_odd;
                deinterleave8(r, even, odd);
                deinterleave8(r + 2, next_even, next_odd);
                acc = _mm256_fmadd_ps(even, k[ky * 3], acc);
                acc = _mm256_fmadd_ps(odd, k[ky * 3 + 1], acc);
                acc = _mm256_fmadd_ps(next_even, k[ky * 3 + 2], acc);
            }
        }
        // Zero as the first operand gives std::max's and std::min's answers for NaN.
        if (j.relu) {
            acc = _mm256_max_ps(zero, acc);
        }
        if (j.prelu) {
            acc = _mm256_add_ps(_mm256_max_ps(zero, acc),
                                _mm256_mul_ps(slope, _mm256_min_ps(zero, acc)));
        }
        // Lanes at or past outw hold sums of reads beyond the row; the masked store drops them so
        // the next output row keeps its values.
        const int left = j.outw - ox;
        if (left >= 8) {
            _mm256_storeu_ps(j.out + ox, acc);
        } else {
            const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
            // Lane i is on when left > i: left 3 writes lanes 0 to 2.
            const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(left), lanes);
            _mm256_maskstore_ps(j.out + ox, mask, acc);
        }
    }
}

__attribute__((target("avx512f,avx2,fma"))) inline void deinterleave16(const float* p, __m512& even,
                                                                       __m512& odd) {
    const __m512 a = _mm512_loadu_ps(p);
    const __m512 b = _mm512_loadu_ps(p + 16);
    const __m512i even_idx =
        _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i odd_idx =
        _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    // Indices 0 to 15 pick from a and 16 to 31 from b, so one permute gathers p0, p2, up to p30.
    even = _mm512_permutex2var_ps(a, even_idx, b);
    odd = _mm512_permutex2var_ps(a, odd_idx, b);
}

// Sixteen outputs per step, otherwise as row_avx2; at stride 2 one step reads input columns 2ox to
// 2ox+33.
template <int Stride> __attribute__((target("avx512f,avx2,fma"))) void row_avx512(const RowJob& j) {
    __m512 k[9];
    for (int t = 0; t < 9; t++) {
        k[t] = _mm512_set1_ps(j.k[t]);
    }
    const __m512 bias = _mm512_set1_ps(j.bias);
    const __m512 zero = _mm512_setzero_ps();
    const __m512 slope = _mm512_set1_ps(j.slope);
    for (int ox = 0; ox < j.outw; ox += 16) {
        __m512 acc = bias;
        for (int ky = 0; ky < 3; ky++) {
            const float* r = j.rows[ky] + ox * Stride;
            if constexpr (Stride == 1) {
                acc = _mm512_fmadd_ps(_mm512_loadu_ps(r), k[ky * 3], acc);
                acc = _mm512_fmadd_ps(_mm512_loadu_ps(r + 1), k[ky * 3 + 1], acc);
                acc = _mm512_fmadd_ps(_mm512_loadu_ps(r + 2), k[ky * 3 + 2], acc);
            } else {
                __m512 even, odd, next_even, next_odd;
                deinterleave16(r, even, odd);
                deinterleave16(r + 2, next_even, next_odd);
                acc = _mm512_fmadd_ps(even, k[ky * 3], acc);
                acc = _mm512_fmadd_ps(odd, k[ky * 3 + 1], acc);
                acc = _mm512_fmadd_ps(next_even, k[ky * 3 + 2], acc);
            }
        }
        if (j.relu) {
            acc = max512(zero, acc);
        }
        if (j.prelu) {
            acc = _mm512_add_ps(max512(zero, acc), _mm512_mul_ps(slope, min512(zero, acc)));
        }
        const int left = j.outw - ox;
        if (left >= 16) {
            _mm512_storeu_ps(j.out + ox, acc);
        } else {
            // Low left bits on: left 5 gives 0x1f, writing outputs ox to ox+4.
            _mm512_mask_storeu_ps(j.out + ox, static_cast<__mmask16>((1u << left) - 1), acc);
        }
    }
}
#endif

// The epilogue of row_avx512, shared by both accumulators of the paired kernel.
__attribute__((target("avx512f,avx2,fma"))) inline __m512 finish512(__m512 acc, const RowJob& j,
                                                                    __m512 slope) {
    const __m512 zero = _mm512_setzero_ps();
    if (j.relu) {
        acc = max512(zero, acc);
    }
    if (j.prelu) {
        acc = _mm512_add_ps(max512(zero, acc), _mm512_mul_ps(slope, min512(zero, acc)));
    }
    return acc;
}

// Two output rows at stride 1: the four input rows they cover are loaded once
// for both, twelve loads for two vectors of outputs instead of eighteen. Each
// output keeps the single-row kernel's order of multiply-adds.
__attribute__((target("avx512f,avx2,fma"))) void row_pair_avx512(const RowJob& j) {
    __m512 k[9];
    for (int t = 0; t < 9; t++) {
        k[t] = _mm512_set1_ps(j.k[t]);
    }
    const __m512 bias = _mm512_set1_ps(j.bias);
    const __m512 slope = _mm512_set1_ps(j.slope);
    for (int ox = 0; ox < j.outw; ox += 16) {
        __m512 acc0 = bias;
        __m512 acc1 = bias;
        // Input row ky is window row ky of the upper output and window row ky-1 of the lower: row
        // 0 feeds only the upper, row 3 only the lower.
        for (int ky = 0; ky < 4; ky++) {
            const float* r = j.rows[ky] + ox;
            const __m512 x0 = _mm512_loadu_ps(r);
            const __m512 x1 = _mm512_loadu_ps(r + 1);
            const __m512 x2 = _mm512_loadu_ps(r + 2);
            if (ky < 3) {
                acc0 = _mm512_fmadd_ps(x0, k[ky * 3], acc0);
                acc0 = _mm512_fmadd_ps(x1, k[ky * 3 + 1], acc0);
                acc0 = _mm512_fmadd_ps(x2, k[ky * 3 + 2], acc0);
            }
            if (ky > 0) {
                acc1 = _mm512_fmadd_ps(x0, k[(ky - 1) * 3], acc1);
                acc1 = _mm512_fmadd_ps(x1, k[(ky - 1) * 3 + 1], acc1);
                acc1 = _mm512_fmadd_ps(x2, k[(ky - 1) * 3 + 2], acc1);
            }
        }
        acc0 = finish512(acc0, j, slope);
        acc1 = finish512(acc1, j, slope);
        const int left = j.outw - ox;
        // Whole steps store all sixteen lanes; left 3 gives 0x7.
        const __mmask16 mask =
            left >= 16 ? static_cast<__mmask16>(0xffff) : static_cast<__mmask16>((1u << left) - 1);
        _mm512_mask_storeu_ps(j.out + ox, mask, acc0);
        _mm512_mask_storeu_ps(j.out_next + ox, mask, acc1);
    }
}

using RowKernel = void (*)(const RowJob&);

// Asked once per depthwise_conv3x3 call, so a limit set during a call counts from the next one;
// any stride other than 1 gets the stride-2 form.
RowKernel pick_row_kernel(int stride) {
#ifdef QS_DEPTHWISE_X86
    switch (active_isa()) {
    case Isa::Avx512:
        return stride == 1 ? row_avx512<1> : row_avx512<2>;
    case Isa::Avx2:
        return stride == 1 ? row_avx2<1> : row_avx2<2>;
    case Isa::Portable:
        break;
    }
#endif
    return stride == 1 ? row_portable<1> : row_portable<2>;
}

// Copies one channel with its padding into `plane` (pw x ph, then slack).
void fill_plane(const float* src, int w, int h, float* plane, int pw, int ph,
                const DepthwisePadding& pad) {
    // Plane row y holds input row y-pad.top; rows outside the input are all pad.value.
    for (int y = 0; y < ph; y++) {
        float* dst = plane + static_cast<size_t>(y) * pw;
        const int sy = y - pad.top;
        if (sy < 0 || sy >= h) {
            std::fill(dst, dst + pw, pad.value);
            continue;
        }
        const float* row = src + static_cast<size_t>(sy) * w;
        // x0 and x1 bound the plane columns with input: pad.left 1, w 4 and pw 6 copy input
        // columns 0 to 3 into columns 1 to 4 and pad columns 0 and 5. A negative pad.left skips
        // input columns and a narrow plane drops the right ones.
        const int x0 = std::clamp(pad.left, 0, pw);
        const int x1 = std::clamp(pad.left + w, x0, pw);
        std::fill(dst, dst + x0, pad.value);
        memcpy(dst + x0, row + (x0 - pad.left), sizeof(float) * (x1 - x0));
        std::fill(dst + x1, dst + pw, pad.value);
    }
    // Lanes past the row's end read these; zeros keep them finite.
    std::fill(plane + static_cast<size_t>(pw) * ph,
              plane + static_cast<size_t>(pw) * ph + kPlaneSlack, 0.f);
}

} // namespace

void depthwise_conv3x3(const Mat& bottom, Mat& top, const float* weights, int stride,
                       const DepthwisePadding& pad, const DepthwiseEpilogue& epilogue) {
    const int outw = top.w;
    const int outh = top.h;
    // Exactly the columns the windows reach: outw 4 at stride 2 needs (4-1)*2+3 = 9.
    const int pw = (outw - 1) * stride + 3;
    const int ph = (outh - 1) * stride + 3;
    // Refilled for each channel, so one plane of this size serves them all.
    float* plane = scratch(ScratchSlot::DepthwisePlane, static_cast<size_t>(pw) * ph + kPlaneSlack);
    const RowKernel kernel = pick_row_kernel(stride);
#ifdef QS_DEPTHWISE_X86
    // Only at stride 1 on AVX-512, the one case row_pair_avx512 handles.
    const bool pairs = stride == 1 && active_isa() == Isa::Avx512;
#endif
    for (int q = 0; q < bottom.c; q++) {
        fill_plane(bottom.channel(q), bottom.w, bottom.h, plane, pw, ph, pad);
        RowJob job{};
        job.outw = outw;
        job.k = weights + static_cast<size_t>(q) * 9;
        // Missing bias or slopes give zero; PReLU is on exactly when slopes are given.
        job.bias = epilogue.bias ? epilogue.bias[q] : 0.f;
        job.relu = epilogue.relu;
        job.prelu = epilogue.slopes != nullptr;
        job.slope = epilogue.slopes ? epilogue.slopes[q] : 0.f;
        float* out = top.channel(q);
        int oy = 0;
#ifdef QS_DEPTHWISE_X86
        if (pairs) {
            // Output rows oy and oy+1 read plane rows oy to oy+3.
            for (; oy + 2 <= outh; oy += 2) {
                for (int ky = 0; ky < 4; ky++) {
                    job.rows[ky] = plane + static_cast<size_t>(oy + ky) * pw;
                }
                job.out = out + static_cast<size_t>(oy) * outw;
                job.out_next = job.out + outw;
                row_pair_avx512(job);
            }
        }
#endif
        // Takes every row when not pairing, otherwise only the last row of an odd outh.
        for (; oy < outh; oy++) {
            for (int ky = 0; ky < 3; ky++) {
                // At stride 2 output row 3 reads plane rows 6, 7 and 8.
                job.rows[ky] = plane + static_cast<size_t>(oy * stride + ky) * pw;
            }
            job.out = out + static_cast<size_t>(oy) * outw;
            kernel(job);
        }
    }
}

// Sums the bias plus each of the nine products in turn, with kx inner, and applies ReLU then PReLU
// as the fast path does.
void depthwise_conv3x3_reference(const Mat& bottom, Mat& top, const float* weights, int stride,
                                 const DepthwisePadding& pad, const DepthwiseEpilogue& epilogue) {
    for (int q = 0; q < bottom.c; q++) {
        const Mat in = bottom.channel(q);
        Mat out = top.channel(q);
        const float* k = weights + static_cast<size_t>(q) * 9;
        for (int oy = 0; oy < top.h; oy++) {
            for (int ox = 0; ox < top.w; ox++) {
                float sum = epilogue.bias ? epilogue.bias[q] : 0.f;
                for (int ky = 0; ky < 3; ky++) {
                    for (int kx = 0; kx < 3; kx++) {
                        // At stride 2 with pad.top 1, output row 0's first window row falls at y =
                        // -1 and takes pad.value.
                        const int y = oy * stride + ky - pad.top;
                        const int x = ox * stride + kx - pad.left;
                        const bool inside = x >= 0 && x < bottom.w && y >= 0 && y < bottom.h;
                        sum += (inside ? in.row(y)[x] : pad.value) * k[ky * 3 + kx];
                    }
                }
                if (epilogue.relu) {
                    sum = std::max(sum, 0.f);
                }
                if (epilogue.slopes) {
                    sum = std::max(sum, 0.f) + epilogue.slopes[q] * std::min(sum, 0.f);
                }
                out.row(oy)[ox] = sum;
            }
        }
    }
}

} // namespace ncnn::kernels
