// Speed of the face detector on the 640x480 face frame and on noise, and of
// one output-network run, single thread. Needs the model folder
// (models/ of the repository, or $QS_SHARED_MODELS).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "libs/face_detect_api/face_detect_api.h"
#include "libs/model_loader/encrypted_net.h"
#include "platform/ncnn/cpu_isa.h"
#include "platform/ncnn/net.h"
#include "tests/libs/face_detect_api/face_fixtures.h"

namespace {

namespace fs = std::filesystem;

// Built once through fixture() and shared by the detector benchmarks; it copies the shared
// detector networks into a per-process temporary folder, loads the gray face frame and a noise
// frame, then starts a detector on that folder, and any failure on the way is kept in error so
// that each benchmark skips with it instead of timing nothing.
struct Fixture {
    Fixture() {
        const std::string models = qs::test::shared_models_dir();
        // An empty string from shared_models_dir() means no usable model folder was found, so
        // nothing else is prepared.
        if (models.empty()) {
            error = "no mtcnn/det1.param in " + qs::test::ModelsFolder().string();
            return;
        }
        packed = fs::temp_directory_path() / ("face_detect_bench_" + std::to_string(::getpid()));
        if (!qs::test::pack_shared_mtcnn(models, packed.string()) ||
            !qs::test::load_png_gray(models + "/face-astronaut-640x480.png", frame)) {
            error = "cannot prepare the models or the face frame";
            return;
        }
        // The fixed seed 2024 gives the same noise frame on every run, so the no-face timing
        // compares across runs.
        noise = qs::test::noise_image(640, 480, 2024);
        InitParamRecord init{};
        init.mode = 2;
        // Mode 2 is the detector's own setting; the packed folder is passed for both folder
        // arguments.
        NQvFaceDetector_Init(&init, &handle, packed.string().c_str(), packed.string().c_str());
    }
    ~Fixture() {
        if (handle) {
            NQvFaceDetector_Finalize(handle);
        }
        // The error_code overload keeps remove_all from throwing at program exit when the folder
        // is missing or half-written.
        std::error_code ec;
        fs::remove_all(packed, ec);
    }

    std::string error;
    fs::path packed;
    qs::test::GrayImage frame;
    qs::test::GrayImage noise;
    FaceDetectorHandle* handle = nullptr;
};

// A function-local static: built on first use by whichever benchmark runs first and destroyed at
// exit, after every benchmark has finished with it.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// The row stride passed is the width because the gray image has one byte per pixel; the faces
// vector is reused across iterations and holds the last run's result when the loop ends.
void detect(benchmark::State& state, const qs::test::GrayImage& image, size_t expected_faces) {
    Fixture& f = fixture();
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    std::vector<FaceRecord> faces;
    for (auto _ : state) {
        NQvFaceDetector_DetectFace(f.handle, image.pixels.data(), image.width, image.height,
                                   image.width, &faces);
        benchmark::DoNotOptimize(faces.data());
    }
    // Only the last iteration's face count is checked, after timing, so a wrong count marks the
    // run as failed without changing its timing.
    if (faces.size() != expected_faces) {
        state.SkipWithError("unexpected number of faces");
    }
}

void BM_DetectFaceFaceFrame(benchmark::State& state) {
    detect(state, fixture().frame, 1);
}
void BM_DetectFaceNoiseFrame(benchmark::State& state) {
    detect(state, fixture().noise, 0);
}

void BM_OutputNetOnFaceCrop(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    EncryptedNet net;
    net.load_param((f.packed / "det3.param").string().c_str());
    net.load_model((f.packed / "det3.bin").string().c_str());
    // A 100x100 region at (240, 62) of the face frame, turned from gray into three channels and
    // scaled to the output network's 48x48 input.
    const ncnn::Mat region = ncnn::Mat::from_pixels_roi(
        f.frame.pixels.data(), ncnn::Mat::PIXEL_GRAY2BGR, 640, 480, 240, 62, 100, 100);
    ncnn::Mat crop;
    ncnn::resize_bilinear(region, crop, 48, 48);
    const float mean[3] = {127.5f, 127.5f, 127.5f};
    const float norm[3] = {0.0078125f, 0.0078125f, 0.0078125f};
    // (p - 127.5) * 0.0078125 maps 0..255 onto about -1..1: 0 gives -0.996 and 255 gives 0.996,
    // since 0.0078125 is 1/128.
    crop.substract_mean_normalize(mean, norm);
    // The argument caps the kernels' instruction set (0 portable, 1 AVX2, 2 AVX-512).
    const auto isa = static_cast<ncnn::kernels::Isa>(state.range(0));
    ncnn::kernels::set_isa_limit(isa);
    // The label names the level actually used: Arg(2) on a machine that stops at AVX2 is labelled
    // with AVX2.
    state.SetLabel(ncnn::kernels::isa_name(std::min(isa, ncnn::kernels::detected_isa())));
    for (auto _ : state) {
        // A fresh extractor each iteration keeps ncnn from handing back blobs it computed in an
        // earlier run, so each iteration times a full forward pass.
        ncnn::Extractor ex = net.create_extractor();
        ex.set_num_threads(1);
        ex.set_light_mode(false);
        ex.input("data", crop);
        ncnn::Mat score, box, points;
        ex.extract("prob1", score);
        ex.extract("conv6-2", box);
        ex.extract("conv6-3", points);
        benchmark::DoNotOptimize(points.data);
    }
    // Puts the cap back to the highest level so benchmarks run after this one are not held to the
    // last argument.
    ncnn::kernels::set_isa_limit(ncnn::kernels::Isa::Avx512);
}

BENCHMARK(BM_DetectFaceFaceFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectFaceNoiseFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OutputNetOnFaceCrop)->Arg(2)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
