#pragma once

// Synthetic liveness models for the tests: networks with the real blob names
// and shapes whose outputs are linear in the mean brightness of their input,
// so that a frame painted with known gray values gives known landmarks, eye
// points and mouth points.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "libs/model_loader/encrypted_net.h"
#include "tests/platform/ncnn/net_builder.h"
#include "tools/modelpack/model_pack.h"

namespace qs::test {

// Output value i is slope[i] * mean + intercept[i], where mean is the average
// of the network's normalised input.
struct LinearOutput {
    std::vector<float> slope;
    std::vector<float> intercept;

    size_t size() const { return intercept.size(); }
    float at(size_t i, float mean) const { return slope[i] * mean + intercept[i]; }
};

inline LinearOutput constant_output(const std::vector<float>& values) {
    return {std::vector<float>(values.size(), 0.f), values};
}

// Normalised input means of a uniform gray value, as each model scales its input.
inline float landmark_mean(int gray) {
    return (gray - 127.5f) * 0.0078125f;
}
inline float eye_mean(int gray) {
    return (gray - 127.5f) * 0.0078125f;
}
inline float mouth_mean(int gray) {
    return gray * 0.00390625f;
}

// The layout of a synthetic face in the fixed region (x 200, y 100, 200 x 200)
// of a 640 x 480 frame, as fractions of the region.
struct FaceLayout {
    static constexpr int kRegionX = 200;
    static constexpr int kRegionY = 100;
    static constexpr int kRegionSide = 200;
};

struct LiveModelSet {
    LinearOutput landmarks;    // "conv6-3" of the landmark network
    LinearOutput eye_prob;     // "prob1" of the eye network, one value per channel
    LinearOutput eye_points;   // "conv5_3", one value per channel
    LinearOutput mouth_prob;   // "prob"
    LinearOutput mouth_points; // "conv6-3" of the mouth network
    std::string landmark_header = "landmark test";
    std::string eye_header = "lefteye test";
    std::string mouth_header = "yawn test";
};

// Landmarks of the synthetic face: eye corners at 0.2/0.8, inner eye points at
// 0.4/0.6 on one horizontal line at 0.4, nose point (54) at (0.5, 0.6), mouth
// corners (84/96 and 90/100) at 0.35/0.65 on 0.78, chin (16) at (0.5, 0.95),
// every other landmark in the middle.
inline std::vector<float> face_landmark_fractions() {
    std::vector<float> v(212, 0.5f);
    auto set = [&](int i, float x, float y) {
        v[2 * i] = x;
        v[2 * i + 1] = y;
    };
    set(66, 0.2f, 0.4f);
    set(70, 0.4f, 0.4f);
    set(75, 0.6f, 0.4f);
    set(79, 0.8f, 0.4f);
    set(54, 0.5f, 0.6f);
    set(84, 0.35f, 0.78f);
    set(96, 0.35f, 0.78f);
    set(90, 0.65f, 0.78f);
    set(100, 0.65f, 0.78f);
    set(16, 0.5f, 0.95f);
    return v;
}

// Eye points in units of the crop height (48 pixels for the synthetic face):
// corners at (0.2, 0.5) and (1.7, 0.5), lids at 0.5 -/+ o where o follows the
// brightness of the eye crop: o = 0.1 + 0.1 * mean. The openness is then 40 * o.
inline LinearOutput eye_points_output() {
    LinearOutput out;
    const float xs[6] = {0.2f, 0.7f, 1.2f, 1.7f, 1.2f, 0.7f};
    const float lid[6] = {0.f, -1.f, -1.f, 0.f, 1.f, 1.f};
    for (int k = 0; k < 6; k++) {
        out.slope.push_back(0.f);
        out.intercept.push_back(xs[k]);
        out.slope.push_back(0.1f * lid[k]);
        out.intercept.push_back(0.5f + 0.1f * lid[k]);
    }
    return out;
}

// Mouth points as fractions of the crop: m6/m7 at 0.5 - h, m8/m9 at 0.5 + h,
// with h = 0.101 + 0.05 * mean following the brightness of the mouth crop;
// m0 and m3 (the corners for the line formula) at (0.2, 0.5) and (0.8, 0.5).
inline LinearOutput mouth_points_output() {
    LinearOutput out = constant_output(std::vector<float>(20, 0.5f));
    out.intercept[0] = 0.2f;
    out.intercept[6] = 0.8f;
    for (int i : {6, 7}) {
        out.slope[2 * i + 1] = -0.05f;
        out.intercept[2 * i + 1] = 0.5f - 0.101f;
    }
    for (int i : {8, 9}) {
        out.slope[2 * i + 1] = 0.05f;
        out.intercept[2 * i + 1] = 0.5f + 0.101f;
    }
    return out;
}

inline LiveModelSet face_models() {
    LiveModelSet models;
    models.landmarks = constant_output(face_landmark_fractions());
    models.eye_prob = constant_output({0.1f, 0.9f});
    models.eye_points = eye_points_output();
    models.mouth_prob = constant_output({0.01f, 0.99f});
    models.mouth_points = mouth_points_output();
    return models;
}

// Weights of one fully connected layer with a single input: the slopes, then the intercepts.
inline void add_linear(WeightWriter& w, const LinearOutput& out) {
    w.tagged(out.slope).raw(out.intercept);
}

inline std::string ip(const std::string& name, const std::string& bottom, size_t n) {
    const std::string count = std::to_string(n);
    return "InnerProduct " + name + " 1 1 " + bottom + " " + name + " 0=" + count +
           " 1=1 2=" + count + "\n";
}

struct PlainModel {
    std::string param;
    std::vector<unsigned char> weights;
};

inline PlainModel landmark_model(const LiveModelSet& models) {
    PlainModel m;
    m.param = "7767517\n3 3\nInput data 0 1 data\nPooling pool 1 1 data pool 0=1 4=1\n" +
              ip("conv6-3", "pool", models.landmarks.size());
    WeightWriter w;
    add_linear(w, models.landmarks);
    m.weights = w.bytes;
    return m;
}

inline PlainModel eye_model(const LiveModelSet& models) {
    const std::string prob_c = std::to_string(models.eye_prob.size());
    const std::string points_c = std::to_string(models.eye_points.size());
    PlainModel m;
    m.param = "7767517\n7 8\nInput data 0 1 data\nPooling pool 1 1 data pool 0=1 4=1\n"
              "Split split 1 2 pool pool_a pool_b\n" +
              ip("prob_fc", "pool_a", models.eye_prob.size()) +
              "Reshape prob1 1 1 prob_fc prob1 0=1 1=1 2=" + prob_c + "\n" +
              ip("points_fc", "pool_b", models.eye_points.size()) +
              "Reshape conv5_3 1 1 points_fc conv5_3 0=1 1=1 2=" + points_c + "\n";
    WeightWriter w;
    add_linear(w, models.eye_prob);
    add_linear(w, models.eye_points);
    m.weights = w.bytes;
    return m;
}

inline PlainModel mouth_model(const LiveModelSet& models) {
    PlainModel m;
    m.param = "7767517\n5 6\nInput data 0 1 data\nPooling pool 1 1 data pool 0=1 4=1\n"
              "Split split 1 2 pool pool_a pool_b\n" +
              ip("prob", "pool_a", models.mouth_prob.size()) +
              ip("conv6-3", "pool_b", models.mouth_points.size());
    WeightWriter w;
    add_linear(w, models.mouth_prob);
    add_linear(w, models.mouth_points);
    m.weights = w.bytes;
    return m;
}

inline bool write_file(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

// Enciphers one model pair "<name>.param"/"<name>.bin" into `dir`.
inline bool pack_pair(const std::string& dir, const std::string& name, const PlainModel& model,
                      const std::string& header) {
    const std::vector<unsigned char> param(model.param.begin(), model.param.end());
    return write_file(dir + "/" + name + ".param",
                      modelpack::pack_model(param, header, model_file_key())) &&
           write_file(dir + "/" + name + ".bin",
                      modelpack::pack_model(model.weights, header, model_file_key()));
}

inline bool write_live_models(const std::string& dir, const LiveModelSet& models) {
    return pack_pair(dir, "landmark", landmark_model(models), models.landmark_header) &&
           pack_pair(dir, "lefteye", eye_model(models), models.eye_header) &&
           pack_pair(dir, "yawn", mouth_model(models), models.mouth_header);
}

// A fresh folder of the test's own, removed when the object goes.
class TempDir {
public:
    TempDir() {
        char templ[] = "/tmp/qs_live_XXXXXX";
        const char* made = mkdtemp(templ);
        path_ = made ? made : "";
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A gray frame with rectangles painted on a uniform background.
struct GrayFrame {
    GrayFrame(int w, int h, unsigned char background)
        : width(w), height(h), pixels(static_cast<size_t>(w) * h, background) {}
    void paint(int x0, int y0, int x1, int y1, unsigned char value) {
        for (int y = y0; y < y1; y++) {
            for (int x = x0; x < x1; x++) {
                pixels[static_cast<size_t>(y) * width + x] = value;
            }
        }
    }
    int width;
    int height;
    std::vector<unsigned char> pixels;
};

} // namespace qs::test
