// The liveness library on the real landmark and eye networks of the model
// folder, fed the face the real detector finds in the astronaut frame and in
// the centred demo frame.

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "libs/face_detect_api/face_detect_api.h"
#include "libs/live_detect_api/eye_model.h"
#include "libs/live_detect_api/landmark_model.h"
#include "libs/live_detect_api/live_detect_api.h"
#include "platform/ncnn/cpu_isa.h"
#include "tests/libs/face_detect_api/face_fixtures.h"
#include "tests/libs/live_detect_api/shared_live_models.h"

namespace {

namespace fs = std::filesystem;

// Above this both eyes count as open for the blink rule.
constexpr float kOpenThreshold = 6.f;

struct Point {
    float x, y;
};

float distance(Point a, Point b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

Point mid(Point a, Point b) {
    return {(a.x + b.x) / 2, (a.y + b.y) / 2};
}

class RealLiveNetworks : public ::testing::TestWithParam<const char*> {
protected:
    // The libraries load the networks once for all the cases: the eye
    // network alone is 21 MB.
    static void SetUpTestSuite() {
        models_ = qs::test::shared_models_dir();
        if (!qs::test::has_shared_live_models(models_)) {
            models_.clear();
            return;
        }
        packed_ = fs::path(testing::TempDir()) / ("live_real_" + std::to_string(::getpid()));
        const std::string live_dir = (packed_ / "live").string();
        const std::string face_dir = (packed_ / "face").string();
        ASSERT_TRUE(qs::test::pack_shared_live(models_, live_dir));
        ASSERT_TRUE(qs::test::pack_shared_mtcnn(models_, face_dir));
        InitParamRecord init{};
        init.mode = 2;
        ASSERT_EQ(NQvFaceDetector_Init(&init, &face_, face_dir.c_str(), face_dir.c_str()), 0);
        ASSERT_EQ(NDynamicLiveDetector_Init(nullptr, &live_, live_dir.c_str(), live_dir.c_str()),
                  0);
    }
    static void TearDownTestSuite() {
        if (live_) {
            EXPECT_EQ(NDynamicLiveDetector_Finalize(live_), 0);
            live_ = nullptr;
        }
        if (face_) {
            NQvFaceDetector_Finalize(face_);
            face_ = nullptr;
        }
        std::error_code ec;
        fs::remove_all(packed_, ec);
    }

    void SetUp() override {
        if (models_.empty()) {
            GTEST_FAIL() << "no live/ networks in " << qs::test::ModelsFolder();
        }
        ASSERT_TRUE(face_ && live_);
        ASSERT_TRUE(qs::test::load_png_gray(models_ + "/" + GetParam(), frame_));
        std::vector<FaceRecord> faces;
        ASSERT_EQ(NQvFaceDetector_DetectFace(face_, frame_.pixels.data(), frame_.width,
                                             frame_.height, frame_.width, &faces),
                  0);
        ASSERT_EQ(faces.size(), 1u);
        detected_ = faces[0];
    }

    // One whole measurement of the detected face.
    int Measure(LiveFrameRecord& record) const {
        const FaceRecord& f = detected_;
        return NDynamicLiveDetector_Dynamic(live_, frame_.pixels.data(), frame_.width,
                                            frame_.height, frame_.width, static_cast<int>(f.x1),
                                            static_cast<int>(f.y1), static_cast<int>(f.x2 - f.x1),
                                            static_cast<int>(f.y2 - f.y1), &record);
    }

    static Point landmark(const LiveFrameRecord& r, int i) {
        return {r.landmarks[2 * i], r.landmarks[2 * i + 1]};
    }
    Point detected(int k) const { return {detected_.points[2 * k], detected_.points[2 * k + 1]}; }

    static std::string models_;
    static fs::path packed_;
    static FaceDetectorHandle* face_;
    static LiveDetectorHandle* live_;
    qs::test::GrayImage frame_;
    FaceRecord detected_{};
};

std::string RealLiveNetworks::models_;
fs::path RealLiveNetworks::packed_;
FaceDetectorHandle* RealLiveNetworks::face_ = nullptr;
LiveDetectorHandle* RealLiveNetworks::live_ = nullptr;

TEST_P(RealLiveNetworks, LandmarksAgreeWithTheDetector) {
    LiveFrameRecord r{};
    ASSERT_EQ(Measure(r), 0);
    const float face_width = detected_.x2 - detected_.x1;
    // The detector's seven points: eyes, nose tip, mouth corners (then two
    // midpoints). The landmark network's eye corners frame the eyes; its
    // nose tip and mouth corners are trained points of their own.
    struct Pair {
        const char* what;
        Point landmark;
        Point detector;
    };
    const Pair pairs[] = {
        {"left eye", mid(landmark(r, 66), landmark(r, 70)), detected(0)},
        {"right eye", mid(landmark(r, 75), landmark(r, 79)), detected(1)},
        {"nose tip", landmark(r, 54), detected(2)},
        {"left mouth corner", landmark(r, 84), detected(3)},
        {"right mouth corner", landmark(r, 90), detected(4)},
    };
    for (const Pair& p : pairs) {
        EXPECT_LT(distance(p.landmark, p.detector), 0.12f * face_width)
            << p.what << ": landmarks (" << p.landmark.x << ", " << p.landmark.y << "), detector ("
            << p.detector.x << ", " << p.detector.y << ")";
    }
    // Eye corners lie on either side of the detector's eye centres.
    EXPECT_LT(landmark(r, 66).x, detected(0).x);
    EXPECT_GT(landmark(r, 70).x, detected(0).x);
    EXPECT_LT(landmark(r, 75).x, detected(1).x);
    EXPECT_GT(landmark(r, 79).x, detected(1).x);
}

TEST_P(RealLiveNetworks, BothEyesOpenAndHeadFrontal) {
    LiveFrameRecord r{};
    ASSERT_EQ(Measure(r), 0);
    EXPECT_GT(r.left_eye_openness, kOpenThreshold);
    EXPECT_GT(r.right_eye_openness, kOpenThreshold);
    // Open astronaut eyes measure about 11 to 12.6; far above that is a
    // misplaced eye crop, not a wider eye.
    EXPECT_LT(r.left_eye_openness, 20.f);
    EXPECT_LT(r.right_eye_openness, 20.f);
    for (int k = 0; k < 3; k++) {
        EXPECT_TRUE(std::isfinite(r.pose[k])) << "pose " << k;
        EXPECT_LT(std::fabs(r.pose[k]), 25.f) << "pose " << k;
    }
    // The eye points lie inside the face box.
    for (int i = 0; i < 12; i++) {
        EXPECT_GT(r.eye_points[2 * i], detected_.x1) << "eye point " << i;
        EXPECT_LT(r.eye_points[2 * i], detected_.x2) << "eye point " << i;
        EXPECT_GT(r.eye_points[2 * i + 1], detected_.y1) << "eye point " << i;
        EXPECT_LT(r.eye_points[2 * i + 1], detected_.y2) << "eye point " << i;
    }
}

// The vector kernels and the portable ones give the same measurement within
// float rounding on the real networks. The models are used directly here: the
// shared library carries its own copy of the kernels, out of the test's reach.
TEST_P(RealLiveNetworks, EveryInstructionSetMeasuresTheSame) {
    using ncnn::kernels::Isa;
    const std::string dir = (packed_ / "live").string();
    const LandmarkModel landmarks(dir);
    const EyeModel eyes(dir);
    ASSERT_TRUE(landmarks.IsLoaded());
    const FaceRecord& f = detected_;
    auto measure = [&](LandmarkResult& lm, EyeResult& eye) {
        const int code =
            landmarks.Detect(frame_.pixels.data(), frame_.width, frame_.height,
                             static_cast<int>(f.x1), static_cast<int>(f.y1),
                             static_cast<int>(f.x2 - f.x1), static_cast<int>(f.y2 - f.y1), lm);
        if (code != 0) {
            return code;
        }
        const LivePoint* p = lm.landmarks;
        const std::vector<LivePoint> points = {p[66], p[70], p[75], p[79], p[54], p[84], p[90]};
        return eyes.Detect(frame_.pixels.data(), frame_.width, frame_.height, points, eye);
    };
    LandmarkResult fast_lm{}, portable_lm{};
    EyeResult fast_eye{}, portable_eye{};
    ASSERT_EQ(measure(fast_lm, fast_eye), 0);
    ncnn::kernels::set_isa_limit(Isa::Portable);
    const int code = measure(portable_lm, portable_eye);
    ncnn::kernels::set_isa_limit(Isa::Avx512);
    ASSERT_EQ(code, 0);
    for (int i = 0; i < kLandmarkCount; i++) {
        ASSERT_NEAR(fast_lm.landmarks[i].x, portable_lm.landmarks[i].x, 0.01f) << "landmark " << i;
        ASSERT_NEAR(fast_lm.landmarks[i].y, portable_lm.landmarks[i].y, 0.01f) << "landmark " << i;
    }
    for (int k = 0; k < 3; k++) {
        EXPECT_NEAR(fast_lm.pose[k], portable_lm.pose[k], 0.01f) << "pose " << k;
    }
    for (int i = 0; i < 6; i++) {
        EXPECT_NEAR(fast_eye.left_points[i].x, portable_eye.left_points[i].x, 0.01f) << i;
        EXPECT_NEAR(fast_eye.left_points[i].y, portable_eye.left_points[i].y, 0.01f) << i;
        EXPECT_NEAR(fast_eye.right_points[i].x, portable_eye.right_points[i].x, 0.01f) << i;
        EXPECT_NEAR(fast_eye.right_points[i].y, portable_eye.right_points[i].y, 0.01f) << i;
    }
    EXPECT_NEAR(fast_eye.left_openness, portable_eye.left_openness, 1e-3f);
    EXPECT_NEAR(fast_eye.right_openness, portable_eye.right_openness, 1e-3f);
}

INSTANTIATE_TEST_SUITE_P(Frames, RealLiveNetworks,
                         ::testing::Values("face-astronaut-640x480.png",
                                           "face-centred-640x480.png"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param).find("centred") != std::string::npos
                                        ? std::string("CentredDemoFrame")
                                        : std::string("AstronautFrame");
                         });

} // namespace
