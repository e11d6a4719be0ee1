/*
 * Chooses the kernels' instruction set: the processor's own, detected once, lowered to a
 * process-wide limit that starts at Avx512 and so caps nothing until lowered.
 */
#include "platform/ncnn/cpu_isa.h"

#include <atomic>

namespace ncnn::kernels {

namespace {

std::atomic<Isa> g_limit{Isa::Avx512};

} // namespace

Isa detected_isa() {
#if defined(__x86_64__) || defined(__i386__)
    static const Isa detected = [] {
        // AVX-512 alone is not enough: without both AVX2 and FMA everything runs portable.
        if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) {
            return Isa::Portable;
        }
        return __builtin_cpu_supports("avx512f") ? Isa::Avx512 : Isa::Avx2;
    }();
    return detected;
#else
    return Isa::Portable;
#endif
}

Isa active_isa() {
    const Isa detected = detected_isa();
    const Isa limit = g_limit.load(std::memory_order_relaxed);
    // The lower of the two by enum order: limit Avx2 on an AVX-512 processor gives Avx2.
    return static_cast<int>(limit) < static_cast<int>(detected) ? limit : detected;
}

void set_isa_limit(Isa limit) {
    g_limit.store(limit, std::memory_order_relaxed);
}

const char* isa_name(Isa isa) {
    switch (isa) {
    case Isa::Portable:
        return "portable";
    case Isa::Avx2:
        return "avx2";
    case Isa::Avx512:
        return "avx512";
    }
    return "unknown";
}

} // namespace ncnn::kernels
