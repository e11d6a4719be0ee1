// Speed of the liveness measurement, single thread: the landmark and eye
// networks alone, one whole measurement (landmarks, both eyes, mouth) of a
// face region, and detection plus liveness of one camera frame. With
// the model folder's networks present it runs the real networks on the centred demo
// frame; without it, synthetic networks with the real input and output shapes
// and the depth of small landmark networks (a few convolution stages and fully
// connected layers), whose last layers carry tiny weights and biases that
// place a plausible face, on a fixed region of a synthetic frame. Each
// benchmark's label says which.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "libs/face_detect_api/face_detect_api.h"
#include "libs/live_detect_api/live_detect_api.h"
#include "libs/model_loader/encrypted_net.h"
#include "platform/ncnn/cpu_isa.h"
#include "platform/ncnn/net.h"
#include "tests/libs/face_detect_api/face_fixtures.h"
#include "tests/libs/live_detect_api/live_fixtures.h"
#include "tests/libs/live_detect_api/shared_live_models.h"
#include "tests/platform/ncnn/net_builder.h"

namespace {

namespace fs = std::filesystem;

// Builds ncnn parameter text and weights layer by layer.
class NetBuilder {
public:
    // Every network starts with an Input layer whose single output blob is named data, which is
    // the name the benchmarks feed.
    explicit NetBuilder(unsigned seed) : rng_(seed) { add("Input data 0 1 data", 1); }

    // A convolution with ReLU; weights scaled for unit variance of the outputs.
    void conv(const std::string& name, const std::string& bottom, int in_c, int out_c, int kw,
              int kh, int stride, int pad, bool relu = true, const std::vector<float>& bias = {},
              float scale = 0.f) {
        // Uses ncnn's Convolution parameter ids: 0 output channels, 1 and 11 kernel width and
        // height, 3 stride, 4 pad, 5=1 a bias term, 6 the weight count and 9=1 ReLU.
        const int size = out_c * in_c * kw * kh;
        add("Convolution " + name + " 1 1 " + bottom + " " + name + " 0=" + std::to_string(out_c) +
                " 1=" + std::to_string(kw) + " 11=" + std::to_string(kh) +
                " 3=" + std::to_string(stride) + " 4=" + std::to_string(pad) +
                " 5=1 6=" + std::to_string(size) + (relu ? " 9=1" : ""),
            1);
        // With no scale given, the bound is sqrt(2 / fan-in): for the landmark conv1, 1*3*3 = 9
        // inputs gives about 0.471.
        weights(size, scale > 0 ? scale : std::sqrt(2.f / (in_c * kw * kh)));
        biases(out_c, bias);
    }

    // An InnerProduct layer (0 outputs, 1=1 bias, 2 weight count); the landmark fc5 has 6*6*128 =
    // 4608 inputs and 256 outputs, so 1,179,648 weights bounded by sqrt(2/4608), about 0.021.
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
        // Max pooling (0=0) with a 2x2 kernel and stride 2 halves each side, for example 48x24 to
        // 24x12.
        add("Pooling " + name + " 1 1 " + bottom + " " + name + " 0=0 1=2 2=2", 1);
    }

    // A Split layer named split_<bottom> copies one blob to several named tops so that several
    // heads can read it; each top counts as a new blob.
    void split(const std::string& bottom, const std::vector<std::string>& tops) {
        std::string line =
            "Split split_" + bottom + " 1 " + std::to_string(tops.size()) + " " + bottom;
        for (const std::string& t : tops) {
            line += " " + t;
        }
        add(line, static_cast<int>(tops.size()));
    }

    void softmax(const std::string& name, const std::string& bottom) {
        // Softmax over axis 0, the channels: a two-channel 1x1 output becomes two probabilities
        // that sum to 1.
        add("Softmax " + name + " 1 1 " + bottom + " " + name + " 0=0", 1);
    }

    // The text starts with 7767517, the header ncnn's parameter text begins with, then the layer
    // and blob counts gathered by add().
    qs::test::PlainModel model() const {
        return {"7767517\n" + std::to_string(layers_) + " " + std::to_string(blobs_) + "\n" + text_,
                writer_.bytes};
    }

private:
    // Each call is one layer; new_blobs is how many output blobs the layer adds to the header's
    // blob count.
    void add(const std::string& line, int new_blobs) {
        text_ += line + "\n";
        layers_++;
        blobs_ += new_blobs;
    }
    // Weights are drawn uniformly from [-scale, scale] and written before the layer's biases, in
    // the order the layers were added.
    void weights(int n, float scale) {
        std::uniform_real_distribution<float> dist(-scale, scale);
        std::vector<float> w(n);
        for (float& v : w) {
            v = dist(rng_);
        }
        writer_.tagged(w);
    }
    void biases(int n, const std::vector<float>& values) {
        // The given values are padded with zeros up to n, or cut down to n: an empty list gives n
        // zero biases.
        std::vector<float> b = values;
        b.resize(n, 0.f);
        writer_.raw(b);
    }

    // One generator for the whole network, so the weights depend on the seed and on the order of
    // the builder calls.
    std::mt19937 rng_;
    std::string text_;
    int layers_ = 0;
    int blobs_ = 0;
    qs::test::WeightWriter writer_;
};

// The weight bound for the last layers: with weights this small, the outputs stay close to their
// biases whatever the input, so the biases alone decide the face the synthetic networks report.
constexpr float kTiny = 1e-5f;

using qs::test::FaceLayout;

// Four stride-2 convolutions take the 96x96 gray input down to 6x6x128; the 212 outputs of conv6-3
// take face_landmark_fractions as biases, so they come out close to those values.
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

// The 48x24 input is pooled three times to 6x3; each head's 6x3 kernel with no padding turns that
// into one value per channel: 2 scores, 4 values and 12 eye point values.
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
    // The biases {0, 2.2} make the softmax give about e^2.2 / (1 + e^2.2) = 9.03 / 10.03, roughly
    // 0.90, to the second class.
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
    // The biases {0, 4.6} give the second class about 99.5 / 100.5, roughly 0.99, after the
    // softmax.
    b.fc("fc5", "fc4_a", 128, 2, false, {0.f, 4.6f}, kTiny);
    b.softmax("prob", "fc5");
    b.fc("conv6-3", "fc4_b", 128, 20, false, qs::test::mouth_points_output().intercept, kTiny);
    return b.model();
}

// Chooses real or synthetic networks once for the whole program: real mode packs the liveness and
// detector networks and finds the demo frame's one face to use as the region, synthetic mode
// writes the three built networks and a textured frame, and both then start the liveness detector
// on the same folder.
struct Fixture {
    Fixture() {
        dir = fs::temp_directory_path() / ("live_detect_bench_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        const std::string shared = qs::test::shared_models_dir();
        real = qs::test::has_shared_live_models(shared);
        label = real ? "real networks" : "synthetic networks";
        if (real) {
            const fs::path face_dir = dir / "face";
            if (!qs::test::pack_shared_live(shared, dir.string()) ||
                !qs::test::pack_shared_mtcnn(shared, face_dir.string()) ||
                !qs::test::load_png_gray(shared + "/face-centred-640x480.png", frame)) {
                error = "cannot prepare the models or the demo frame";
                return;
            }
            InitParamRecord init{};
            init.mode = 2;
            NQvFaceDetector_Init(&init, &face_handle, face_dir.string().c_str(),
                                 face_dir.string().c_str());
            std::vector<FaceRecord> faces;
            if (!face_handle ||
                NQvFaceDetector_DetectFace(face_handle, frame.pixels.data(), frame.width,
                                           frame.height, frame.width, &faces) != 0 ||
                faces.size() != 1) {
                error = "the detector does not find the one face of the demo frame";
                return;
            }
            // The float box corners are truncated to ints, and the region's width and height come
            // from the corner differences.
            region_x = static_cast<int>(faces[0].x1);
            region_y = static_cast<int>(faces[0].y1);
            region_w = static_cast<int>(faces[0].x2 - faces[0].x1);
            region_h = static_cast<int>(faces[0].y2 - faces[0].y1);
        } else {
            // The synthetic networks are packed under the names landmark, lefteye and yawn, the
            // names the liveness detector is then started on.
            if (!qs::test::pack_pair(dir.string(), "landmark", landmark_net(), "bench") ||
                !qs::test::pack_pair(dir.string(), "lefteye", eye_net(), "bench") ||
                !qs::test::pack_pair(dir.string(), "yawn", mouth_net(), "bench")) {
                error = "cannot write the synthetic models";
                return;
            }
            frame = qs::test::GrayImage{640, 480, std::vector<unsigned char>(640 * 480)};
            std::mt19937 rng(2024);
            for (int y = 0; y < frame.height; y++) {
                for (int x = 0; x < frame.width; x++) {
                    frame.pixels[static_cast<size_t>(y) * frame.width + x] =
                        static_cast<unsigned char>((x + y) / 5 + (rng() & 31));
                }
            }
        }
        // A nonzero return means the liveness detector did not start, and the error makes every
        // benchmark skip.
        if (NDynamicLiveDetector_Init(nullptr, &handle, dir.string().c_str(),
                                      dir.string().c_str()) != 0) {
            error = "the liveness models were refused";
        }
    }
    // Each handle is finalised only when it was created, and the folder is removed without
    // throwing.
    ~Fixture() {
        if (handle) {
            NDynamicLiveDetector_Finalize(handle);
        }
        if (face_handle) {
            NQvFaceDetector_Finalize(face_handle);
        }
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // A network of the model folder fed with a gray region of the frame,
    // resized and normalised as the liveness library feeds it.
    struct NetRun {
        EncryptedNet net;
        ncnn::Mat input;
    };
    // Loads name.param and name.bin from the fixture folder and fills the input from the frame
    // region, with the same 127.5 mean and 1/128 scale as the detector benchmark.
    void prepare(NetRun& run, const char* name, int rx, int ry, int rw, int rh, int in_w,
                 int in_h) const {
        run.net.load_param((dir / (std::string(name) + ".param")).string().c_str());
        run.net.load_model((dir / (std::string(name) + ".bin")).string().c_str());
        const ncnn::Mat region = ncnn::Mat::from_pixels_roi(
            frame.pixels.data(), ncnn::Mat::PIXEL_GRAY, frame.width, frame.height, rx, ry, rw, rh);
        ncnn::resize_bilinear(region, run.input, in_w, in_h);
        const float mean = 127.5f;
        const float norm = 0.0078125f;
        run.input.substract_mean_normalize(&mean, &norm);
    }

    std::string error;
    std::string label;
    bool real = false;
    fs::path dir;
    qs::test::GrayImage frame;
    // These defaults are the fixed region used in synthetic mode; real mode overwrites them with
    // the detected face box.
    int region_x = FaceLayout::kRegionX;
    int region_y = FaceLayout::kRegionY;
    int region_w = FaceLayout::kRegionSide;
    int region_h = FaceLayout::kRegionSide;
    LiveDetectorHandle* handle = nullptr;
    FaceDetectorHandle* face_handle = nullptr;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Skips the benchmark with the fixture's error, or labels it with which networks are in use.
bool ready(benchmark::State& state, const Fixture& f) {
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return false;
    }
    state.SetLabel(f.label);
    return true;
}

// The network benchmarks' argument caps the kernels' instruction set (0
// portable, 1 AVX2, 2 AVX-512) for their own copy of the inference layer.
class IsaCap {
public:
    // Sets the instruction-set cap for the life of the benchmark and restores AVX-512 in the
    // destructor, also on early exits; the deleted copy operations keep the restore to one call.
    explicit IsaCap(benchmark::State& state, const Fixture& f) {
        const auto isa = static_cast<ncnn::kernels::Isa>(state.range(0));
        ncnn::kernels::set_isa_limit(isa);
        state.SetLabel(f.label + ", " +
                       ncnn::kernels::isa_name(std::min(isa, ncnn::kernels::detected_isa())));
    }
    ~IsaCap() { ncnn::kernels::set_isa_limit(ncnn::kernels::Isa::Avx512); }
    IsaCap(const IsaCap&) = delete;
    IsaCap& operator=(const IsaCap&) = delete;
};

void BM_LandmarkNet(benchmark::State& state) {
    Fixture& f = fixture();
    if (!ready(state, f)) {
        return;
    }
    const IsaCap cap(state, f);
    Fixture::NetRun run;
    // The landmark network takes the whole face region scaled to 96x96.
    f.prepare(run, "landmark", f.region_x, f.region_y, f.region_w, f.region_h, 96, 96);
    int code = 0;
    // OR-ing the return codes keeps a failure of any iteration, not only of the last one.
    for (auto _ : state) {
        ncnn::Extractor ex = run.net.create_extractor();
        ex.set_num_threads(1);
        ex.set_light_mode(false);
        ex.input("data", run.input);
        ncnn::Mat points;
        code |= ex.extract("conv6-3", points);
        benchmark::DoNotOptimize(points.data);
    }
    if (code != 0) {
        state.SkipWithError("the landmark network failed");
    }
}

void BM_EyeNet(benchmark::State& state) {
    Fixture& f = fixture();
    if (!ready(state, f)) {
        return;
    }
    const IsaCap cap(state, f);
    // About where the left eye of the region lies.
    Fixture::NetRun run;
    // For a 160x160 region at (240, 160) the eye crop is 53x26 at (260, 200), which is then scaled
    // to 48x24.
    f.prepare(run, "lefteye", f.region_x + f.region_w / 8, f.region_y + f.region_h / 4,
              f.region_w / 3, f.region_h / 6, 48, 24);
    int code = 0;
    for (auto _ : state) {
        ncnn::Extractor ex = run.net.create_extractor();
        ex.input("data", run.input);
        ncnn::Mat score, unused, points;
        code |= ex.extract("prob1", score);
        // The unused head is extracted too, so each iteration times all three outputs of the eye
        // network.
        code |= ex.extract("conv5_2", unused);
        code |= ex.extract("conv5_3", points);
        benchmark::DoNotOptimize(points.data);
    }
    if (code != 0) {
        state.SkipWithError("the eye network failed");
    }
}

void BM_DynamicFaceRegion(benchmark::State& state) {
    Fixture& f = fixture();
    if (!ready(state, f)) {
        return;
    }
    LiveFrameRecord record{};
    int code = 0;
    // Only the last iteration's return code is kept and checked after the loop.
    for (auto _ : state) {
        code = NDynamicLiveDetector_Dynamic(f.handle, f.frame.pixels.data(), f.frame.width,
                                            f.frame.height, f.frame.width, f.region_x, f.region_y,
                                            f.region_w, f.region_h, &record);
        benchmark::DoNotOptimize(record.mouth_ratio);
    }
    if (code != 0) {
        state.SkipWithError("the measurement failed");
    }
}

// What a camera frame costs: find the face, then measure it.
void BM_DetectAndLiveCentredFrame(benchmark::State& state) {
    Fixture& f = fixture();
    if (!ready(state, f)) {
        return;
    }
    // Synthetic mode has no face detector or real face, so the detection-plus-measurement timing
    // needs the real networks.
    if (!f.real) {
        state.SkipWithError("needs the real networks of the model folder");
        return;
    }
    std::vector<FaceRecord> faces;
    LiveFrameRecord record{};
    int code = 0;
    for (auto _ : state) {
        code = NQvFaceDetector_DetectFace(f.face_handle, f.frame.pixels.data(), f.frame.width,
                                          f.frame.height, f.frame.width, &faces);
        // A detector error or any face count other than one skips the measurement and counts as a
        // failure through code -1.
        if (code == 0 && faces.size() == 1) {
            const FaceRecord& face = faces[0];
            code = NDynamicLiveDetector_Dynamic(
                f.handle, f.frame.pixels.data(), f.frame.width, f.frame.height, f.frame.width,
                static_cast<int>(face.x1), static_cast<int>(face.y1),
                static_cast<int>(face.x2 - face.x1), static_cast<int>(face.y2 - face.y1), &record);
        } else {
            code = -1;
        }
        benchmark::DoNotOptimize(record.mouth_ratio);
    }
    if (code != 0) {
        state.SkipWithError("detection or measurement failed");
    }
}

// Each network benchmark runs with the AVX-512, AVX2 and portable caps, in that order.
BENCHMARK(BM_LandmarkNet)->Arg(2)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EyeNet)->Arg(2)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DynamicFaceRegion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectAndLiveCentredFrame)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
