/*
 * Computes 3x3 convolution by the F(4x4, 3x3) Winograd method. Weights are transformed once into
 * 36 packed in×out matrices. convolution_winograd43 first copies the padded input into a
 * zero-filled channel-last grid. It then applies B^T d B to every 6x6 tile into V, and multiplies
 * each of the 36 tile positions of V by its weight matrix into M. Finally it applies A^T m A with
 * bias and optional PReLU, and scatters each 4x4 block back into the channel planes. All
 * intermediate buffers are per-thread scratch slots that keep stale contents between calls. Each
 * stage's AVX2 routine handles groups of eight channels and returns its count, and a scalar loop
 * finishes the rest.
 */
#include "platform/ncnn/winograd.h"

#include "platform/ncnn/cpu_isa.h"
#include "platform/ncnn/scratch.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Defined only on x86 builds; without it every stage uses its scalar routine.
#define QS_WINOGRAD_X86 1
#endif

namespace ncnn::kernels {

namespace {

// G (6x3): kernel transform.
constexpr float kG[6][3] = {
    {1.f / 4, 0.f, 0.f},           {-1.f / 6, -1.f / 6, -1.f / 6}, {-1.f / 6, 1.f / 6, -1.f / 6},
    {1.f / 24, 1.f / 12, 1.f / 6}, {1.f / 24, -1.f / 12, 1.f / 6}, {0.f, 0.f, 1.f},
};

} // namespace

// `weights` is laid out [oc][ic][3][3]. Each channel pair gets U = G g G^T: first t = G g (6x3),
// then t G^T (6x6).
Winograd43Weights winograd43_transform_weights(const float* weights, int out_channels,
                                               int in_channels) {
    Winograd43Weights w;
    w.in_channels = in_channels;
    w.out_channels = out_channels;
    // U[xy] is in_channels x out_channels, row-major.
    std::vector<float> u(static_cast<size_t>(36) * in_channels * out_channels);
    for (int oc = 0; oc < out_channels; oc++) {
        for (int ic = 0; ic < in_channels; ic++) {
            const float* g = weights + (static_cast<size_t>(oc) * in_channels + ic) * 9;
            float t[6][3];
            for (int i = 0; i < 6; i++) {
                for (int j = 0; j < 3; j++) {
                    // t[i][j] is row i of G dotted with column j of the 3x3 kernel.
                    t[i][j] =
                        kG[i][0] * g[0 * 3 + j] + kG[i][1] * g[1 * 3 + j] + kG[i][2] * g[2 * 3 + j];
                }
            }
            for (int i = 0; i < 6; i++) {
                for (int j = 0; j < 6; j++) {
                    // Multiplies by G^T: entry (i, j) is row i of t dotted with row j of G.
                    const float v = t[i][0] * kG[j][0] + t[i][1] * kG[j][1] + t[i][2] * kG[j][2];
                    // Cell xy = i*6+j, row ic, column oc, so each cell's slice is a row-major
                    // in×out matrix. For example, with inch = 2 and outch = 3, (xy=1, ic=1, oc=2)
                    // lands at (1*2+1)*3+2 = 11.
                    u[(static_cast<size_t>(i * 6 + j) * in_channels + ic) * out_channels + oc] = v;
                }
            }
        }
    }
    w.u.reserve(36);
    for (int xy = 0; xy < 36; xy++) {
        // Each of the 36 slices is packed separately, so the convolution can pass weights.u[xy]
        // straight to gemm.
        w.u.push_back(pack_columns(u.data() + static_cast<size_t>(xy) * in_channels * out_channels,
                                   in_channels, out_channels, out_channels));
    }
    return w;
}

namespace {

// B^T d B for `n` channels at once: d holds 36 rows of n values (tile cell
// i*6+j), v receives 36 rows spaced `v_stride` apart.
void input_transform_scalar(const float* const* d, float* v, size_t v_stride, int c0, int n) {
    // Starts at c0, the channel count the vector routine already did. Each channel is transformed
    // independently.
    for (int c = c0; c < n; c++) {
        float t[6][6];
        // First pass: B^T applied down each column j, using the six cells i*6+j for i = 0..5.
        for (int j = 0; j < 6; j++) {
            const float d0 = d[0 * 6 + j][c], d1 = d[1 * 6 + j][c], d2 = d[2 * 6 + j][c],
                        d3 = d[3 * 6 + j][c], d4 = d[4 * 6 + j][c], d5 = d[5 * 6 + j][c];
            t[0][j] = 4 * d0 - 5 * d2 + d4;
            t[1][j] = -4 * d1 - 4 * d2 + d3 + d4;
            t[2][j] = 4 * d1 - 4 * d2 - d3 + d4;
            t[3][j] = -2 * d1 - d2 + 2 * d3 + d4;
            t[4][j] = 2 * d1 - d2 - 2 * d3 + d4;
            t[5][j] = 4 * d1 - 5 * d3 + d5;
        }
        // Second pass: the same coefficients applied along each row of t, giving (B^T d) B.
        for (int i = 0; i < 6; i++) {
            const float* r = t[i];
            // Cell (i, j) of channel c goes to v + (i*6+j)*v_stride + c.
            float* out = v + static_cast<size_t>(i * 6) * v_stride + c;
            out[0 * v_stride] = 4 * r[0] - 5 * r[2] + r[4];
            out[1 * v_stride] = -4 * r[1] - 4 * r[2] + r[3] + r[4];
            out[2 * v_stride] = 4 * r[1] - 4 * r[2] - r[3] + r[4];
            out[3 * v_stride] = -2 * r[1] - r[2] + 2 * r[3] + r[4];
            out[4 * v_stride] = 2 * r[1] - r[2] - 2 * r[3] + r[4];
            out[5 * v_stride] = 4 * r[1] - 5 * r[3] + r[5];
        }
    }
}

// A^T m A for `n` channels at once: m holds 36 rows spaced `m_stride` apart;
// y receives 16 rows of n values, each plus its channel's bias (zero without
// one) and, with slopes, passed through PReLU as the separate layer computes it.
void output_transform_scalar(const float* m, size_t m_stride, float* y, int c0, int n,
                             const float* bias, const float* slopes) {
    for (int c = c0; c < n; c++) {
        // Without a bias the added term is zero, so the same code serves both cases.
        const float b = bias ? bias[c] : 0.f;
        auto finish = [&](float v) {
            v += b;
            // PReLU as max(v,0) + slope*min(v,0). For example, v = -2 with slope 0.1 gives -0.2,
            // and v = 3 gives 3.
            return slopes ? std::max(v, 0.f) + slopes[c] * std::min(v, 0.f) : v;
        };
        float t[4][6];
        for (int j = 0; j < 6; j++) {
            // col points at cell (0, j). Cells (1..5, j) lie 6, 12, 18, 24 and 30 cell-strides
            // further on.
            const float* col = m + static_cast<size_t>(j) * m_stride + c;
            const float m0 = col[0], m1 = col[6 * m_stride], m2 = col[12 * m_stride],
                        m3 = col[18 * m_stride], m4 = col[24 * m_stride], m5 = col[30 * m_stride];
            // A^T applied down each column reduces six rows to four; the loop below reduces the
            // six columns to four the same way.
            t[0][j] = m0 + m1 + m2 + m3 + m4;
            t[1][j] = m1 - m2 + 2 * m3 - 2 * m4;
            t[2][j] = m1 + m2 + 4 * m3 + 4 * m4;
            t[3][j] = m1 - m2 + 8 * m3 - 8 * m4 + m5;
        }
        for (int i = 0; i < 4; i++) {
            const float* r = t[i];
            // The 4x4 outputs are row-major by cell, then channel: y[(i*4+j)*n + c].
            y[(i * 4 + 0) * n + c] = finish(r[0] + r[1] + r[2] + r[3] + r[4]);
            y[(i * 4 + 1) * n + c] = finish(r[1] - r[2] + 2 * r[3] - 2 * r[4]);
            y[(i * 4 + 2) * n + c] = finish(r[1] + r[2] + 4 * r[3] + 4 * r[4]);
            y[(i * 4 + 3) * n + c] = finish(r[1] - r[2] + 8 * r[3] - 8 * r[4] + r[5]);
        }
    }
}

#ifdef QS_WINOGRAD_X86
// The same transforms eight channels at a time.
__attribute__((target("avx2,fma"))) int input_transform_avx2(const float* const* d, float* v,
                                                             size_t v_stride, int n) {
    // Same arithmetic as the scalar form, regrouped and partly fused with FMA.
    const __m256 four = _mm256_set1_ps(4.f), five = _mm256_set1_ps(5.f), two = _mm256_set1_ps(2.f);
    int c = 0;
    for (; c + 8 <= n; c += 8) {
        __m256 t[6][6];
        for (int j = 0; j < 6; j++) {
            const __m256 d0 = _mm256_loadu_ps(d[0 * 6 + j] + c),
                         d1 = _mm256_loadu_ps(d[1 * 6 + j] + c),
                         d2 = _mm256_loadu_ps(d[2 * 6 + j] + c),
                         d3 = _mm256_loadu_ps(d[3 * 6 + j] + c),
                         d4 = _mm256_loadu_ps(d[4 * 6 + j] + c),
                         d5 = _mm256_loadu_ps(d[5 * 6 + j] + c);
            // d3+d4 and 4*d2 are shared by rows 1 and 2.
            const __m256 d34 = _mm256_add_ps(d3, d4);
            const __m256 d2x4 = _mm256_mul_ps(four, d2);
            t[0][j] = _mm256_add_ps(_mm256_fmsub_ps(four, d0, _mm256_mul_ps(five, d2)), d4);
            t[1][j] = _mm256_sub_ps(d34, _mm256_fmadd_ps(four, d1, d2x4));
            t[2][j] = _mm256_add_ps(_mm256_fmsub_ps(four, d1, d2x4), _mm256_sub_ps(d4, d3));
            // Rows 3 and 4 are factored as ±2(d3-d1) + (d4-d2), which expands to the scalar -2d1 -
            // d2 + 2d3 + d4 and its mirror.
            t[3][j] =
                _mm256_add_ps(_mm256_mul_ps(two, _mm256_sub_ps(d3, d1)), _mm256_sub_ps(d4, d2));
            t[4][j] =
                _mm256_add_ps(_mm256_mul_ps(two, _mm256_sub_ps(d1, d3)), _mm256_sub_ps(d4, d2));
            t[5][j] = _mm256_add_ps(_mm256_fmsub_ps(four, d1, _mm256_mul_ps(five, d3)), d5);
        }
        for (int i = 0; i < 6; i++) {
            const __m256* r = t[i];
            float* out = v + static_cast<size_t>(i * 6) * v_stride + c;
            const __m256 r34 = _mm256_add_ps(r[3], r[4]);
            const __m256 r2x4 = _mm256_mul_ps(four, r[2]);
            _mm256_storeu_ps(
                out, _mm256_add_ps(_mm256_fmsub_ps(four, r[0], _mm256_mul_ps(five, r[2])), r[4]));
            _mm256_storeu_ps(out + v_stride, _mm256_sub_ps(r34, _mm256_fmadd_ps(four, r[1], r2x4)));
            _mm256_storeu_ps(out + 2 * v_stride, _mm256_add_ps(_mm256_fmsub_ps(four, r[1], r2x4),
                                                               _mm256_sub_ps(r[4], r[3])));
            _mm256_storeu_ps(out + 3 * v_stride,
                             _mm256_add_ps(_mm256_mul_ps(two, _mm256_sub_ps(r[3], r[1])),
                                           _mm256_sub_ps(r[4], r[2])));
            _mm256_storeu_ps(out + 4 * v_stride,
                             _mm256_add_ps(_mm256_mul_ps(two, _mm256_sub_ps(r[1], r[3])),
                                           _mm256_sub_ps(r[4], r[2])));
            _mm256_storeu_ps(
                out + 5 * v_stride,
                _mm256_add_ps(_mm256_fmsub_ps(four, r[1], _mm256_mul_ps(five, r[3])), r[5]));
        }
    }
    // The count of channels done, a multiple of eight; the scalar routine continues from there.
    return c;
}

__attribute__((target("avx2,fma"))) int output_transform_avx2(const float* m, size_t m_stride,
                                                              float* y, int n, const float* bias,
                                                              const float* slopes) {
    const __m256 two = _mm256_set1_ps(2.f), four = _mm256_set1_ps(4.f), eight = _mm256_set1_ps(8.f);
    const __m256 zero = _mm256_setzero_ps();
    int c = 0;
    for (; c + 8 <= n; c += 8) {
        const __m256 b = bias ? _mm256_loadu_ps(bias + c) : zero;
        // When slopes is null the zero vector is never used, because finish returns v unchanged.
        const __m256 slope = slopes ? _mm256_loadu_ps(slopes + c) : zero;
        // Zero as the first operand gives std::max's and std::min's answers
        // for NaN and negative zero.
        auto finish = [&](__m256 v) __attribute__((target("avx2,fma"))) {
            v = _mm256_add_ps(v, b);
            return slopes ? _mm256_add_ps(_mm256_max_ps(zero, v),
                                          _mm256_mul_ps(slope, _mm256_min_ps(zero, v)))
                          : v;
        };
        __m256 t[4][6];
        for (int j = 0; j < 6; j++) {
            const float* col = m + static_cast<size_t>(j) * m_stride + c;
            const __m256 m0 = _mm256_loadu_ps(col), m1 = _mm256_loadu_ps(col + 6 * m_stride),
                         m2 = _mm256_loadu_ps(col + 12 * m_stride),
                         m3 = _mm256_loadu_ps(col + 18 * m_stride),
                         m4 = _mm256_loadu_ps(col + 24 * m_stride),
                         m5 = _mm256_loadu_ps(col + 30 * m_stride);
            // Sums and differences of m1, m2 and of m3, m4 give every row. For example, row 1 is
            // d12 + 2*d34, which is m1 - m2 + 2m3 - 2m4.
            const __m256 s12 = _mm256_add_ps(m1, m2), d12 = _mm256_sub_ps(m1, m2);
            const __m256 s34 = _mm256_add_ps(m3, m4), d34 = _mm256_sub_ps(m3, m4);
            t[0][j] = _mm256_add_ps(_mm256_add_ps(m0, s12), s34);
            t[1][j] = _mm256_fmadd_ps(two, d34, d12);
            t[2][j] = _mm256_fmadd_ps(four, s34, s12);
            t[3][j] = _mm256_add_ps(_mm256_fmadd_ps(eight, d34, d12), m5);
        }
        for (int i = 0; i < 4; i++) {
            const __m256* r = t[i];
            const __m256 s12 = _mm256_add_ps(r[1], r[2]), d12 = _mm256_sub_ps(r[1], r[2]);
            const __m256 s34 = _mm256_add_ps(r[3], r[4]), d34 = _mm256_sub_ps(r[3], r[4]);
            _mm256_storeu_ps(y + (i * 4 + 0) * n + c,
                             finish(_mm256_add_ps(_mm256_add_ps(r[0], s12), s34)));
            _mm256_storeu_ps(y + (i * 4 + 1) * n + c, finish(_mm256_fmadd_ps(two, d34, d12)));
            _mm256_storeu_ps(y + (i * 4 + 2) * n + c, finish(_mm256_fmadd_ps(four, s34, s12)));
            _mm256_storeu_ps(y + (i * 4 + 3) * n + c,
                             finish(_mm256_add_ps(_mm256_fmadd_ps(eight, d34, d12), r[5])));
        }
    }
    // Number of channels finished, a multiple of eight.
    return c;
}

bool has_avx2() {
    return active_isa() != Isa::Portable;
}
#endif

// dst[x * channels + c] = src[c * cstep + x]: one row of every channel, channel-last.
void to_channel_last_scalar(const float* src, size_t cstep, int c0, int channels, int count,
                            float* dst) {
    // For example, with channels = 3 and count = 2 the output is c0x0 c1x0 c2x0 c0x1 c1x1 c2x1.
    for (int c = c0; c < channels; c++) {
        const float* row = src + cstep * c;
        for (int x = 0; x < count; x++) {
            dst[static_cast<size_t>(x) * channels + c] = row[x];
        }
    }
}

#ifdef QS_WINOGRAD_X86
// The same in blocks of eight channels by eight columns, transposed in registers.
__attribute__((target("avx2"))) int to_channel_last_avx2(const float* src, size_t cstep,
                                                         int channels, int count, float* dst) {
    int c = 0;
    // Each 8x8 block has r[t] = channel c+t, columns x..x+7. After the transpose, each vector is
    // one column across the eight channels.
    for (; c + 8 <= channels; c += 8) {
        const float* rows[8];
        for (int t = 0; t < 8; t++) {
            rows[t] = src + cstep * (c + t);
        }
        int x = 0;
        for (; x + 8 <= count; x += 8) {
            __m256 r[8];
            for (int t = 0; t < 8; t++) {
                r[t] = _mm256_loadu_ps(rows[t] + x);
            }
            __m256 u[8];
            for (int t = 0; t < 8; t += 2) {
                // The unpacks interleave pairs of channel rows. The 0x44/0xee shuffles then gather
                // four channels per 128-bit lane, so q[t]'s low lane holds column t and its high
                // lane column t+4, for channels 0..3 (q[t+4] for 4..7).
                u[t] = _mm256_unpacklo_ps(r[t], r[t + 1]);
                u[t + 1] = _mm256_unpackhi_ps(r[t], r[t + 1]);
            }
            __m256 q[8];
            for (int t = 0; t < 8; t += 4) {
                q[t] = _mm256_shuffle_ps(u[t], u[t + 2], 0x44);
                q[t + 1] = _mm256_shuffle_ps(u[t], u[t + 2], 0xee);
                q[t + 2] = _mm256_shuffle_ps(u[t + 1], u[t + 3], 0x44);
                q[t + 3] = _mm256_shuffle_ps(u[t + 1], u[t + 3], 0xee);
            }
            float* d = dst + static_cast<size_t>(x) * channels + c;
            for (int t = 0; t < 4; t++) {
                // 0x20 joins the low lanes into column x+t, and 0x31 joins the high lanes into
                // column x+t+4. Each column is stored as eight consecutive channels.
                _mm256_storeu_ps(d + static_cast<size_t>(t) * channels,
                                 _mm256_permute2f128_ps(q[t], q[t + 4], 0x20));
                _mm256_storeu_ps(d + static_cast<size_t>(t + 4) * channels,
                                 _mm256_permute2f128_ps(q[t], q[t + 4], 0x31));
            }
        }
        // Columns past the last full group of eight, for these eight channels, are copied one by
        // one.
        for (; x < count; x++) {
            for (int t = 0; t < 8; t++) {
                dst[static_cast<size_t>(x) * channels + c + t] = rows[t][x];
            }
        }
    }
    return c;
}
#endif

#ifdef QS_WINOGRAD_X86
// Channel-last 4x4 output blocks back into the channel planes, eight channels
// at a time: the sixteen positions of eight channels are two 8x8 transposes in
// registers, after which each channel's four rows go out as four short stores.
// Returns the number of channels done.
__attribute__((target("avx2"))) int store_block_avx2(const float* block, int channels, float* out,
                                                     size_t cstep, size_t outw) {
    // Only used for full 4x4 blocks. Block position p = i*4+j, with half 0 holding rows 0-1 and
    // half 1 holding rows 2-3.
    int c = 0;
    for (; c + 8 <= channels; c += 8) {
        __m256 rows_of[2][8];
        for (int half = 0; half < 2; half++) {
            __m256 r[8];
            for (int t = 0; t < 8; t++) {
                r[t] = _mm256_loadu_ps(block + static_cast<size_t>(half * 8 + t) * channels + c);
            }
            __m256 u[8];
            for (int t = 0; t < 8; t += 2) {
                u[t] = _mm256_unpacklo_ps(r[t], r[t + 1]);
                u[t + 1] = _mm256_unpackhi_ps(r[t], r[t + 1]);
            }
            __m256 q[8];
            for (int t = 0; t < 8; t += 4) {
                q[t] = _mm256_shuffle_ps(u[t], u[t + 2], 0x44);
                q[t + 1] = _mm256_shuffle_ps(u[t], u[t + 2], 0xee);
                q[t + 2] = _mm256_shuffle_ps(u[t + 1], u[t + 3], 0x44);
                q[t + 3] = _mm256_shuffle_ps(u[t + 1], u[t + 3], 0xee);
            }
            for (int t = 0; t < 4; t++) {
                // The same 8x8 transpose as to_channel_last_avx2: rows_of[half][k] is channel
                // c+k's eight positions.
                rows_of[half][t] = _mm256_permute2f128_ps(q[t], q[t + 4], 0x20);
                rows_of[half][t + 4] = _mm256_permute2f128_ps(q[t], q[t + 4], 0x31);
            }
        }
        for (int k = 0; k < 8; k++) {
            float* o = out + cstep * (c + k);
            // The low lane is output row 2*half and the high lane row 2*half+1, each written as
            // four floats outw apart.
            _mm_storeu_ps(o, _mm256_castps256_ps128(rows_of[0][k]));
            _mm_storeu_ps(o + outw, _mm256_extractf128_ps(rows_of[0][k], 1));
            _mm_storeu_ps(o + 2 * outw, _mm256_castps256_ps128(rows_of[1][k]));
            _mm_storeu_ps(o + 3 * outw, _mm256_extractf128_ps(rows_of[1][k], 1));
        }
    }
    return c;
}
#endif

// A channel-last block of rows x cols outputs (4 x 4 storage) into the planes.
void store_block(const float* block, int channels, int rows, int cols, float* out, size_t cstep,
                 size_t outw) {
    int c = 0;
#ifdef QS_WINOGRAD_X86
    // Edge blocks clipped at the right or bottom take the scalar loop. For example, with outw = 10
    // the tile at tx = 2 has cols = 2.
    if (rows == 4 && cols == 4 && has_avx2()) {
        c = store_block_avx2(block, channels, out, cstep, outw);
    }
#endif
    for (; c < channels; c++) {
        float* o = out + cstep * c;
        for (int i = 0; i < rows; i++) {
            for (int j = 0; j < cols; j++) {
                // Reads position (i, j) from the 4x4 storage, whatever the clipped size.
                o[static_cast<size_t>(i) * outw + j] = block[(i * 4 + j) * channels + c];
            }
        }
    }
}

void to_channel_last(const float* src, size_t cstep, int channels, int count, float* dst) {
    // Starting at 0 lets the scalar routine cover every channel when AVX2 is absent.
    int c = 0;
#ifdef QS_WINOGRAD_X86
    if (has_avx2()) {
        c = to_channel_last_avx2(src, cstep, channels, count, dst);
    }
#endif
    to_channel_last_scalar(src, cstep, c, channels, count, dst);
}

void input_transform_block(const float* const* d, float* v, size_t v_stride, int n) {
    int c = 0;
#ifdef QS_WINOGRAD_X86
    if (has_avx2()) {
        c = input_transform_avx2(d, v, v_stride, n);
    }
#endif
    input_transform_scalar(d, v, v_stride, c, n);
}

void output_transform_block(const float* m, size_t m_stride, float* y, int n, const float* bias,
                            const float* slopes) {
    int c = 0;
#ifdef QS_WINOGRAD_X86
    if (has_avx2()) {
        c = output_transform_avx2(m, m_stride, y, n, bias, slopes);
    }
#endif
    output_transform_scalar(m, m_stride, y, c, n, bias, slopes);
}

} // namespace

void convolution_winograd43(const Mat& bordered, Mat& out, const Winograd43Weights& weights,
                            const float* bias, const float* slopes) {
    const int inch = weights.in_channels;
    const int outch = weights.out_channels;
    const int outw = out.w;
    const int outh = out.h;
    // Rounds up, so partial tiles are computed in full and clipped on store. For example, outw =
    // 10 gives 3 tiles covering 12 columns.
    const int tiles_w = (outw + 3) / 4;
    const int tiles_h = (outh + 3) / 4;
    const int tiles = tiles_w * tiles_h;
    const int w = bordered.w;
    const int h = bordered.h;

    // The input channel-last on the tile grid, zero beyond its edges, so that
    // the transforms run over contiguous channels.
    const int grid_w = tiles_w * 4 + 2;
    const int grid_h = tiles_h * 4 + 2;
    // The copy stops at whichever is smaller, the bordered input or the grid. The rest of the grid
    // is zero.
    const int copy_w = std::min(w, grid_w);
    const int copy_h = std::min(h, grid_h);
    const size_t grid_row = static_cast<size_t>(grid_w) * inch;
    float* hwc = scratch(ScratchSlot::WinogradInput, grid_row * grid_h);
    // Scratch keeps earlier contents, so each row's tail beyond the copied part, and every row
    // past copy_h, is zeroed here.
    for (int y = 0; y < grid_h; y++) {
        float* row = hwc + static_cast<size_t>(y) * grid_row;
        const size_t covered = y < copy_h ? static_cast<size_t>(copy_w) * inch : 0;
        std::fill(row + covered, row + grid_row, 0.f);
    }
    const float* const in = bordered;
    for (int y = 0; y < copy_h; y++) {
        // Row y of channel c lies at in + c*cstep + y*w; to_channel_last adds the c*cstep.
        to_channel_last(in + static_cast<size_t>(y) * w, bordered.cstep, inch, copy_w,
                        hwc + static_cast<size_t>(y) * grid_row);
    }

    // V[xy][tile][ic]
    const size_t xy_stride = static_cast<size_t>(tiles) * inch;
    // V[xy][tile][ic] sits at xy*xy_stride + tile*inch + ic.
    float* v = scratch(ScratchSlot::WinogradTransformed, 36 * xy_stride);
    const float* cells[36];
    for (int ty = 0; ty < tiles_h; ty++) {
        for (int tx = 0; tx < tiles_w; tx++) {
            for (int i = 0; i < 6; i++) {
                for (int j = 0; j < 6; j++) {
                    // Tiles start four cells apart, and each cell holds inch contiguous channels.
                    cells[i * 6 + j] =
                        hwc + (static_cast<size_t>(ty * 4 + i) * grid_w + tx * 4 + j) * inch;
                }
            }
            // Passing xy_stride as v_stride sends each of the 36 cells to its own V[xy] matrix, at
            // this tile's row.
            input_transform_block(cells, v + static_cast<size_t>(ty * tiles_w + tx) * inch,
                                  xy_stride, inch);
        }
    }

    // M[xy][tile][oc] = V[xy] (tiles x inch) * U[xy] (inch x outch).
    const size_t m_stride = static_cast<size_t>(tiles) * outch;
    float* m = scratch(ScratchSlot::WinogradProducts, 36 * m_stride);
    for (int xy = 0; xy < 36; xy++) {
        // The 36 products are independent. Each writes a tiles×outch matrix at m + xy*m_stride,
        // the layout output_transform_block reads back with m_stride.
        gemm(v + xy * xy_stride, inch, tiles, weights.u[xy], m + xy * m_stride, outch);
    }

    // One tile's 16 outputs, channel-last, reused for every tile.
    float* block = scratch(ScratchSlot::WinogradBlock, static_cast<size_t>(16) * outch);
    float* const out_data = out;
    for (int ty = 0; ty < tiles_h; ty++) {
        for (int tx = 0; tx < tiles_w; tx++) {
            // Selects this tile's row in every M[xy]; the 36 cells lie m_stride apart.
            output_transform_block(m + static_cast<size_t>(ty * tiles_w + tx) * outch, m_stride,
                                   block, outch, bias, slopes);
            // Clips at the bottom and right edges; for example, outh = 10 gives rows = 2 for ty =
            // 2. The pointer is the tile's top-left in channel 0, and store_block adds c*cstep.
            store_block(block, outch, std::min(4, outh - ty * 4), std::min(4, outw - tx * 4),
                        out_data + static_cast<size_t>(ty * 4) * outw + tx * 4, out.cstep,
                        static_cast<size_t>(outw));
        }
    }
}

} // namespace ncnn::kernels
