// Speed of the proctoring roads, single thread:
// - one face-collection frame as the collection thread handles it (gray
//   conversion, face detection with tracking, the liveness measurement and
//   the blink rule) on the centred demo frame with the real networks that the
//   build packed into the program folder from the model folder;
// - one screenshot as a capture takes it: the X screen read, written as a BMP
//   and turned into a JPEG of quality 50 (run under a 1920x1080 X server:
//   xvfb-run -s "-screen 0 1920x1080x24").
#include <benchmark/benchmark.h>

#include "foundation/bmp_to_jpeg_converter.h"
#include "foundation/file_helpers.h"
#include "foundation/text_helpers.h"
#include "platform/screen/screen_capture.h"
#include "proctoring/dynamic_live_detect.h"
#include "proctoring/face_detection_controller.h"
#include "proctoring/faster_mtcnn.h"
#include "tests/support/models_folder.h"

#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Logs and images of the benchmark go to a folder of its own.
void UseScratchDataFolder() {
    static const std::string folder =
        (fs::temp_directory_path() / ("qs-face-bench-" + std::to_string(getpid()))).string();
    setenv("QSEXAM_DATA_DIR", folder.c_str(), 1);
}

fs::path DemoFrame() {
    const fs::path picture = qs::test::ModelsFolder() / "face-centred-640x480.png";
    return fs::exists(picture) ? picture : fs::path();
}

void BM_FaceCollectionFrame(benchmark::State& state) {
    UseScratchDataFolder();
    const fs::path picture = DemoFrame();
    if (picture.empty()) {
        state.SkipWithError("the model folder has no face-centred-640x480.png");
        return;
    }
    if (!CFasterMtcnn::GetInstance().Init() || !CDynamicLiveDetect::GetInstance().Init()) {
        state.SkipWithError("the face libraries did not start: no models in the program folder");
        return;
    }
    CFasterMtcnn::GetInstance().InitParam();
    const cv::Mat frame = cv::imread(picture.string(), cv::IMREAD_COLOR);
    auto controller = std::make_unique<CFaceDetectionController>();
    int found = 0;
    for (auto _ : state) {
        found += controller->CheckFaceOnFrame(frame) ? 1 : 0;
        controller->CheckLiveOnFrame(frame);
        benchmark::DoNotOptimize(CDynamicLiveDetect::GetInstance().IsLive());
        // A collection lasts a few seconds: the record list stays short.
        if (CDynamicLiveDetect::GetInstance().GetRecords().size() >= 200) {
            CDynamicLiveDetect::GetInstance().ClearRecords();
        }
    }
    state.counters["face_found"] = benchmark::Counter(found, benchmark::Counter::kAvgIterations);
    state.SetLabel("real networks, 640x480 demo frame");
}
BENCHMARK(BM_FaceCollectionFrame)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_ScreenCaptureToJpeg(benchmark::State& state) {
    UseScratchDataFolder();
    qs::screen::ScreenImage probe;
    std::string error;
    if (!qs::screen::CaptureScreen(probe, error)) {
        state.SkipWithError(("no screen to capture: " + error).c_str());
        return;
    }
    auto controller = std::make_unique<CFaceDetectionController>();
    for (auto _ : state) {
        const std::string path = controller->GetScreenImage();
        if (path.empty() || !CBmpToJpegConverter::Instance().Convert(AnsiToWide(path))) {
            state.SkipWithError("the screenshot could not be made");
            break;
        }
        state.PauseTiming();
        std::remove(path.c_str());
        state.ResumeTiming();
    }
    state.SetLabel(std::to_string(probe.width) + "x" + std::to_string(probe.height) + "x" +
                   std::to_string(probe.bitsPerPixel) + " to JPEG quality 50");
}
BENCHMARK(BM_ScreenCaptureToJpeg)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The steps of one screenshot on their own: the screen read, the BMP file and
// its JPEG conversion.
void BM_ScreenRead(benchmark::State& state) {
    qs::screen::ScreenImage image;
    std::string error;
    for (auto _ : state) {
        if (!qs::screen::CaptureScreen(image, error)) {
            state.SkipWithError(("no screen to capture: " + error).c_str());
            break;
        }
    }
}
BENCHMARK(BM_ScreenRead)->Unit(benchmark::kMillisecond);

void BM_ScreenBmpAndJpeg(benchmark::State& state) {
    qs::screen::ScreenImage image;
    std::string error;
    if (!qs::screen::CaptureScreen(image, error)) {
        state.SkipWithError(("no screen to capture: " + error).c_str());
        return;
    }
    const std::string path =
        (fs::temp_directory_path() / ("qs-face-bench-" + std::to_string(getpid()) + ".jpg"))
            .string();
    const bool convert = state.range(0) != 0;
    for (auto _ : state) {
        if (!qs::screen::WriteBmpFile(image, path, error) ||
            (convert && !CBmpToJpegConverter::Instance().Convert(AnsiToWide(path)))) {
            state.SkipWithError("the file could not be made");
            break;
        }
    }
    std::remove(path.c_str());
    state.SetLabel(convert ? "BMP and JPEG" : "BMP only");
}
BENCHMARK(BM_ScreenBmpAndJpeg)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
