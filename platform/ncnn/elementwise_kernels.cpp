#include "platform/ncnn/elementwise_kernels.h"

#include <algorithm>

#include "platform/ncnn/cpu_isa.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QS_ELTWISE_X86 1
#endif

namespace ncnn::kernels {

namespace {

#ifdef QS_ELTWISE_X86
// GCC 12 reports its own "undefined" operand of the unmasked forms as
// uninitialised; the zero-masked forms with every lane set are the same
// instructions without it.
__attribute__((target("avx512f"))) inline __m512 max512(__m512 a, __m512 b) {
    return _mm512_maskz_max_ps(static_cast<__mmask16>(0xffff), a, b);
}
#endif

// Outputs from `i` on, one at a time.
void eltwise_tail(EltwiseOp op, const float* const* inputs, const float* coeffs, int count,
                  float* dst, size_t i, size_t n) {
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
                acc = _mm256_max_ps(x, acc);
            }
        }
        _mm256_storeu_ps(dst + i, acc);
    }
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
    if (isa == Isa::Avx512) {
        return eltwise_avx512<Op>(inputs, coeffs, count, dst, n);
    }
    return eltwise_avx2<Op>(inputs, coeffs, count, dst, n);
}
#endif

} // namespace

void eltwise(EltwiseOp op, const float* const* inputs, const float* coeffs, int count, float* dst,
             size_t n) {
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
    eltwise_tail(op, inputs, coeffs, count, dst, done, n);
}

void eltwise_reference(EltwiseOp op, const float* const* inputs, const float* coeffs, int count,
                       float* dst, size_t n) {
    for (int b = 0; b < count; b++) {
        const float coeff = coeffs ? coeffs[b] : 1.f;
        for (size_t i = 0; i < n; i++) {
            const float x = inputs[b][i];
            if (b == 0) {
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

} // namespace ncnn::kernels
