// The streamed matrix-vector product of fully connected layers in every
// instruction set this machine runs against the plain dot products, on
// seeded random weights of odd shapes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <random>
#include <vector>

#include "platform/ncnn/cpu_isa.h"
#include "platform/ncnn/gemm.h"
#include "platform/ncnn/matvec_kernels.h"
#include "tests/platform/ncnn/isa_scope.h"
#include "tests/platform/ncnn/net_builder.h"

namespace {

// Draws n floats uniformly from [-1, 1) with the caller's generator, so successive calls continue
// one seeded sequence.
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
    // One generator serves every instruction set and shape, so each combination draws fresh data
    // while the whole run repeats exactly.
    std::mt19937 rng(606);
    for (ncnn::kernels::Isa isa : qs::test::runnable_isas()) {
        // The scope lives for the whole shape loop, so packing and every product below happen
        // under it.
        qs::test::IsaScope scope(isa);
        for (const auto& shape : shapes) {
            const int rows = shape[0], depth = shape[1];
            SCOPED_TRACE(testing::Message()
                         << ncnn::kernels::isa_name(isa) << " " << rows << " x " << depth);
            const std::vector<float> weights =
                random_values(rng, static_cast<size_t>(rows) * depth);
            const std::vector<float> in = random_values(rng, depth);
            const std::vector<float> bias = random_values(rng, rows);
            // Packing is done once per shape and reused for both bias choices, so the packed form
            // must not depend on the bias.
            const ncnn::kernels::MatVecWeights packed =
                ncnn::kernels::pack_matvec(weights.data(), rows, depth);
            // Each shape runs once with a bias and once with a null bias, and kernel and reference
            // must agree in both.
            for (const float* b : {bias.data(), static_cast<const float*>(nullptr)}) {
                // fast has one extra element preset to 5, a guard that shows any write past the
                // last of the rows outputs.
                std::vector<float> fast(rows + 1, 5.f), reference(rows);
                ncnn::kernels::matvec(packed, in.data(), b, fast.data());
                ncnn::kernels::inner_product_reference(in.data(), weights.data(), b,
                                                       reference.data(), rows, depth);
                // Rounding grows with the number of terms summed.
                const float tolerance = 2e-6f * std::sqrt(static_cast<float>(depth)) * 8.f;
                // For depth 1024 the tolerance is 2e-6 * 32 * 8 = 5.12e-4; for depth 1 it is
                // 1.6e-5.
                for (int o = 0; o < rows; o++) {
                    ASSERT_NEAR(fast[o], reference[o], tolerance) << "output " << o;
                }
                EXPECT_EQ(fast[rows], 5.f) << "wrote past the last output";
            }
        }
    }
}

} // namespace

namespace {

// A resampling-like matrix: a few neighbouring non-zero weights per row.
std::vector<float> banded(std::mt19937& rng, int rows, int depth) {
    // Starting from all zeros means only the band written below is non-zero.
    std::vector<float> w(static_cast<size_t>(rows) * depth, 0.f);
    std::uniform_real_distribution<float> dist(0.1f, 1.f);
    for (int o = 0; o < rows; o++) {
        const int k0 = static_cast<int>(rng() % depth);
        // Each row starts at a column in [0, depth); the start is always filled, and at most three
        // more consecutive columns follow, stopping at the last column, so no row has more than
        // four non-zeros.
        for (int k = k0; k < std::min(depth, k0 + 1 + static_cast<int>(rng() % 4)); k++) {
            // Values lie in [0.1, 1), so a filled cell is never zero and a row's non-zero count
            // equals its band length.
            w[static_cast<size_t>(o) * depth + k] = dist(rng);
        }
    }
    return w;
}

TEST(SparseMatVec, MatchesDotProductsForFiniteInputs) {
    std::mt19937 rng(1152);
    for (const auto& shape : {std::pair{4096, 1152}, std::pair{7, 64}, std::pair{1, 80}}) {
        const int rows = shape.first, depth = shape.second;
        SCOPED_TRACE(testing::Message() << rows << " x " << depth);
        const std::vector<float> weights = banded(rng, rows, depth);
        const std::vector<float> in = random_values(rng, depth);
        const std::vector<float> bias = random_values(rng, rows);
        ncnn::kernels::SparseRows sparse;
        // Banded rows with at most four non-zeros must be accepted in sparse form.
        ASSERT_TRUE(ncnn::kernels::pack_sparse(weights.data(), rows, depth, sparse));
        std::vector<float> fast(rows), reference(rows);
        ncnn::kernels::sparse_matvec(sparse, in.data(), bias.data(), fast.data());
        ncnn::kernels::inner_product_reference(in.data(), weights.data(), bias.data(),
                                               reference.data(), rows, depth);
        // The same products added in the same order, zeros left out.
        for (int o = 0; o < rows; o++) {
            ASSERT_EQ(fast[o], reference[o]) << "output " << o;
        }
    }
}

TEST(SparseMatVec, DenseWeightsStayDense) {
    std::mt19937 rng(3);
    // Random values in [-1, 1) are almost never zero, so nearly all 256 weights count and packing
    // is refused.
    std::vector<float> weights = random_values(rng, 16 * 16);
    ncnn::kernels::SparseRows sparse;
    EXPECT_FALSE(ncnn::kernels::pack_sparse(weights.data(), 16, 16, sparse));
    // One in sixteen is the most a sparse layout takes.
    std::fill(weights.begin(), weights.end(), 0.f);
    // Positions 0, 15, ..., 240 give 17 distinct non-zeros among the 256 weights, one more than a
    // sixteenth.
    for (int i = 0; i < 17; i++) {
        weights[static_cast<size_t>(i) * 15] = 1.f;
    }
    EXPECT_FALSE(ncnn::kernels::pack_sparse(weights.data(), 16, 16, sparse));
    // Index 240 is the last of those positions, so clearing it leaves 16, exactly one in sixteen,
    // which is accepted.
    weights[15 * 16] = 0.f;
    EXPECT_TRUE(ncnn::kernels::pack_sparse(weights.data(), 16, 16, sparse));
}

// Through the layer: an infinite input gives what the dense product gives
// (NaN where a zero weight meets it), finite inputs the sparse sums.
TEST(SparseMatVec, LayerFallsBackToDenseForNonFiniteInput) {
    // 32 outputs over 48 inputs give 1536 weights.
    const int rows = 32, depth = 48;
    std::mt19937 rng(9);
    const std::vector<float> weights = banded(rng, rows, depth);
    qs::test::WeightWriter writer;
    // One tagged float32 block holds the whole weight matrix; with the bias off no second block
    // follows.
    writer.tagged(weights);
    // 0=32 sets the outputs, 1=0 turns the bias off and 2= gives the weight count 1536, in ncnn's
    // InnerProduct parameter numbering.
    qs::test::TestNet net(qs::test::one_layer_param("InnerProduct fc 1 1 data out 0=32 1=0 2=" +
                                                    std::to_string(rows * depth)),
                          writer);
    ASSERT_EQ(net.param_result, 0);
    // The model loader reports the bytes consumed, so any positive result means the weights were
    // read.
    ASSERT_GT(net.model_result, 0);
    // The same loaded net runs both inputs, each drawn fresh from the generator.
    for (const bool with_inf : {false, true}) {
        SCOPED_TRACE(with_inf ? "infinite input" : "finite input");
        ncnn::Mat in(depth);
        const std::vector<float> values = random_values(rng, depth);
        std::copy(values.begin(), values.end(), static_cast<float*>(in));
        if (with_inf) {
            // Column 5 becomes infinite. Band weights are positive, so a row with a weight there
            // sums to +inf and a row with a zero there gets 0 * inf = NaN; every row of this run
            // is one or the other.
            static_cast<float*>(in)[5] = std::numeric_limits<float>::infinity();
        }
        ncnn::Mat out;
        ASSERT_EQ(net.run(in, "out", out), 0);
        std::vector<float> reference(rows);
        // The reference is the dense product with no bias, matching the layer's 1=0.
        ncnn::kernels::inner_product_reference(in, weights.data(), nullptr, reference.data(), rows,
                                               depth);
        for (int o = 0; o < rows; o++) {
            const float got = static_cast<const float*>(out)[o];
            // NaN never equals NaN, so it is checked by kind; an infinity equals itself and is
            // compared exactly.
            if (std::isnan(reference[o])) {
                EXPECT_TRUE(std::isnan(got)) << "output " << o;
            } else if (std::isinf(reference[o])) {
                EXPECT_EQ(got, reference[o]) << "output " << o;
            } else {
                // The layer may sum finite values in another order, so a small tolerance is
                // allowed.
                EXPECT_NEAR(got, reference[o], 1e-5f) << "output " << o;
            }
        }
    }
}

} // namespace
