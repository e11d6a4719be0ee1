// The Interp layer: nearest and bilinear resizing by scale, by output size
// and by the size of a second input, with and without aligned corners.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/platform/ncnn/net_builder.h"

namespace {

using qs::test::make_mat;
using qs::test::one_layer_param;
using qs::test::TestNet;
using qs::test::values_of;

// One resize case: the parameter text that follows the layer header, the input, and the expected
// output size and flat values.
struct InterpCase {
    const char* label;
    std::string params;
    ncnn::Mat input;
    int out_w, out_h, out_c;
    std::vector<float> expected;
};

TEST(InterpLayer, ResizesAsConfigured) {
    // A 2x2 single-channel input holding 1 2 in the top row and 3 4 in the bottom row. The
    // parameters are 0 = resize type, 1 and 2 = height and width scales, 3 and 4 = output height
    // and width, and 6 = align corners.
    const ncnn::Mat square = make_mat(2, 2, 1, {1, 2, 3, 4});
    // With aligned corners, the 3x3 output keeps the four corners and puts the midpoint 1.5
    // between 1 and 2. With half-pixel centres, {0, 4} widened to 4 samples the source at -0.25,
    // 0.25, 0.75 and 1.25, giving 0, 1, 3, 4 once clamped to the edges. The last case reshapes two
    // values into a 1-D Mat, which comes out as two 3x2 channels, one value filling each.
    const InterpCase cases[] = {
        {"nearest, scale 2",
         "0=1 1=2.0 2=2.0",
         square,
         4,
         4,
         1,
         {1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}},
        {"nearest, output size", "0=1 3=1 4=3", square, 3, 1, 1, {1, 1, 2}},
        {"bilinear, aligned corners",
         "0=2 3=3 4=3 6=1",
         square,
         3,
         3,
         1,
         {1, 1.5f, 2, 2, 2.5f, 3, 3, 3.5f, 4}},
        {"bilinear, half-pixel centres",
         "0=2 1=2.0 2=2.0",
         make_mat(2, 1, 1, {0, 4}),
         4,
         2,
         1,
         {0, 1, 3, 4, 0, 1, 3, 4}},
        {"column of channels",
         "0=2 3=2 4=3",
         make_mat(2, 1, 1, {5, -1}).reshape(2),
         3,
         2,
         2,
         {5, 5, 5, 5, 5, 5, -1, -1, -1, -1, -1, -1}},
    };
    // Each case builds its own one-layer network, so no state carries from one case to the next.
    for (const InterpCase& c : cases) {
        SCOPED_TRACE(c.label);
        TestNet net(one_layer_param("Interp i 1 1 data out " + c.params));
        ASSERT_EQ(net.param_result, 0);
        ncnn::Mat out;
        ASSERT_EQ(net.run(c.input, "out", out), 0);
        ASSERT_EQ(out.w, c.out_w);
        ASSERT_EQ(out.h, c.out_h);
        ASSERT_EQ(out.c, c.out_c);
        const std::vector<float> got = values_of(out);
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_NEAR(got[i], c.expected[i], 1e-6f) << "at " << i;
        }
    }
}

// Height 5 and width 29 through the layer must equal resize_bilinear(in, expected, 29, 5) exactly,
// element for element, on all three channels.
TEST(InterpLayer, BilinearMatchesResizeOfEveryChannel) {
    std::mt19937 rng(88);
    std::uniform_real_distribution<float> dist(-1.f, 1.f);
    ncnn::Mat in(13, 7, 3);
    for (int q = 0; q < 3; q++) {
        float* p = in.channel(q);
        for (int i = 0; i < 13 * 7; i++) {
            p[i] = dist(rng);
        }
    }
    TestNet net(one_layer_param("Interp i 1 1 data out 0=2 3=5 4=29"));
    ncnn::Mat out, expected;
    ASSERT_EQ(net.run(in, "out", out), 0);
    ncnn::resize_bilinear(in, expected, 29, 5);
    EXPECT_EQ(values_of(out), values_of(expected));
}

// With 5=1, the output size comes from the second blob, a 4x1 Mat. Nearest resize of the 2x2 input
// to 4x1 keeps the top row and doubles each value: 1 1 2 2.
TEST(InterpLayer, TakesTheSizeOfASecondInput) {
    TestNet net("7767517\n3 3\nInput data 0 1 data\nInput ref 0 1 ref\n"
                "Interp i 2 1 data ref out 0=1 5=1\n");
    ASSERT_EQ(net.param_result, 0);
    ncnn::Extractor ex = net.net.create_extractor();
    ex.input("data", make_mat(2, 2, 1, {1, 2, 3, 4}));
    ex.input("ref", ncnn::Mat(4, 1, 1));
    ncnn::Mat out;
    ASSERT_EQ(ex.extract("out", out), 0);
    EXPECT_EQ(out.w, 4);
    EXPECT_EQ(out.h, 1);
    EXPECT_EQ(values_of(out), (std::vector<float>{1, 1, 2, 2}));
}

// Each of these is rejected when the parameters load, before any data is run: resize type 3, a
// zero height scale, a negative output width, and resize type 7.
TEST(InterpLayer, RefusesWhatItCannotDo) {
    for (const char* params : {"0=3 1=2.0 2=2.0", "0=2 1=0 2=2.0", "0=1 4=-5", "0=7"}) {
        SCOPED_TRACE(params);
        TestNet net(one_layer_param(std::string("Interp i 1 1 data out ") + params));
        EXPECT_NE(net.param_result, 0);
    }
}

} // namespace
