// The face_detect_api shared library through its C interface: synthetic
// networks for the interface's own rules, the real model set for detection.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <set>
#include <string>

#include <unistd.h>

#include "libs/face_detect_api/face_detect_api.h"
#include "tests/support/test_paths.h"
#include "tests/libs/face_detect_api/face_fixtures.h"
#include "tests/libs/face_detect_api/synthetic_mtcnn.h"

namespace {

namespace fs = std::filesystem;
using qs::test::GrayImage;

// Gives each test an empty folder of its own under GoogleTest's temporary directory. The tag,
// process id and test name keep runs and tests apart, and removing first clears anything an
// earlier run left.
fs::path fresh_dir(const std::string& tag) {
    const fs::path dir = fs::path(testing::TempDir()) /
                         ("face_api_" + tag + "_" + std::to_string(::getpid()) + "_" +
                          testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Holds one library handle for a scope: Init runs in the constructor and Finalize in the
// destructor. Both use EXPECT, so a failed start is reported but the test goes on with whatever
// handle Init left, null by default.
struct Detector {
    explicit Detector(const std::string& folder) {
        InitParamRecord init{};
        init.mode = 2;
        EXPECT_EQ(NQvFaceDetector_Init(&init, &handle, folder.c_str(), folder.c_str()), 0);
    }
    ~Detector() { EXPECT_EQ(NQvFaceDetector_Finalize(handle), 0); }
    FaceDetectorHandle* handle = nullptr;
};

TEST(FaceDetectApi, ExportsOnlyItsCInterface) {
    const std::string lib = qs::test::BinaryDir().string() + "/bin/libface_detect_api.so";
    // nm prints the library's defined dynamic symbols, one per line, as an address, a one-letter
    // kind and a name.
    const std::string command = "nm -D --defined-only '" + lib + "'";
    // pclose closes the pipe on every way out, including an ASSERT that returns early.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> exported;
    char line[512];
    while (fgets(line, sizeof(line), pipe.get())) {
        char kind = 0;
        char name[400] = {};
        // %*s skips the address, and %399s leaves room for the terminating zero in name. Only
        // text, data, bss and weak symbols count as exports.
        if (sscanf(line, "%*s %c %399s", &kind, name) == 2 &&
            (kind == 'T' || kind == 'D' || kind == 'B' || kind == 'W')) {
            const std::string symbol(name);
            // The sanitizers of the dev build add their own hooks.
            if (symbol.rfind("__asan", 0) == 0 || symbol.rfind("__odr_asan", 0) == 0 ||
                symbol.rfind("__ubsan", 0) == 0 || symbol.rfind("__sanitizer", 0) == 0) {
                continue;
            }
            exported.insert(symbol);
        }
    }
    // The sets are compared whole, so one symbol too many or too few fails the test.
    const std::set<std::string> expected = {"NQvFaceDetector_Init",
                                            "NQvFaceDetector_InitParam",
                                            "NQvFaceDetector_DetectFace",
                                            "NQvFaceDetector_DetectFaceTwo",
                                            "NQvFaceDetector_DetectFaceByRoi",
                                            "NQvFaceDetector_TrackFace",
                                            "NQvFaceDetector_DetectFaceFast",
                                            "NQvFaceDetector_BrightnessException",
                                            "NQvFaceDetector_GetVersion",
                                            "NQvFaceDetector_Finalize",
                                            "NQvFaceDetector_GetSalt"};
    EXPECT_EQ(exported, expected);
}

TEST(FaceDetectApi, VersionNamesTheWeightHeaders) {
    const fs::path dir = fresh_dir("version");
    // Writes the synthetic network files into the folder before the library opens it.
    qs::test::write_synthetic_mtcnn(dir.string());
    {
        // A trailing slash is dropped before the file names are appended.
        Detector d(dir.string() + "/");
        // The whole version text is compared, so any change to its prefix or to a network's header
        // name shows up here.
        EXPECT_STREQ(NQvFaceDetector_GetVersion(d.handle), "01.00.003_20200919_P-synR-synO-syn");
    }
    {
        // Without its networks the library gives no handle, so no version and no detection.
        InitParamRecord init{};
        FaceDetectorHandle* missing = nullptr;
        // Init answers -1 for a folder with no networks and leaves the handle null. A detection on
        // that null handle is then refused with -1 as well.
        EXPECT_EQ(NQvFaceDetector_Init(&init, &missing, (dir / "absent").string().c_str(), nullptr),
                  -1);
        EXPECT_EQ(missing, nullptr);
        std::vector<FaceRecord> faces;
        const auto image = qs::test::squares_image(640, 480, {{200, 140, 200}});
        EXPECT_EQ(NQvFaceDetector_DetectFace(missing, image.data(), 640, 480, 640, &faces), -1);
    }
    fs::remove_all(dir);
}

TEST(FaceDetectApi, ParametersAndBadInputs) {
    const fs::path dir = fresh_dir("params");
    qs::test::write_synthetic_mtcnn(dir.string());
    Detector d(dir.string());
    const auto image = qs::test::squares_image(640, 480, {{200, 140, 200}});
    // Starts with four entries, so the empty result below shows that detection replaces the list
    // rather than adding to it.
    std::vector<FaceRecord> faces(4);

    DetectParamRecord params;
    params.o_threshold = 0.99975f; // above anything the synthetic output stage gives
    EXPECT_EQ(NQvFaceDetector_InitParam(d.handle, &params), 0);
    EXPECT_EQ(NQvFaceDetector_DetectFace(d.handle, image.data(), 640, 480, 640, &faces), 0);
    EXPECT_TRUE(faces.empty());
    // With the default parameters back, the same square is found again, so the raised threshold
    // alone emptied the first result.
    params = DetectParamRecord{};
    EXPECT_EQ(NQvFaceDetector_InitParam(d.handle, &params), 0);
    EXPECT_EQ(NQvFaceDetector_DetectFace(d.handle, image.data(), 640, 480, 640, &faces), 0);
    EXPECT_FALSE(faces.empty());

    // Each entry adapts one detection call to a common signature. The width is passed as the
    // stride, and the region call gets a fixed 100 by 100 region at the corner.
    struct Call {
        const char* label;
        int (*run)(FaceDetectorHandle*, const unsigned char*, int, int, std::vector<FaceRecord>*);
    };
    const Call calls[] = {
        {"DetectFace",
         [](FaceDetectorHandle* h, const unsigned char* p, int w, int ht,
            std::vector<FaceRecord>* f) { return NQvFaceDetector_DetectFace(h, p, w, ht, w, f); }},
        {"DetectFaceTwo",
         [](FaceDetectorHandle* h, const unsigned char* p, int w, int ht,
            std::vector<FaceRecord>* f) {
             return NQvFaceDetector_DetectFaceTwo(h, p, w, ht, w, f);
         }},
        {"DetectFaceByRoi",
         [](FaceDetectorHandle* h, const unsigned char* p, int w, int ht,
            std::vector<FaceRecord>* f) {
             return NQvFaceDetector_DetectFaceByRoi(h, p, w, ht, w, 0, 0, 100, 100, f);
         }},
        {"DetectFaceFast",
         [](FaceDetectorHandle* h, const unsigned char* p, int w, int ht,
            std::vector<FaceRecord>* f) {
             return NQvFaceDetector_DetectFaceFast(h, p, w, ht, w, f);
         }},
    };
    for (const Call& c : calls) {
        // Two stale entries come first, so the next check proves a refused call empties the
        // output. A null image, a zero width and a null output must each be refused with -1.
        faces.assign(2, FaceRecord{});
        EXPECT_EQ(c.run(d.handle, nullptr, 640, 480, &faces), -1) << c.label;
        EXPECT_TRUE(faces.empty()) << c.label;
        EXPECT_EQ(c.run(d.handle, image.data(), 0, 480, &faces), -1) << c.label;
        EXPECT_EQ(c.run(d.handle, image.data(), 640, 480, nullptr), -1) << c.label;
    }
    // A region starting at column 700 of a 640-wide frame gets its own code, -100, not the -1 of a
    // bad argument.
    EXPECT_EQ(NQvFaceDetector_DetectFaceByRoi(d.handle, image.data(), 640, 480, 640, 700, 10, 50,
                                              50, &faces),
              -100);
    std::vector<FaceRecord> none;
    // Tracking with an empty list of previous faces is refused with -1.
    EXPECT_EQ(NQvFaceDetector_TrackFace(d.handle, image.data(), 640, 480, 640, &none, &faces), -1);
    fs::remove_all(dir);
}

// A library without its networks would answer every frame with no face; its start-up must fail
// instead, whichever network is missing, and hand out no handle.
TEST(FaceDetectApi, InitFailsWhenANetworkIsMissing) {
    for (const char* missing : {"det1.param", "det2.bin", "det3.param"}) {
        SCOPED_TRACE(missing);
        const fs::path dir = fresh_dir(std::string("missing_") + missing);
        qs::test::write_synthetic_mtcnn(dir.string());
        fs::remove(dir / missing);
        InitParamRecord init{};
        // The handle starts as a non-null dummy, so the check below proves a failed Init writes
        // null rather than leaving it untouched.
        FaceDetectorHandle* handle = reinterpret_cast<FaceDetectorHandle*>(0x1);
        EXPECT_EQ(NQvFaceDetector_Init(&init, &handle, dir.string().c_str(), nullptr), -1);
        EXPECT_EQ(handle, nullptr);
        fs::remove_all(dir);
    }
    FaceDetectorHandle* handle = nullptr;
    InitParamRecord init{};
    // A folder that does not exist fails the same way.
    EXPECT_EQ(NQvFaceDetector_Init(&init, &handle, "/nonexistent/models", nullptr), -1);
    EXPECT_EQ(handle, nullptr);
}

TEST(FaceDetectApi, BrightnessRatio) {
    // Left half 128, right half 132: mean deviation 2, mean absolute spread 2.
    std::vector<unsigned char> image(40 * 10);
    for (int y = 0; y < 10; y++) {
        for (int x = 0; x < 40; x++) {
            image[y * 40 + x] = x < 20 ? 128 : 132;
        }
    }
    float ratio = 0.f;
    // The library prints its complaints to standard output. Capturing it lets the test require
    // silence for good input.
    testing::internal::CaptureStdout();
    // No handle is needed for the brightness call. The region at column 10, 20 wide, spans ten
    // columns of 128 and ten of 132, which gives the ratio of 1.
    EXPECT_EQ(NQvFaceDetector_BrightnessException(nullptr, image.data(), 40, 10, 40, 10, 0, 20, 10,
                                                  &ratio),
              0);
    EXPECT_FLOAT_EQ(ratio, 1.f);
    // Starting left of the image, the region starts at column 0: only 128s.
    EXPECT_EQ(NQvFaceDetector_BrightnessException(nullptr, image.data(), 40, 10, 40, -5, 0, 10, 10,
                                                  &ratio),
              0);
    EXPECT_TRUE(std::isinf(ratio) || std::isnan(ratio)); // one flat value: 0 / 0
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    testing::internal::CaptureStdout();
    // A region starting at x 40, the image's own width, lies wholly outside the image: the call
    // answers -1 and prints a message.
    EXPECT_EQ(
        NQvFaceDetector_BrightnessException(nullptr, image.data(), 40, 10, 40, 40, 0, 5, 5, &ratio),
        -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "input is wrong !\n");
    testing::internal::CaptureStdout();
    // A stride of 48 for a 40-wide image makes the library print its not-grey message, yet the
    // call still answers 0.
    EXPECT_EQ(NQvFaceDetector_BrightnessException(nullptr, image.data(), 40, 10, 48, 0, 0, 40, 10,
                                                  &ratio),
              0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "img is not gray img!\n");
    // GetSalt takes no handle and only has to answer a non-negative value.
    EXPECT_GE(NQvFaceDetector_GetSalt(), 0);
}

// Regions and boxes at the edges of int: each clip test must hold without
// overflowing, or the library reads past the image.
TEST(FaceDetectApi, HostileRegionSizesStayInsideTheImage) {
    constexpr int kMax = std::numeric_limits<int>::max();
    const std::vector<unsigned char> image(40 * 10, 100);
    struct Region {
        int x, y, w, h;
        int expected;
    };
    // Sizes of INT_MAX that start inside the image or left of it are clipped and answer 0, and x
    // 39 with width 1 is the last column. Only a start past the image, x INT_MAX, is refused. In
    // every row except the -5 start and the last-column row, start plus size is beyond INT_MAX.
    const Region regions[] = {
        {1, 0, kMax, 1, 0},      {0, 1, 1, kMax, 0}, {39, 9, kMax, kMax, 0},
        {-5, -5, kMax, kMax, 0}, {39, 0, 1, 1, 0},   {kMax, 0, 1, 1, -1},
    };
    testing::internal::CaptureStdout();
    for (const Region& r : regions) {
        SCOPED_TRACE(testing::Message() << r.x << "," << r.y << " " << r.w << "x" << r.h);
        float ratio = -1.f;
        EXPECT_EQ(NQvFaceDetector_BrightnessException(nullptr, image.data(), 40, 10, 40, r.x, r.y,
                                                      r.w, r.h, &ratio),
                  r.expected);
    }
    // The captured messages are thrown away; only the return codes matter here.
    testing::internal::GetCapturedStdout();

    const fs::path dir = fresh_dir("hostile_regions");
    qs::test::write_synthetic_mtcnn(dir.string());
    {
        Detector d(dir.string());
        const auto frame = qs::test::squares_image(640, 480, {{200, 140, 200}});
        std::vector<FaceRecord> faces;
        // With a loaded detector the same kinds of size, including a region starting at INT_MAX,
        // must answer 0 or the out-of-frame -100.
        for (const Region& r : {Region{1, 0, kMax, 1, 0}, Region{0, 1, 1, kMax, 0},
                                Region{1, 1, kMax, kMax, 0}, Region{kMax, kMax, kMax, kMax, 0}}) {
            SCOPED_TRACE(testing::Message() << r.x << "," << r.y << " " << r.w << "x" << r.h);
            const int ret = NQvFaceDetector_DetectFaceByRoi(d.handle, frame.data(), 640, 480, 640,
                                                            r.x, r.y, r.w, r.h, &faces);
            EXPECT_TRUE(ret == 0 || ret == -100) << ret;
        }
        // A region reaching past the frame is the rest of the frame, as the
        // library has always cut it (one pixel short of the edge).
        std::vector<FaceRecord> clipped;
        // The INT_MAX region here and the explicit 638 by 478 region, whose last column is 1 + 638
        // = 639, must yield the same faces.
        ASSERT_EQ(NQvFaceDetector_DetectFaceByRoi(d.handle, frame.data(), 640, 480, 640, 1, 1, kMax,
                                                  kMax, &faces),
                  0);
        ASSERT_EQ(NQvFaceDetector_DetectFaceByRoi(d.handle, frame.data(), 640, 480, 640, 1, 1, 638,
                                                  478, &clipped),
                  0);
        ASSERT_FALSE(faces.empty());
        ASSERT_EQ(faces.size(), clipped.size());
        for (size_t i = 0; i < faces.size(); i++) {
            EXPECT_EQ(faces[i].x1, clipped[i].x1);
            EXPECT_EQ(faces[i].y2, clipped[i].y2);
        }

        // Previous boxes from a confused caller: wider than int, reaching
        // from INT_MIN to INT_MAX, or not numbers at all.
        const float huge = 3e9f;
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const std::array<std::array<float, 4>, 5> boxes = {{{10.f, 10.f, huge, huge},
                                                            {-huge, -huge, huge, huge},
                                                            {-huge, 10.f, huge, 300.f},
                                                            {nan, nan, nan, nan},
                                                            {200.f, 140.f, 400.f, 340.f}}};
        std::vector<FaceRecord> previous;
        for (const auto& b : boxes) {
            FaceRecord f{};
            f.x1 = b[0];
            f.y1 = b[1];
            f.x2 = b[2];
            f.y2 = b[3];
            f.score = 0.9f;
            previous.push_back(f);
        }
        std::vector<FaceRecord> tracked;
        // Whatever the previous boxes were, every tracked box must lie in the 640 by 480 frame: 0
        // to 639 across and 0 to 479 down.
        ASSERT_EQ(
            NQvFaceDetector_TrackFace(d.handle, frame.data(), 640, 480, 640, &previous, &tracked),
            0);
        for (const FaceRecord& f : tracked) {
            EXPECT_GE(f.x1, 0.f);
            EXPECT_LE(f.x2, 639.f);
            EXPECT_GE(f.y1, 0.f);
            EXPECT_LE(f.y2, 479.f);
        }
    }
    fs::remove_all(dir);
}

// A proposal network whose box offsets are extreme (a damaged or hostile
// model file) gives boxes far outside any image: they are dropped, never
// rounded into ints that overflow.
TEST(FaceDetectApi, ExtremeBoxOffsetsOfTheProposalNetworkGiveNoFace) {
    // Each row is one set of box offsets for the proposal stage; the last row is near the largest
    // finite float.
    const float offsets[][4] = {{1e9f, 1e9f, -1e9f, -1e9f},
                                {-1e9f, -1e9f, 1e9f, 1e9f},
                                {1e9f, 1e9f, 1e9f, 1e9f},
                                {3e38f, -3e38f, 3e38f, -3e38f}};
    const auto frame = qs::test::squares_image(640, 480, {{200, 140, 200}});
    for (const auto& o : offsets) {
        SCOPED_TRACE(testing::Message() << o[0] << " " << o[1] << " " << o[2] << " " << o[3]);
        // Each row gets a fresh folder and model set. The detector is finalized at the end of the
        // inner block, before its folder is removed.
        const fs::path dir = fresh_dir("extreme_offsets");
        qs::test::SyntheticStages stages;
        stages.p_offsets = {o[0], o[1], o[2], o[3]};
        qs::test::write_synthetic_mtcnn(dir.string(), stages);
        {
            Detector d(dir.string());
            std::vector<FaceRecord> faces;
            EXPECT_EQ(NQvFaceDetector_DetectFace(d.handle, frame.data(), 640, 480, 640, &faces), 0);
            EXPECT_TRUE(faces.empty());
        }
        fs::remove_all(dir);
    }
}

// The real MTCNN set and the face photo of the model folder.
class RealModels : public ::testing::Test {
protected:
    // Runs once for the suite. It packs the shared model files into one temporary folder and loads
    // the photo as grey pixels. With no models it returns early, and SetUp then fails each test.
    static void SetUpTestSuite() {
        models_ = qs::test::shared_models_dir();
        if (models_.empty()) {
            return;
        }
        packed_ = fs::path(testing::TempDir()) / ("face_api_real_" + std::to_string(::getpid()));
        ASSERT_TRUE(qs::test::pack_shared_mtcnn(models_, packed_.string()));
        ASSERT_TRUE(qs::test::load_png_gray(models_ + "/face-astronaut-640x480.png", frame_));
    }
    static void TearDownTestSuite() { fs::remove_all(packed_); }

    // Each test gets a new detector over the packed folder, so parameters set by one test do not
    // reach the next.
    void SetUp() override {
        if (models_.empty()) {
            GTEST_FAIL() << "no mtcnn/det1.param in " << qs::test::ModelsFolder();
        }
        detector_ = std::make_unique<Detector>(packed_.string());
    }

    static std::string models_;
    static fs::path packed_;
    static GrayImage frame_;
    std::unique_ptr<Detector> detector_;
};

std::string RealModels::models_;
fs::path RealModels::packed_;
GrayImage RealModels::frame_;

// Returns the intersection over union of the face box and the given box: 1 when they coincide, 0
// when they do not touch. For example, a face box of 248-329 by 56-161 against the same box gives
// 8505 / 8505 = 1.
float overlap(const FaceRecord& f, float x1, float y1, float x2, float y2) {
    const float iw = std::max(0.f, std::min(f.x2, x2) - std::max(f.x1, x1));
    const float ih = std::max(0.f, std::min(f.y2, y2) - std::max(f.y1, y1));
    const float inter = iw * ih;
    return inter / ((f.x2 - f.x1) * (f.y2 - f.y1) + (x2 - x1) * (y2 - y1) - inter);
}

// Close also bounds each edge to within 12 pixels; Overlapping relies only on the overlap, score
// and landmark checks.
enum class Match { Close, Overlapping };

// The photo's face is about x 248-329, y 56-161; the cascade's boxes are
// square, so a full detection lands within a few pixels of each edge, and
// region, portrait and tracked boxes overlap it well.
void expect_astronaut_face(const FaceRecord& f, Match match, float dx = 0, float dy = 0) {
    if (match == Match::Close) {
        EXPECT_NEAR(f.x1, 248 + dx, 12);
        EXPECT_NEAR(f.x2, 329 + dx, 12);
        EXPECT_NEAR(f.y1, 56 + dy, 12);
        EXPECT_NEAR(f.y2, 161 + dy, 12);
    }
    // The overlap above 0.6 and the score above 0.8 are required for both kinds of match.
    EXPECT_GT(overlap(f, 248 + dx, 56 + dy, 329 + dx, 161 + dy), 0.6f);
    EXPECT_GT(f.score, 0.8f);
    // The points are read as seven x,y pairs, and each one must lie inside the box.
    for (int k = 0; k < 7; k++) {
        EXPECT_GE(f.points[2 * k], f.x1);
        EXPECT_LE(f.points[2 * k], f.x2);
        EXPECT_GE(f.points[2 * k + 1], f.y1);
        EXPECT_LE(f.points[2 * k + 1], f.y2);
    }
    const float* p = f.points;
    // Left eye left of the right eye, eyes above the nose, nose above the mouth.
    EXPECT_LT(p[0], p[2]);
    EXPECT_LT(p[1], p[5]);
    EXPECT_LT(p[3], p[5]);
    EXPECT_LT(p[5], p[7]);
    EXPECT_LT(p[5], p[9]);
    EXPECT_LT(p[6], p[8]);
    // The midpoints lie between their pairs.
    EXPECT_NEAR(p[10], (p[0] + p[2]) / 2, 3);
    EXPECT_NEAR(p[12], (p[6] + p[8]) / 2, 3);
}

TEST_F(RealModels, FindsTheOneFaceInTheFrame) {
    std::vector<FaceRecord> faces;
    ASSERT_EQ(
        NQvFaceDetector_DetectFace(detector_->handle, frame_.pixels.data(), 640, 480, 640, &faces),
        0);
    // Exactly one face must be found, and every pose value must be finite.
    ASSERT_EQ(faces.size(), 1u);
    expect_astronaut_face(faces[0], Match::Close);
    for (float v : faces[0].pose) {
        EXPECT_TRUE(std::isfinite(v));
    }
    EXPECT_STREQ(NQvFaceDetector_GetVersion(detector_->handle),
                 "01.00.003_20200919_det1 testdet2 testdet3 test");
}

TEST_F(RealModels, NoiseHasNoFace) {
    const GrayImage noise = qs::test::noise_image(640, 480, 2024);
    std::vector<FaceRecord> faces;
    ASSERT_EQ(
        NQvFaceDetector_DetectFace(detector_->handle, noise.pixels.data(), 640, 480, 640, &faces),
        0);
    EXPECT_TRUE(faces.empty());
}

TEST_F(RealModels, FastDetectionTracksTheFace) {
    // Tracking keeps faces strictly larger than the smallest face size; this
    // face settles at about 80 pixels, the default, so the limit is lowered.
    DetectParamRecord params;
    params.min_face = 60;
    NQvFaceDetector_InitParam(detector_->handle, &params);
    std::vector<FaceRecord> faces;
    // Eight calls on the same frame must each report the one face, so the face is neither lost nor
    // doubled as the calls follow one another.
    for (int frame = 0; frame < 8; frame++) {
        ASSERT_EQ(NQvFaceDetector_DetectFaceFast(detector_->handle, frame_.pixels.data(), 640, 480,
                                                 640, &faces),
                  0)
            << frame;
        ASSERT_EQ(faces.size(), 1u) << frame;
        SCOPED_TRACE(frame);
        expect_astronaut_face(faces[0], Match::Overlapping);
    }
}

TEST_F(RealModels, RegionAndPortraitDetection) {
    std::vector<FaceRecord> faces;
    // The region at 160,0, 260 by 260, covers x 160-420 and y 0-260, which holds the whole face
    // box.
    ASSERT_EQ(NQvFaceDetector_DetectFaceByRoi(detector_->handle, frame_.pixels.data(), 640, 480,
                                              640, 160, 0, 260, 260, &faces),
              0);
    ASSERT_EQ(faces.size(), 1u);
    expect_astronaut_face(faces[0], Match::Overlapping);

    // A 480 x 640 portrait: the frame's middle 480 columns on top of a grey band.
    GrayImage portrait{480, 640, std::vector<unsigned char>(480 * 640, 128)};
    for (int y = 0; y < 480; y++) {
        // Row y of the portrait takes columns 80 to 559 of the frame's row y; rows 480 to 639 stay
        // grey at 128.
        std::copy_n(frame_.pixels.begin() + y * 640 + 80, 480, portrait.pixels.begin() + y * 480);
    }
    ASSERT_EQ(NQvFaceDetector_DetectFaceTwo(detector_->handle, portrait.pixels.data(), 480, 640,
                                            480, &faces),
              0);
    ASSERT_EQ(faces.size(), 1u);
    // Dropping the first 80 columns moves the face left by 80, so x 248-329 becomes 168-249 and y
    // is unchanged.
    expect_astronaut_face(faces[0], Match::Overlapping, -80, 0);
}

} // namespace
