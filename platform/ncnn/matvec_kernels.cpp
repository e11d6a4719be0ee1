/*
 * Matrix-vector products for dense or mostly-zero weight matrices. pack_matvec reorders a
 * row-major rows x depth matrix into panels of kR rows, interleaved so that each depth step's kR
 * weights sit together. matvec runs one panel kernel per panel, chosen by the active instruction
 * set, then adds bias for the real rows only. pack_sparse builds a compressed-row form only when
 * few weights are nonzero, and sparse_matvec reads that form. Weights must go through the matching
 * pack function before either product is called.
 */
#include "platform/ncnn/matvec_kernels.h"

#include <algorithm>
#include <cmath>

#include "platform/ncnn/cpu_isa.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QS_MATVEC_X86 1
#endif

namespace ncnn::kernels {

namespace {

constexpr int kR = kMatVecRows;

// Each panel's kR sums, written to `sums`.
void panel_portable(const float* w, const float* in, int depth, float* sums) {
    // Sums are taken in plain depth order, so this is the reference order that the vector kernels'
    // results can differ from in the last bits.
    float acc[kR] = {};
    for (int k = 0; k < depth; k++) {
        const float x = in[k];
        const float* wk = w + static_cast<size_t>(k) * kR;
        for (int r = 0; r < kR; r++) {
            acc[r] += wk[r] * x;
        }
    }
    std::copy(acc, acc + kR, sums);
}

#ifdef QS_MATVEC_X86
// Four inputs per step into four sets of sums, so that the multiply-adds of
// one set do not wait on each other.
__attribute__((target("avx2,fma"))) void panel_avx2(const float* w, const float* in, int depth,
                                                    float* sums) {
    // lo holds the sums for the first eight floats of each depth step, hi for the next eight, so
    // each step reads sixteen floats.
    __m256 lo[4], hi[4];
    for (int i = 0; i < 4; i++) {
        lo[i] = _mm256_setzero_ps();
        hi[i] = _mm256_setzero_ps();
    }
    int k = 0;
    for (; k + 4 <= depth; k += 4) {
#pragma GCC unroll 4
        for (int i = 0; i < 4; i++) {
            const __m256 x = _mm256_broadcast_ss(in + k + i);
            const float* wk = w + static_cast<size_t>(k + i) * kR;
            lo[i] = _mm256_fmadd_ps(_mm256_loadu_ps(wk), x, lo[i]);
            hi[i] = _mm256_fmadd_ps(_mm256_loadu_ps(wk + 8), x, hi[i]);
        }
    }
    // Depth steps left over when depth is not a multiple of four all go into the first set.
    for (; k < depth; k++) {
        const __m256 x = _mm256_broadcast_ss(in + k);
        const float* wk = w + static_cast<size_t>(k) * kR;
        lo[0] = _mm256_fmadd_ps(_mm256_loadu_ps(wk), x, lo[0]);
        hi[0] = _mm256_fmadd_ps(_mm256_loadu_ps(wk + 8), x, hi[0]);
    }
    // The four sets are added only here, which changes the order of float additions compared with
    // the portable kernel.
    _mm256_storeu_ps(sums, _mm256_add_ps(_mm256_add_ps(lo[0], lo[1]), _mm256_add_ps(lo[2], lo[3])));
    _mm256_storeu_ps(sums + 8,
                     _mm256_add_ps(_mm256_add_ps(hi[0], hi[1]), _mm256_add_ps(hi[2], hi[3])));
}

__attribute__((target("avx512f,avx2,fma"))) void panel_avx512(const float* w, const float* in,
                                                              int depth, float* sums) {
    __m512 acc[4];
    for (int i = 0; i < 4; i++) {
        acc[i] = _mm512_setzero_ps();
    }
    int k = 0;
    for (; k + 4 <= depth; k += 4) {
#pragma GCC unroll 4
        for (int i = 0; i < 4; i++) {
            acc[i] = _mm512_fmadd_ps(_mm512_loadu_ps(w + static_cast<size_t>(k + i) * kR),
                                     _mm512_set1_ps(in[k + i]), acc[i]);
        }
    }
    for (; k < depth; k++) {
        acc[0] = _mm512_fmadd_ps(_mm512_loadu_ps(w + static_cast<size_t>(k) * kR),
                                 _mm512_set1_ps(in[k]), acc[0]);
    }
    _mm512_storeu_ps(sums,
                     _mm512_add_ps(_mm512_add_ps(acc[0], acc[1]), _mm512_add_ps(acc[2], acc[3])));
}
#endif

using PanelKernel = void (*)(const float*, const float*, int, float*);

// Non-x86 builds always fall through to the portable kernel.
PanelKernel pick_panel_kernel() {
#ifdef QS_MATVEC_X86
    switch (active_isa()) {
    case Isa::Avx512:
        return panel_avx512;
    case Isa::Avx2:
        return panel_avx2;
    case Isa::Portable:
        break;
    }
#endif
    return panel_portable;
}

} // namespace

MatVecWeights pack_matvec(const float* weights, int rows, int depth) {
    MatVecWeights p;
    p.rows = rows;
    p.depth = depth;
    // Rows round up to whole panels. For example, rows = kR + 4 gives two panels, and the second
    // panel's last kR - 4 rows stay zero from assign, so the kernels read only zeros there.
    const int panels = (rows + kR - 1) / kR;
    p.data.assign(static_cast<size_t>(panels) * kR * depth, 0.f);
    for (int panel = 0; panel < panels; panel++) {
        float* dst = p.data.data() + static_cast<size_t>(panel) * kR * depth;
        const int r_end = std::min(kR, rows - panel * kR);
        for (int r = 0; r < r_end; r++) {
            const float* src = weights + static_cast<size_t>(panel * kR + r) * depth;
            for (int k = 0; k < depth; k++) {
                // Element (r, k) of a panel lands at k * kR + r.
                dst[static_cast<size_t>(k) * kR + r] = src[k];
            }
        }
    }
    return p;
}

void matvec(const MatVecWeights& weights, const float* in, const float* bias, float* out) {
    const PanelKernel kernel = pick_panel_kernel();
    const int panels = (weights.rows + kR - 1) / kR;
    // Every kernel writes all kR sums, padded rows included.
    alignas(64) float sums[kR];
    for (int panel = 0; panel < panels; panel++) {
        kernel(weights.data.data() + static_cast<size_t>(panel) * kR * weights.depth, in,
               weights.depth, sums);
        const int o0 = panel * kR;
        // Sums of padded rows are dropped, so out needs only rows entries.
        const int r_end = std::min(kR, weights.rows - o0);
        for (int r = 0; r < r_end; r++) {
            out[o0 + r] = bias ? sums[r] + bias[o0 + r] : sums[r];
        }
    }
}

bool pack_sparse(const float* weights, int rows, int depth, SparseRows& sparse) {
    const size_t total = static_cast<size_t>(rows) * depth;
    // The matrix counts as sparse only if its nonzeros number at most total / kSparseMaxFraction,
    // rounded down.
    const size_t limit = total / kSparseMaxFraction;
    size_t nonzero = 0;
    for (size_t i = 0; i < total; i++) {
        // The scan stops at the first nonzero past the limit, and sparse is left unchanged.
        if (weights[i] != 0.f && ++nonzero > limit) {
            return false;
        }
    }
    SparseRows s;
    s.rows = rows;
    s.depth = depth;
    s.row_start.reserve(static_cast<size_t>(rows) + 1);
    s.index.reserve(nonzero);
    s.value.reserve(nonzero);
    for (int o = 0; o < rows; o++) {
        // row_start[o] is the first entry of row o. Together with the final push below, it gives
        // rows + 1 entries, so row o spans row_start[o] up to row_start[o + 1].
        s.row_start.push_back(static_cast<int>(s.index.size()));
        const float* w = weights + static_cast<size_t>(o) * depth;
        for (int k = 0; k < depth; k++) {
            if (w[k] != 0.f) {
                s.index.push_back(k);
                s.value.push_back(w[k]);
            }
        }
    }
    s.row_start.push_back(static_cast<int>(s.index.size()));
    // sparse is replaced only on success.
    sparse = std::move(s);
    return true;
}

void sparse_matvec(const SparseRows& sparse, const float* in, const float* bias, float* out) {
    const int* index = sparse.index.data();
    const float* value = sparse.value.data();
    for (int o = 0; o < sparse.rows; o++) {
        // A null bias starts each sum from zero.
        float sum = bias ? bias[o] : 0.f;
        for (int i = sparse.row_start[o]; i < sparse.row_start[o + 1]; i++) {
            sum += value[i] * in[index[i]];
        }
        out[o] = sum;
    }
}

// A count of zero or less finds nothing and returns true.
bool all_finite(const float* in, int n) {
    for (int i = 0; i < n; i++) {
        if (!std::isfinite(in[i])) {
            return false;
        }
    }
    return true;
}

} // namespace ncnn::kernels
