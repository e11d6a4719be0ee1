// The streamed matrix-vector product of fully connected layers in every
// instruction set this machine runs against the plain dot products, on
// seeded random weights of odd shapes.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "platform/ncnn/cpu_isa.h"
#include "platform/ncnn/gemm.h"
#include "platform/ncnn/matvec_kernels.h"
#include "tests/platform/ncnn/isa_scope.h"

namespace {

std::vector<float> random_values(std::mt19937& rng, size_t n) {
    std::uniform_real_distribution<float> dist(-1.f, 1.f);
    std::vector<float> v(n);
    for (float& x : v) {
        x = dist(rng);
    }
    return v;
}

TEST(MatVecKernel, MatchesDotProductsOnOddShapes) {
    // Fewer rows than a panel, exactly one, one more; depths below, at and
    // past the unrolled step; the shapes of the real networks' layers.
    const int shapes[][2] = {{1, 1},    {3, 5},     {16, 4},    {17, 7},     {2, 512},
                             {4, 1024}, {14, 3584}, {212, 256}, {256, 1152}, {33, 129}};
    std::mt19937 rng(606);
    for (ncnn::kernels::Isa isa : qs::test::runnable_isas()) {
        qs::test::IsaScope scope(isa);
        for (const auto& shape : shapes) {
            const int rows = shape[0], depth = shape[1];
            SCOPED_TRACE(testing::Message()
                         << ncnn::kernels::isa_name(isa) << " " << rows << " x " << depth);
            const std::vector<float> weights =
                random_values(rng, static_cast<size_t>(rows) * depth);
            const std::vector<float> in = random_values(rng, depth);
            const std::vector<float> bias = random_values(rng, rows);
            const ncnn::kernels::MatVecWeights packed =
                ncnn::kernels::pack_matvec(weights.data(), rows, depth);
            for (const float* b : {bias.data(), static_cast<const float*>(nullptr)}) {
                std::vector<float> fast(rows + 1, 5.f), reference(rows);
                ncnn::kernels::matvec(packed, in.data(), b, fast.data());
                ncnn::kernels::inner_product_reference(in.data(), weights.data(), b,
                                                       reference.data(), rows, depth);
                // Rounding grows with the number of terms summed.
                const float tolerance = 2e-6f * std::sqrt(static_cast<float>(depth)) * 8.f;
                for (int o = 0; o < rows; o++) {
                    ASSERT_NEAR(fast[o], reference[o], tolerance) << "output " << o;
                }
                EXPECT_EQ(fast[rows], 5.f) << "wrote past the last output";
            }
        }
    }
}

} // namespace
