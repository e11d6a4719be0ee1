/*
 * Computes elementwise product, sum or max over several float arrays, and leaky ReLU in place,
 * each with vector forms picked at run time by active_isa and a scalar loop. Each vector form
 * handles only whole blocks of 16 (AVX-512) or 8 (AVX2) floats and returns how many outputs it
 * finished. The scalar loop then carries on from that index, so any n is covered, and it covers
 * everything from zero when no vector form runs. The reference forms run only scalar code.
 */
#include "platform/ncnn/elementwise_kernels.h"

#include <algorithm>

#include "platform/ncnn/cpu_isa.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Defined only for x86 targets; elsewhere every vector form is compiled out and `done` stays zero.
#define QS_ELTWISE_X86 1
#endif

namespace ncnn::kernels {

namespace {

#ifdef QS_ELTWISE_X86
// GCC 12 reports its own "undefined" operand of the unmasked forms as
// uninitialised; the zero-masked forms with every lane set are the same
// instructions without it.
__attribute__((target("avx512f"))) inline __m512 max512(__m512 a, __m512 b) {
    // All sixteen mask bits are set, so every lane gets the max and none is zeroed.
    return _mm512_maskz_max_ps(static_cast<__mmask16>(0xffff), a, b);
}
#endif

// Outputs from `i` on, one at a time.
void eltwise_tail(EltwiseOp op, const float* const* inputs, const float* coeffs, int count,
                  float* dst, size_t i, size_t n) {
    // Each output takes the inputs in index order, the same order the vector forms use per lane.
    for (; i < n; i++) {
        float v = coeffs ? inputs[0][i] * coeffs[0] : inputs[0][i];
        for (int b = 1; b < count; b++) {
            const float x = inputs[b][i];
            switch (op) {
            case EltwiseOp::Product:
                v *= x;
                break;
            case EltwiseOp::Sum:
                v += coeffs ? x * coeffs[b] : x;
                break;
            case EltwiseOp::Max:
                v = std::max(v, x);
                break;
            }
        }
        dst[i] = v;
    }
}

#ifdef QS_ELTWISE_X86
// Max with std::max(acc, x)'s answer: x only when acc < x.
template <EltwiseOp Op>
__attribute__((target("avx2"))) size_t eltwise_avx2(const float* const* inputs, const float* coeffs,
                                                    int count, float* dst, size_t n) {
    size_t i = 0;
    // Only whole blocks of eight: for n = 20 this does 0..7 and 8..15 and returns 16, and the
    // scalar loop does 16..19.
    for (; i + 8 <= n; i += 8) {
        __m256 acc = _mm256_loadu_ps(inputs[0] + i);
        if (Op == EltwiseOp::Sum && coeffs) {
            acc = _mm256_mul_ps(acc, _mm256_set1_ps(coeffs[0]));
        }
        for (int b = 1; b < count; b++) {
            __m256 x = _mm256_loadu_ps(inputs[b] + i);
            if constexpr (Op == EltwiseOp::Product) {
                acc = _mm256_mul_ps(acc, x);
            } else if constexpr (Op == EltwiseOp::Sum) {
                if (coeffs) {
                    x = _mm256_mul_ps(x, _mm256_set1_ps(coeffs[b]));
                }
                acc = _mm256_add_ps(acc, x);
            } else {
                // With x first, the instruction returns acc whenever either value is NaN or both
                // are zeros, which is what std::max(acc, x) gives.
                acc = _mm256_max_ps(x, acc);
            }
        }
        _mm256_storeu_ps(dst + i, acc);
    }
    // A multiple of eight, never more than n.
    return i;
}

template <EltwiseOp Op>
__attribute__((target("avx512f,avx2,fma"))) size_t
eltwise_avx512(const float* const* inputs, const float* coeffs, int count, float* dst, size_t n) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m512 acc = _mm512_loadu_ps(inputs[0] + i);
        if (Op == EltwiseOp::Sum && coeffs) {
            acc = _mm512_mul_ps(acc, _mm512_set1_ps(coeffs[0]));
        }
        for (int b = 1; b < count; b++) {
            __m512 x = _mm512_loadu_ps(inputs[b] + i);
            if constexpr (Op == EltwiseOp::Product) {
                acc = _mm512_mul_ps(acc, x);
            } else if constexpr (Op == EltwiseOp::Sum) {
                if (coeffs) {
                    x = _mm512_mul_ps(x, _mm512_set1_ps(coeffs[b]));
                }
                acc = _mm512_add_ps(acc, x);
            } else {
                acc = max512(x, acc);
            }
        }
        _mm512_storeu_ps(dst + i, acc);
    }
    return i;
}

template <EltwiseOp Op>
size_t eltwise_vector(Isa isa, const float* const* inputs, const float* coeffs, int count,
                      float* dst, size_t n) {
    // Reached only for a non-portable ISA; anything other than AVX-512 takes the AVX2 form.
    if (isa == Isa::Avx512) {
        return eltwise_avx512<Op>(inputs, coeffs, count, dst, n);
    }
    return eltwise_avx2<Op>(inputs, coeffs, count, dst, n);
}
#endif

} // namespace

void eltwise(EltwiseOp op, const float* const* inputs, const float* coeffs, int count, float* dst,
             size_t n) {
    // Zero unless a vector form runs, so the scalar loop then covers all n.
    size_t done = 0;
#ifdef QS_ELTWISE_X86
    const Isa isa = active_isa();
    if (isa != Isa::Portable) {
        switch (op) {
        case EltwiseOp::Product:
            done = eltwise_vector<EltwiseOp::Product>(isa, inputs, coeffs, count, dst, n);
            break;
        case EltwiseOp::Sum:
            done = eltwise_vector<EltwiseOp::Sum>(isa, inputs, coeffs, count, dst, n);
            break;
        case EltwiseOp::Max:
            done = eltwise_vector<EltwiseOp::Max>(isa, inputs, coeffs, count, dst, n);
            break;
        }
    }
#endif
    // Finishes the n - done outputs left past the last whole block.
    eltwise_tail(op, inputs, coeffs, count, dst, done, n);
}

void eltwise_reference(EltwiseOp op, const float* const* inputs, const float* coeffs, int count,
                       float* dst, size_t n) {
    // Walks input by input over all outputs, rewriting dst on each pass; each output still sees
    // the same operations in the same order as the fast form.
    for (int b = 0; b < count; b++) {
        const float coeff = coeffs ? coeffs[b] : 1.f;
        for (size_t i = 0; i < n; i++) {
            const float x = inputs[b][i];
            if (b == 0) {
                // The first input is scaled only for a sum; product and max start from the raw
                // value.
                dst[i] = op == EltwiseOp::Sum && coeffs ? x * coeff : x;
            } else if (op == EltwiseOp::Product) {
                dst[i] *= x;
            } else if (op == EltwiseOp::Sum) {
                dst[i] += coeffs ? x * coeff : x;
            } else {
                dst[i] = std::max(dst[i], x);
            }
        }
    }
}

namespace {

#ifdef QS_ELTWISE_X86
__attribute__((target("avx512f,avx2"))) inline __m512 min512(__m512 a, __m512 b) {
    return _mm512_maskz_min_ps(static_cast<__mmask16>(0xffff), a, b);
}

// Zero as the first operand gives std::max(v, 0)'s and std::min(v, 0)'s
// answers: v itself for NaN.
__attribute__((target("avx512f,avx2"))) size_t leaky_relu_avx512(float* data, size_t n,
                                                                 float slope) {
    const __m512 zero = _mm512_setzero_ps();
    const __m512 k = _mm512_set1_ps(slope);
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m512 v = _mm512_loadu_ps(data + i);
        __m512 r = max512(zero, v);
        // Skipping the product for a zero slope keeps v = -inf at 0 instead of 0 * -inf = NaN.
        if (slope != 0.f) {
            r = _mm512_add_ps(r, _mm512_mul_ps(k, min512(zero, v)));
        }
        _mm512_storeu_ps(data + i, r);
    }
    return i;
}

__attribute__((target("avx2"))) size_t leaky_relu_avx2(float* data, size_t n, float slope) {
    const __m256 zero = _mm256_setzero_ps();
    const __m256 k = _mm256_set1_ps(slope);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 v = _mm256_loadu_ps(data + i);
        __m256 r = _mm256_max_ps(zero, v);
        // Same rule as the AVX-512 form: no product for a zero slope.
        if (slope != 0.f) {
            r = _mm256_add_ps(r, _mm256_mul_ps(k, _mm256_min_ps(zero, v)));
        }
        _mm256_storeu_ps(data + i, r);
    }
    return i;
}
#endif

void leaky_relu_from(float* data, size_t i, size_t n, float slope) {
    for (; i < n; i++) {
        const float v = data[i];
        // With slope 0.5, v = -4 gives 0 + 0.5 * -4 = -2 and v = 3 gives 3.
        data[i] = slope == 0.f ? std::max(v, 0.f) : std::max(v, 0.f) + slope * std::min(v, 0.f);
    }
}

} // namespace

void leaky_relu(float* data, size_t n, float slope) {
    size_t done = 0;
#ifdef QS_ELTWISE_X86
    // A portable ISA leaves done at zero, so the scalar loop does the whole array.
    switch (active_isa()) {
    case Isa::Avx512:
        done = leaky_relu_avx512(data, n, slope);
        break;
    case Isa::Avx2:
        done = leaky_relu_avx2(data, n, slope);
        break;
    case Isa::Portable:
        break;
    }
#endif
    leaky_relu_from(data, done, n, slope);
}

void leaky_relu_reference(float* data, size_t n, float slope) {
    // Runs the scalar loop from index zero, with no vector form.
    leaky_relu_from(data, 0, n, slope);
}

} // namespace ncnn::kernels
