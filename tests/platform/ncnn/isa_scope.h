#pragma once

// Runs a test body once per instruction set the kernels have a form for and
// this processor can run, the portable form always among them.

#include <vector>

#include "platform/ncnn/cpu_isa.h"

namespace qs::test {

inline std::vector<ncnn::kernels::Isa> runnable_isas() {
    using ncnn::kernels::Isa;
    std::vector<Isa> isas{Isa::Portable};
    const Isa detected = ncnn::kernels::detected_isa();
    if (detected == Isa::Avx2 || detected == Isa::Avx512) {
        isas.push_back(Isa::Avx2);
    }
    if (detected == Isa::Avx512) {
        isas.push_back(Isa::Avx512);
    }
    return isas;
}

// Caps the kernels at one instruction set for the scope's lifetime.
class IsaScope {
public:
    explicit IsaScope(ncnn::kernels::Isa isa) { ncnn::kernels::set_isa_limit(isa); }
    ~IsaScope() { ncnn::kernels::set_isa_limit(ncnn::kernels::Isa::Avx512); }
    IsaScope(const IsaScope&) = delete;
    IsaScope& operator=(const IsaScope&) = delete;
};

} // namespace qs::test
