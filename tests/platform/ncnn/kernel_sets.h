#pragma once

#include "platform/ncnn/cpu_features.h"

#include <gtest/gtest.h>

namespace qs::test {

// Runs `body` with the vector kernels of this machine and again with the
// portable ones that a processor without AVX2 runs, which this machine would
// otherwise never test. The vector kernels come back however `body` ends.
template <typename Body> void ForEachKernelSet(Body body) {
    struct Restore {
        ~Restore() { ncnn::set_portable_kernels_only(false); }
    } restore;
    for (const bool portable : {false, true}) {
        SCOPED_TRACE(portable ? "portable kernels" : "vector kernels");
        ncnn::set_portable_kernels_only(portable);
        body();
    }
}

} // namespace qs::test
