// Each layer on a tiny input against values worked out by hand.
#include <gtest/gtest.h>

#include <ostream>

#include <cmath>

#include "tests/platform/ncnn/net_builder.h"

namespace {

using qs::test::make_mat;
using qs::test::one_layer_param;
using qs::test::TestNet;
using qs::test::values_of;
using qs::test::WeightWriter;

// Checks the size first, so the loop never indexes past either vector. It then allows 1e-5 per
// element, enough for exact hand values that pass through float arithmetic.
void expect_values(const ncnn::Mat& m, const std::vector<float>& expected) {
    const std::vector<float> got = values_of(m);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_NEAR(got[i], expected[i], 1e-5f) << "at " << i;
    }
}

// One layer, its weight blocks and its input, with the expected output size, dimension count and
// flat values. The tagged block is written before the raw one.
struct LayerCase {
    const char* label;
    std::string layer;
    std::vector<float> tagged;
    std::vector<float> raw;
    ncnn::Mat input;
    int out_w, out_h, out_c, out_dims;
    std::vector<float> expected;
};

// Printed as its label, not as raw bytes that hold addresses.
void PrintTo(const LayerCase& c, std::ostream* os) {
    *os << c.label;
}

// Parameterised fixture, with one instance per LayerCase listed below.
class LayerTest : public ::testing::TestWithParam<LayerCase> {};

// Builds a one-layer network from the case and runs it. The model result must equal the byte count
// written, so a layer that reads more or fewer weights than given fails here.
TEST_P(LayerTest, MatchesHandComputedOutput) {
    const LayerCase& c = GetParam();
    WeightWriter weights;
    // An empty tagged list writes no tagged block at all, so layers whose weights are all raw get
    // only the raw bytes.
    if (!c.tagged.empty()) {
        weights.tagged(c.tagged);
    }
    weights.raw(c.raw);
    TestNet net(one_layer_param(c.layer), weights);
    ASSERT_EQ(net.param_result, 0);
    ASSERT_EQ(net.model_result, static_cast<int>(weights.bytes.size()));
    ncnn::Mat out;
    ASSERT_EQ(net.run(c.input, "out", out), 0);
    EXPECT_EQ(out.dims, c.out_dims);
    EXPECT_EQ(out.w, c.out_w);
    EXPECT_EQ(out.h, c.out_h);
    EXPECT_EQ(out.c, c.out_c);
    expect_values(out, c.expected);
}

// Row-major 3x3 holding 1 to 9 with 5 in the centre, shared by several cases.
const ncnn::Mat k3x3 = make_mat(3, 3, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9});
// 4x4 holding 1 to 16, used by the pooling case whose windows run past the edge.
const ncnn::Mat k4x4 = make_mat(4, 4, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});

// For conv_2x2_bias, the diagonal weights add 1 and 5, plus bias 10, giving 16. For
// conv_pad_stride, pad 1 and stride 2 put only the 1 under the second tap of the first window,
// giving 11. max_pool_ceil rounds up to 2x2 and clips the windows. avg_pool_tail_excluded averages
// 3 and 6 to 4.5, whereas 6=1 divides by 4, giving 2.25. In batch_norm, (3 - 1) / sqrt(3 + 1) * 2
// + 0.5 = 2.5. The name generator uses each label, so labels must stay unique and usable as test
// names.
INSTANTIATE_TEST_SUITE_P(
    Layers, LayerTest,
    ::testing::Values(LayerCase{"conv_2x2_bias",
                                "Convolution c 1 1 data out 0=1 1=2 5=1 6=4",
                                {1, 0, 0, 1},
                                {10},
                                k3x3,
                                2,
                                2,
                                1,
                                3,
                                {16, 18, 22, 24}},
                      LayerCase{"conv_pad_stride",
                                "Convolution c 1 1 data out 0=1 1=2 3=2 4=1 5=1 6=4",
                                {1, 0, 0, 1},
                                {10},
                                k3x3,
                                2,
                                2,
                                1,
                                3,
                                {11, 13, 17, 24}},
                      LayerCase{"conv_1x1_two_channels",
                                "Convolution c 1 1 data out 0=2 1=1 5=1 6=4",
                                {1, 2, -1, 0.5f},
                                {0, 1},
                                make_mat(2, 1, 2, {1, 2, 3, 4}),
                                2,
                                1,
                                2,
                                3,
                                {7, 10, 1.5f, 1}},
                      LayerCase{"conv_fused_relu",
                                "Convolution c 1 1 data out 0=1 1=1 6=1 9=1",
                                {-1},
                                {},
                                make_mat(2, 1, 1, {1, -2}),
                                2,
                                1,
                                1,
                                3,
                                {0, 2}},
                      LayerCase{"depthwise",
                                "ConvolutionDepthWise c 1 1 data out 0=2 1=1 5=1 6=2 7=2",
                                {2, 3},
                                {1, -1},
                                make_mat(2, 1, 2, {1, 2, 3, 4}),
                                2,
                                1,
                                2,
                                3,
                                {3, 5, 8, 11}},
                      LayerCase{"max_pool_ceil",
                                "Pooling p 1 1 data out 0=0 1=3 2=2",
                                {},
                                {},
                                k4x4,
                                2,
                                2,
                                1,
                                3,
                                {11, 12, 15, 16}},
                      LayerCase{"avg_pool_tail_excluded",
                                "Pooling p 1 1 data out 0=1 1=2 2=2",
                                {},
                                {},
                                k3x3,
                                2,
                                2,
                                1,
                                3,
                                {3, 4.5f, 7.5f, 9}},
                      LayerCase{"avg_pool_tail_included",
                                "Pooling p 1 1 data out 0=1 1=2 2=2 6=1",
                                {},
                                {},
                                k3x3,
                                2,
                                2,
                                1,
                                3,
                                {3, 2.25f, 3.75f, 2.25f}},
                      LayerCase{"max_pool_valid",
                                "Pooling p 1 1 data out 0=0 1=2 2=2 5=1",
                                {},
                                {},
                                k3x3,
                                1,
                                1,
                                1,
                                3,
                                {5}},
                      LayerCase{"max_pool_padded",
                                "Pooling p 1 1 data out 0=0 1=3 2=1 3=1 5=1",
                                {},
                                {},
                                make_mat(2, 1, 1, {1, 2}),
                                2,
                                1,
                                1,
                                3,
                                {2, 2}},
                      LayerCase{"global_avg_pool",
                                "Pooling p 1 1 data out 0=1 4=1",
                                {},
                                {},
                                make_mat(2, 1, 2, {1, 3, 5, 9}),
                                2,
                                1,
                                1,
                                1,
                                {2, 7}},
                      LayerCase{"prelu",
                                "PReLU r 1 1 data out 0=2",
                                {},
                                {0.1f, 2},
                                make_mat(2, 1, 2, {-1, 1, -1, 3}),
                                2,
                                1,
                                2,
                                3,
                                {-0.1f, 1, -2, 3}},
                      LayerCase{"relu",
                                "ReLU r 1 1 data out",
                                {},
                                {},
                                make_mat(3, 1, 1, {-1, 0, 2}),
                                3,
                                1,
                                1,
                                3,
                                {0, 0, 2}},
                      LayerCase{"leaky_relu",
                                "ReLU r 1 1 data out 0=0.5",
                                {},
                                {},
                                make_mat(2, 1, 1, {-4, 2}),
                                2,
                                1,
                                1,
                                3,
                                {-2, 2}},
                      LayerCase{"inner_product_flattens_channels",
                                "InnerProduct fc 1 1 data out 0=2 1=1 2=6",
                                {1, 0, -1, 0.5f, 0.5f, 0.5f},
                                {1, -1},
                                make_mat(1, 1, 3, {1, 2, 3}),
                                2,
                                1,
                                1,
                                1,
                                {-1, 2}},
                      LayerCase{"softmax_channels",
                                "Softmax s 1 1 data out 0=0",
                                {},
                                {},
                                make_mat(1, 1, 2, {0, std::log(3.f)}),
                                1,
                                1,
                                2,
                                3,
                                {0.25f, 0.75f}},
                      LayerCase{"softmax_rows",
                                "Softmax s 1 1 data out 0=1",
                                {},
                                {},
                                make_mat(2, 2, 1, {0, 0, 0, std::log(3.f)}).reshape(2, 2),
                                2,
                                2,
                                1,
                                2,
                                {0.5f, 0.5f, 0.25f, 0.75f}},
                      LayerCase{"dropout",
                                "Dropout d 1 1 data out",
                                {},
                                {},
                                make_mat(2, 1, 1, {1, 2}),
                                2,
                                1,
                                1,
                                3,
                                {1, 2}},
                      LayerCase{"flatten",
                                "Flatten f 1 1 data out",
                                {},
                                {},
                                make_mat(2, 1, 2, {1, 2, 3, 4}),
                                4,
                                1,
                                1,
                                1,
                                {1, 2, 3, 4}},
                      LayerCase{"batch_norm",
                                "BatchNorm b 1 1 data out 0=1 1=1.0",
                                {},
                                {2, 1, 3, 0.5f},
                                make_mat(1, 1, 1, {3}),
                                1,
                                1,
                                1,
                                3,
                                {2.5f}},
                      LayerCase{"scale_bias",
                                "Scale s 1 1 data out 0=1 1=1",
                                {},
                                {2, 1},
                                make_mat(2, 1, 1, {1, 2}),
                                2,
                                1,
                                1,
                                3,
                                {3, 5}},
                      LayerCase{"sigmoid",
                                "Sigmoid s 1 1 data out",
                                {},
                                {},
                                make_mat(2, 1, 1, {0, 100}),
                                2,
                                1,
                                1,
                                3,
                                {0.5f, 1}},
                      LayerCase{"reshape_infers",
                                "Reshape r 1 1 data out 0=3 1=-1",
                                {},
                                {},
                                make_mat(1, 1, 6, {1, 2, 3, 4, 5, 6}),
                                3,
                                2,
                                1,
                                2,
                                {1, 2, 3, 4, 5, 6}}),
    [](const ::testing::TestParamInfo<LayerCase>& info) { return std::string(info.param.label); });

// Split copies data into a and b. Concat along axis 0 stacks them into two channels, and max of
// joined with itself leaves it unchanged. The Eltwise sum with coefficients 1 and -2 gives a - 2b
// = -a, so {1, 2} becomes {-1, -2}. The header counts 5 layers and 7 blobs.
TEST(LayerGraph, SplitFeedsBranchesThatConcatAndEltwiseJoin) {
    const std::string param = "7767517\n5 7\n"
                              "Input data 0 1 data\n"
                              "Split sp 1 2 data a b\n"
                              "Concat cat 2 1 a b joined 0=0\n"
                              "Eltwise sum 2 1 a b diff 0=1 -23301=2,1.0,-2.0\n"
                              "Eltwise mx 2 1 joined joined top 0=2\n";
    TestNet net(param);
    ASSERT_EQ(net.param_result, 0);
    const ncnn::Mat in = make_mat(2, 1, 1, {1, 2});
    ncnn::Mat joined, diff;
    // One extractor serves both outputs. The second extract reads a separate branch of the same
    // graph after top has already been computed.
    ncnn::Extractor ex = net.net.create_extractor();
    ASSERT_EQ(ex.input("data", in), 0);
    ASSERT_EQ(ex.extract("top", joined), 0);
    ASSERT_EQ(ex.extract("diff", diff), 0);
    EXPECT_EQ(joined.c, 2);
    expect_values(joined, {1, 2, 1, 2});
    expect_values(diff, {-1, -2});
}

// On a 3-D Mat, axis 1 joins along height and axis 2 along width. Both give the flat values 1 2 1
// 2, so only the checked dimension tells them apart. The header counts 3 layers and 4 blobs.
TEST(LayerGraph, ConcatAlongWidthAndHeight) {
    for (int axis : {1, 2}) {
        const std::string param = "7767517\n3 4\nInput data 0 1 data\nSplit sp 1 2 data a b\n"
                                  "Concat cat 2 1 a b out 0=" +
                                  std::to_string(axis) + "\n";
        TestNet net(param);
        ncnn::Mat out;
        ASSERT_EQ(net.run(make_mat(2, 1, 1, {1, 2}), "out", out), 0);
        if (axis == 1) {
            EXPECT_EQ(out.h, 2);
            expect_values(out, {1, 2, 1, 2});
        } else {
            EXPECT_EQ(out.w, 4);
            expect_values(out, {1, 2, 1, 2});
        }
    }
}

} // namespace
