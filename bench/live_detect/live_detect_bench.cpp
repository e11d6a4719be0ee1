// Speed of one whole liveness measurement (landmarks, both eyes, mouth) of the
// fixed face region of a 640x480 gray frame, single thread. No real liveness
// model exists here, so the networks are synthetic with the real input and
// output shapes and the depth of small landmark networks (a few convolution
// stages and fully connected layers); their last layers carry tiny weights and
// biases that place a plausible face, so every step of the measurement runs.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "libs/live_detect_api/live_detect_api.h"
#include "tests/libs/live_detect_api/live_fixtures.h"
#include "tests/platform/ncnn/net_builder.h"

namespace {

namespace fs = std::filesystem;

// Builds ncnn parameter text and weights layer by layer.
class NetBuilder {
public:
    explicit NetBuilder(unsigned seed) : rng_(seed) { add("Input data 0 1 data", 1); }

    // A convolution with ReLU; weights scaled for unit variance of the outputs.
    void conv(const std::string& name, const std::string& bottom, int in_c, int out_c, int kw,
              int kh, int stride, int pad, bool relu = true, const std::vector<float>& bias = {},
              float scale = 0.f) {
        const int size = out_c * in_c * kw * kh;
        add("Convolution " + name + " 1 1 " + bottom + " " + name + " 0=" + std::to_string(out_c) +
                " 1=" + std::to_string(kw) + " 11=" + std::to_string(kh) +
                " 3=" + std::to_string(stride) + " 4=" + std::to_string(pad) +
                " 5=1 6=" + std::to_string(size) + (relu ? " 9=1" : ""),
            1);
        weights(size, scale > 0 ? scale : std::sqrt(2.f / (in_c * kw * kh)));
        biases(out_c, bias);
    }

    void fc(const std::string& name, const std::string& bottom, int in_n, int out_n, bool relu,
            const std::vector<float>& bias = {}, float scale = 0.f) {
        const int size = in_n * out_n;
        add("InnerProduct " + name + " 1 1 " + bottom + " " + name + " 0=" + std::to_string(out_n) +
                " 1=1 2=" + std::to_string(size) + (relu ? " 9=1" : ""),
            1);
        weights(size, scale > 0 ? scale : std::sqrt(2.f / in_n));
        biases(out_n, bias);
    }

    void max_pool(const std::string& name, const std::string& bottom) {
        add("Pooling " + name + " 1 1 " + bottom + " " + name + " 0=0 1=2 2=2", 1);
    }

    void split(const std::string& bottom, const std::vector<std::string>& tops) {
        std::string line =
            "Split split_" + bottom + " 1 " + std::to_string(tops.size()) + " " + bottom;
        for (const std::string& t : tops) {
            line += " " + t;
        }
        add(line, static_cast<int>(tops.size()));
    }

    void softmax(const std::string& name, const std::string& bottom) {
        add("Softmax " + name + " 1 1 " + bottom + " " + name + " 0=0", 1);
    }

    qs::test::PlainModel model() const {
        return {"7767517\n" + std::to_string(layers_) + " " + std::to_string(blobs_) + "\n" + text_,
                writer_.bytes};
    }

private:
    void add(const std::string& line, int new_blobs) {
        text_ += line + "\n";
        layers_++;
        blobs_ += new_blobs;
    }
    void weights(int n, float scale) {
        std::uniform_real_distribution<float> dist(-scale, scale);
        std::vector<float> w(n);
        for (float& v : w) {
            v = dist(rng_);
        }
        writer_.tagged(w);
    }
    void biases(int n, const std::vector<float>& values) {
        std::vector<float> b = values;
        b.resize(n, 0.f);
        writer_.raw(b);
    }

    std::mt19937 rng_;
    std::string text_;
    int layers_ = 0;
    int blobs_ = 0;
    qs::test::WeightWriter writer_;
};

constexpr float kTiny = 1e-5f;

qs::test::PlainModel landmark_net() {
    NetBuilder b(1);
    b.conv("conv1", "data", 1, 16, 3, 3, 2, 1);    // 48 x 48
    b.conv("conv2", "conv1", 16, 32, 3, 3, 2, 1);  // 24 x 24
    b.conv("conv3", "conv2", 32, 64, 3, 3, 2, 1);  // 12 x 12
    b.conv("conv4", "conv3", 64, 128, 3, 3, 2, 1); // 6 x 6
    b.fc("fc5", "conv4", 6 * 6 * 128, 256, true);
    b.fc("conv6-3", "fc5", 256, 212, false, qs::test::face_landmark_fractions(), kTiny);
    return b.model();
}

qs::test::PlainModel eye_net() {
    NetBuilder b(2);
    b.conv("conv1", "data", 1, 16, 3, 3, 1, 1); // 48 x 24
    b.max_pool("pool1", "conv1");               // 24 x 12
    b.conv("conv2", "pool1", 16, 32, 3, 3, 1, 1);
    b.max_pool("pool2", "conv2"); // 12 x 6
    b.conv("conv3", "pool2", 32, 64, 3, 3, 1, 1);
    b.max_pool("pool3", "conv3"); // 6 x 3
    b.conv("conv4", "pool3", 64, 128, 3, 3, 1, 1);
    b.split("conv4", {"conv4_a", "conv4_b", "conv4_c"});
    b.conv("conv5_1", "conv4_a", 128, 2, 6, 3, 1, 0, false, {0.f, 2.2f}, kTiny);
    b.softmax("prob1", "conv5_1");
    b.conv("conv5_2", "conv4_b", 128, 4, 6, 3, 1, 0, false);
    b.conv("conv5_3", "conv4_c", 128, 12, 6, 3, 1, 0, false,
           qs::test::eye_points_output().intercept, kTiny);
    return b.model();
}

qs::test::PlainModel mouth_net() {
    NetBuilder b(3);
    b.conv("conv1", "data", 1, 16, 3, 3, 2, 1);   // 24 x 24
    b.conv("conv2", "conv1", 16, 32, 3, 3, 2, 1); // 12 x 12
    b.conv("conv3", "conv2", 32, 64, 3, 3, 2, 1); // 6 x 6
    b.fc("fc4", "conv3", 6 * 6 * 64, 128, true);
    b.split("fc4", {"fc4_a", "fc4_b"});
    b.fc("fc5", "fc4_a", 128, 2, false, {0.f, 4.6f}, kTiny);
    b.softmax("prob", "fc5");
    b.fc("conv6-3", "fc4_b", 128, 20, false, qs::test::mouth_points_output().intercept, kTiny);
    return b.model();
}

struct Fixture {
    Fixture() : frame(640, 480, 0) {
        dir = fs::temp_directory_path() / ("live_detect_bench_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        if (!qs::test::pack_pair(dir.string(), "landmark", landmark_net(), "bench") ||
            !qs::test::pack_pair(dir.string(), "lefteye", eye_net(), "bench") ||
            !qs::test::pack_pair(dir.string(), "yawn", mouth_net(), "bench")) {
            error = "cannot write the synthetic models";
            return;
        }
        std::mt19937 rng(2024);
        for (int y = 0; y < frame.height; y++) {
            for (int x = 0; x < frame.width; x++) {
                frame.pixels[static_cast<size_t>(y) * frame.width + x] =
                    static_cast<unsigned char>((x + y) / 5 + (rng() & 31));
            }
        }
        if (NDynamicLiveDetector_Init(nullptr, &handle, dir.string().c_str(),
                                      dir.string().c_str()) != 0) {
            error = "the synthetic models were refused";
        }
    }
    ~Fixture() {
        if (handle) {
            NDynamicLiveDetector_Finalize(handle);
        }
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    std::string error;
    fs::path dir;
    qs::test::GrayFrame frame;
    LiveDetectorHandle* handle = nullptr;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_DynamicFaceRegion(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    LiveFrameRecord record{};
    int code = 0;
    for (auto _ : state) {
        code = NDynamicLiveDetector_Dynamic(f.handle, f.frame.pixels.data(), f.frame.width,
                                            f.frame.height, f.frame.width, 200, 100, 200, 200,
                                            &record);
        benchmark::DoNotOptimize(record.mouth_ratio);
    }
    if (code != 0) {
        state.SkipWithError("the measurement failed");
    }
}

BENCHMARK(BM_DynamicFaceRegion)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
