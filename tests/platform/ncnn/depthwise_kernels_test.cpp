// The depthwise 3x3 kernel in every instruction set this machine runs (the
// portable form always) against its plain reference, on seeded random tensors
// of odd shapes, and the layer that uses it against the same reference.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "platform/ncnn/cpu_isa.h"
#include "platform/ncnn/depthwise_kernels.h"
#include "tests/platform/ncnn/isa_scope.h"
#include "tests/platform/ncnn/net_builder.h"

namespace {

using ncnn::kernels::DepthwiseEpilogue;
using ncnn::kernels::DepthwisePadding;
using qs::test::values_of;

// Draws each of the c channels' w*h values uniformly from [-1, 1) through m.channel(q); anything
// between w*h and the channel step is left as the Mat holds it.
ncnn::Mat random_mat(std::mt19937& rng, int w, int h, int c) {
    std::uniform_real_distribution<float> dist(-1.f, 1.f);
    ncnn::Mat m(w, h, c);
    for (int q = 0; q < c; q++) {
        float* p = m.channel(q);
        for (int i = 0; i < w * h; i++) {
            p[i] = dist(rng);
        }
    }
    return m;
}

// Every call advances the shared generator, so the values a case gets depend on the order of draws
// before it, and a fixed seed makes each run repeat.
std::vector<float> random_values(std::mt19937& rng, size_t n) {
    std::uniform_real_distribution<float> dist(-1.f, 1.f);
    std::vector<float> v(n);
    for (float& x : v) {
        x = dist(rng);
    }
    return v;
}

// Tolerance is relative with an absolute floor: a reference of 2.0 allows 3e-5 and a reference
// near 0 allows 1e-5; ASSERT_NEAR stops at the first mismatch and reports its flat index.
void expect_close(const ncnn::Mat& fast, const ncnn::Mat& reference) {
    const std::vector<float> a = values_of(fast);
    const std::vector<float> b = values_of(reference);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); i++) {
        ASSERT_NEAR(a[i], b[i], 1e-5f * (1.f + std::fabs(b[i]))) << "at " << i;
    }
}

// Which parts of the epilogue a case sets: Prelu has slopes without bias, BiasPrelu has both, None
// leaves the epilogue at its defaults.
enum class Finish { None, Bias, BiasRelu, BiasPrelu, Prelu };

// Only left, top and pad_value reach the kernel as padding; right and bottom enter only the output
// size below, so they decide how far the last output reaches past the input.
struct DepthwiseCase {
    int w, h, c, stride;
    int left, top, right, bottom;
    float pad_value;
    Finish finish;
};

TEST(DepthwiseKernel, MatchesReferenceOnOddShapesInEveryInstructionSet) {
    // Rows shorter than one vector, between one and two, long rows with a
    // tail; one-pixel maps; padding on no, some and all sides; a padding value.
    const DepthwiseCase cases[] = {
        {56, 56, 3, 1, 1, 1, 1, 1, 0.f, Finish::None},
        {57, 13, 5, 2, 0, 0, 1, 1, 0.f, Finish::BiasRelu},
        {7, 7, 9, 1, 1, 1, 1, 1, 0.f, Finish::Bias},
        {7, 7, 4, 2, 1, 1, 1, 1, 0.f, Finish::BiasPrelu},
        {3, 3, 2, 1, 0, 0, 0, 0, 0.f, Finish::Prelu},
        {1, 1, 3, 1, 1, 1, 1, 1, -0.5f, Finish::Bias},
        {33, 5, 3, 2, 1, 0, 0, 2, 0.25f, Finish::BiasRelu},
        {17, 19, 6, 1, 2, 0, 1, 2, 0.f, Finish::BiasPrelu},
        {40, 9, 2, 2, 0, 0, 0, 0, 0.f, Finish::None},
        {15, 2, 3, 1, 1, 1, 1, 1, 0.f, Finish::Prelu},
    };
    // One generator serves every instruction set, so each pass sees fresh data rather than the
    // same tensors again.
    std::mt19937 rng(1213);
    for (ncnn::kernels::Isa isa : qs::test::runnable_isas()) {
        // Held for the whole pass over the cases, so every case in it runs under the same `isa`.
        qs::test::IsaScope scope(isa);
        for (const DepthwiseCase& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << ncnn::kernels::isa_name(isa) << " " << c.w << "x" << c.h << "x" << c.c
                         << " stride " << c.stride << " finish " << static_cast<int>(c.finish));
            const ncnn::Mat in = random_mat(rng, c.w, c.h, c.c);
            const std::vector<float> weights = random_values(rng, static_cast<size_t>(c.c) * 9);
            const std::vector<float> bias = random_values(rng, c.c);
            const std::vector<float> slopes = random_values(rng, c.c);
            DepthwiseEpilogue epilogue;
            // Bias goes in for Bias, BiasRelu and BiasPrelu; relu is set only for BiasRelu.
            if (c.finish != Finish::None && c.finish != Finish::Prelu) {
                epilogue.bias = bias.data();
            }
            epilogue.relu = c.finish == Finish::BiasRelu;
            if (c.finish == Finish::BiasPrelu || c.finish == Finish::Prelu) {
                epilogue.slopes = slopes.data();
            }
            // Valid-window count with stride: for 57x13 at stride 2 with one column right and one
            // row bottom, outw = (57+1-3)/2+1 = 28 and outh = (13+1-3)/2+1 = 6; a 1x1 map padded
            // on all sides gives (1+2-3)/1+1 = 1.
            const int outw = (c.w + c.left + c.right - 3) / c.stride + 1;
            const int outh = (c.h + c.top + c.bottom - 3) / c.stride + 1;
            const DepthwisePadding pad{c.left, c.top, c.pad_value};
            ncnn::Mat fast(outw, outh, c.c);
            ncnn::Mat reference(outw, outh, c.c);
            // Filled with a value no real output is near, so an output the fast kernel skips shows
            // as a mismatch instead of passing by chance.
            fast.fill(12345.f);
            ncnn::kernels::depthwise_conv3x3(in, fast, weights.data(), c.stride, pad, epilogue);
            ncnn::kernels::depthwise_conv3x3_reference(in, reference, weights.data(), c.stride, pad,
                                                       epilogue);
            expect_close(fast, reference);
        }
    }
}

TEST(DepthwiseKernel, WritesNothingPastEachRow) {
    // The last vector of a row is partial: the outputs beyond it, in the
    // channel's alignment gap and the next channel, keep their values.
    std::mt19937 rng(7);
    // A 9x3 input at stride 1 without padding gives a 7x1 output per channel, one short of a full
    // 8-float row.
    const ncnn::Mat in = random_mat(rng, 9, 3, 2);
    const std::vector<float> weights = random_values(rng, 18);
    for (ncnn::kernels::Isa isa : qs::test::runnable_isas()) {
        qs::test::IsaScope scope(isa);
        SCOPED_TRACE(ncnn::kernels::isa_name(isa));
        // 7 x 1 outputs per channel, channels 8 floats apart.
        ncnn::Mat out(7, 1, 2);
        // Guards the layout the checks below rely on: seven outputs per channel with channel 1
        // starting at float 8, leaving float 7 as the gap.
        ASSERT_EQ(out.cstep, 8u);
        // 99 marks every float the kernel must not touch.
        out.fill(99.f);
        ncnn::kernels::depthwise_conv3x3(in, out, weights.data(), 1, DepthwisePadding{},
                                         DepthwiseEpilogue{});
        // p[7] is channel 0's gap and p[15] channel 1's gap (8 + 7); p[8] is channel 1's first
        // output, which must have been written.
        const float* p = out;
        EXPECT_EQ(p[7], 99.f);
        EXPECT_EQ(p[15], 99.f);
        EXPECT_NE(p[8], 99.f);
    }
}

// The layer picks the kernel for one channel per group; "same" padding and
// the fused activations give what the reference computes.
TEST(DepthwiseLayer, ThreeByThreeMatchesReference) {
    // params is appended to the layer line; stride, left and top are what the reference is given,
    // and out_w and out_h the size the layer must produce.
    struct LayerCase {
        const char* params;
        int stride, left, top;
        Finish finish;
        int out_w, out_h;
    };
    const LayerCase cases[] = {
        {"1=3 3=1 4=1 5=1", 1, 1, 1, Finish::Bias, 12, 11},
        {"1=3 3=2 4=0 15=1 14=0 16=1 5=1 9=1", 2, 0, 0, Finish::BiasRelu, 6, 5},
        {"1=3 3=2 4=-233 5=0", 2, 0, 1, Finish::None, 6, 6},
        {"1=3 3=1 4=-234 5=1 9=1", 1, 1, 1, Finish::BiasRelu, 12, 11},
    };
    // The same 12x11x5 input shape for every case, so only the parameters change the output size.
    const int w = 12, h = 11, channels = 5;
    std::mt19937 rng(31);
    for (ncnn::kernels::Isa isa : qs::test::runnable_isas()) {
        qs::test::IsaScope scope(isa);
        for (const LayerCase& c : cases) {
            SCOPED_TRACE(testing::Message() << ncnn::kernels::isa_name(isa) << " " << c.params);
            const std::vector<float> weights = random_values(rng, channels * 9);
            const std::vector<float> bias = random_values(rng, channels);
            qs::test::WeightWriter writer;
            writer.tagged(weights);
            // Every case but None has a bias, so the weight bytes carry a bias block exactly when
            // the reference is given one.
            const bool has_bias = c.finish != Finish::None;
            if (has_bias) {
                writer.raw(bias);
            }
            qs::test::TestNet net(
                qs::test::one_layer_param("ConvolutionDepthWise dw 1 1 data out 0=5 6=45 7=5 " +
                                          std::string(c.params)),
                writer);
            // A parse failure here would make the run below meaningless, so it stops the case.
            ASSERT_EQ(net.param_result, 0);
            const ncnn::Mat in = random_mat(rng, w, h, channels);
            ncnn::Mat out;
            ASSERT_EQ(net.run(in, "out", out), 0);
            // Sized from the layer's own output, so a wrong size is caught by the size assertions
            // below and not hidden by the reference.
            ncnn::Mat reference(out.w, out.h, channels);
            DepthwiseEpilogue epilogue;
            epilogue.bias = has_bias ? bias.data() : nullptr;
            epilogue.relu = c.finish == Finish::BiasRelu;
            // The reference gets only left and top padding with value 0; any padding on the right
            // or bottom shows up only in out.w and out.h.
            ncnn::kernels::depthwise_conv3x3_reference(in, reference, weights.data(), c.stride,
                                                       DepthwisePadding{c.left, c.top, 0.f},
                                                       epilogue);
            // "Same" padding of 12 x 11 at stride 2 adds one column on the
            // right and one row on each side.
            ASSERT_EQ(out.w, c.out_w);
            ASSERT_EQ(out.h, c.out_h);
            expect_close(out, reference);
        }
    }
}

} // namespace
