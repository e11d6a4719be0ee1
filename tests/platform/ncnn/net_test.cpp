// Parameter and weight loading, and the extractor's results.
#include <gtest/gtest.h>

#include "tests/platform/ncnn/net_builder.h"

namespace {

using qs::test::make_mat;
using qs::test::one_layer_param;
using qs::test::TestNet;
using qs::test::values_of;
using qs::test::WeightWriter;

// A one-output 1 x 1 convolution with a bias and a single weight computes w * x + b; loaded with w
// = 2 and b = 1, an input of 3 gives 7.
const char* const kScaleLayer = "Convolution c 1 1 data out 0=1 1=1 5=1 6=1";

TEST(NetParam, RefusesMalformedStructure) {
    struct Case {
        const char* label;
        std::string text;
    };
    // Cases cover the header (magic, counts), the layer list (unknown type, too many blobs, short
    // line) and parameter values (non-numeric, id 40, sizes a convolution cannot use).
    const Case cases[] = {
        {"wrong magic", "7767518\n1 1\nInput data 0 1 data\n"},
        {"no counts", "7767517\n"},
        {"zero layers", "7767517\n0 1\n"},
        {"unknown layer", one_layer_param("Frobnicate f 1 1 data out")},
        {"more blobs than declared", one_layer_param("ReLU r 1 1 data out", 1, 1)},
        {"malformed parameter", one_layer_param("ReLU r 1 1 data out 0=abc")},
        {"parameter id out of range", one_layer_param("ReLU r 1 1 data out 40=1")},
        {"truncated layer line", "7767517\n2 2\nInput data 0 1 data\nReLU r 1"},
        {"bad convolution sizes", one_layer_param("Convolution c 1 1 data out 0=2 1=3 6=7")},
        // Floats where ints belong, beyond int's range: refused, not converted with overflow.
        {"float kernel size beyond int",
         one_layer_param("Convolution c 1 1 data out 0=4 1=3 4=188888888888888888888888888.4")},
        {"float output count beyond int",
         one_layer_param("Convolution c 1 1 data out 0=1e30 1=3 6=27")},
        {"negative float size beyond int",
         one_layer_param("Convolution c 1 1 data out 0=-1e30 1=3 6=27")},
    };
    for (const Case& c : cases) {
        // A fresh net per case shows each refusal alone, and a refused parse must leave no layers
        // behind.
        ncnn::Net net;
        EXPECT_EQ(net.load_param_mem(c.text.c_str()), -1) << c.label;
        EXPECT_TRUE(net.layers().empty()) << c.label;
    }
}

TEST(NetModel, ReturnsBytesConsumedAndRefersToTheCallersBuffer) {
    WeightWriter weights;
    weights.tagged({2.f}).raw({1.f});
    // Tag 4 bytes, weight 4, bias 4: used is 12, all the convolution needs.
    const size_t used = weights.bytes.size();
    weights.word(0xdeadbeef); // Trailing bytes are not the layers' business.
    TestNet net(one_layer_param(kScaleLayer), weights);
    ASSERT_EQ(net.param_result, 0);
    // Loading from memory returns the bytes consumed, so the extra word is not counted.
    EXPECT_EQ(net.model_result, static_cast<int>(used));

    ncnn::Mat out;
    ASSERT_EQ(net.run(make_mat(1, 1, 1, {3}), "out", out), 0);
    // 2 * 3 + 1 = 7.
    EXPECT_FLOAT_EQ(values_of(out)[0], 7.f);

    // The bias block is used in place: changing the buffer changes the next run.
    float bias = 5.f;
    // Byte 8 is the bias, after the 4-byte tag and the 4-byte weight. With bias 5 the next run
    // gives 2 * 3 + 5 = 11, which only holds if the net reads this very buffer, so weights_ must
    // outlive the net's use of it.
    memcpy(net.weights_.bytes.data() + 8, &bias, sizeof(bias));
    ASSERT_EQ(net.run(make_mat(1, 1, 1, {3}), "out", out), 0);
    EXPECT_FLOAT_EQ(values_of(out)[0], 11.f);
}

TEST(NetModel, ReadsFloat16AndTableWeights) {
    // 0x4000 is 2.0 in half precision; two halves fill the block's 4-byte alignment.
    WeightWriter half;
    // The first word is the block's tag; the second holds 0x4000 in its low two bytes and a zero
    // half after it; the float bias 1 follows.
    half.word(0x01306B47).word(0x00004000).raw({1.f});
    TestNet half_net(one_layer_param(kScaleLayer), half);
    // All 12 bytes are consumed, the padding half included.
    ASSERT_EQ(half_net.model_result, static_cast<int>(half.bytes.size()));
    ncnn::Mat out;
    ASSERT_EQ(half_net.run(make_mat(1, 1, 1, {3}), "out", out), 0);
    // The half 2.0 acts as the weight: 2 * 3 + 1 = 7.
    EXPECT_FLOAT_EQ(values_of(out)[0], 7.f);

    // A non-zero tag announces 256 table values and one index byte per weight.
    WeightWriter table;
    // Tag 1 selects the table form.
    table.word(0x00000001);
    std::vector<float> values(256, 0.f);
    values[7] = -1.f;
    // The table holds -1 at index 7; word(7) stores index byte 7 followed by three zero bytes,
    // then comes the float bias 0.
    table.raw(values).word(7).raw({0.f});
    TestNet table_net(one_layer_param(kScaleLayer), table);
    // 4 + 1024 + 4 + 4 = 1036 bytes are consumed, so the index byte is read together with its
    // padding to four bytes.
    ASSERT_EQ(table_net.model_result, static_cast<int>(table.bytes.size()));
    ASSERT_EQ(table_net.run(make_mat(1, 1, 1, {3}), "out", out), 0);
    // The weight is table[7] = -1, so 3 gives -3 + 0 = -3.
    EXPECT_FLOAT_EQ(values_of(out)[0], -3.f);
}

TEST(NetModel, RefusesTruncatedOrUnsupportedWeights) {
    WeightWriter truncated;
    truncated.tagged({2.f}); // the bias is missing
    TestNet short_net(one_layer_param(kScaleLayer), truncated);
    // Eight bytes cannot hold both weight and bias, so loading fails with -1.
    EXPECT_EQ(short_net.model_result, -1);
    ncnn::Mat out;
    // A net whose weights failed to load refuses to run and leaves out empty.
    EXPECT_EQ(short_net.run(make_mat(1, 1, 1, {3}), "out", out), -1);
    EXPECT_TRUE(out.empty());

    WeightWriter int8;
    // Loading fails with this tag word even though further bytes follow.
    int8.word(0x000D4B38).word(0x00000002).raw({0.f});
    TestNet int8_net(one_layer_param(kScaleLayer), int8);
    EXPECT_EQ(int8_net.model_result, -1);

    ncnn::Net no_structure;
    const unsigned char bytes[8] = {};
    // Weights without a loaded structure are refused.
    EXPECT_EQ(no_structure.load_model(bytes, sizeof(bytes)), -1);
}

TEST(NetModel, LoadsPlainFiles) {
    // The two files get the same text and bytes the in-memory tests use.
    const std::string dir = testing::TempDir();
    const std::string param_path = dir + "/plain.param";
    const std::string bin_path = dir + "/plain.bin";
    WeightWriter weights;
    weights.tagged({2.f}).raw({1.f});
    FILE* f = fopen(param_path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string text = one_layer_param(kScaleLayer);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    f = fopen(bin_path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(weights.bytes.data(), 1, weights.bytes.size(), f);
    fclose(f);

    ncnn::Net net;
    ASSERT_EQ(net.load_param(param_path.c_str()), 0);
    // From a file, load_model returns 0 on success, not the byte count the memory form gives.
    ASSERT_EQ(net.load_model(bin_path.c_str()), 0);
    ncnn::Extractor ex = net.create_extractor();
    ex.input("data", make_mat(1, 1, 1, {3}));
    ncnn::Mat out;
    ASSERT_EQ(ex.extract("out", out), 0);
    // 2 * 3 + 1 = 7, as from memory.
    EXPECT_FLOAT_EQ(values_of(out)[0], 7.f);

    ncnn::Net missing;
    // A missing file gives -1 from either loader.
    EXPECT_EQ(missing.load_param((dir + "/absent.param").c_str()), -1);
    EXPECT_EQ(missing.load_model((dir + "/absent.bin").c_str()), -1);
}

TEST(Extractor, ReportsUnknownBlobsAndFailingLayers) {
    WeightWriter weights;
    weights.tagged({2.f}).raw({1.f});
    TestNet net(one_layer_param(kScaleLayer), weights);
    ncnn::Extractor ex = net.net.create_extractor();
    // An unknown input name is refused with -1.
    EXPECT_EQ(ex.input("nosuch", make_mat(1, 1, 1, {1})), -1);
    ncnn::Mat out = make_mat(1, 1, 1, {1});
    // Extracting an unknown name also gives -1 and clears out, which held a value before.
    EXPECT_EQ(ex.extract("nosuch", out), -1);
    EXPECT_TRUE(out.empty());

    // No input given: the network cannot run.
    EXPECT_EQ(ex.extract("out", out), -100);

    // Two channels where the layer expects one.
    ncnn::Extractor ex2 = net.net.create_extractor();
    ex2.input("data", make_mat(1, 1, 2, {1, 2}));
    // A failing layer gives -100 rather than -1, and out is left empty.
    EXPECT_EQ(ex2.extract("out", out), -100);
    EXPECT_TRUE(out.empty());

    // An empty input, as an empty crop gives, fails the same way.
    ncnn::Extractor ex3 = net.net.create_extractor();
    ex3.input("data", ncnn::Mat());
    EXPECT_EQ(ex3.extract("out", out), -100);
}

TEST(Extractor, InPlaceLayersKeepEarlierBlobsAndTheCallersInput) {
    // data -> c (x - 5) -> out (ReLU, done in the convolution's memory).
    WeightWriter weights;
    weights.tagged({1.f}).raw({-5.f});
    TestNet net(one_layer_param("Convolution conv 1 1 data c 0=1 1=1 5=1 6=1\n"
                                "ReLU relu 1 1 c out",
                                2, 3),
                weights);
    ASSERT_EQ(net.param_result, 0);
    // Inputs 1, 5, 9 give -4, 0, 4 after the convolution and 0, 0, 4 after the ReLU.
    const ncnn::Mat in = make_mat(3, 1, 1, {1, 5, 9});
    ncnn::Extractor ex = net.net.create_extractor();
    ex.input("data", in);
    ncnn::Mat out, c;
    ASSERT_EQ(ex.extract("out", out), 0);
    EXPECT_EQ(values_of(out), (std::vector<float>{0, 0, 4}));
    // The convolution's output was consumed in place; asking for it computes it again.
    ASSERT_EQ(ex.extract("c", c), 0);
    EXPECT_EQ(values_of(c), (std::vector<float>{-4, 0, 4}));
    // out still reads 0, 0, 4 after c was recomputed, so the second run did not write into out's
    // memory.
    EXPECT_EQ(values_of(out), (std::vector<float>{0, 0, 4}));

    // A ReLU right after the input must not change the caller's matrix.
    TestNet direct(one_layer_param("ReLU relu 1 1 data out"));
    const ncnn::Mat negative = make_mat(2, 1, 1, {-1, 2});
    // Run alone, the ReLU's input is the caller's matrix itself.
    ASSERT_EQ(direct.run(negative, "out", out), 0);
    EXPECT_EQ(values_of(out), (std::vector<float>{0, 2}));
    // The caller's -1 survives, so the ReLU did not write into the caller's buffer.
    EXPECT_EQ(values_of(negative), (std::vector<float>{-1, 2}));
}

TEST(Extractor, PReLUAfterAConvolutionGivesTheSameAsRunAlone) {
    // data -> c (two channels: x - 5 and 2 - x) -> out (PReLU, slopes 0.5 and -1),
    // and the same with one slope shared by both channels.
    WeightWriter per_channel;
    // Weights 1 and -1 with biases -5 and 2 give channel 0 = x - 5 and channel 1 = 2 - x; the
    // PReLU slopes 0.5 and -1 follow.
    per_channel.tagged({1.f, -1.f}).raw({-5.f, 2.f}).raw({0.5f, -1.f});
    TestNet net(one_layer_param("Convolution conv 1 1 data c 0=2 1=1 5=1 6=2\n"
                                "PReLU prelu 1 1 c out 0=2",
                                2, 3),
                per_channel);
    ASSERT_EQ(net.param_result, 0);
    ASSERT_GT(net.model_result, 0);
    const ncnn::Mat in = make_mat(3, 1, 1, {1, 5, 9});
    ncnn::Extractor ex = net.net.create_extractor();
    ex.input("data", in);
    ncnn::Mat out, c;
    ASSERT_EQ(ex.extract("out", out), 0);
    // Channel 0: -4 * 0.5 = -2, 0, 4; channel 1: 1, -3 * -1 = 3, -7 * -1 = 7.
    EXPECT_EQ(values_of(out), (std::vector<float>{-2, 0, 4, 1, 3, 7}));
    // The convolution's own output was never kept; asking for it gives it without the slopes.
    ASSERT_EQ(ex.extract("c", c), 0);
    // c is recomputed by the convolution alone, so its negatives keep their values.
    EXPECT_EQ(values_of(c), (std::vector<float>{-4, 0, 4, 1, -3, -7}));

    WeightWriter shared;
    // With 0=1 a single slope, 0.25, is read and applied to both channels.
    shared.tagged({1.f, -1.f}).raw({-5.f, 2.f}).raw({0.25f});
    TestNet one_slope(one_layer_param("Convolution conv 1 1 data c 0=2 1=1 5=1 6=2\n"
                                      "PReLU prelu 1 1 c out 0=1",
                                      2, 3),
                      shared);
    ASSERT_GT(one_slope.model_result, 0);
    ASSERT_EQ(one_slope.run(in, "out", out), 0);
    // Negatives are scaled by 0.25: -4 gives -1, -3 gives -0.75, -7 gives -1.75.
    EXPECT_EQ(values_of(out), (std::vector<float>{-1, 0, 4, 1, -0.75f, -1.75f}));

    // Slopes that do not fit the channels fail as the PReLU alone would.
    WeightWriter mismatched;
    mismatched.tagged({1.f, -1.f}).raw({-5.f, 2.f}).raw({0.5f, 0.5f, 0.5f});
    TestNet wrong(one_layer_param("Convolution conv 1 1 data c 0=2 1=1 5=1 6=2\n"
                                  "PReLU prelu 1 1 c out 0=3",
                                  2, 3),
                  mismatched);
    // Three slopes load without complaint; the mismatch with two channels shows only at run time,
    // as -100.
    ASSERT_GT(wrong.model_result, 0);
    EXPECT_EQ(wrong.run(in, "out", out), -100);
}

TEST(Extractor, EmptyNetworkKnowsNoBlob) {
    ncnn::Net net;
    ncnn::Extractor ex = net.create_extractor();
    ncnn::Mat out;
    // With no layers neither blob name is known, so both calls give -1.
    EXPECT_EQ(ex.input("data", make_mat(1, 1, 1, {1})), -1);
    EXPECT_EQ(ex.extract("prob1", out), -1);
}

TEST(Extractor, ClearReleasesTheNetwork) {
    WeightWriter weights;
    weights.tagged({2.f}).raw({1.f});
    TestNet net(one_layer_param(kScaleLayer), weights);
    // clear drops layers and blobs, while the weight bytes stay in TestNet.
    net.net.clear();
    EXPECT_TRUE(net.net.layers().empty());
    EXPECT_TRUE(net.net.blobs().empty());
    ncnn::Mat out;
    // run ignores the input call's result and returns extract's -1 for the now unknown out, not
    // the -100 of a failing layer.
    EXPECT_EQ(net.run(make_mat(1, 1, 1, {3}), "out", out), -1);
}

} // namespace
