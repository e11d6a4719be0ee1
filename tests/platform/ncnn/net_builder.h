#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/ncnn/mat.h"
#include "platform/ncnn/net.h"

namespace qs::test {

// Weights in ncnn's binary layout, written block by block.
class WeightWriter {
public:
    // A tagged block of float32 values (tag 0), as convolution and inner-product weights are.
    WeightWriter& tagged(const std::vector<float>& values) {
        word(0);
        return raw(values);
    }
    // An untagged block of float32 values, as biases and slopes are.
    WeightWriter& raw(const std::vector<float>& values) {
        for (float v : values) {
            uint32_t bits;
            memcpy(&bits, &v, sizeof(bits));
            word(bits);
        }
        return *this;
    }
    WeightWriter& word(uint32_t w) {
        for (int i = 0; i < 4; i++) {
            bytes.push_back(static_cast<unsigned char>(w >> (8 * i)));
        }
        return *this;
    }
    std::vector<unsigned char> bytes;
};

// A matrix filled from a list of values in row-major order, channel after channel.
inline ncnn::Mat make_mat(int w, int h, int c, std::initializer_list<float> values) {
    ncnn::Mat m(w, h, c);
    auto it = values.begin();
    for (int q = 0; q < c; q++) {
        float* p = m.channel(q);
        for (int i = 0; i < w * h; i++) {
            p[i] = it != values.end() ? *it++ : 0.f;
        }
    }
    return m;
}

// All values of a matrix in row-major order, channel after channel, without channel padding.
inline std::vector<float> values_of(const ncnn::Mat& m) {
    std::vector<float> out;
    for (int q = 0; q < m.c; q++) {
        const float* p = m.channel(q);
        out.insert(out.end(), p, p + static_cast<size_t>(m.w) * m.h);
    }
    return out;
}

// Parameter text of a network with one input blob "data" and the given layer lines.
inline std::string one_layer_param(const std::string& layers, int layer_count = 1,
                                   int blob_count = 2) {
    return "7767517\n" + std::to_string(layer_count + 1) + " " + std::to_string(blob_count) +
           "\nInput data 0 1 data\n" + layers + "\n";
}

// A network loaded from parameter text and weights that the builder keeps alive.
struct TestNet {
    TestNet(const std::string& param, WeightWriter weights = {}) : weights_(std::move(weights)) {
        param_result = net.load_param_mem(param.c_str());
        if (param_result == 0) {
            static const unsigned char kNoWeights[4] = {};
            const unsigned char* mem = weights_.bytes.empty() ? kNoWeights : weights_.bytes.data();
            model_result = net.load_model(mem, weights_.bytes.size());
        }
    }

    TestNet(const TestNet&) = delete;
    TestNet& operator=(const TestNet&) = delete;

    int run(const ncnn::Mat& in, const char* output, ncnn::Mat& out, const char* input = "data") {
        ncnn::Extractor ex = net.create_extractor();
        ex.set_light_mode(false);
        ex.set_num_threads(1);
        ex.input(input, in);
        return ex.extract(output, out);
    }

    WeightWriter weights_;
    ncnn::Net net;
    int param_result = -1;
    int model_result = -1;
};

} // namespace qs::test
