#pragma once

namespace ncnn::kernels {

// Instruction sets the fast kernels are written for, in increasing order.
// Each kernel family picks its form once per call from `active_isa`, so one
// binary runs everywhere and uses what the processor has.
enum class Isa {
    Portable, // plain C++, any processor
    Avx2,     // AVX2 with FMA
    Avx512,   // AVX-512 F, with AVX2 and FMA
};

// What this processor offers.
Isa detected_isa();

// What the kernels use: the detected set, lowered to the limit when one is set.
Isa active_isa();

// Caps the kernels at `limit` for this process (the tests run every form the
// machine can run, the portable one included); Isa::Avx512 lifts the cap.
void set_isa_limit(Isa limit);

const char* isa_name(Isa isa);

} // namespace ncnn::kernels
