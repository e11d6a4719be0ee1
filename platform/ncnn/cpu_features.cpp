#include "platform/ncnn/cpu_features.h"

#include <atomic>

namespace ncnn {

namespace {

std::atomic<bool> g_portable_only{false};

bool cpu_has_avx2_and_fma() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return has;
#else
    return false;
#endif
}

} // namespace

bool vector_kernels_enabled() {
    return cpu_has_avx2_and_fma() && !g_portable_only.load(std::memory_order_relaxed);
}

void set_portable_kernels_only(bool only) {
    g_portable_only = only;
}

} // namespace ncnn
