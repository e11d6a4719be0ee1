#include "platform/ncnn/cpu_features.h"

#include "platform/ncnn/cpu_isa.h"

namespace ncnn {

// One switch for every kernel family: the instruction-set limit the kernels
// already consult, so asking for the portable kernels reaches them all.
bool vector_kernels_enabled() {
    return kernels::active_isa() != kernels::Isa::Portable;
}

void set_portable_kernels_only(bool only) {
    kernels::set_isa_limit(only ? kernels::Isa::Portable : kernels::Isa::Avx512);
}

} // namespace ncnn
