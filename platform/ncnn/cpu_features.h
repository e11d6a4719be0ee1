#pragma once

namespace ncnn {

// Whether the vector kernels run: the processor has AVX2 and FMA, and the
// portable kernels were not asked for. The kernels check it at each call.
bool vector_kernels_enabled();

// Makes every kernel take its portable form, as on a processor without AVX2,
// until called again with false. The tests run both forms on one machine.
void set_portable_kernels_only(bool only);

} // namespace ncnn
