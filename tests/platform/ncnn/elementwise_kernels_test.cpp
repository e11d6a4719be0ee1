// The element-wise kernel in every instruction set this machine runs against
// the plain loop, bit for bit, on seeded random inputs of odd lengths with
// NaN, infinities and signed zeros among them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "platform/ncnn/cpu_isa.h"
#include "platform/ncnn/elementwise_kernels.h"
#include "tests/platform/ncnn/isa_scope.h"

namespace {

using ncnn::kernels::EltwiseOp;

// About one value in 13 comes from the special list, chosen by a second draw: NaN, infinity, both
// zeros and 1e-40, which is below the smallest normal float.
std::vector<float> random_input(std::mt19937& rng, size_t n) {
    std::uniform_real_distribution<float> dist(-2.f, 2.f);
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(), 0.f, -0.f, 1e-40f};
    std::vector<float> v(n);
    for (float& x : v) {
        x = rng() % 13 == 0 ? specials[rng() % 5] : dist(rng);
    }
    return v;
}

// Comparison is by bytes, so NaN against NaN passes and -0 against +0 fails, which == would get
// the other way round.
TEST(EltwiseKernel, MatchesPlainLoopBitForBit) {
    struct Case {
        EltwiseOp op;
        int count;
        size_t n;
        bool coeffs;
    };
    // Lengths from 1 to 3136, most of them odd, so full vectors, partial tails and inputs shorter
    // than any vector all occur.
    const Case cases[] = {
        {EltwiseOp::Sum, 2, 3136, false},   {EltwiseOp::Sum, 4, 49, false},
        {EltwiseOp::Sum, 3, 37, true},      {EltwiseOp::Sum, 1, 5, true},
        {EltwiseOp::Product, 2, 17, false}, {EltwiseOp::Product, 3, 1, false},
        {EltwiseOp::Max, 2, 31, false},     {EltwiseOp::Max, 4, 100, false},
    };
    std::mt19937 rng(4242);
    for (ncnn::kernels::Isa isa : qs::test::runnable_isas()) {
        qs::test::IsaScope scope(isa);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << ncnn::kernels::isa_name(isa) << " op " << static_cast<int>(c.op) << " x"
                         << c.count << " n " << c.n << (c.coeffs ? " coeffs" : ""));
            std::vector<std::vector<float>> data;
            std::vector<const float*> inputs;
            for (int b = 0; b < c.count; b++) {
                data.push_back(random_input(rng, c.n));
            }
            for (const auto& d : data) {
                inputs.push_back(d.data());
            }
            // Four coefficients cover the largest count of 4; the kernel gets them only when the
            // case asks.
            const std::vector<float> coeffs = {0.5f, -1.25f, 3.f, 0.1f};
            const float* k = c.coeffs ? coeffs.data() : nullptr;
            // One slot past n, set to 7 in both buffers, must come back unchanged; the loop below
            // checks it at i == n.
            std::vector<float> fast(c.n + 1, 7.f), reference(c.n + 1, 7.f);
            ncnn::kernels::eltwise(c.op, inputs.data(), k, c.count, fast.data(), c.n);
            ncnn::kernels::eltwise_reference(c.op, inputs.data(), k, c.count, reference.data(),
                                             c.n);
            for (size_t i = 0; i <= c.n; i++) {
                ASSERT_EQ(std::memcmp(&fast[i], &reference[i], sizeof(float)), 0)
                    << "at " << i << ": " << fast[i] << " vs " << reference[i];
            }
        }
    }
}

TEST(LeakyReluKernel, MatchesPlainLoopBitForBit) {
    std::mt19937 rng(77);
    for (ncnn::kernels::Isa isa : qs::test::runnable_isas()) {
        qs::test::IsaScope scope(isa);
        // A zero, a positive and a negative slope, on lengths just under, at and over 16 as well
        // as 1 and 3136.
        for (const float slope : {0.f, 0.25f, -1.5f}) {
            for (const size_t n : {size_t{1}, size_t{15}, size_t{16}, size_t{33}, size_t{3136}}) {
                SCOPED_TRACE(testing::Message()
                             << ncnn::kernels::isa_name(isa) << " slope " << slope << " n " << n);
                std::vector<float> fast = random_input(rng, n);
                // The in-place kernel must leave this trailing 7 alone; the reference copy carries
                // it too, so the byte comparison covers it.
                fast.push_back(7.f);
                std::vector<float> reference = fast;
                ncnn::kernels::leaky_relu(fast.data(), n, slope);
                ncnn::kernels::leaky_relu_reference(reference.data(), n, slope);
                for (size_t i = 0; i <= n; i++) {
                    ASSERT_EQ(std::memcmp(&fast[i], &reference[i], sizeof(float)), 0)
                        << "at " << i << ": " << fast[i] << " vs " << reference[i];
                }
            }
        }
    }
}

} // namespace
