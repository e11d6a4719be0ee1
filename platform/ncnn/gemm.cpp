#include "platform/ncnn/gemm.h"

#include "platform/ncnn/cpu_isa.h"
#include "platform/ncnn/scratch.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QS_NCNN_X86 1
#endif

namespace ncnn::kernels {

namespace {

constexpr int kMr = 6;
constexpr int kNr = 16;

// Where the multiply kernel finds its operands: A's element (row r, depth k)
// at a[r * row_stride + k * depth_stride], which reads packed panels (1, kMr)
// and plain row-major matrices (lda, 1) alike; B's depth rows of kNr values
// `ldb` apart; C's rows `ldc` apart. With `bias`, row r's sums get bias[r]
// added once at the end, as a separate addition. With `slopes`, row r's
// outputs then pass through PReLU with slope slopes[r], computed as
// max(v, 0) + slope * min(v, 0) like the separate layer does.
struct KernelOperands {
    const float* a;
    size_t a_row_stride;
    size_t a_depth_stride;
    const float* b;
    size_t ldb;
    float* c;
    size_t ldc;
    const float* bias = nullptr;
    const float* slopes = nullptr;
    // For the twelve-row kernel: where rows 6 to 11 of A start, with the
    // same strides as the first six.
    const float* a_second = nullptr;
};

// C (`Rows` x kNr) = A (`Rows` x K) times B (K x kNr). Panels at the bottom
// edge of A compute only the rows that exist; every output is the same chain
// of multiply-adds in the same order whatever the row count and layout, so
// results do not depend on where a row falls.
template <int Rows> void micro_kernel_generic(int depth, const KernelOperands& o) {
    float acc[Rows][kNr] = {};
    for (int k = 0; k < depth; k++) {
        const float* bk = o.b + k * o.ldb;
        for (int r = 0; r < Rows; r++) {
            const float av = o.a[r * o.a_row_stride + k * o.a_depth_stride];
            for (int j = 0; j < kNr; j++) {
                acc[r][j] += av * bk[j];
            }
        }
    }
    for (int r = 0; r < Rows; r++) {
        for (int j = 0; j < kNr; j++) {
            float v = o.bias ? acc[r][j] + o.bias[r] : acc[r][j];
            if (o.slopes) {
                v = std::max(v, 0.f) + o.slopes[r] * std::min(v, 0.f);
            }
            o.c[r * o.ldc + j] = v;
        }
    }
}

#ifdef QS_NCNN_X86
template <int Rows>
__attribute__((target("avx2,fma"))) void micro_kernel_avx2(int depth, const KernelOperands& o) {
    __m256 lo[Rows];
    __m256 hi[Rows];
    size_t row_offset[Rows];
#pragma GCC unroll 6
    for (int r = 0; r < Rows; r++) {
        lo[r] = _mm256_setzero_ps();
        hi[r] = _mm256_setzero_ps();
        row_offset[r] = r * o.a_row_stride;
    }
    const float* a = o.a;
    const float* b = o.b;
    for (int k = 0; k < depth; k++) {
        const __m256 b0 = _mm256_loadu_ps(b);
        const __m256 b1 = _mm256_loadu_ps(b + 8);
#pragma GCC unroll 6
        for (int r = 0; r < Rows; r++) {
            const __m256 av = _mm256_broadcast_ss(a + row_offset[r]);
            lo[r] = _mm256_fmadd_ps(av, b0, lo[r]);
            hi[r] = _mm256_fmadd_ps(av, b1, hi[r]);
        }
        a += o.a_depth_stride;
        b += o.ldb;
    }
    if (o.bias) {
#pragma GCC unroll 6
        for (int r = 0; r < Rows; r++) {
            const __m256 bias = _mm256_broadcast_ss(o.bias + r);
            lo[r] = _mm256_add_ps(lo[r], bias);
            hi[r] = _mm256_add_ps(hi[r], bias);
        }
    }
    if (o.slopes) {
        // Zero as the first operand gives std::max's and std::min's answers
        // for NaN and negative zero.
        const __m256 zero = _mm256_setzero_ps();
#pragma GCC unroll 6
        for (int r = 0; r < Rows; r++) {
            const __m256 slope = _mm256_broadcast_ss(o.slopes + r);
            lo[r] = _mm256_add_ps(_mm256_max_ps(zero, lo[r]),
                                  _mm256_mul_ps(slope, _mm256_min_ps(zero, lo[r])));
            hi[r] = _mm256_add_ps(_mm256_max_ps(zero, hi[r]),
                                  _mm256_mul_ps(slope, _mm256_min_ps(zero, hi[r])));
        }
    }
#pragma GCC unroll 6
    for (int r = 0; r < Rows; r++) {
        _mm256_storeu_ps(o.c + r * o.ldc, lo[r]);
        _mm256_storeu_ps(o.c + r * o.ldc + 8, hi[r]);
    }
}

// GCC 12 reports its own "undefined" operand of the unmasked forms as
// uninitialised; the zero-masked forms with every lane set are the same
// instructions without it.
__attribute__((target("avx512f"))) inline __m512 max512(__m512 a, __m512 b) {
    return _mm512_maskz_max_ps(static_cast<__mmask16>(0xffff), a, b);
}
__attribute__((target("avx512f"))) inline __m512 min512(__m512 a, __m512 b) {
    return _mm512_maskz_min_ps(static_cast<__mmask16>(0xffff), a, b);
}

// Twelve rows (two panels of A) by the sixteen columns of one zmm register:
// twelve independent sums keep both multiply-add units of a processor with
// full-width AVX-512 busy. Each output is the same chain of multiply-adds in
// the same order as in the AVX2 kernel, so the results are the same bits.
__attribute__((target("avx512f,avx2,fma"))) void micro_kernel_avx512_12(int depth,
                                                                        const KernelOperands& o) {
    constexpr int kRows = 2 * kMr;
    __m512 acc[kRows];
#pragma GCC unroll 12
    for (int r = 0; r < kRows; r++) {
        acc[r] = _mm512_setzero_ps();
    }
    const float* a = o.a;
    const float* a2 = o.a_second;
    const float* b = o.b;
    const size_t rs = o.a_row_stride;
    for (int k = 0; k < depth; k++) {
        const __m512 bv = _mm512_loadu_ps(b);
#pragma GCC unroll 6
        for (int r = 0; r < kMr; r++) {
            acc[r] = _mm512_fmadd_ps(_mm512_set1_ps(a[r * rs]), bv, acc[r]);
            acc[kMr + r] = _mm512_fmadd_ps(_mm512_set1_ps(a2[r * rs]), bv, acc[kMr + r]);
        }
        a += o.a_depth_stride;
        a2 += o.a_depth_stride;
        b += o.ldb;
    }
    if (o.bias) {
#pragma GCC unroll 12
        for (int r = 0; r < kRows; r++) {
            acc[r] = _mm512_add_ps(acc[r], _mm512_set1_ps(o.bias[r]));
        }
    }
    if (o.slopes) {
        const __m512 zero = _mm512_setzero_ps();
#pragma GCC unroll 12
        for (int r = 0; r < kRows; r++) {
            acc[r] = _mm512_add_ps(max512(zero, acc[r]), _mm512_mul_ps(_mm512_set1_ps(o.slopes[r]),
                                                                       min512(zero, acc[r])));
        }
    }
#pragma GCC unroll 12
    for (int r = 0; r < kRows; r++) {
        _mm512_storeu_ps(o.c + r * o.ldc, acc[r]);
    }
}

// `Rows` rows by two panels of sixteen columns (the second panel at
// `b_second`): for matrices of few rows, such as the Winograd products of a
// small map, two column panels give twice the independent sums of one.
template <int Rows>
__attribute__((target("avx512f,avx2,fma"))) void
micro_kernel_avx512_x32(int depth, const KernelOperands& o, const float* b_second,
                        float* c_second) {
    __m512 lo[Rows], hi[Rows];
#pragma GCC unroll 6
    for (int r = 0; r < Rows; r++) {
        lo[r] = _mm512_setzero_ps();
        hi[r] = _mm512_setzero_ps();
    }
    const float* a = o.a;
    const float* b = o.b;
    const float* b2 = b_second;
    for (int k = 0; k < depth; k++) {
        const __m512 b0 = _mm512_loadu_ps(b);
        const __m512 b1 = _mm512_loadu_ps(b2);
#pragma GCC unroll 6
        for (int r = 0; r < Rows; r++) {
            const __m512 av = _mm512_set1_ps(a[r * o.a_row_stride]);
            lo[r] = _mm512_fmadd_ps(av, b0, lo[r]);
            hi[r] = _mm512_fmadd_ps(av, b1, hi[r]);
        }
        a += o.a_depth_stride;
        b += o.ldb;
        b2 += o.ldb;
    }
#pragma GCC unroll 6
    for (int r = 0; r < Rows; r++) {
        _mm512_storeu_ps(o.c + r * o.ldc, lo[r]);
        _mm512_storeu_ps(c_second + r * o.ldc, hi[r]);
    }
}

using WideColumnsKernel = void (*)(int, const KernelOperands&, const float*, float*);

__attribute__((target("avx2,fma"))) inline float hsum(__m256 v) {
    const __m128 lo = _mm256_castps256_ps128(v);
    const __m128 hi = _mm256_extractf128_ps(v, 1);
    __m128 s = _mm_add_ps(lo, hi);
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_movehdup_ps(s));
    return _mm_cvtss_f32(s);
}

__attribute__((target("avx2,fma"))) void inner_product_avx2(const float* in, const float* weights,
                                                            const float* bias, float* out, int rows,
                                                            int depth) {
    int o = 0;
    for (; o + 4 <= rows; o += 4) {
        const float* w0 = weights + static_cast<size_t>(o) * depth;
        const float* w1 = w0 + depth;
        const float* w2 = w1 + depth;
        const float* w3 = w2 + depth;
        __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
        __m256 s2 = _mm256_setzero_ps(), s3 = _mm256_setzero_ps();
        int k = 0;
        for (; k + 8 <= depth; k += 8) {
            const __m256 x = _mm256_loadu_ps(in + k);
            s0 = _mm256_fmadd_ps(_mm256_loadu_ps(w0 + k), x, s0);
            s1 = _mm256_fmadd_ps(_mm256_loadu_ps(w1 + k), x, s1);
            s2 = _mm256_fmadd_ps(_mm256_loadu_ps(w2 + k), x, s2);
            s3 = _mm256_fmadd_ps(_mm256_loadu_ps(w3 + k), x, s3);
        }
        float r0 = hsum(s0), r1 = hsum(s1), r2 = hsum(s2), r3 = hsum(s3);
        for (; k < depth; k++) {
            r0 += w0[k] * in[k];
            r1 += w1[k] * in[k];
            r2 += w2[k] * in[k];
            r3 += w3[k] * in[k];
        }
        out[o] = r0 + (bias ? bias[o] : 0.f);
        out[o + 1] = r1 + (bias ? bias[o + 1] : 0.f);
        out[o + 2] = r2 + (bias ? bias[o + 2] : 0.f);
        out[o + 3] = r3 + (bias ? bias[o + 3] : 0.f);
    }
    for (; o < rows; o++) {
        const float* w = weights + static_cast<size_t>(o) * depth;
        __m256 s = _mm256_setzero_ps();
        int k = 0;
        for (; k + 8 <= depth; k += 8) {
            s = _mm256_fmadd_ps(_mm256_loadu_ps(w + k), _mm256_loadu_ps(in + k), s);
        }
        float r = hsum(s);
        for (; k < depth; k++) {
            r += w[k] * in[k];
        }
        out[o] = r + (bias ? bias[o] : 0.f);
    }
}

bool cpu_has_avx2() {
    return active_isa() != Isa::Portable;
}
#endif

using MicroKernel = void (*)(int, const KernelOperands&);

// The kernel for each count of rows, 1 to kMr, at index count - 1.
struct MicroKernels {
    MicroKernel by_rows[kMr];
    MicroKernel operator()(int rows) const { return by_rows[rows - 1]; }
};

const MicroKernels& pick_micro_kernels() {
#ifdef QS_NCNN_X86
    static const MicroKernels avx2{{micro_kernel_avx2<1>, micro_kernel_avx2<2>,
                                    micro_kernel_avx2<3>, micro_kernel_avx2<4>,
                                    micro_kernel_avx2<5>, micro_kernel_avx2<6>}};
    if (cpu_has_avx2()) {
        return avx2;
    }
#endif
    static const MicroKernels generic{{micro_kernel_generic<1>, micro_kernel_generic<2>,
                                       micro_kernel_generic<3>, micro_kernel_generic<4>,
                                       micro_kernel_generic<5>, micro_kernel_generic<6>}};
    return generic;
}

} // namespace

PackedWeights pack_weights(const float* weights, int rows, int depth) {
    PackedWeights p;
    p.rows = rows;
    p.depth = depth;
    const int panels = (rows + kMr - 1) / kMr;
    p.data.assign(static_cast<size_t>(panels) * kMr * depth, 0.f);
    for (int panel = 0; panel < panels; panel++) {
        float* dst = p.data.data() + static_cast<size_t>(panel) * kMr * depth;
        for (int k = 0; k < depth; k++) {
            for (int r = 0; r < kMr; r++) {
                const int row = panel * kMr + r;
                dst[k * kMr + r] = row < rows ? weights[static_cast<size_t>(row) * depth + k] : 0.f;
            }
        }
    }
    return p;
}

namespace {

// The patch matrix: one row per (channel, kernel tap), one column per output
// pixel. Each row is a few long copies (one per output row), and the
// multiply kernel reads panels of it in place, so nothing is gathered twice.
// Rows are padded to whole panels; a row length of a multiple of 1 KiB would
// put every row of a panel in the same cache sets.
const float* gather_patches(const Mat& bordered, const ConvGeometry& g, int outw, int outh,
                            int depth, size_t ldb) {
    const int w = bordered.w;
    const int taps = g.kernel_w * g.kernel_h;
    float* patches = scratch(ScratchSlot::ConvolutionPatches, ldb * depth);
    const float* in = bordered;
    for (int k = 0; k < depth; k++) {
        const int tap = k % taps;
        const int ky = tap / g.kernel_w;
        const int kx = tap % g.kernel_w;
        const float* src = in + bordered.cstep * (k / taps) +
                           static_cast<size_t>(ky * g.dilation_h) * w + kx * g.dilation_w;
        float* dst = patches + ldb * k;
        for (int oy = 0; oy < outh; oy++, dst += outw) {
            const float* s = src + static_cast<size_t>(oy) * g.stride_h * w;
            if (g.stride_w == 1) {
                memcpy(dst, s, sizeof(float) * outw);
            } else {
                for (int ox = 0; ox < outw; ox++) {
                    dst[ox] = s[ox * g.stride_w];
                }
            }
        }
        // The padding columns give products that are never stored; zeros keep them finite.
        std::fill(dst, patches + ldb * (k + 1), 0.f);
    }
    return patches;
}

// Multiplies the packed weights with the patch matrix (`ldb` apart per depth
// row). With `direct`, a 1x1 convolution's input whose channels are the
// patch matrix's rows, whole panels of columns are read in place, except
// where the channels lie a multiple of 1 KiB apart (32 x 32 and 16 x 16 maps):
// there a panel's rows would crowd a few cache sets, so each panel is first
// copied into a small contiguous block. The last, partial panel is always
// copied, with zeros after it, so that nothing past the input is read.
void convolution_products(const float* patches, size_t ldb, const Mat* direct, Mat& out,
                          const PackedWeights& weights, const float* bias, const float* slopes) {
    const int depth = weights.depth;
    const int n_total = out.w * out.h;
    const int rows = weights.rows;
    const int panels = (rows + kMr - 1) / kMr;
    const MicroKernels& kernel = pick_micro_kernels();
    // Outputs are sums plus the channel's bias, with a zero bias when the
    // layer has none, as the plain loop computes them.
    std::vector<float> zero_bias;
    if (!bias) {
        zero_bias.assign(static_cast<size_t>(panels) * kMr, 0.f);
        bias = zero_bias.data();
    }
    float* const out_data = out;
    alignas(32) float tile[kMr * kNr];
#ifdef QS_NCNN_X86
    const bool wide = active_isa() == Isa::Avx512;
    alignas(64) float wide_tile[2 * kMr * kNr];
#endif
    float* column_panel =
        direct ? scratch(ScratchSlot::ConvolutionPatches, static_cast<size_t>(kNr) * depth)
               : nullptr;
    for (int n0 = 0; n0 < n_total; n0 += kNr) {
        const int ncols = std::min(kNr, n_total - n0);
        const float* b = patches + n0;
        size_t b_stride = ldb;
        if (direct && ncols == kNr && direct->cstep % 256 != 0) {
            b = static_cast<const float*>(*direct) + n0;
            b_stride = direct->cstep;
        } else if (direct) {
            const float* in = static_cast<const float*>(*direct) + n0;
            if (ncols == kNr) {
                // A fixed length the compiler turns into a few vector moves.
                for (int k = 0; k < depth; k++) {
                    const float* __restrict src = in + direct->cstep * k;
                    float* __restrict dst = column_panel + static_cast<size_t>(k) * kNr;
                    for (int j = 0; j < kNr; j++) {
                        dst[j] = src[j];
                    }
                }
            } else {
                for (int k = 0; k < depth; k++) {
                    float* dst = column_panel + static_cast<size_t>(k) * kNr;
                    memcpy(dst, in + direct->cstep * k, sizeof(float) * ncols);
                    // Columns past the input give products that are never stored.
                    std::fill(dst + ncols, dst + kNr, 0.f);
                }
            }
            b = column_panel;
            b_stride = kNr;
        }
        for (int panel = 0; panel < panels; panel++) {
            const int r_end = std::min(kMr, rows - panel * kMr);
            const int oc0 = panel * kMr;
#ifdef QS_NCNN_X86
            if (wide && rows - oc0 >= 2 * kMr) {
                KernelOperands operands{weights.data.data() + static_cast<size_t>(oc0) * depth,
                                        1,
                                        kMr,
                                        b,
                                        b_stride,
                                        out_data + out.cstep * oc0 + n0,
                                        out.cstep,
                                        bias + oc0,
                                        slopes ? slopes + oc0 : nullptr,
                                        weights.data.data() +
                                            static_cast<size_t>(oc0 + kMr) * depth};
                if (ncols == kNr) {
                    micro_kernel_avx512_12(depth, operands);
                } else {
                    operands.c = wide_tile;
                    operands.ldc = kNr;
                    micro_kernel_avx512_12(depth, operands);
                    for (int r = 0; r < 2 * kMr; r++) {
                        memcpy(out_data + out.cstep * (oc0 + r) + n0, wide_tile + r * kNr,
                               sizeof(float) * ncols);
                    }
                }
                panel++;
                continue;
            }
#endif
            KernelOperands operands{weights.data.data() + static_cast<size_t>(oc0) * depth,
                                    1,
                                    kMr,
                                    b,
                                    b_stride,
                                    out_data + out.cstep * oc0 + n0,
                                    out.cstep,
                                    bias + oc0,
                                    slopes ? slopes + oc0 : nullptr};
            if (ncols == kNr) {
                // A whole panel of columns goes straight into the output channels.
                kernel(r_end)(depth, operands);
                continue;
            }
            operands.c = tile;
            operands.ldc = kNr;
            kernel(r_end)(depth, operands);
            for (int r = 0; r < r_end; r++) {
                memcpy(out_data + out.cstep * (oc0 + r) + n0, tile + r * kNr,
                       sizeof(float) * ncols);
            }
        }
    }
}

} // namespace

void convolution_gemm(const Mat& bordered, Mat& out, const PackedWeights& weights,
                      const float* bias, const ConvGeometry& g, const float* slopes) {
    const int w = bordered.w;
    const int outw = out.w;
    const int outh = out.h;
    const int taps = g.kernel_w * g.kernel_h;
    const int depth = weights.depth;
    const int n_total = outw * outh;

    // Rows of the patch matrix are padded to whole panels; a row length of a
    // multiple of 1 KiB would put every row of a panel in the same cache sets.
    size_t ldb = (static_cast<size_t>(n_total) + kNr - 1) / kNr * kNr;
    if (ldb % 256 == 0) {
        ldb += kNr;
    }
    // A 1x1 window at stride 1 makes the patch matrix the input itself.
    if (taps == 1 && g.stride_w == 1 && g.stride_h == 1 && outw == w) {
        convolution_products(nullptr, 0, &bordered, out, weights, bias, slopes);
        return;
    }
    const float* patches = gather_patches(bordered, g, outw, outh, depth, ldb);
    convolution_products(patches, ldb, nullptr, out, weights, bias, slopes);
}

void convolution_reference(const Mat& bordered, Mat& out, const float* weights, const float* bias,
                           const ConvGeometry& g) {
    const int channels = bordered.c;
    for (int oc = 0; oc < out.c; oc++) {
        Mat o = out.channel(oc);
        for (int oy = 0; oy < out.h; oy++) {
            for (int ox = 0; ox < out.w; ox++) {
                float sum = bias ? bias[oc] : 0.f;
                for (int ic = 0; ic < channels; ic++) {
                    const Mat m = bordered.channel(ic);
                    const float* kw = weights + (static_cast<size_t>(oc) * channels + ic) *
                                                    g.kernel_w * g.kernel_h;
                    for (int ky = 0; ky < g.kernel_h; ky++) {
                        const float* row = m.row(oy * g.stride_h + ky * g.dilation_h);
                        for (int kx = 0; kx < g.kernel_w; kx++) {
                            sum +=
                                row[ox * g.stride_w + kx * g.dilation_w] * kw[ky * g.kernel_w + kx];
                        }
                    }
                }
                o.row(oy)[ox] = sum;
            }
        }
    }
}

PackedColumns pack_columns(const float* b, int depth, int cols, int ldb) {
    PackedColumns p;
    p.depth = depth;
    p.cols = cols;
    const int panels = (cols + kNr - 1) / kNr;
    p.data.assign(static_cast<size_t>(panels) * kNr * depth, 0.f);
    for (int panel = 0; panel < panels; panel++) {
        float* dst = p.data.data() + static_cast<size_t>(panel) * kNr * depth;
        const int n0 = panel * kNr;
        const int n = std::min(kNr, cols - n0);
        for (int k = 0; k < depth; k++) {
            memcpy(dst + static_cast<size_t>(k) * kNr, b + static_cast<size_t>(k) * ldb + n0,
                   sizeof(float) * n);
        }
    }
    return p;
}

void gemm(const float* a, int lda, int rows, const PackedColumns& b, float* c, int ldc) {
    const int depth = b.depth;
    const int col_panels = (b.cols + kNr - 1) / kNr;
    const MicroKernels& kernel = pick_micro_kernels();
    alignas(32) float tile[kMr * kNr];
#ifdef QS_NCNN_X86
    const bool wide = active_isa() == Isa::Avx512;
    alignas(64) float wide_tile[2 * kMr * kNr];
#endif
    for (int m0 = 0; m0 < rows; m0 += kMr) {
        const int mr = std::min(kMr, rows - m0);
        // A is read where it lies: its rows are short and few, so packing them
        // would cost about as much as the multiplication.
        const float* a_panel = a + static_cast<size_t>(m0) * lda;
        int first_panel = 0;
#ifdef QS_NCNN_X86
        if (wide && rows - m0 >= 2 * kMr) {
            for (int panel = 0; panel < col_panels; panel++) {
                const int n0 = panel * kNr;
                const int nr = std::min(kNr, b.cols - n0);
                KernelOperands operands{a_panel,
                                        static_cast<size_t>(lda),
                                        1,
                                        b.data.data() + static_cast<size_t>(panel) * kNr * depth,
                                        kNr,
                                        c + static_cast<size_t>(m0) * ldc + n0,
                                        static_cast<size_t>(ldc)};
                operands.a_second = a_panel + static_cast<size_t>(kMr) * lda;
                if (nr == kNr) {
                    micro_kernel_avx512_12(depth, operands);
                    continue;
                }
                operands.c = wide_tile;
                operands.ldc = kNr;
                micro_kernel_avx512_12(depth, operands);
                for (int r = 0; r < 2 * kMr; r++) {
                    memcpy(c + static_cast<size_t>(m0 + r) * ldc + n0, wide_tile + r * kNr,
                           sizeof(float) * nr);
                }
            }
            m0 += kMr;
            continue;
        }
        if (wide && mr < kMr) {
            static constexpr WideColumnsKernel by_rows[kMr - 1] = {
                micro_kernel_avx512_x32<1>, micro_kernel_avx512_x32<2>, micro_kernel_avx512_x32<3>,
                micro_kernel_avx512_x32<4>, micro_kernel_avx512_x32<5>};
            // Pairs of whole column panels; a last lone or partial panel
            // goes the usual way below.
            int panel = 0;
            for (; panel + 1 < col_panels && (panel + 2) * kNr <= b.cols; panel += 2) {
                const int n0 = panel * kNr;
                const float* b_panel = b.data.data() + static_cast<size_t>(panel) * kNr * depth;
                by_rows[mr - 1](depth,
                                KernelOperands{a_panel, static_cast<size_t>(lda), 1, b_panel, kNr,
                                               c + static_cast<size_t>(m0) * ldc + n0,
                                               static_cast<size_t>(ldc)},
                                b_panel + static_cast<size_t>(kNr) * depth,
                                c + static_cast<size_t>(m0) * ldc + n0 + kNr);
            }
            first_panel = panel;
        }
#endif
        for (int panel = first_panel; panel < col_panels; panel++) {
            const int n0 = panel * kNr;
            const int nr = std::min(kNr, b.cols - n0);
            const float* b_panel = b.data.data() + static_cast<size_t>(panel) * kNr * depth;
            if (nr == kNr) {
                kernel(mr)(depth, KernelOperands{a_panel, static_cast<size_t>(lda), 1, b_panel, kNr,
                                                 c + static_cast<size_t>(m0) * ldc + n0,
                                                 static_cast<size_t>(ldc)});
                continue;
            }
            kernel(mr)(depth, KernelOperands{a_panel, static_cast<size_t>(lda), 1, b_panel, kNr,
                                             tile, kNr});
            for (int r = 0; r < mr; r++) {
                memcpy(c + static_cast<size_t>(m0 + r) * ldc + n0, tile + r * kNr,
                       sizeof(float) * nr);
            }
        }
    }
}

void gemm_reference(const float* a, int lda, int rows, const float* b, int ldb, int depth, int cols,
                    float* c, int ldc) {
    for (int i = 0; i < rows; i++) {
        for (int j = 0; j < cols; j++) {
            float sum = 0.f;
            for (int k = 0; k < depth; k++) {
                sum += a[static_cast<size_t>(i) * lda + k] * b[static_cast<size_t>(k) * ldb + j];
            }
            c[static_cast<size_t>(i) * ldc + j] = sum;
        }
    }
}

void inner_product(const float* in, const float* weights, const float* bias, float* out, int rows,
                   int depth) {
#ifdef QS_NCNN_X86
    if (cpu_has_avx2()) {
        inner_product_avx2(in, weights, bias, out, rows, depth);
        return;
    }
#endif
    inner_product_reference(in, weights, bias, out, rows, depth);
}

void inner_product_reference(const float* in, const float* weights, const float* bias, float* out,
                             int rows, int depth) {
    for (int o = 0; o < rows; o++) {
        const float* w = weights + static_cast<size_t>(o) * depth;
        float sum = bias ? bias[o] : 0.f;
        for (int k = 0; k < depth; k++) {
            sum += w[k] * in[k];
        }
        out[o] = sum;
    }
}

} // namespace ncnn::kernels
