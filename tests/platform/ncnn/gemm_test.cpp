// The blocked convolution and inner-product kernels against their plain reference
// forms, on seeded random tensors of odd shapes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>

#include "platform/ncnn/gemm.h"
#include "platform/ncnn/winograd.h"
#include "tests/platform/ncnn/isa_scope.h"
#include "tests/platform/ncnn/kernel_sets.h"
#include "tests/platform/ncnn/net_builder.h"

namespace {

using ncnn::kernels::ConvGeometry;

// Draws n floats uniformly from [-1, 1) and advances the shared generator, so the values each call
// returns depend on every earlier draw from the same rng; a fixed seed makes the whole sequence,
// and thus every test tensor, repeat from run to run.
std::vector<float> random_values(std::mt19937& rng, size_t n) {
    std::uniform_real_distribution<float> dist(-1.f, 1.f);
    std::vector<float> v(n);
    for (float& x : v) {
        x = dist(rng);
    }
    return v;
}

// One shape to test: input width, height and channel count, the number of output channels, and the
// kernel geometry handed unchanged to both the blocked and the reference convolution.
struct ConvCase {
    int w, h, in_c, out_c;
    ConvGeometry g;
};

// The shapes include widths, heights and channel counts such as 13, 17, 23, 33 and 65, and a
// single-channel 1x1 case. The blocked kernel must agree with the plain loop for every such shape
// and for every instruction set this processor can run.
TEST(ConvolutionKernel, BlockedMatchesReferenceOnOddShapes) {
    const ConvCase cases[] = {
        {12, 12, 3, 10, {3, 3, 1, 1, 1, 1}}, {13, 7, 5, 7, {3, 3, 1, 1, 1, 1}},
        {9, 11, 10, 16, {3, 3, 1, 1, 2, 2}}, {17, 5, 1, 1, {1, 1, 1, 1, 1, 1}},
        {10, 10, 4, 13, {2, 3, 2, 1, 1, 2}}, {5, 5, 32, 33, {1, 1, 1, 1, 1, 1}},
        {23, 19, 7, 6, {5, 5, 1, 1, 3, 2}},  {6, 6, 64, 65, {2, 2, 1, 1, 1, 1}},
        {16, 3, 9, 7, {1, 1, 1, 1, 1, 1}},   {16, 16, 5, 7, {1, 1, 1, 1, 1, 1}},
    };
    // The generator is seeded once and never reset. The second and third instruction-set passes
    // therefore draw fresh tensors, so each pass sees different data for the same shape.
    std::mt19937 rng(20241213);
    // runnable_isas always yields Portable. It adds Avx2 when the detected set is Avx2 or Avx512,
    // and adds Avx512 only when Avx512 is detected. An Avx512 machine therefore runs three passes
    // and a machine with neither runs one.
    for (ncnn::kernels::Isa isa : qs::test::runnable_isas()) {
        // Caps the kernels at this instruction set until the end of the loop body. The destructor
        // then sets the cap back to Avx512 before the next pass sets its own.
        qs::test::IsaScope scope(isa);
        for (const ConvCase& c : cases) {
            // Tags any failure with the instruction set and the shape, because a bare flat index
            // alone would not say which pass failed.
            SCOPED_TRACE(testing::Message() << ncnn::kernels::isa_name(isa) << " " << c.w << "x"
                                            << c.h << "x" << c.in_c << " -> " << c.out_c << " k"
                                            << c.g.kernel_w << "x" << c.g.kernel_h);
            // Filled one channel at a time through channel(q), so the test never assumes the
            // channel planes lie back to back in memory.
            ncnn::Mat in(c.w, c.h, c.in_c);
            for (int q = 0; q < c.in_c; q++) {
                const std::vector<float> v = random_values(rng, static_cast<size_t>(c.w) * c.h);
                std::copy(v.begin(), v.end(), static_cast<float*>(in.channel(q)));
            }
            // Length of one output channel's weight row: every input channel times every kernel
            // tap. For example, 3 channels with a 3x3 kernel gives 27, and 64 channels with 2x2
            // gives 256.
            const int depth = c.in_c * c.g.kernel_w * c.g.kernel_h;
            const std::vector<float> weights =
                random_values(rng, static_cast<size_t>(depth) * c.out_c);
            const std::vector<float> bias = random_values(rng, c.out_c);
            // Span the kernel covers once dilation spreads its taps. A 3-tap kernel at dilation 1
            // spans 3 pixels; at dilation 2 it spans 5.
            const int extent_w = c.g.dilation_w * (c.g.kernel_w - 1) + 1;
            const int extent_h = c.g.dilation_h * (c.g.kernel_h - 1) + 1;
            // Valid output size with no padding. Integer division drops any position where the
            // kernel would run past the edge: for the 12x12 case with a 3x3 kernel and unit steps,
            // (12 - 3) / 1 + 1 = 10.
            const int outw = (c.w - extent_w) / c.g.stride_w + 1;
            const int outh = (c.h - extent_h) / c.g.stride_h + 1;
            ncnn::Mat fast(outw, outh, c.out_c);
            ncnn::Mat reference(outw, outh, c.out_c);
            // The blocked kernel reads only the packed weights, while the reference reads the same
            // flat array directly. A packing mistake therefore shows up as a mismatch between the
            // two.
            const auto packed = ncnn::kernels::pack_weights(weights.data(), c.out_c, depth);
            ncnn::kernels::convolution_gemm(in, fast, packed, bias.data(), c.g);
            ncnn::kernels::convolution_reference(in, reference, weights.data(), bias.data(), c.g);
            // values_of flattens each Mat into a plain vector, so the two results can be compared
            // index by index. An absolute tolerance of 1e-4 allows for sums taken in a different
            // order.
            const std::vector<float> a = qs::test::values_of(fast);
            const std::vector<float> b = qs::test::values_of(reference);
            ASSERT_EQ(a.size(), b.size());
            for (size_t i = 0; i < a.size(); i++) {
                // ASSERT stops at the first bad element rather than flooding the log, and the
                // message gives its flat index.
                ASSERT_NEAR(a[i], b[i], 1e-4f) << "at " << i;
            }
        }
    }
}

// The Winograd kernel takes no geometry, so every case here is a 3x3 kernel with unit stride and
// dilation. The output is (w - 2) x (h - 2): for example, 6x6 gives one 4x4 output, while 7x9
// gives 5x7, which does not fill whole 4x4 blocks.
TEST(ConvolutionKernel, WinogradMatchesReferenceOnOddShapes) {
    // (width, height, in, out): outputs not a multiple of the 4x4 block, few and many channels.
    const int cases[][4] = {{6, 6, 8, 8},     {12, 9, 9, 16},   {10, 10, 64, 64},
                            {11, 11, 28, 48}, {23, 13, 32, 64}, {7, 9, 9, 17},
                            {37, 27, 16, 32}, {3, 3, 8, 8},     {39, 29, 10, 16}};
    std::mt19937 rng(99);
    // Used only by the reference, to describe the same 3x3 unit-step kernel that the Winograd path
    // assumes.
    const ConvGeometry g{3, 3, 1, 1, 1, 1};
    for (ncnn::kernels::Isa isa : qs::test::runnable_isas()) {
        qs::test::IsaScope scope(isa);
        for (const auto& c : cases) {
            const int w = c[0], h = c[1], in_c = c[2], out_c = c[3];
            SCOPED_TRACE(testing::Message() << ncnn::kernels::isa_name(isa) << " " << w << "x" << h
                                            << "x" << in_c << " -> " << out_c);
            ncnn::Mat in(w, h, in_c);
            for (int q = 0; q < in_c; q++) {
                const std::vector<float> v = random_values(rng, static_cast<size_t>(w) * h);
                std::copy(v.begin(), v.end(), static_cast<float*>(in.channel(q)));
            }
            // Nine taps per input channel per output channel, laid out as the reference expects.
            // The same array is transformed for the Winograd path.
            const std::vector<float> weights =
                random_values(rng, static_cast<size_t>(9) * in_c * out_c);
            const std::vector<float> bias = random_values(rng, out_c);
            // w - 2 is the valid output width of a 3-wide kernel, (w - 3) / 1 + 1.
            ncnn::Mat fast(w - 2, h - 2, out_c);
            ncnn::Mat reference(w - 2, h - 2, out_c);
            // The weights are transformed once before the convolution. convolution_winograd43
            // reads only this transformed form, never the raw weights.
            const auto transformed =
                ncnn::kernels::winograd43_transform_weights(weights.data(), out_c, in_c);
            ncnn::kernels::convolution_winograd43(in, fast, transformed, bias.data());
            ncnn::kernels::convolution_reference(in, reference, weights.data(), bias.data(), g);
            const std::vector<float> a = qs::test::values_of(fast);
            const std::vector<float> b = qs::test::values_of(reference);
            ASSERT_EQ(a.size(), b.size());
            for (size_t i = 0; i < a.size(); i++) {
                // The tolerance grows with the size of the expected value. It is 2e-4 near zero
                // and 8e-4 at |b| = 3, leaving room for the extra arithmetic of the transforms.
                ASSERT_NEAR(a[i], b[i], 2e-4f * (1.f + std::fabs(b[i]))) << "at " << i;
            }
        }
    }
}

// Both fast convolutions can apply a following PReLU as they write their
// outputs; the result must match the plain convolution followed by the
// separate PReLU formula, including channels with a zero or negative slope.
TEST(ConvolutionKernel, FusedPReLUMatchesConvolutionThenPReLU) {
    // ForEachKernelSet runs the lambda twice, first with this machine's vector kernels and then
    // with the portable ones. Because the generator is created inside the lambda, both passes see
    // the same inputs.
    qs::test::ForEachKernelSet([] {
        // (width, height, in, out) with 3x3 kernels: edges of panels and tiles, few and many
        // channels.
        const int cases[][4] = {{6, 6, 3, 5},  {13, 9, 10, 16},  {11, 11, 28, 48},
                                {9, 7, 7, 17}, {23, 13, 32, 64}, {3, 3, 4, 1}};
        std::mt19937 rng(2718);
        const ConvGeometry g{3, 3, 1, 1, 1, 1};
        for (const auto& c : cases) {
            const int w = c[0], h = c[1], in_c = c[2], out_c = c[3];
            SCOPED_TRACE(testing::Message() << w << "x" << h << "x" << in_c << " -> " << out_c);
            ncnn::Mat in(w, h, in_c);
            for (int q = 0; q < in_c; q++) {
                const std::vector<float> v = random_values(rng, static_cast<size_t>(w) * h);
                std::copy(v.begin(), v.end(), static_cast<float*>(in.channel(q)));
            }
            const std::vector<float> weights =
                random_values(rng, static_cast<size_t>(9) * in_c * out_c);
            const std::vector<float> bias = random_values(rng, out_c);
            // One PReLU slope per output channel. Channel 0 is forced to a zero slope; the others
            // are drawn from [-1, 1) and so may be negative.
            std::vector<float> slopes = random_values(rng, out_c);
            slopes[0] = 0.f;

            ncnn::Mat reference(w - 2, h - 2, out_c);
            ncnn::kernels::convolution_reference(in, reference, weights.data(), bias.data(), g);
            std::vector<float> expected = qs::test::values_of(reference);
            // Number of outputs per channel. i / plane gives the channel of flat index i, which
            // relies on values_of emitting one whole channel after another. For a 6x6 input the
            // plane is 4x4 = 16, so index 20 belongs to channel 1.
            const size_t plane = static_cast<size_t>(w - 2) * (h - 2);
            for (size_t i = 0; i < expected.size(); i++) {
                const float v = expected[i];
                // The PReLU formula as two terms: positive values pass unchanged, and negative
                // ones are scaled by the slope. For example, v = -0.5 with slope 0.2 gives -0.1,
                // and with slope 0 gives 0.
                expected[i] = std::max(v, 0.f) + slopes[i / plane] * std::min(v, 0.f);
            }

            ncnn::Mat blocked(w - 2, h - 2, out_c);
            // The trailing slopes pointer makes the kernel apply PReLU as it writes each output.
            // The result is compared against the separately computed expected values below.
            ncnn::kernels::convolution_gemm(
                in, blocked, ncnn::kernels::pack_weights(weights.data(), out_c, 9 * in_c),
                bias.data(), g, slopes.data());
            ncnn::Mat winograd(w - 2, h - 2, out_c);
            ncnn::kernels::convolution_winograd43(
                in, winograd,
                ncnn::kernels::winograd43_transform_weights(weights.data(), out_c, in_c),
                bias.data(), slopes.data());
            // Both fused kernels are checked against the one expected vector, and the message
            // names which of them failed.
            for (const ncnn::Mat* fast : {&blocked, &winograd}) {
                const std::vector<float> a = qs::test::values_of(*fast);
                ASSERT_EQ(a.size(), expected.size());
                for (size_t i = 0; i < a.size(); i++) {
                    ASSERT_NEAR(a[i], expected[i], 2e-4f * (1.f + std::fabs(expected[i])))
                        << (fast == &blocked ? "blocked" : "winograd") << " at " << i;
                }
            }
        }
    });
}

// A convolution over a few input channels works on one plane with summed
// weights when all planes are equal (a gray picture fed as colour), and on
// every plane otherwise; both must match the plain loop.
TEST(ConvolutionLayer, EqualInputPlanesMatchTheReference) {
    // (width, height, in, out, kernel)
    const int cases[][5] = {
        {12, 9, 3, 10, 3}, {7, 5, 2, 5, 3}, {24, 24, 3, 28, 3}, {9, 8, 4, 7, 2}, {5, 3, 3, 1, 1}};
    // Builds a full one-layer network rather than calling a kernel, so that the Convolution layer
    // itself picks its path. That path is then checked against the reference for each case.
    std::mt19937 rng(31337);
    for (const auto& c : cases) {
        const int w = c[0], h = c[1], in_c = c[2], out_c = c[3], k = c[4];
        SCOPED_TRACE(testing::Message()
                     << w << "x" << h << "x" << in_c << " -> " << out_c << " kernel " << k);
        const std::vector<float> weights =
            random_values(rng, static_cast<size_t>(k) * k * in_c * out_c);
        const std::vector<float> bias = random_values(rng, out_c);
        // The weights go in through tagged and the bias through raw, in that order, forming the
        // model bytes the network loads.
        qs::test::WeightWriter writer;
        writer.tagged(weights).raw(bias);
        // Convolution parameters: 0 is the output channel count, 1 the kernel size, 5=1 turns on
        // the bias, and 6 gives the total weight count. For the first case that is 3 * 3 * 3 * 10
        // = 270.
        qs::test::TestNet net(qs::test::one_layer_param(
                                  "Convolution c 1 1 data out 0=" + std::to_string(out_c) + " 1=" +
                                  std::to_string(k) + " 5=1 6=" + std::to_string(weights.size())),
                              writer);
        // A zero param result means the layer text was accepted. A positive model result is the
        // count of weight bytes read.
        ASSERT_EQ(net.param_result, 0);
        ASSERT_GT(net.model_result, 0);

        // One random plane is copied into every input channel, so the first pass sees channels
        // that are exactly equal.
        const std::vector<float> plane = random_values(rng, static_cast<size_t>(w) * h);
        ncnn::Mat in(w, h, in_c);
        for (int q = 0; q < in_c; q++) {
            std::copy(plane.begin(), plane.end(), static_cast<float*>(in.channel(q)));
        }
        // Equal planes must come first. The nudge below is never undone, so it carries into the
        // second pass and only that pass sees a differing plane.
        for (const bool equal : {true, false}) {
            SCOPED_TRACE(equal ? "equal planes" : "one plane differs");
            if (!equal) {
                // Changes one middle element of the last channel, making the planes unequal. For
                // the 12x9 case this is index 54.
                static_cast<float*>(in.channel(in_c - 1))[w * h / 2] += 0.5f;
            }
            // Valid output size of a k-wide kernel, w - k + 1. For example, 12x9 with k = 3 gives
            // 10x7.
            ncnn::Mat reference(w - k + 1, h - k + 1, out_c);
            ncnn::kernels::convolution_reference(in, reference, weights.data(), bias.data(),
                                                 ConvGeometry{k, k, 1, 1, 1, 1});
            ncnn::Mat out;
            ASSERT_EQ(net.run(in, "out", out), 0);
            const std::vector<float> a = qs::test::values_of(out);
            const std::vector<float> b = qs::test::values_of(reference);
            ASSERT_EQ(a.size(), b.size());
            for (size_t i = 0; i < a.size(); i++) {
                // Tolerance of 2e-5 scaled by magnitude, tighter than in the kernel tests.
                ASSERT_NEAR(a[i], b[i], 2e-5f * (1.f + std::fabs(b[i]))) << "at " << i;
            }
        }
    }
}

// A panel at the bottom edge of the weights is multiplied by the kernel for
// just the rows it has. A channel must come out bit for bit the same there as
// inside a full panel, and close to the plain loop, for every count of rows.
TEST(ConvolutionKernel, EdgePanelsMatchFullPanelsBitForBit) {
    // Twelve output channels are computed once as the baseline. Each smaller count from 1 to 11 is
    // then recomputed and checked against it, which exercises every partial last panel.
    qs::test::ForEachKernelSet([] {
        std::mt19937 rng(4711);
        constexpr int kInC = 5, kW = 13, kH = 9, kMaxOut = 12;
        const ConvGeometry g{3, 3, 1, 1, 1, 1};
        ncnn::Mat in(kW, kH, kInC);
        for (int q = 0; q < kInC; q++) {
            const std::vector<float> v = random_values(rng, static_cast<size_t>(kW) * kH);
            std::copy(v.begin(), v.end(), static_cast<float*>(in.channel(q)));
        }
        const int depth = kInC * 9;
        // Weights and biases are sized for the largest count. A run with out_c channels uses their
        // leading out_c rows, so channel q has the same weights and bias in every run.
        const std::vector<float> weights = random_values(rng, static_cast<size_t>(depth) * kMaxOut);
        const std::vector<float> bias = random_values(rng, kMaxOut);
        ncnn::Mat full(kW - 2, kH - 2, kMaxOut);
        // The baseline for bit-for-bit comparison: channel q of this 12-channel result must equal
        // channel q of every smaller run.
        ncnn::kernels::convolution_gemm(
            in, full, ncnn::kernels::pack_weights(weights.data(), kMaxOut, depth), bias.data(), g);
        for (int out_c = 1; out_c < kMaxOut; out_c++) {
            SCOPED_TRACE(testing::Message() << out_c << " output channels");
            ncnn::Mat fast(kW - 2, kH - 2, out_c);
            ncnn::Mat reference(kW - 2, kH - 2, out_c);
            ncnn::kernels::convolution_gemm(
                in, fast, ncnn::kernels::pack_weights(weights.data(), out_c, depth), bias.data(),
                g);
            ncnn::kernels::convolution_reference(in, reference, weights.data(), bias.data(), g);
            for (int q = 0; q < out_c; q++) {
                const float* f = fast.channel(q);
                const float* whole = full.channel(q);
                const float* r = reference.channel(q);
                for (int i = 0; i < fast.w * fast.h; i++) {
                    // Exact equality, not a tolerance: the rows in a short edge panel must be
                    // summed in the same order as the rows in a full panel.
                    ASSERT_EQ(f[i], whole[i]) << "channel " << q << " at " << i;
                    ASSERT_NEAR(f[i], r[i], 1e-4f) << "channel " << q << " at " << i;
                }
            }
            // Without a bias term.
            ncnn::kernels::convolution_gemm(
                in, fast, ncnn::kernels::pack_weights(weights.data(), out_c, depth), nullptr, g);
            ncnn::kernels::convolution_reference(in, reference, weights.data(), nullptr, g);
            const std::vector<float> a = qs::test::values_of(fast);
            const std::vector<float> b = qs::test::values_of(reference);
            for (size_t i = 0; i < a.size(); i++) {
                ASSERT_NEAR(a[i], b[i], 1e-4f) << "without bias at " << i;
            }
        }
    });
}

// Multiplies a rows x depth matrix by a depth x cols one, through the packed blocked kernel and
// through the plain reference. The shapes range from 1x1x1 to 63 rows with 33 and 3 columns, and
// run with both kernel sets.
TEST(GemmKernel, BlockedMatchesReference) {
    qs::test::ForEachKernelSet([] {
        std::mt19937 rng(3);
        for (const auto& [rows, depth, cols] : std::vector<std::array<int, 3>>{{1, 1, 1},
                                                                               {2, 9, 16},
                                                                               {4, 64, 64},
                                                                               {7, 13, 17},
                                                                               {11, 5, 8},
                                                                               {36, 28, 48},
                                                                               {63, 16, 33},
                                                                               {63, 16, 3}}) {
            // a is rows x depth, row-major. b is depth x cols, row-major, and is packed only for
            // the blocked kernel.
            const std::vector<float> a = random_values(rng, static_cast<size_t>(rows) * depth);
            const std::vector<float> b = random_values(rng, static_cast<size_t>(depth) * cols);
            std::vector<float> fast(static_cast<size_t>(rows) * cols), reference(fast.size());
            // a is passed with depth as its row stride, and the output is written with cols as its
            // stride.
            ncnn::kernels::gemm(a.data(), depth, rows,
                                ncnn::kernels::pack_columns(b.data(), depth, cols, cols),
                                fast.data(), cols);
            // The reference takes b unpacked, with its dimensions and strides, so only the blocked
            // path depends on pack_columns.
            ncnn::kernels::gemm_reference(a.data(), depth, rows, b.data(), cols, depth, cols,
                                          reference.data(), cols);
            for (size_t i = 0; i < fast.size(); i++) {
                ASSERT_NEAR(fast[i], reference[i], 1e-4f) << rows << "x" << depth << "x" << cols;
            }
        }
    });
}

// Each case produces rows outputs from one depth-long input vector, a rows x depth weight array
// and rows biases. Depths such as 17 and 1151 are not multiples of common vector widths.
TEST(InnerProductKernel, VectorisedMatchesReference) {
    qs::test::ForEachKernelSet([] {
        std::mt19937 rng(7);
        for (const auto& [rows, depth] : std::vector<std::pair<int, int>>{
                 {1, 1}, {2, 7}, {4, 8}, {5, 17}, {128, 576}, {13, 1151}}) {
            const std::vector<float> in = random_values(rng, depth);
            const std::vector<float> weights =
                random_values(rng, static_cast<size_t>(rows) * depth);
            const std::vector<float> bias = random_values(rng, rows);
            std::vector<float> fast(rows), reference(rows);
            ncnn::kernels::inner_product(in.data(), weights.data(), bias.data(), fast.data(), rows,
                                         depth);
            ncnn::kernels::inner_product_reference(in.data(), weights.data(), bias.data(),
                                                   reference.data(), rows, depth);
            // Absolute tolerance of 1e-4, even at depth 1151, where each output sums over more
            // than a thousand products.
            for (int i = 0; i < rows; i++) {
                ASSERT_NEAR(fast[i], reference[i], 1e-4f) << rows << "x" << depth << " at " << i;
            }
        }
    });
}

} // namespace
