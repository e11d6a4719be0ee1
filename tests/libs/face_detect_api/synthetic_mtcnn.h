#pragma once

// Small stand-ins for det1, det2 and det3 whose face score follows the mean
// brightness of what they see: a bright square on a dark image is a "face".
// Regression outputs are zero (boxes stay put) and det3's landmarks sit at
// fixed fractions of the crop, so every stage's effect can be predicted.

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "libs/model_loader/encrypted_net.h"
#include "tests/platform/ncnn/net_builder.h"
#include "tools/modelpack/model_pack.h"

namespace qs::test {

// Face-score logit = gain * mean(normalised input) + bias, per stage; a
// negative gain makes dark squares the faces.
struct SyntheticStages {
    float gain = 12.f;
    float p_bias = -6.f;
    float r_bias = -5.f;
    float o_bias = -4.f;
    bool o_landmarks = true;
    // det1's box offsets (left, top, right, bottom), zero for boxes that stay put.
    std::array<float, 4> p_offsets = {0.f, 0.f, 0.f, 0.f};
};

inline const float kSyntheticLandmarks[14] = {0.3f,  0.35f, 0.7f,  0.35f, 0.5f,  0.55f, 0.35f,
                                              0.75f, 0.65f, 0.75f, 0.5f,  0.35f, 0.5f,  0.75f};

inline float logistic(float logit) {
    return 1.f / (1.f + std::exp(-logit));
}

inline void write_packed(const std::string& path, const std::vector<unsigned char>& plain,
                         const std::string& header) {
    const std::vector<unsigned char> packed =
        modelpack::pack_model(plain, header, model_file_key());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(packed.data()),
              static_cast<std::streamsize>(packed.size()));
}

inline std::vector<unsigned char> text_bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

inline void write_synthetic_mtcnn(const std::string& dir, const SyntheticStages& s = {}) {
    std::filesystem::create_directories(dir);
    // det1: 4x4 average pooling then a 5x5 convolution: stride 4, cell 20.
    const std::string det1 = "7767517\n6 7\n"
                             "Input data 0 1 data 0=3 1=12 2=12\n"
                             "Pooling pool 1 1 data pooled 0=1 1=4 2=4\n"
                             "Split split 1 2 pooled p1 p2\n"
                             "Convolution conv4-1 1 1 p1 logits 0=2 1=5 5=1 6=150\n"
                             "Convolution conv4-2 1 1 p2 conv4-2 0=4 1=5 5=1 6=300\n"
                             "Softmax prob1 1 1 logits prob1 0=0\n";
    std::vector<float> score_weights(150, 0.f);
    for (int i = 75; i < 150; i++) {
        score_weights[i] = s.gain / 75.f;
    }
    WeightWriter w1;
    w1.tagged(score_weights).raw({0.f, s.p_bias}).tagged(std::vector<float>(300, 0.f));
    w1.raw({s.p_offsets[0], s.p_offsets[1], s.p_offsets[2], s.p_offsets[3]});

    auto stage = [&](int outputs_with_landmarks, float bias, const char* regression) {
        const bool landmarks = outputs_with_landmarks != 0;
        std::string p = "7767517\n";
        p += landmarks ? "7 9\n" : "6 7\n";
        p += "Input data 0 1 data\nPooling gap 1 1 data pooled 0=1 4=1\n";
        p += landmarks ? "Split split 1 3 pooled a b c\n" : "Split split 1 2 pooled a b\n";
        p += "InnerProduct fc 1 1 a logits 0=2 1=1 2=6\n";
        p += std::string("InnerProduct ") + regression + " 1 1 b " + regression + " 0=4 1=1 2=12\n";
        if (landmarks) {
            p += "InnerProduct conv6-3 1 1 c conv6-3 0=14 1=1 2=42\n";
        }
        p += "Softmax prob1 1 1 logits prob1 0=0\n";
        WeightWriter w;
        const float g = s.gain / 3.f;
        w.tagged({0, 0, 0, g, g, g}).raw({0.f, bias});
        w.tagged(std::vector<float>(12, 0.f)).raw({0, 0, 0, 0});
        if (landmarks) {
            w.tagged(std::vector<float>(42, 0.f))
                .raw(std::vector<float>(kSyntheticLandmarks, kSyntheticLandmarks + 14));
        }
        return std::make_pair(p, w);
    };
    const auto [det2, w2] = stage(0, s.r_bias, "conv5-2");
    auto [det3, w3] = stage(s.o_landmarks ? 1 : 0, s.o_bias, "conv6-2");
    write_packed(dir + "/det1.param", text_bytes(det1), "");
    write_packed(dir + "/det1.bin", w1.bytes, "P-syn");
    write_packed(dir + "/det2.param", text_bytes(det2), "");
    write_packed(dir + "/det2.bin", w2.bytes, "R-syn");
    write_packed(dir + "/det3.param", text_bytes(det3), "");
    write_packed(dir + "/det3.bin", w3.bytes, "O-syn");
}

// A dark image with bright squares (x, y, side) on it, or the inverse.
inline std::vector<unsigned char> squares_image(int width, int height,
                                                const std::vector<std::array<int, 3>>& squares,
                                                bool inverted = false) {
    const unsigned char background = inverted ? 255 : 0;
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * height, background);
    for (const auto& [x, y, side] : squares) {
        for (int r = y; r < y + side && r < height; r++) {
            for (int c = x; c < x + side && c < width; c++) {
                pixels[static_cast<size_t>(r) * width + c] = 255 - background;
            }
        }
    }
    return pixels;
}

} // namespace qs::test
