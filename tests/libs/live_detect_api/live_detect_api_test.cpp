// The liveness library through its C interface, on synthetic models whose
// outputs are known from the gray values painted into the frame.

#include "libs/live_detect_api/live_detect_api.h"
#include "tests/support/test_paths.h"

#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/face_detect_api/face_detect_api.h"
#include "libs/live_detect_api/eye_model.h"
#include "libs/live_detect_api/landmark_model.h"
#include "libs/live_detect_api/mouth_model.h"
#include "tests/libs/live_detect_api/live_fixtures.h"

namespace {

using qs::test::FaceLayout;
using qs::test::GrayFrame;
using qs::test::LiveModelSet;
using qs::test::TempDir;

constexpr int kWidth = 640;
constexpr int kHeight = 480;

// Where the synthetic face's measurements look, worked out by hand from the
// landmark fractions: the eye band is the 198-pixel square at (201, 81); the
// left eye crop is 96 x 48 at (212, 156), the right one 96 x 48 at (296, 158);
// the mouth crop is the 120-pixel square at (240, 214).
constexpr int kLeftCropX = 212, kLeftCropY = 156;
constexpr int kRightCropX = 296, kRightCropY = 158;
constexpr int kCropW = 96, kCropH = 48;
constexpr int kMouthX = 240, kMouthY = 214, kMouthSide = 120;

// A frame with a background of 128, both eye crops painted `eye_gray` and the
// mouth crop painted `mouth_gray`.
GrayFrame face_frame(unsigned char eye_gray, unsigned char mouth_gray) {
    GrayFrame frame(kWidth, kHeight, 128);
    // One rectangle from the left crop's top-left corner to the right crop's bottom-right corner,
    // x 212 to 392 and y 156 to 206, so both eye crops and the gap between them all take
    // `eye_gray`; it ends above row 214, where the mouth square starts, so the two paints never
    // overlap.
    frame.paint(kLeftCropX, kLeftCropY, kRightCropX + kCropW, kRightCropY + kCropH, eye_gray);
    frame.paint(kMouthX, kMouthY, kMouthX + kMouthSide, kMouthY + kMouthSide, mouth_gray);
    return frame;
}

class LiveDetectorTest : public ::testing::Test {
protected:
    // Each test gets its own temporary folder; an empty path means it could not be made, and
    // nothing that writes models should run.
    void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
    // Only the handle opened through Open is closed here; tests that open their own handles
    // finalize them in their loops.
    void TearDown() override {
        if (handle_) {
            EXPECT_EQ(NDynamicLiveDetector_Finalize(handle_), 0);
        }
    }

    // Writes the models of `models` and opens a handle on them.
    void Open(const LiveModelSet& models = qs::test::face_models()) {
        // A fatal assertion here leaves only Open, not the test, so a failed write leaves
        // `handle_` null, and later calls then come back as -1.
        ASSERT_TRUE(qs::test::write_live_models(dir_.path(), models));
        // The same folder is passed for both paths; other tests pass "" as the second path and
        // still open, so only the first needs the model files.
        ASSERT_EQ(
            NDynamicLiveDetector_Init(nullptr, &handle_, dir_.path().c_str(), dir_.path().c_str()),
            0);
        ASSERT_NE(handle_, nullptr);
    }

    // The frame is one byte per pixel, so its width is also its row stride; the region is square,
    // and the defaults are the synthetic face's region, (200, 100) with a side of 200 by the
    // landmark checks below.
    int Dynamic(const GrayFrame& frame, LiveFrameRecord& record, int x = FaceLayout::kRegionX,
                int y = FaceLayout::kRegionY, int side = FaceLayout::kRegionSide) {
        return NDynamicLiveDetector_Dynamic(handle_, frame.pixels.data(), frame.width, frame.height,
                                            frame.width, x, y, side, side, &record);
    }

    // The seven face points of the synthetic face.
    static std::vector<LivePoint> SevenPoints() {
        // Points 0 to 3 are the eye corners on one line, point 4 sits below them, and points 5 and
        // 6 are the mouth corners; they are the seven points Dynamic takes from the synthetic
        // landmarks in the default region, which the memcmp in
        // EyeWritesPointsThenOpennessThenScores relies on.
        return {{240, 180}, {280, 180}, {320, 180}, {360, 180}, {300, 220}, {270, 256}, {330, 256}};
    }

    TempDir dir_;
    LiveDetectorHandle* handle_ = nullptr;
};

// The caller's preset: zeros, and -1 in the four eye values and the mouth ratio.
LiveFrameRecord preset_record() {
    LiveFrameRecord r;
    // memset before the field writes zeroes the padding too, so that same_bytes can compare whole
    // records byte for byte.
    memset(&r, 0, sizeof(r));
    r.left_eye_openness = r.right_eye_openness = -1.f;
    r.left_eye_score = r.right_eye_score = -1.f;
    r.mouth_ratio = -1.f;
    return r;
}

bool same_bytes(const LiveFrameRecord& a, const LiveFrameRecord& b) {
    // Byte equality, not field equality: -1 and NaN fields compare by their bits, and any write at
    // all, even of the same value, to a float that changes its bits shows.
    return memcmp(&a, &b, sizeof(a)) == 0;
}

TEST_F(LiveDetectorTest, MeasuresAWholeFrame) {
    Open();
    const GrayFrame frame = face_frame(255, 128);
    LiveFrameRecord record = preset_record();
    // Captured so the test can require that a successful measurement prints nothing; the failing
    // steps print to stdout, as FailingStepLeavesTheRecordAndNamesTheStep checks.
    testing::internal::CaptureStdout();
    ASSERT_EQ(Dynamic(frame, record), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // Landmarks: the fractions of the region mapped into the frame.
    const std::vector<float> fractions = qs::test::face_landmark_fractions();
    // 106 points, 212 floats: each fraction is scaled by the region side 200 and moved by the
    // region's corner (200, 100).
    for (int i = 0; i < 106; i++) {
        EXPECT_FLOAT_EQ(record.landmarks[2 * i], fractions[2 * i] * 200 + 200) << i;
        EXPECT_FLOAT_EQ(record.landmarks[2 * i + 1], fractions[2 * i + 1] * 200 + 100) << i;
    }
    // A frontal face with the eyes level.
    EXPECT_EQ(record.pose[2], 0.f);
    EXPECT_NEAR(record.pose[0], 10.99718f, 2e-3);
    EXPECT_NEAR(record.pose[1], -0.000159f, 2e-3);

    // Eyes: lids 0.5 -/+ o crop heights apart with o = 0.1 + 0.1 * mean.
    const float o = 0.1f + 0.1f * qs::test::eye_mean(255);
    // Six points per eye, both coordinates in crop heights: corner, two upper lid points, the
    // other corner, two lower lid points; x reaches 1.7 × 48 = 81.6, inside the 96-pixel width.
    const float xs[6] = {0.2f, 0.7f, 1.2f, 1.7f, 1.2f, 0.7f};
    const float ys[6] = {0.5f, 0.5f - o, 0.5f - o, 0.5f, 0.5f + o, 0.5f + o};
    for (int k = 0; k < 6; k++) {
        // Both axes are scaled by kCropH, not kCropW, since the network's points are in units of
        // the crop's height.
        EXPECT_NEAR(record.eye_points[2 * k], kLeftCropX + xs[k] * kCropH, 1e-3) << k;
        EXPECT_NEAR(record.eye_points[2 * k + 1], kLeftCropY + ys[k] * kCropH, 1e-3) << k;
    }
    // The right eye is measured mirrored and its points renumbered: corner 0
    // becomes the point the network found as corner 3, mirrored back.
    const int mirrored[6] = {3, 2, 1, 0, 5, 4};
    for (int k = 0; k < 6; k++) {
        const int j = mirrored[k];
        // The x is mirrored inside the right crop, measured back from its right edge at 296 + 96 =
        // 392, and the point comes from the mirrored index j.
        EXPECT_NEAR(record.eye_points[12 + 2 * k], kRightCropX + kCropW - xs[j] * kCropH, 1e-3)
            << k;
        EXPECT_NEAR(record.eye_points[12 + 2 * k + 1], kRightCropY + ys[j] * kCropH, 1e-3) << k;
    }
    // The openness is 40 × o for both eyes, not a pixel distance: the lids are 2o × 48 pixels
    // apart, yet the expected value does not use the 48.
    EXPECT_NEAR(record.left_eye_openness, 40 * o, 1e-3);
    EXPECT_NEAR(record.right_eye_openness, 40 * o, 1e-3);
    // Both eye scores come straight from the synthetic eye model's score output.
    EXPECT_FLOAT_EQ(record.left_eye_score, 0.9f);
    EXPECT_FLOAT_EQ(record.right_eye_score, 0.9f);

    // Mouth: ten points as fractions of the 120-pixel crop; a confident score,
    // so the ratio is the truncated lip distance 4 * 120 * h over the crop, halved.
    const qs::test::LinearOutput mouth = qs::test::mouth_points_output();
    const float mean = qs::test::mouth_mean(128);
    for (int i = 0; i < 10; i++) {
        // Mouth points are fractions of the square crop, so x and y both scale by its 120-pixel
        // side.
        EXPECT_NEAR(record.mouth_points[2 * i], kMouthX + kMouthSide * mouth.at(2 * i, mean), 1e-3);
        EXPECT_NEAR(record.mouth_points[2 * i + 1],
                    kMouthY + kMouthSide * mouth.at(2 * i + 1, mean), 1e-3);
    }
    const float h = 0.101f + 0.05f * mean; // 0.126: lips 60.48 pixels apart in all
    // The 60.48-pixel gap truncates to 60, so the ratio is 60 / 120 × 0.5 = 0.25; h is streamed
    // only so that a failure message shows it.
    EXPECT_FLOAT_EQ(record.mouth_ratio, 60.f / kMouthSide * 0.5f) << h;
}

TEST_F(LiveDetectorTest, EyeOpennessAndMouthRatioFollowTheFrame) {
    Open();
    struct Case {
        unsigned char eye_gray;
        unsigned char mouth_gray;
        float openness;
        float ratio;
    };
    // Openness 40 * (0.1 + 0.1 * mean); mouth lips truncate(480 * (0.101 + 0.05 * mean)) apart.
    const Case cases[] = {
        {255, 0, 40 * (0.1f + 0.1f * qs::test::eye_mean(255)), 48.f / 120 * 0.5f},
        {0, 255, 40 * (0.1f + 0.1f * qs::test::eye_mean(0)), 72.f / 120 * 0.5f},
        {128, 128, 40 * (0.1f + 0.1f * qs::test::eye_mean(128)), 60.f / 120 * 0.5f},
    };
    // The three gray pairs move openness and ratio apart: mouth 255 gives lips 48 pixels apart and
    // 0.2, mouth 0 gives 72 and 0.3, and 128 gives 60 and 0.25.
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.eye_gray));
        LiveFrameRecord record = preset_record();
        // The record is preset fresh for each case, so no value can carry over from the case
        // before.
        ASSERT_EQ(Dynamic(face_frame(c.eye_gray, c.mouth_gray), record), 0);
        EXPECT_NEAR(record.left_eye_openness, c.openness, 1e-3);
        EXPECT_NEAR(record.right_eye_openness, c.openness, 1e-3);
        EXPECT_FLOAT_EQ(record.mouth_ratio, c.ratio);
    }
}

TEST_F(LiveDetectorTest, MeasuresTheSameFaceTwiceAsLargeAlike) {
    Open();
    // The same frame scaled by two, measured in a region of twice the size.
    const GrayFrame small = face_frame(200, 128);
    // A nearest-neighbour doubling: each source pixel becomes a 2 × 2 block, so every painted crop
    // doubles in place and size.
    GrayFrame large(kWidth * 2, kHeight * 2, 128);
    for (int y = 0; y < large.height; y++) {
        for (int x = 0; x < large.width; x++) {
            large.pixels[static_cast<size_t>(y) * large.width + x] =
                small.pixels[static_cast<size_t>(y / 2) * small.width + x / 2];
        }
    }
    LiveFrameRecord a = preset_record();
    LiveFrameRecord b = preset_record();
    ASSERT_EQ(Dynamic(small, a), 0);
    // The region is doubled as well, (400, 200) with a side of 400, so the constant landmark
    // fractions land on doubled points too.
    ASSERT_EQ(Dynamic(large, b, 400, 200, 400), 0);
    // Openness and pose should not depend on scale; pose gets a looser 1e-2, since the crops are
    // resampled at a different size.
    EXPECT_NEAR(a.left_eye_openness, b.left_eye_openness, 1e-3);
    EXPECT_NEAR(a.right_eye_openness, b.right_eye_openness, 1e-3);
    EXPECT_NEAR(a.pose[0], b.pose[0], 1e-2);
    EXPECT_NEAR(a.pose[1], b.pose[1], 1e-2);
}

TEST_F(LiveDetectorTest, FailingStepLeavesTheRecordAndNamesTheStep) {
    struct Case {
        const char* name;
        LiveModelSet models;
        int x;
        int code;
        const char* message;
    };
    // Mouth corners 0.02 of the region apart: 4 pixels, a crop side of 8.
    std::vector<float> lm = qs::test::face_landmark_fractions();
    // Points 84 and 96 move to x 0.49, and points 90 and 100 to 0.51, so both pairs that can give
    // the mouth corners are 0.02 × 200 = 4 pixels apart.
    for (int i : {84, 96}) {
        lm[2 * i] = 0.49f;
    }
    for (int i : {90, 100}) {
        lm[2 * i] = 0.51f;
    }
    LiveModelSet narrow_mouth = qs::test::face_models();
    narrow_mouth.landmarks = qs::test::constant_output(lm);
    LiveModelSet flat_eyes = qs::test::face_models();
    std::vector<float> corners = qs::test::face_landmark_fractions();
    // The eye corners 0.14 of the region apart: a band of 46 pixels.
    corners[2 * 66] = 0.43f;
    corners[2 * 70] = 0.47f;
    corners[2 * 75] = 0.53f;
    corners[2 * 79] = 0.57f;
    flat_eyes.landmarks = qs::test::constant_output(corners);
    // One case per step: x at the width fails the face step with -1, the flat eyes fail the eye
    // step with -1, and the narrow mouth fails the mouth step with -100; the code is the failing
    // step's own.
    const Case cases[] = {
        {"region beyond the right edge", qs::test::face_models(), kWidth, -1,
         "NDynamicLiveDetector_Face is wrong !"},
        {"eye band too small", flat_eyes, 200, -1, "NDynamicLiveDetector_Eye is wrong !"},
        {"mouth too narrow", narrow_mouth, 200, -100, "NDynamicLiveDetector_Mouth is wrong !"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveDetectorHandle* handle = nullptr;
        // Each case writes its models over the same folder, replacing the models of the case
        // before.
        ASSERT_TRUE(qs::test::write_live_models(dir_.path(), c.models));
        ASSERT_EQ(NDynamicLiveDetector_Init(nullptr, &handle, dir_.path().c_str(), ""), 0);
        const GrayFrame frame = face_frame(255, 128);
        LiveFrameRecord record = preset_record();
        const LiveFrameRecord before = record;
        testing::internal::CaptureStdout();
        EXPECT_EQ(NDynamicLiveDetector_Dynamic(handle, frame.pixels.data(), frame.width,
                                               frame.height, frame.width, c.x, 100, 200, 200,
                                               &record),
                  c.code);
        EXPECT_EQ(testing::internal::GetCapturedStdout().find(c.message) != std::string::npos,
                  true);
        // A failing step leaves the whole record untouched, even the landmarks and eye values of
        // the steps before it that worked.
        EXPECT_TRUE(same_bytes(record, before));
        // Each case's handle is closed here; the fixture's TearDown closes only `handle_`.
        NDynamicLiveDetector_Finalize(handle);
    }
}

TEST_F(LiveDetectorTest, FaceChecksItsRegion) {
    Open();
    const GrayFrame frame = face_frame(255, 128);
    const unsigned char* px = frame.pixels.data();
    struct Case {
        const char* name;
        const unsigned char* pixels;
        int width, height, x, y, w, h;
        int code;
    };
    // A region must reach at least one pixel into the image: x = -200 with width 200 ends at
    // column 0 and is refused, while (-20, -20) at size 100 is accepted.
    const Case cases[] = {
        {"no pixels", nullptr, kWidth, kHeight, 200, 100, 200, 200, -1},
        {"zero width", px, 0, kHeight, 200, 100, 200, 200, -1},
        {"zero height", px, kWidth, 0, 200, 100, 200, 200, -1},
        {"zero region width", px, kWidth, kHeight, 200, 100, 0, 200, -1},
        {"zero region height", px, kWidth, kHeight, 200, 100, 200, 0, -1},
        {"x at the width", px, kWidth, kHeight, kWidth, 100, 200, 200, -1},
        {"y at the height", px, kWidth, kHeight, 200, kHeight, 200, 200, -1},
        {"ends left of the image", px, kWidth, kHeight, -200, 100, 200, 200, -1},
        {"ends above the image", px, kWidth, kHeight, 200, -300, 200, 300, -1},
        {"partly outside", px, kWidth, kHeight, -20, -20, 100, 100, 0},
        {"inside", px, kWidth, kHeight, 200, 100, 200, 200, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 215 floats: 212 landmark coordinates, then three pose values from index 212.
        float out[215];
        testing::internal::CaptureStdout();
        EXPECT_EQ(NDynamicLiveDetector_Face(handle_, c.pixels, c.width, c.height, c.width, c.x, c.y,
                                            c.w, c.h, out),
                  c.code);
        const std::string printed = testing::internal::GetCapturedStdout();
        // Each refusal prints exactly this line to stdout, and each accepted call prints nothing.
        EXPECT_EQ(printed, c.code == -1 ? "input is wrong ! \n" : "");
    }
}

TEST_F(LiveDetectorTest, FaceClipsTheRegionToTheImage) {
    Open();
    const GrayFrame frame = face_frame(255, 128);
    struct Case {
        const char* name;
        int x, y;
        // Where the region ends up: left, top, width, height.
        float left, top, width, height;
    };
    // A negative start moves the region to 0 and keeps its size, while an end past the image is
    // cut off; the clipped width and height then scale x and y apart.
    const Case cases[] = {
        // Moved right to column 0, keeping its width: columns 0 to 99.
        {"left of the image", -20, 150, 0, 150, 100, 100},
        // Cut at the right edge: the 40 columns 600 to 639.
        {"past the right edge", 600, 150, 600, 150, 40, 100},
        {"past the bottom edge", 300, 420, 300, 420, 100, 60},
        {"above the image", 300, -50, 300, 0, 100, 100},
    };
    const std::vector<float> fractions = qs::test::face_landmark_fractions();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float out[215];
        ASSERT_EQ(NDynamicLiveDetector_Face(handle_, frame.pixels.data(), kWidth, kHeight, kWidth,
                                            c.x, c.y, 100, 100, out),
                  0);
        // Point 0 and the outer eye corners 66 and 79, which are enough to check both the scale
        // and the offset on each axis.
        for (int i : {0, 66, 79}) {
            EXPECT_FLOAT_EQ(out[2 * i], fractions[2 * i] * c.width + c.left) << i;
            EXPECT_FLOAT_EQ(out[2 * i + 1], fractions[2 * i + 1] * c.height + c.top) << i;
        }
    }
}

TEST_F(LiveDetectorTest, EyeChecksItsPoints) {
    Open();
    const GrayFrame frame = face_frame(255, 128);
    const unsigned char* px = frame.pixels.data();
    std::vector<LivePoint> six = SevenPoints();
    six.pop_back();
    std::vector<LivePoint> eight = SevenPoints();
    eight.push_back({0, 0});
    std::vector<LivePoint> outside = SevenPoints();
    // 641 lies past the 640-pixel width; one point outside the image refuses the call.
    outside[3].x = kWidth + 1;
    std::vector<LivePoint> not_finite = SevenPoints();
    // A NaN coordinate is refused before any band is worked out from it.
    not_finite[1].y = NAN;
    // Corners 28.5 pixels apart give a band of 47 pixels; 29.1 give 48.
    std::vector<LivePoint> band47 = {{300, 180}, {309, 180}, {320, 180}, {328.5f, 180},
                                     {300, 220}, {270, 256}, {330, 256}};
    // 1.65 × 28.5 = 47.025 truncates to 47, refused, and 1.65 × 29.1 = 48.015 to 48, accepted; 48
    // pixels is the smallest band taken, and 120 for SevenPoints gives 198.
    std::vector<LivePoint> band48 = {{300, 180}, {309, 180}, {320, 180}, {329.1f, 180},
                                     {300, 220}, {270, 256}, {330, 256}};
    // The right eye's crop would start past the 49-pixel band (at 216): it
    // starts at the band's last column instead, one pixel wide.
    std::vector<LivePoint> right_beyond = {{300, 180}, {100, 180}, {380, 180}, {330, 180},
                                           {300, 220}, {270, 256}, {330, 256}};
    struct Case {
        const char* name;
        const unsigned char* pixels;
        int width;
        std::vector<LivePoint> points;
        int code;
    };
    // Exactly seven points are needed: six and eight both give -1, while Mouth takes eight; a crop
    // that falls outside the band gives -100, not -1.
    const Case cases[] = {
        {"no pixels", nullptr, kWidth, SevenPoints(), -1},
        {"zero width", px, 0, SevenPoints(), -1},
        {"six points", px, kWidth, six, -1},
        {"eight points", px, kWidth, eight, -1},
        {"corner outside", px, kWidth, outside, -1},
        {"not finite", px, kWidth, not_finite, -1},
        {"band of 47", px, kWidth, band47, -1},
        {"band of 48", px, kWidth, band48, 0},
        {"right eye beyond the band", px, kWidth, right_beyond, -100},
        {"seven points", px, kWidth, SevenPoints(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 28 floats: 24 for twelve points, two opennesses at 24 and 25, two scores at 26 and 27.
        float out[28];
        EXPECT_EQ(
            NDynamicLiveDetector_Eye(handle_, c.pixels, c.width, kHeight, c.width, c.points, out),
            c.code);
    }
}

// Points inside an image whose side is near the largest int, at its far end:
// the eye band then reaches past what an int holds, and the call refuses it
// instead of overflowing. The band is a single row or column high, so nothing
// is read: the pixels are a few bytes, far fewer than the sides claim.
TEST_F(LiveDetectorTest, EyeRefusesBandsBeyondTheIntRange) {
    Open();
    // Only 64 bytes for an image that claims more than two billion pixels; the call must refuse
    // before it reads any.
    const std::vector<unsigned char> few(64, 128);
    // Close to INT_MAX 2147483647; the band's far end, about 2.06e9 + 1.32e8 ≈ 2.19e9, is past it.
    constexpr int kHuge = 2147483000;
    // Corners 1.6e8 apart give a band of 2.64e8 pixels around x = 2.1e9.
    const std::vector<LivePoint> along_x = {{1.98e9f, 0.5f}, {2.09e9f, 0.5f}, {2.11e9f, 0.5f},
                                            {2.14e9f, 0.5f}, {2.1e9f, 0.5f},  {2.1e9f, 0.5f},
                                            {2.1e9f, 0.5f}};
    std::vector<LivePoint> along_y;
    for (const LivePoint& p : along_x) {
        // Swapping x and y lays the same band along the height; each width is also the stride, so
        // the tall image has a stride of 1.
        along_y.push_back({p.y, p.x});
    }
    struct Case {
        const char* name;
        int width;
        int height;
        const std::vector<LivePoint>& points;
    };
    const Case cases[] = {
        {"wide", kHuge, 1, along_x},
        {"tall", 1, kHuge, along_y},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float out[28];
        EXPECT_EQ(NDynamicLiveDetector_Eye(handle_, few.data(), c.width, c.height, c.width,
                                           c.points, out),
                  -1);
    }
}

TEST_F(LiveDetectorTest, EyeWritesPointsThenOpennessThenScores) {
    Open();
    const GrayFrame frame = face_frame(255, 128);
    float out[28];
    ASSERT_EQ(NDynamicLiveDetector_Eye(handle_, frame.pixels.data(), kWidth, kHeight, kWidth,
                                       SevenPoints(), out),
              0);
    LiveFrameRecord record = preset_record();
    ASSERT_EQ(Dynamic(frame, record), 0);
    // 28 floats are compared from `record.eye_points` on, so the record's opennesses and scores
    // must follow its eye points in the same order as Eye's output.
    EXPECT_EQ(memcmp(out, record.eye_points, sizeof(out)), 0);
    // Index 26 is the left score, after 24 point coordinates and two opennesses.
    EXPECT_FLOAT_EQ(out[26], 0.9f);
}

// A band above 3000 pixels is measured at half size; the points come back in
// full-size pixels and the openness is unchanged.
TEST_F(LiveDetectorTest, EyeMeasuresVeryLargeBandsAtHalfSize) {
    Open();
    // Corners 1920 pixels apart: a band of 3168 pixels at (0, 16), halved to 1584.
    // There the left crop is 768 x 384 at (0, 600), the right one at (498, 616).
    const GrayFrame frame(3200, 3200, 200);
    // The corners 100 and 2020 are 1920 apart, 1.65 × 1920 = 3168 over 3000; the band's top is
    // 1600 − 1584 = 16.
    const std::vector<LivePoint> points = {{100, 1600},  {740, 1600}, {1380, 1600}, {2020, 1600},
                                           {1060, 2000}, {900, 2400}, {1200, 2400}};
    float out[28];
    ASSERT_EQ(NDynamicLiveDetector_Eye(handle_, frame.pixels.data(), frame.width, frame.height,
                                       frame.width, points, out),
              0);
    const float o = 0.1f + 0.1f * qs::test::eye_mean(200);
    EXPECT_NEAR(out[24], 40 * o, 1e-3);
    EXPECT_NEAR(out[25], 40 * o, 1e-3);
    // Left corner 0 at (0.2, 0.5) crop heights of 384, doubled back, plus the band's place.
    EXPECT_NEAR(out[0], 0.2f * 384 * 2, 1e-2);
    EXPECT_NEAR(out[1], (600 + 0.5f * 384) * 2 + 16, 1e-2);
    // Right corner 0 is the mirrored corner 3 at 1.7 crop heights.
    EXPECT_NEAR(out[12], (498 + 768 - 1.7f * 384) * 2, 1e-2);
    EXPECT_NEAR(out[13], (616 + 0.5f * 384) * 2 + 16, 1e-2);
}

// Each model on a folder without its files measures nothing.
TEST(LiveModels, MeasureNothingWithoutModelFiles) {
    TempDir empty;
    const GrayFrame frame(kWidth, kHeight, 128);
    const std::vector<LivePoint> points = {{240, 180}, {280, 180}, {320, 180}, {360, 180},
                                           {300, 220}, {270, 256}, {330, 256}};
    // Constructing a model on the empty folder writes to stderr; it is captured and thrown away
    // only to keep the test output quiet.
    testing::internal::CaptureStderr();
    const LandmarkModel landmarks(empty.path());
    const EyeModel eyes(empty.path());
    const MouthModel mouth(empty.path());
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(landmarks.IsLoaded() || eyes.IsLoaded() || mouth.IsLoaded());
    LandmarkResult lr;
    // An unloaded model returns -100 from Detect, not -1, although every argument is valid.
    EXPECT_EQ(landmarks.Detect(frame.pixels.data(), kWidth, kHeight, 200, 100, 200, 200, lr), -100);
    EyeResult er;
    EXPECT_EQ(eyes.Detect(frame.pixels.data(), kWidth, kHeight, points, er), -100);
    float score = 0, ratio = 0;
    LivePoint m[10];
    EXPECT_EQ(mouth.Detect(frame.pixels.data(), kWidth, kHeight, points, 200.f, score, ratio, m),
              -100);
    // The mouth model's version text does not need the model files: it comes back even unloaded.
    EXPECT_EQ(mouth.GetVersion(), "code:01.00.002.20190815_beta model; ");
}

TEST_F(LiveDetectorTest, MouthChecksItsPoints) {
    Open();
    const GrayFrame frame = face_frame(255, 128);
    const unsigned char* px = frame.pixels.data();
    std::vector<LivePoint> six = SevenPoints();
    six.pop_back();
    std::vector<LivePoint> eight = SevenPoints();
    // An eighth point does not matter to Mouth, which uses only the first seven, so this case
    // succeeds.
    eight.push_back({-1000, -1000});
    std::vector<LivePoint> narrow = SevenPoints();
    narrow[5] = {298, 256};
    // Corners 4 apart would give a crop side of 8; too small to measure, it returns -100 like the
    // zero width, not -1.
    narrow[6] = {302, 256};
    std::vector<LivePoint> zero_width = SevenPoints();
    zero_width[5] = {300, 256};
    zero_width[6] = {300, 256};
    std::vector<LivePoint> left_edge = SevenPoints();
    left_edge[5].x = -1;
    std::vector<LivePoint> too_wide = SevenPoints();
    too_wide[5].x = 20; // a width of 310: the crop would start left of the image
    std::vector<LivePoint> huge = SevenPoints();
    // 3e30 is far past any int, and it is refused with -1.
    huge[5].y = 3e30f;
    // A mouth 29 pixels wide needs 14.5 pixels of room beside each corner.
    std::vector<LivePoint> half_short_left = SevenPoints();
    // 43.5 − 14.2 = 29.3, taken as 29, needs 14.5 pixels on the left; 14.2 is short of that, and
    // on the right 625.8 + 14.5 = 640.3 is past the width.
    half_short_left[5] = {14.2f, 256};
    half_short_left[6] = {43.5f, 256};
    std::vector<LivePoint> half_short_right = SevenPoints();
    half_short_right[5] = {596.5f, 256};
    half_short_right[6] = {625.8f, 256};
    struct Case {
        const char* name;
        const unsigned char* pixels;
        std::vector<LivePoint> points;
        float face_width;
        int code;
    };
    const Case cases[] = {
        {"no pixels", nullptr, SevenPoints(), 200.f, -1},
        {"six points", px, six, 200.f, -1},
        {"eight points", px, eight, 200.f, 0},
        {"corners 4 apart", px, narrow, 200.f, -100},
        {"zero mouth width", px, zero_width, 200.f, -100},
        {"corner left of the image", px, left_edge, 200.f, -1},
        {"too wide", px, too_wide, 200.f, -1},
        {"absurd coordinate", px, huge, 200.f, -1},
        {"half a pixel short of room on the left", px, half_short_left, 200.f, -1},
        {"half a pixel short of room on the right", px, half_short_right, 200.f, -1},
        {"seven points", px, SevenPoints(), 200.f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 21 floats: 20 for the ten mouth points, then the ratio at 20, preset to -1 to show
        // whether it was written.
        float out[21];
        out[20] = -1.f;
        EXPECT_EQ(NDynamicLiveDetector_Mouth(handle_, c.pixels, kWidth, kHeight, kWidth, c.points,
                                             c.face_width, out),
                  c.code);
        if (c.code == 0) {
            // Every accepted case gives 0.25, the same as the confident score of
            // MeasuresAWholeFrame; eight points included.
            EXPECT_FLOAT_EQ(out[20], 60.f / 120 * 0.5f);
        } else {
            EXPECT_EQ(out[20], -1.f);
        }
    }
}

TEST_F(LiveDetectorTest, MouthRatioOfAnUnsureScoreNeedsAFaceWidth) {
    LiveModelSet models = qs::test::face_models();
    // An even score makes the mouth unsure, so the ratio comes from the lips and the face width,
    // not from the crop.
    models.mouth_prob = qs::test::constant_output({0.5f, 0.5f});
    Open(models);
    const GrayFrame frame = face_frame(255, 128);
    float out[21] = {};
    // Lips m6 and m7 at 0.5 -/+ h of the crop off the horizontal corner line.
    ASSERT_EQ(NDynamicLiveDetector_Mouth(handle_, frame.pixels.data(), kWidth, kHeight, kWidth,
                                         SevenPoints(), 200.f, out),
              0);
    const float h = 0.101f + 0.05f * qs::test::mouth_mean(128);
    // With h 0.126, lip m6 is at 214 + 120 × 0.374 = 258.88, 15.12 above the crop centre 274; 2 ×
    // 15.12 / 200 ≈ 0.151.
    EXPECT_NEAR(out[20], 2 * (kMouthY + 60 - (kMouthY + 120 * (0.5f - h))) / 200.f, 0.02f);
    out[20] = -1.f;
    // An unsure score with no face width cannot be turned into a ratio: -1, with out[20] left at
    // -1.
    EXPECT_EQ(NDynamicLiveDetector_Mouth(handle_, frame.pixels.data(), kWidth, kHeight, kWidth,
                                         SevenPoints(), 0.f, out),
              -1);
    EXPECT_EQ(out[20], -1.f);
}

// A model whose outputs are shorter than what is read from them is refused.
TEST_F(LiveDetectorTest, RefusesOutputsShorterThanRead) {
    struct Case {
        const char* name;
        void (*shrink)(LiveModelSet&);
        int code;
    };
    // Each case shortens one output below what is read from it: 212 landmark values, 2 eye scores,
    // 12 eye point channels, 2 mouth scores, 20 mouth values; every one fails Dynamic with -100.
    const Case cases[] = {
        {"landmarks 210 values",
         [](LiveModelSet& s) {
             s.landmarks.slope.resize(210);
             s.landmarks.intercept.resize(210);
         },
         -100},
        {"eye score one channel",
         [](LiveModelSet& s) { s.eye_prob = qs::test::constant_output({0.9f}); }, -100},
        {"eye points eleven channels",
         [](LiveModelSet& s) {
             s.eye_points.slope.resize(11);
             s.eye_points.intercept.resize(11);
         },
         -100},
        {"mouth score one value",
         [](LiveModelSet& s) { s.mouth_prob = qs::test::constant_output({0.99f}); }, -100},
        {"mouth points 18 values",
         [](LiveModelSet& s) {
             s.mouth_points.slope.resize(18);
             s.mouth_points.intercept.resize(18);
         },
         -100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveModelSet models = qs::test::face_models();
        c.shrink(models);
        ASSERT_TRUE(qs::test::write_live_models(dir_.path(), models));
        LiveDetectorHandle* handle = nullptr;
        ASSERT_EQ(NDynamicLiveDetector_Init(nullptr, &handle, dir_.path().c_str(), ""), 0);
        const GrayFrame frame = face_frame(255, 128);
        LiveFrameRecord record = preset_record();
        testing::internal::CaptureStdout();
        EXPECT_EQ(NDynamicLiveDetector_Dynamic(handle, frame.pixels.data(), kWidth, kHeight, kWidth,
                                               200, 100, 200, 200, &record),
                  c.code);
        testing::internal::GetCapturedStdout();
        // The ratio is the last thing written, and a refusal at any step leaves it at the preset
        // -1.
        EXPECT_EQ(record.mouth_ratio, -1.f);
        NDynamicLiveDetector_Finalize(handle);
    }
}

// A degenerate face from the network (the chin on the eye line) has no finite
// pose; it is refused instead of handed on as a measurement.
TEST_F(LiveDetectorTest, RefusesAFaceWithoutFinitePose) {
    LiveModelSet models = qs::test::face_models();
    std::vector<float> lm = qs::test::face_landmark_fractions();
    // Only the y of point 16 changes, to 0.4.
    lm[2 * 16 + 1] = 0.4f;
    models.landmarks = qs::test::constant_output(lm);
    Open(models);
    const GrayFrame frame = face_frame(255, 128);
    float out[215];
    // A marker at index 212, where the pose starts, to show that the refused call wrote no pose.
    out[212] = -7.f;
    EXPECT_EQ(NDynamicLiveDetector_Face(handle_, frame.pixels.data(), kWidth, kHeight, kWidth, 200,
                                        100, 200, 200, out),
              -1);
    EXPECT_EQ(out[212], -7.f);
}

TEST_F(LiveDetectorTest, VersionNamesTheLandmarkAndEyeModels) {
    LiveModelSet models = qs::test::face_models();
    models.landmark_header = "LM 2.1";
    models.eye_header = "EYE 3.4";
    Open(models);
    // Only the landmark and eye headers are joined into the version; the mouth header is not part
    // of it.
    EXPECT_STREQ(NDynamicLiveDetector_GetVersion(handle_),
                 "code_01.00.001_20190726_LM 2.1;code_01.00.001_20190726;EYE 3.4");
}

TEST_F(LiveDetectorTest, VersionOfEmptyHeaders) {
    LiveModelSet models = qs::test::face_models();
    models.landmark_header = models.eye_header = models.mouth_header = "";
    Open(models);
    EXPECT_STREQ(NDynamicLiveDetector_GetVersion(handle_),
                 "code_01.00.001_20190726_;code_01.00.001_20190726;");
}

TEST_F(LiveDetectorTest, InitTakesAFolderWithATrailingSlash) {
    ASSERT_TRUE(qs::test::write_live_models(dir_.path(), qs::test::face_models()));
    // With the trailing slash, the joined paths get a double slash, which must still open.
    const std::string folder = dir_.path() + "/";
    // The record the client passes; nothing is read from it.
    InitParamRecord param{};
    param.mode = 2;
    ASSERT_EQ(NDynamicLiveDetector_Init(&param, &handle_, folder.c_str(), folder.c_str()), 0);
    LiveFrameRecord record = preset_record();
    EXPECT_EQ(Dynamic(face_frame(255, 128), record), 0);
}

TEST_F(LiveDetectorTest, InitFailsWithoutItsModels) {
    struct Case {
        const char* name;
        const char* remove; // a file removed after writing the full set
        // 200 bytes of one value are refused when opened, which the refused cases check apart from
        // the missing ones.
        bool garble;        // overwrite it with bytes the decipher refuses instead
    };
    const Case cases[] = {
        {"empty folder", nullptr, false},
        {"no landmark.param", "landmark.param", false},
        {"no landmark.bin", "landmark.bin", false},
        {"no lefteye.bin", "lefteye.bin", false},
        {"no yawn.param", "yawn.param", false},
        {"refused yawn.bin", "yawn.bin", true},
        {"refused lefteye.param", "lefteye.param", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.remove) {
            ASSERT_TRUE(qs::test::write_live_models(dir.path(), qs::test::face_models()));
            const std::string path = dir.path() + "/" + c.remove;
            std::filesystem::remove(path);
            if (c.garble) {
                ASSERT_TRUE(qs::test::write_file(path, std::vector<unsigned char>(200, 0x5a)));
            }
        }
        // Preset to a non-null pointer, so the check below proves that a failed Init resets the
        // handle to null.
        LiveDetectorHandle* handle = reinterpret_cast<LiveDetectorHandle*>(this);
        testing::internal::CaptureStderr();
        EXPECT_LT(NDynamicLiveDetector_Init(nullptr, &handle, dir.path().c_str(), ""), 0);
        const std::string printed = testing::internal::GetCapturedStderr();
        // Missing and refused files both print the same message to stderr.
        EXPECT_NE(printed.find("missing or refused"), std::string::npos) << printed;
        EXPECT_EQ(handle, nullptr);
    }
    // A null handle pointer is refused too, even on a folder that would open.
    EXPECT_LT(NDynamicLiveDetector_Init(nullptr, nullptr, dir_.path().c_str(), ""), 0);
}

TEST(LiveDetectApi, RefusesMissingHandleAndOutputs) {
    const GrayFrame frame(kWidth, kHeight, 128);
    const unsigned char* px = frame.pixels.data();
    const std::vector<LivePoint> seven(7, LivePoint{300, 200});
    float out[215];
    // Left unset, since the null handle is refused before the record is touched.
    LiveFrameRecord record;
    EXPECT_EQ(
        NDynamicLiveDetector_Face(nullptr, px, kWidth, kHeight, kWidth, 200, 100, 200, 200, out),
        -1);
    EXPECT_EQ(NDynamicLiveDetector_Eye(nullptr, px, kWidth, kHeight, kWidth, seven, out), -1);
    EXPECT_EQ(NDynamicLiveDetector_Mouth(nullptr, px, kWidth, kHeight, kWidth, seven, 200.f, out),
              -1);
    EXPECT_EQ(NDynamicLiveDetector_Dynamic(nullptr, px, kWidth, kHeight, kWidth, 200, 100, 200, 200,
                                           &record),
              -1);
    // A null handle has an empty version, and finalizing it succeeds with 0.
    EXPECT_STREQ(NDynamicLiveDetector_GetVersion(nullptr), "");
    EXPECT_EQ(NDynamicLiveDetector_Finalize(nullptr), 0);
}

TEST_F(LiveDetectorTest, RefusesMissingOutputs) {
    Open();
    const GrayFrame frame = face_frame(255, 128);
    const unsigned char* px = frame.pixels.data();
    // A valid handle with a null output is refused with -1 by each call.
    EXPECT_EQ(NDynamicLiveDetector_Face(handle_, px, kWidth, kHeight, kWidth, 200, 100, 200, 200,
                                        nullptr),
              -1);
    EXPECT_EQ(
        NDynamicLiveDetector_Eye(handle_, px, kWidth, kHeight, kWidth, SevenPoints(), nullptr), -1);
    EXPECT_EQ(NDynamicLiveDetector_Mouth(handle_, px, kWidth, kHeight, kWidth, SevenPoints(), 200.f,
                                         nullptr),
              -1);
    EXPECT_EQ(NDynamicLiveDetector_Dynamic(handle_, px, kWidth, kHeight, kWidth, 200, 100, 200, 200,
                                           nullptr),
              -1);
}

TEST(LiveDetectApi, SaltIsNonNegative) {
    for (int i = 0; i < 100; i++) {
        // 100 calls, each checked for a negative value.
        EXPECT_GE(NDynamicLiveDetector_GetSalt(), 0);
    }
}

// The shared library shows its C interface and nothing else.
TEST(LiveDetectApi, ExportsOnlyTheCInterface) {
    const std::string path = qs::test::BinaryDir().string() + "/bin/liblive_detect_api.so";
    // RTLD_LOCAL keeps the library's symbols out of the global scope, so only dlsym on this handle
    // can find them.
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const char* name : {"NDynamicLiveDetector_Init", "NDynamicLiveDetector_Face",
                             "NDynamicLiveDetector_Eye", "NDynamicLiveDetector_Mouth",
                             "NDynamicLiveDetector_Dynamic", "NDynamicLiveDetector_GetVersion",
                             "NDynamicLiveDetector_Finalize", "NDynamicLiveDetector_GetSalt"}) {
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
    }
    // Mangled C++ names of inner functions and classes that must not be exported: the head pose,
    // the eye openness, ncnn's Net and EncryptedNet.
    for (const char* name : {"_Z16EstimateHeadPosePK9LivePointPf", "_ZN4ncnn3NetC1Ev",
                             "_ZN12EncryptedNetC1Ev", "_Z11EyeOpennessPK9LivePointRfS2_"}) {
        EXPECT_EQ(dlsym(lib, name), nullptr) << name;
    }
    // Closed only once every symbol check has run; a failed dlopen returns early at the ASSERT
    // above.
    dlclose(lib);
}

} // namespace
