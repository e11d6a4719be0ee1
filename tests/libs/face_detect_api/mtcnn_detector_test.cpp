// The cascade's rules as pure functions, and the whole detector on small
// synthetic networks whose outputs are predictable.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>

#include <unistd.h>

#include "libs/face_detect_api/mtcnn_detector.h"
#include "tests/libs/face_detect_api/synthetic_mtcnn.h"

namespace {

namespace fs = std::filesystem;
using qs::test::squares_image;

// Builds a candidate whose area is the plain product of edge differences, so box(0, 0, 10, 10, s)
// has area 100 even though the suppression cases count its overlap in whole pixels, 11 per side.
CandidateBox box(int x1, int y1, int x2, int y2, float score) {
    CandidateBox b;
    b.x1 = x1;
    b.y1 = y1;
    b.x2 = x2;
    b.y2 = y2;
    b.score = score;
    b.area = static_cast<float>((x2 - x1) * (y2 - y1));
    return b;
}

// Value-initialised, so every landmark point is zero; only the box and score are set.
FaceRecord face(float x1, float y1, float x2, float y2, float score) {
    FaceRecord f{};
    f.x1 = x1;
    f.y1 = y1;
    f.x2 = x2;
    f.y2 = y2;
    f.score = score;
    return f;
}

// The levels shrink by about 0.709 each step (0.3545 / 0.5), and each level's size is the frame
// side times the scale, rounded up.
TEST(MtcnnRules, PyramidOfTheDefaultFrame) {
    // 640x480 shrunk by 2 with faces of 80..400 pixels: sizes 40..200 on 320x240.
    const std::vector<float> scales = PyramidScales(320, 240, 40, 200);
    const float expected[] = {0.5f, 0.3545f, 0.25134f, 0.1782f, 0.12634f};
    ASSERT_EQ(scales.size(), 5u);
    const int sizes[5][2] = {{160, 120}, {114, 86}, {81, 61}, {58, 43}, {41, 31}};
    for (size_t i = 0; i < 5; i++) {
        EXPECT_NEAR(scales[i], expected[i], 1e-4f);
        EXPECT_EQ(static_cast<int>(std::ceil(320 * scales[i])), sizes[i][0]);
        EXPECT_EQ(static_cast<int>(std::ceil(240 * scales[i])), sizes[i][1]);
    }
    // A smallest face below one pixel would make an endless pyramid.
    EXPECT_TRUE(PyramidScales(320, 240, 0, 200).empty());
    EXPECT_TRUE(PyramidScales(320, 240, -3, 200).empty());
    // A 10x10 frame with the same face range gives no level at all, so the detector has nothing to
    // run its first stage on.
    EXPECT_TRUE(PyramidScales(10, 10, 40, 200).empty());
}

// The kept scores come back in descending order, so the case table also checks that suppression
// sorts its survivors by score.
TEST(MtcnnRules, SuppressionByUnionAndByMin) {
    struct Case {
        const char* label;
        std::vector<CandidateBox> in;
        float threshold;
        const char* kind;
        std::vector<float> kept_scores;
    };
    // Overlaps are counted in whole pixels, edges included. In the Min case the inner box meets
    // the outer one on 21 * 21 = 441 pixels, which is more than its own area of 400, far above
    // 0.65. By Union the same overlap is 441 / (10000 + 400 - 441), about 0.04, so both boxes
    // stay. In the chain the first box removes the second (99 / 101), but meets the third only on
    // 77 / 123, about 0.63.
    const Case cases[] = {
        {"empty", {}, 0.5f, "Union", {}},
        {"sorted by score, far apart kept",
         {box(0, 0, 10, 10, 0.5f), box(100, 100, 110, 110, 0.9f)},
         0.5f,
         "Union",
         {0.9f, 0.5f}},
        {"overlap above threshold removed",
         {box(0, 0, 10, 10, 0.9f), box(1, 0, 11, 10, 0.8f)},
         0.5f,
         "Union",
         {0.9f}},
        // inter 6*11 = 66, union 100 + 100 - 66 = 134: 0.49 is not above 0.5.
        {"overlap at or below threshold kept",
         {box(0, 0, 10, 10, 0.9f), box(5, 0, 15, 10, 0.8f)},
         0.5f,
         "Union",
         {0.9f, 0.8f}},
        // A small box inside a large one: Min counts it whole.
        {"contained box by Min",
         {box(0, 0, 100, 100, 0.7f), box(10, 10, 30, 30, 0.9f)},
         0.65f,
         "Min",
         {0.9f}},
        {"contained box by Union",
         {box(0, 0, 100, 100, 0.7f), box(10, 10, 30, 30, 0.9f)},
         0.65f,
         "Union",
         {0.9f, 0.7f}},
        {"chain: the removed box removes nothing",
         {box(0, 0, 10, 10, 0.9f), box(2, 0, 12, 10, 0.8f), box(4, 0, 14, 10, 0.7f)},
         0.7f,
         "Union",
         {0.9f, 0.7f}},
    };
    for (const Case& c : cases) {
        std::vector<CandidateBox> boxes = c.in;
        NmsCandidates(boxes, c.threshold, c.kind);
        std::vector<float> scores;
        for (const CandidateBox& b : boxes) {
            scores.push_back(b.score);
        }
        EXPECT_EQ(scores, c.kept_scores) << c.label;
    }
    // None of these 250 boxes overlap, so the drop to 200 comes from a cap on how many boxes are
    // kept, applied after sorting, which leaves 249 first.
    std::vector<CandidateBox> many;
    for (int i = 0; i < 250; i++) {
        many.push_back(box(i * 20, 0, i * 20 + 10, 10, static_cast<float>(i)));
    }
    NmsCandidates(many, 0.5f, "Union");
    EXPECT_EQ(many.size(), 200u);
    EXPECT_EQ(many.front().score, 249.f);
}

// A record only half a pixel wide is left in place beside the box it lies inside. The next three
// records show that an ordinary overlap still loses to the higher score, while a distant face is
// untouched.
TEST(MtcnnRules, FaceSuppressionSkipsSubPixelRecords) {
    std::vector<FaceRecord> faces = {face(10, 10, 10.5f, 50, 0.9f), face(10, 10, 50, 50, 0.8f)};
    NmsFaces(faces, 0.65f, "Union");
    EXPECT_EQ(faces.size(), 2u);
    faces = {face(10, 10, 50, 50, 0.8f), face(11, 10, 51, 50, 0.9f),
             face(200, 200, 240, 240, 0.7f)};
    NmsFaces(faces, 0.65f, "Union");
    ASSERT_EQ(faces.size(), 2u);
    EXPECT_EQ(faces[0].score, 0.9f);
    EXPECT_EQ(faces[1].score, 0.7f);
}

// Edges are inclusive: 10..49 is 40 wide. A regression of 0.1 moves the left edge by 0.1 * 40 = 4
// to 14, and -0.1 moves the right edge to 45. That gives 32 x 60, which is squared to 60 around x
// = 29.5. This lands at 0..59, while the stored area uses plain differences, 59 * 59.
TEST(MtcnnRules, RefineAndSquareMovesEachEdgeAndSquares) {
    std::vector<CandidateBox> boxes = {box(10, 20, 49, 79, 0.9f)}; // 40 x 60
    boxes[0].regression[0] = 0.1f;                                 // left edge 4 px right
    boxes[0].regression[2] = -0.1f;                                // right edge 4 px left
    // The call takes the height before the width: 240 rows and 320 columns.
    MtcnnDetector::RefineAndSquare(boxes, 240, 320);
    ASSERT_EQ(boxes.size(), 1u);
    // 32 x 60 becomes a 60 x 60 square around the same centre.
    EXPECT_EQ(boxes[0].x1, 0);
    EXPECT_EQ(boxes[0].y1, 20);
    EXPECT_EQ(boxes[0].x2, 59);
    EXPECT_EQ(boxes[0].y2, 79);
    EXPECT_EQ(boxes[0].area, 59.f * 59.f);

    struct Case {
        const char* label;
        CandidateBox b;
        bool kept;
    };
    // Widths here count both edges. 100..116 is 17 pixels and is dropped, 100..117 is 18 and is
    // kept. A box 319 wide in a 320-wide image is dropped, and so is one lying wholly left of
    // column 0.
    const Case cases[] = {
        {"17 wide", box(100, 100, 116, 140, 1), false},
        {"18 wide", box(100, 100, 117, 140, 1), true},
        {"as wide as the image less one", box(0, 0, 318, 10, 1), false},
        {"left of the image", box(-60, 10, -30, 40, 1), false},
    };
    for (const Case& c : cases) {
        std::vector<CandidateBox> one = {c.b};
        MtcnnDetector::RefineAndSquare(one, 240, 320);
        EXPECT_EQ(one.size(), c.kept ? 1u : 0u) << c.label;
    }
}

// The detector is built on a missing folder only to reach its rules, which need no model.
TEST(MtcnnRules, FilterBySizeKeepsSidesInRangeAndClamps) {
    MtcnnDetector detector("/nonexistent");
    detector.min_size = 40;
    detector.max_size = 100;
    // Sides are measured before clamping and count both edges. 0..38 is 39 and is dropped. -5..34
    // is 40 and is kept, then clamped to 0. 290..330 by 200..250 is kept and clamped to the
    // 320x240 frame. 0..100 is 101, above 100, and is dropped.
    std::vector<CandidateBox> boxes = {box(0, 0, 38, 38, 1), box(-5, -5, 34, 34, 1),
                                       box(290, 200, 330, 250, 1), box(0, 0, 100, 100, 1)};
    // Unlike RefineAndSquare, this call takes the width first.
    detector.FilterBySize(boxes, 320, 240);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].x1, 0);
    EXPECT_EQ(boxes[0].y1, 0);
    EXPECT_EQ(boxes[1].x2, 319);
    EXPECT_EQ(boxes[1].y2, 239);
}

TEST(MtcnnRules, PoseOfDegenerateAndOrdinaryLandmarks) {
    // Seven landmarks as x, y pairs. All of them on one horizontal line leave the first pose angle
    // non-finite.
    const float line[14] = {10, 50, 20, 50, 30, 50, 40, 50, 50, 50, 60, 50, 70, 50};
    float pose[3];
    EstimatePose(line, pose);
    EXPECT_FALSE(std::isfinite(pose[0]));
    const float frontal[14] = {30, 40, 70, 40, 50, 60, 35, 80, 65, 80, 50, 40, 50, 80};
    EstimatePose(frontal, pose);
    for (float v : pose) {
        EXPECT_TRUE(std::isfinite(v));
    }
    // Moving the face leaves its pose unchanged.
    float moved[14];
    for (int i = 0; i < 14; i++) {
        // Even indices are x, so the face moves 100 right and 30 down.
        moved[i] = frontal[i] + (i % 2 == 0 ? 100.f : 30.f);
    }
    float moved_pose[3];
    EstimatePose(moved, moved_pose);
    for (int k = 0; k < 3; k++) {
        EXPECT_NEAR(moved_pose[k], pose[k], 1e-3f);
    }
}

// Each test gets its own folder of synthetic networks, named by process id and test name, so
// parallel runs do not share files.
class SyntheticCascade : public ::testing::Test {
protected:
    void SetUp() override { build({}); }
    void TearDown() override { fs::remove_all(dir_); }

    // This can be called again inside a test to swap in other stage settings. It clears the folder
    // first so no file from the default build remains, then builds a fresh detector on it.
    void build(const qs::test::SyntheticStages& stages) {
        dir_ = fs::path(testing::TempDir()) /
               ("mtcnn_" + std::to_string(::getpid()) + "_" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        qs::test::write_synthetic_mtcnn(dir_.string(), stages);
        detector_ = std::make_unique<MtcnnDetector>(dir_.string());
    }

    fs::path dir_;
    std::unique_ptr<MtcnnDetector> detector_;
};

// The bright square of the synthetic frame, in full-image pixels.
constexpr int kSquareX = 200, kSquareY = 140, kSquareSide = 200;
// Works out to about 0.99965, the highest score the output stage can give according to the cascade
// threshold test below.
const float kOutputScore = qs::test::logistic(12.f * (127.5f / 128.f) - 4.f);

// Allows 2 pixels of slack on every side. dx and dy shift the expected square when the frame is
// laid out differently.
void expect_inside_square(const FaceRecord& f, int dx = 0, int dy = 0) {
    EXPECT_GE(f.x1, kSquareX + dx - 2);
    EXPECT_GE(f.y1, kSquareY + dy - 2);
    EXPECT_LE(f.x2, kSquareX + dx + kSquareSide + 2);
    EXPECT_LE(f.y2, kSquareY + dy + kSquareSide + 2);
}

TEST_F(SyntheticCascade, FindsTheSquareWithLandmarksAndScore) {
    const auto image = squares_image(640, 480, {{kSquareX, kSquareY, kSquareSide}});
    // Starting with three records checks that DetectFace replaces the vector rather than appending
    // to it.
    std::vector<FaceRecord> faces(3); // stale contents are replaced
    ASSERT_EQ(detector_->DetectFace(image.data(), 640, 480, faces), 0);
    ASSERT_GE(faces.size(), 1u);
    EXPECT_LE(faces.size(), 5u); // r_keep
    for (const FaceRecord& f : faces) {
        expect_inside_square(f);
        EXPECT_NEAR(f.score, kOutputScore, 1e-4f);
        // Each of the seven landmarks should sit at a fixed fraction of its face box, within one
        // pixel.
        for (int k = 0; k < 7; k++) {
            EXPECT_NEAR(f.points[2 * k],
                        f.x1 + (f.x2 - f.x1) * qs::test::kSyntheticLandmarks[2 * k], 1.f);
            EXPECT_NEAR(f.points[2 * k + 1],
                        f.y1 + (f.y2 - f.y1) * qs::test::kSyntheticLandmarks[2 * k + 1], 1.f);
        }
    }
    DetectParamRecord params;
    params.r_keep = 1;
    detector_->SetParams(params);
    ASSERT_EQ(detector_->DetectFace(image.data(), 640, 480, faces), 0);
    EXPECT_EQ(faces.size(), 1u);

    const auto dark = squares_image(640, 480, {});
    ASSERT_EQ(detector_->DetectFace(dark.data(), 640, 480, faces), 0);
    EXPECT_TRUE(faces.empty());
}

TEST_F(SyntheticCascade, EachStageThresholdAndKeepCountApplies) {
    // Highest scores the stages can give: P 0.99740, R 0.99905, O 0.99965.
    const auto image = squares_image(640, 480, {{kSquareX, kSquareY, kSquareSide}});
    struct Case {
        const char* label;
        void (*change)(DetectParamRecord&);
        bool found;
    };
    // Each threshold case sits just above the highest score its stage can give, so that stage
    // rejects the square. The output-stage case just below shows the comparison is not off by a
    // wide margin. A keep count of 0 drops every candidate, while -1 removes the cap.
    const Case cases[] = {
        {"defaults", [](DetectParamRecord&) {}, true},
        {"P threshold above", [](DetectParamRecord& p) { p.p_threshold = 0.998f; }, false},
        {"R threshold above", [](DetectParamRecord& p) { p.r_threshold = 0.9992f; }, false},
        {"O threshold above", [](DetectParamRecord& p) { p.o_threshold = 0.99975f; }, false},
        {"O threshold just below", [](DetectParamRecord& p) { p.o_threshold = 0.9996f; }, true},
        {"no proposal kept", [](DetectParamRecord& p) { p.p_keep = 0; }, false},
        {"no refined box kept", [](DetectParamRecord& p) { p.r_keep = 0; }, false},
        {"all kept", [](DetectParamRecord& p) { p.p_keep = p.r_keep = -1; }, true},
        {"largest face below the square's boxes", [](DetectParamRecord& p) { p.max_face = 60; },
         false},
    };
    for (const Case& c : cases) {
        DetectParamRecord params;
        c.change(params);
        detector_->SetParams(params);
        std::vector<FaceRecord> faces;
        ASSERT_EQ(detector_->DetectFace(image.data(), 640, 480, faces), 0) << c.label;
        EXPECT_EQ(!faces.empty(), c.found) << c.label;
    }
}

TEST_F(SyntheticCascade, RefusesBadInputAndOddParameters) {
    const auto image = squares_image(64, 48, {});
    // The single stale record shows that a refused call still empties the output.
    std::vector<FaceRecord> faces(1);
    EXPECT_EQ(detector_->DetectFace(nullptr, 64, 48, faces), -1);
    EXPECT_TRUE(faces.empty());
    EXPECT_EQ(detector_->DetectFace(image.data(), 0, 48, faces), -1);
    EXPECT_EQ(detector_->DetectFaceTwo(image.data(), 64, -1, faces), -1);
    // A region of zero width is refused like a null image or a negative height.
    EXPECT_EQ(detector_->DetectFaceByRoi(image.data(), 64, 48, 0, 0, 0, 10, faces), -1);
    // Shrinking a 1x1 image by 2 leaves nothing to look at.
    EXPECT_EQ(detector_->DetectFace(image.data(), 1, 1, faces), -100);

    DetectParamRecord params;
    params.scale_down = 0.f;
    detector_->SetParams(params);
    // A shrink factor of zero leaves no image to search, so the call reports -100 instead of -1.
    EXPECT_EQ(detector_->DetectFace(image.data(), 64, 48, faces), -100);

    // A smallest face below the shrink factor: no pyramid, and no endless loop.
    params = DetectParamRecord{};
    params.min_face = 1;
    detector_->SetParams(params);
    const auto square = squares_image(640, 480, {{kSquareX, kSquareY, kSquareSide}});
    EXPECT_EQ(detector_->DetectFace(square.data(), 640, 480, faces), 0);
    EXPECT_TRUE(faces.empty());
}

TEST_F(SyntheticCascade, PortraitImageGetsWhiteBordersAndComesBack) {
    // Dark faces on white, so that the white borders are no face.
    qs::test::SyntheticStages stages;
    stages.gain = -12.f;
    build(stages);
    // 480 x 640: 80 white columns each side of the 240 x 320 shrunk image.
    const auto image = squares_image(480, 640, {{140, 220, kSquareSide}}, true);
    std::vector<FaceRecord> faces;
    ASSERT_EQ(detector_->DetectFaceTwo(image.data(), 480, 640, faces), 0);
    ASSERT_FALSE(faces.empty());
    for (const FaceRecord& f : faces) {
        expect_inside_square(f, -60, 80);
        EXPECT_NEAR(f.points[0], f.x1 + (f.x2 - f.x1) * 0.3f, 1.f);
    }
}

TEST_F(SyntheticCascade, RegionDetectionInImageCoordinates) {
    const auto image = squares_image(640, 480, {{kSquareX, kSquareY, kSquareSide}});
    std::vector<FaceRecord> faces;
    // The region's x and y are in image pixels, and the results are mapped back to full-image
    // coordinates.
    ASSERT_EQ(detector_->DetectFaceByRoi(image.data(), 640, 480, 150, 100, 300, 300, faces), 0);
    ASSERT_FALSE(faces.empty());
    for (const FaceRecord& f : faces) {
        expect_inside_square(f);
    }
    // A region reaching past the left edge starts at column 0.
    ASSERT_EQ(detector_->DetectFaceByRoi(image.data(), 640, 480, -20, 100, 450, 300, faces), 0);
    EXPECT_FALSE(faces.empty());
    // Wholly outside: the region image is empty.
    EXPECT_EQ(detector_->DetectFaceByRoi(image.data(), 640, 480, 700, 0, 50, 50, faces), -100);
    // A region starting at the last column is refused just like one wholly outside.
    EXPECT_EQ(detector_->DetectFaceByRoi(image.data(), 640, 480, 639, 0, 50, 50, faces), -100);
}

TEST_F(SyntheticCascade, TrackingRechecksKnownFaces) {
    const auto image = squares_image(640, 480, {{kSquareX, kSquareY, kSquareSide}});
    std::vector<FaceRecord> faces;
    std::vector<FaceRecord> previous = {face(200, 140, 400, 340, 0.9f),
                                        face(201, 140, 401, 340, 0.8f)};
    ASSERT_EQ(detector_->TrackFace(image.data(), 640, 480, previous, faces), 0);
    EXPECT_EQ(previous.size(), 1u); // thinned in place
    ASSERT_EQ(faces.size(), 1u);
    // The output box spans 200 pixels counting both edges, so x2 is 399. Landmarks are 0.3 and
    // 0.35 of that width from the top-left corner.
    EXPECT_EQ(faces[0].x1, 200.f);
    EXPECT_EQ(faces[0].y1, 140.f);
    EXPECT_EQ(faces[0].x2, 399.f);
    EXPECT_EQ(faces[0].y2, 339.f);
    EXPECT_NEAR(faces[0].score, kOutputScore, 1e-4f);
    EXPECT_NEAR(faces[0].points[0], 200 + 200 * 0.3f, 1e-3f);
    EXPECT_NEAR(faces[0].points[1], 140 + 200 * 0.35f, 1e-3f);

    struct Case {
        const char* label;
        FaceRecord previous;
    };
    // Each of these previous faces is dropped before or during the recheck: too narrow, lying on
    // background, outside the frame, or below the smallest face size. The call still returns 0
    // with no faces.
    const Case skipped[] = {
        {"23 pixels wide", face(200, 140, 223, 340, 0.9f)},
        {"on the dark background", face(420, 20, 620, 220, 0.9f)},
        {"right of the image", face(640, 140, 700, 340, 0.9f)},
        {"smaller than the smallest face", face(210, 150, 280, 220, 0.9f)},
    };
    for (const Case& c : skipped) {
        std::vector<FaceRecord> one = {c.previous};
        EXPECT_EQ(detector_->TrackFace(image.data(), 640, 480, one, faces), 0) << c.label;
        EXPECT_TRUE(faces.empty()) << c.label;
    }
    std::vector<FaceRecord> none;
    // An empty list of previous faces is an error, unlike a list whose faces are all dropped.
    EXPECT_EQ(detector_->TrackFace(image.data(), 640, 480, none, faces), -1);
    EXPECT_EQ(detector_->TrackFace(nullptr, 640, 480, previous, faces), -1);
}

TEST_F(SyntheticCascade, FastDetectionAlternatesDetectAndTrack) {
    const auto image = squares_image(640, 480, {{kSquareX, kSquareY, kSquareSide}});
    std::vector<FaceRecord> faces;
    ASSERT_EQ(detector_->DetectFaceFast(image.data(), 640, 480, faces), 0);
    ASSERT_FALSE(faces.empty());
    const FaceRecord first = faces[0];
    // Tracking keeps only faces above the smallest face size; the detected
    // boxes are exactly that size, so it is lowered for the tracking calls.
    DetectParamRecord params;
    params.min_face = 40;
    detector_->SetParams(params);
    for (int frame = 0; frame < 3; frame++) {
        // With the default period these calls may track rather than detect. In either case the
        // face must stay within 2 pixels of the first detection.
        ASSERT_EQ(detector_->DetectFaceFast(image.data(), 640, 480, faces), 0) << frame;
        ASSERT_FALSE(faces.empty()) << frame;
        EXPECT_NEAR(faces[0].x1, first.x1, 2.f);
        EXPECT_NEAR(faces[0].y1, first.y1, 2.f);
    }
    // Nothing in view: tracking loses the face, the next call has nothing to
    // follow (-1, which resets the counter), and the call after that detects.
    const auto dark = squares_image(640, 480, {});
    // A period of 1 makes the very next call after the failed track detect again, which keeps the
    // three-call sequence short.
    params.detect_period = 1;
    detector_->SetParams(params);
    ASSERT_EQ(detector_->DetectFaceFast(dark.data(), 640, 480, faces), 0);
    EXPECT_TRUE(faces.empty());
    EXPECT_EQ(detector_->DetectFaceFast(dark.data(), 640, 480, faces), -1);
    EXPECT_EQ(detector_->DetectFaceFast(image.data(), 640, 480, faces), 0);
    EXPECT_FALSE(faces.empty());
}

TEST_F(SyntheticCascade, PeriodChangedBeforeFirstCallTracksFirst) {
    DetectParamRecord params;
    params.detect_period = 3;
    detector_->SetParams(params);
    const auto image = squares_image(640, 480, {{kSquareX, kSquareY, kSquareSide}});
    std::vector<FaceRecord> faces(2);
    // Setting a period before the first call starts with a tracking step. With no face to follow
    // it returns -1 and clears the stale records, and the following call detects.
    EXPECT_EQ(detector_->DetectFaceFast(image.data(), 640, 480, faces), -1);
    EXPECT_TRUE(faces.empty());
    EXPECT_EQ(detector_->DetectFaceFast(image.data(), 640, 480, faces), 0);
    EXPECT_FALSE(faces.empty());
}

TEST_F(SyntheticCascade, ModelWithoutLandmarkOutputFindsNothing) {
    qs::test::SyntheticStages stages;
    // Without the output stage's landmark branch, neither detection nor tracking yields a face,
    // yet both still report success.
    stages.o_landmarks = false;
    build(stages);
    const auto image = squares_image(640, 480, {{kSquareX, kSquareY, kSquareSide}});
    std::vector<FaceRecord> faces;
    EXPECT_EQ(detector_->DetectFace(image.data(), 640, 480, faces), 0);
    EXPECT_TRUE(faces.empty());
    std::vector<FaceRecord> previous = {face(200, 140, 400, 340, 0.9f)};
    EXPECT_EQ(detector_->TrackFace(image.data(), 640, 480, previous, faces), 0);
    EXPECT_TRUE(faces.empty());
}

TEST(MtcnnDetector, MissingModelsFindNothing) {
    MtcnnDetector detector("/nonexistent/models");
    // The version string is fixed and does not depend on whether models loaded.
    EXPECT_EQ(detector.GetVersion(), "01.00.003_20200919_");
    const auto image = squares_image(640, 480, {{kSquareX, kSquareY, kSquareSide}});
    std::vector<FaceRecord> faces;
    // Missing models are not an error: every search returns 0 and finds nothing.
    EXPECT_EQ(detector.DetectFace(image.data(), 640, 480, faces), 0);
    EXPECT_TRUE(faces.empty());
    std::vector<FaceRecord> previous = {face(200, 140, 400, 340, 0.9f)};
    EXPECT_EQ(detector.TrackFace(image.data(), 640, 480, previous, faces), 0);
    EXPECT_TRUE(faces.empty());
}

} // namespace
