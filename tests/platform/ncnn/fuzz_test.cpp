// Damaged network files must be refused or run to a result code, never crash:
// the structure text and weights of a small network, mutated at random.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "tests/platform/ncnn/net_builder.h"

namespace {

using qs::test::TestNet;
using qs::test::WeightWriter;

// A small network touching many layer types; the weight blocks written in the test follow its
// layers in order, and the intact load checks that they line up.
const char* const kBase = "7767517\n"
                          "12 16\n"
                          "Input data 0 1 data 0=8 1=8 2=3\n"
                          "Convolution conv1 1 1 data c1 0=4 1=3 2=1 3=1 4=1 5=1 6=108\n"
                          "PReLU prelu1 1 1 c1 p1 0=4\n"
                          "Pooling pool1 1 1 p1 pool1 0=0 1=3 2=2 3=0 5=0\n"
                          "ConvolutionDepthWise dw 1 1 pool1 dw 0=4 1=3 4=-233 5=1 6=36 7=4\n"
                          "Split split 1 2 dw s1 s2\n"
                          "Eltwise sum 2 1 s1 s2 e 0=1 -23301=2,1.0,0.5\n"
                          "BatchNorm bn 1 1 e bn 0=4 1=0.001\n"
                          "Concat cat 2 1 bn bn cat 0=0\n"
                          "Reshape rs 1 1 cat rs 0=-1\n"
                          "InnerProduct fc 1 1 rs fc 0=6 1=1 2=768\n"
                          "Softmax prob 1 1 fc prob 0=0\n";

std::vector<float> noise(std::mt19937& rng, size_t n) {
    std::uniform_real_distribution<float> d(-1.f, 1.f);
    std::vector<float> v(n);
    for (float& x : v) {
        x = d(rng);
    }
    return v;
}

// First proves the unmutated network loads and runs, so a later refusal comes from the damage
// alone.
TEST(DamagedNetworks, AreRefusedOrFailCleanly) {
    std::mt19937 rng(1234);
    WeightWriter base_weights;
    // Convolution weights then two 4-value blocks; the depthwise weights then 4 values; four
    // 4-value blocks; then the inner product's weights and 6 values.
    base_weights.tagged(noise(rng, 108)).raw(noise(rng, 4)).raw(noise(rng, 4));
    base_weights.tagged(noise(rng, 36)).raw(noise(rng, 4));
    base_weights.raw(noise(rng, 4)).raw(noise(rng, 4)).raw({1, 1, 1, 1}).raw(noise(rng, 4));
    base_weights.tagged(noise(rng, 768)).raw(noise(rng, 6));
    {
        TestNet intact(kBase, base_weights);
        ASSERT_EQ(intact.param_result, 0);
        // The whole weight stream is consumed, neither short nor with bytes left over.
        ASSERT_EQ(intact.model_result, static_cast<int>(base_weights.bytes.size()));
        ncnn::Mat out;
        ncnn::Mat in(8, 8, 3);
        in.fill(0.5f);
        ASSERT_EQ(intact.run(in, "prob", out), 0);
    }

    // Splitting on whitespace drops the line breaks; the text is rebuilt after each round's edits.
    std::vector<std::string> tokens;
    std::istringstream split(kBase);
    for (std::string t; split >> t;) {
        tokens.push_back(t);
    }
    const char* const values[] = {"0",           "-1",   "1",          "2",       "3",
                                  "7",           "-233", "-234",       "1000000", "2147483647",
                                  "-2147483648", "0.5",  "-23300=1,9", "x",       "4=9999999"};
    int loaded = 0;
    for (int round = 0; round < 1500; round++) {
        std::vector<std::string> mutated = tokens;
        // One to three edits per round; with fixed seed 1234, a crash in any round repeats.
        const int edits = 1 + static_cast<int>(rng() % 3);
        for (int e = 0; e < edits; e++) {
            const size_t at = rng() % mutated.size();
            std::string& t = mutated[at];
            const size_t eq = t.find('=');
            const std::string v = values[rng() % (sizeof(values) / sizeof(values[0]))];
            // A key=value token keeps its key half the time and takes a new value; otherwise a
            // token is deleted one time in four and replaced whole in the rest.
            if (eq != std::string::npos && rng() % 2) {
                t = t.substr(0, eq + 1) + v; // change a parameter's value
            } else if (rng() % 4 == 0) {
                mutated.erase(mutated.begin() + static_cast<long>(at));
            } else {
                t = v;
            }
        }
        std::string text;
        for (const std::string& t : mutated) {
            // Tokens with '=' are followed by a space, all others by a newline, so the layout
            // differs from kBase while staying whitespace-separated.
            text += t + (t.find('=') != std::string::npos ? " " : "\n");
        }
        WeightWriter weights = base_weights;
        // A third of rounds cut the weights to a random length from 0 to full; of the rest, half
        // change one byte, the XOR mask ranging over 1..255 so the byte always differs.
        if (rng() % 3 == 0) {
            weights.bytes.resize(rng() % (weights.bytes.size() + 1));
        } else if (rng() % 2 == 0 && !weights.bytes.empty()) {
            // A changed byte may turn a block's type tag into another encoding.
            weights.bytes[rng() % weights.bytes.size()] ^=
                static_cast<unsigned char>(1 + rng() % 255);
        }
        TestNet net(text, weights);
        // A refused structure or a negative weight result counts as a clean refusal and is not
        // run.
        if (net.param_result != 0 || net.model_result < 0) {
            continue;
        }
        loaded++;
        // A random 1-12 by 1-12 by 1-4 input, usually not the shape the Input layer names, so
        // shape mismatches get run too.
        ncnn::Mat in(1 + static_cast<int>(rng() % 12), 1 + static_cast<int>(rng() % 12),
                     1 + static_cast<int>(rng() % 4));
        in.fill(0.25f);
        // Every blob is extracted by name, intermediate ones included, so each layer is reached
        // from a fresh extraction.
        for (const ncnn::Blob& blob : net.net.blobs()) {
            ncnn::Mat out;
            const int ret = net.run(in, blob.name.c_str(), out);
            // 0, -1 and -100 are the only results accepted.
            EXPECT_TRUE(ret == 0 || ret == -1 || ret == -100) << blob.name;
        }
    }
    // Some mutations leave a working network; they must still run without harm.
    EXPECT_GT(loaded, 0);
}

} // namespace
