// The geometric measures on given points: head pose, eye openness and the
// mouth-open ratio, including the point sets on which they cannot be measured.

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/live_detect_api/eye_model.h"
#include "libs/live_detect_api/landmark_model.h"
#include "libs/live_detect_api/live_image.h"
#include "libs/live_detect_api/mouth_model.h"

namespace {

struct PoseCase {
    std::string name;
    LivePoint q[6];
    float pose[3];
};

// Reference values worked out in double precision from the pose formulas.
TEST(HeadPose, MeasuresKnownFaces) {
    const PoseCase cases[] = {
        {"frontal",
         {{240, 180}, {360, 180}, {300, 220}, {270, 256}, {330, 256}, {300, 290}},
         {10.99718f, -0.000159f, 0.f}},
        {"turned",
         {{240, 180}, {360, 180}, {320, 220}, {285, 256}, {345, 256}, {310, 290}},
         {10.99718f, -10.40253f, 0.f}},
        {"nose low",
         {{240, 180}, {360, 180}, {300, 240}, {270, 262}, {330, 262}, {300, 290}},
         {38.47289f, 0.007243f, 0.f}},
        {"rolled 10 degrees",
         {{247.857462f, 170.188799f},
          {366.034392f, 191.026581f},
          {300.f, 220.f},
          {264.204433f, 250.243634f},
          {323.292898f, 260.662524f},
          {287.844628f, 288.936543f}},
         {10.99718f, -0.000159f, 10.00001f}},
    };
    for (const PoseCase& c : cases) {
        SCOPED_TRACE(c.name);
        float pose[3] = {};
        ASSERT_TRUE(EstimateHeadPose(c.q, pose));
        EXPECT_NEAR(pose[0], c.pose[0], 2e-3);
        EXPECT_NEAR(pose[1], c.pose[1], 2e-3);
        EXPECT_NEAR(pose[2], c.pose[2], 2e-3);
    }
}

TEST(HeadPose, LeavesPointsOnAHorizontalEyeLineUnrotated) {
    const LivePoint q[6] = {{240, 180}, {360, 180}, {300, 220}, {270, 256}, {330, 256}, {300, 290}};
    float pose[3] = {};
    ASSERT_TRUE(EstimateHeadPose(q, pose));
    EXPECT_EQ(pose[2], 0.f);
}

TEST(HeadPose, IsScaleFree) {
    const LivePoint q[6] = {{240, 180}, {360, 180}, {320, 220}, {285, 256}, {345, 256}, {310, 290}};
    LivePoint doubled[6];
    for (int i = 0; i < 6; i++) {
        doubled[i] = {q[i].x * 2, q[i].y * 2};
    }
    float pose[3] = {};
    float pose2[3] = {};
    ASSERT_TRUE(EstimateHeadPose(q, pose));
    ASSERT_TRUE(EstimateHeadPose(doubled, pose2));
    for (int k = 0; k < 3; k++) {
        EXPECT_NEAR(pose[k], pose2[k], 1e-2) << k;
    }
}

TEST(HeadPose, RefusesDegeneratePointSets) {
    const PoseCase cases[] = {
        // The eye corners coincide: no direction for the in-plane rotation.
        {"eye corners coincide",
         {{300, 180}, {300, 180}, {300, 220}, {270, 256}, {330, 256}, {300, 290}},
         {}},
        // The chin on the eye line: the distances are divided by zero.
        {"chin on the eye line",
         {{240, 180}, {360, 180}, {300, 220}, {270, 256}, {330, 256}, {300, 180}},
         {}},
        {"all on one line",
         {{240, 180}, {360, 180}, {300, 180}, {270, 180}, {330, 180}, {420, 180}},
         {}},
    };
    for (const PoseCase& c : cases) {
        SCOPED_TRACE(c.name);
        float pose[3] = {};
        EXPECT_FALSE(EstimateHeadPose(c.q, pose));
    }
}

TEST(HeadPose, MeasuresEyeCornersOnOneVerticalLine) {
    // A face turned on its side: the eye line is vertical, which the rotation handles.
    const LivePoint q[6] = {{180, 240}, {180, 360}, {220, 300}, {256, 270}, {256, 330}, {290, 300}};
    float pose[3] = {};
    ASSERT_TRUE(EstimateHeadPose(q, pose));
    EXPECT_NEAR(pose[2], 90.f, 1e-2);
    EXPECT_TRUE(std::isfinite(pose[0]) && std::isfinite(pose[1]));
}

struct OpennessCase {
    std::string name;
    LivePoint p[6];
    bool measured;
    float width;
    float openness;
};

TEST(EyeOpenness, MeasuresWidthAndOpenness) {
    const OpennessCase cases[] = {
        // Lids 10 pixels apart on an eye 60 pixels wide: sqrt(100) * 3 / 60 * 10.
        {"open", {{0, 5}, {20, 0}, {40, 0}, {60, 5}, {40, 10}, {20, 10}}, true, 60.f, 5.f},
        {"closed", {{0, 5}, {20, 5}, {40, 5}, {60, 5}, {40, 5}, {20, 5}}, true, 60.f, 0.f},
        // Different lid gaps: sqrt((36 + 64) / 2) * 3 / 30 * 10.
        {"uneven",
         {{0, 0}, {10, -3}, {20, -4}, {30, 0}, {20, 4}, {10, 3}},
         true,
         30.f,
         std::sqrt(50.f)},
        {"twice the size",
         {{0, 10}, {40, 0}, {80, 0}, {120, 10}, {80, 20}, {40, 20}},
         true,
         120.f,
         5.f},
        // Coinciding corners would divide by a zero width.
        {"corners coincide", {{30, 5}, {20, 0}, {40, 0}, {30, 5}, {40, 10}, {20, 10}}, false, 0, 0},
        {"not finite", {{0, 5}, {20, NAN}, {40, 0}, {60, 5}, {40, 10}, {20, 10}}, false, 0, 0},
        {"infinite corner",
         {{-INFINITY, 5}, {20, 0}, {40, 0}, {60, 5}, {40, 10}, {20, 10}},
         false,
         0,
         0},
    };
    for (const OpennessCase& c : cases) {
        SCOPED_TRACE(c.name);
        float width = -1.f;
        float openness = -1.f;
        ASSERT_EQ(EyeOpenness(c.p, width, openness), c.measured);
        if (c.measured) {
            EXPECT_FLOAT_EQ(width, c.width);
            EXPECT_NEAR(openness, c.openness, 1e-4);
        } else {
            EXPECT_EQ(width, -1.f);
            EXPECT_EQ(openness, -1.f);
        }
    }
}

struct RatioCase {
    std::string name;
    float score;
    int crop_width;
    float face_width;
    bool measured;
    float ratio;
};

TEST(MouthRatio, ChoosesTheFormulaByScore) {
    // Corners m0 (10.7, 50.9) and m3 (90.2, 50.3) truncate to (10, 50) and (90, 50):
    // a horizontal line at y = 50. Upper lip m6, m7 at y 40 and 42, lower lip m8, m9 at 61 and 63.
    LivePoint m[10] = {{10.7f, 50.9f}, {30, 45}, {70, 45}, {90.2f, 50.3f}, {30, 55},
                       {70, 55},       {50, 40}, {60, 42}, {60, 61},       {50, 63}};
    const RatioCase cases[] = {
        // (61 - 42) + (63 - 40) = 42 over a crop of 120, halved.
        {"confident", 0.99f, 120, 200.f, true, 42.f / 120 * 0.5f},
        // At the threshold itself the line formula applies: (10 + 8) / 200.
        {"at threshold", 0.95f, 120, 200.f, true, 18.f / 200},
        {"unsure", 0.2f, 120, 200.f, true, 18.f / 200},
        // A zero face width would divide by zero.
        {"zero face width", 0.2f, 120, 0.f, false, 0},
    };
    for (const RatioCase& c : cases) {
        SCOPED_TRACE(c.name);
        float ratio = -1.f;
        ASSERT_EQ(MouthRatio(m, c.score, c.crop_width, c.face_width, ratio), c.measured);
        EXPECT_FLOAT_EQ(ratio, c.measured ? c.ratio : -1.f);
    }
}

TEST(MouthRatio, UsesTruncatedLipDifference) {
    // (61.9 - 42) + (63.9 - 40) = 43.8 truncates to 43.
    const LivePoint m[10] = {{10, 50}, {},       {},       {90, 50},    {},
                             {},       {50, 40}, {60, 42}, {60, 61.9f}, {50, 63.9f}};
    float ratio = 0;
    ASSERT_TRUE(MouthRatio(m, 0.99f, 100, 200.f, ratio));
    EXPECT_FLOAT_EQ(ratio, 43.f / 100 * 0.5f);
}

TEST(MouthRatio, RefusesCornersOnOneVerticalLine) {
    // Truncated, both corners lie at x = 50: the line through them has no slope.
    const LivePoint m[10] = {{50.2f, 40}, {}, {}, {50.9f, 60}, {}, {}, {40, 45}, {60, 45}, {}, {}};
    float ratio = -1.f;
    EXPECT_FALSE(MouthRatio(m, 0.5f, 100, 200.f, ratio));
    EXPECT_EQ(ratio, -1.f);
}

TEST(MouthRatio, MeasuresATiltedMouthByLineDistance) {
    // Corners (0, 0) and (100, 100): the line y = x. m6 (0, 10) and m7 (10, 0) are
    // each 10 / sqrt(2) away from it.
    const LivePoint m[10] = {{0, 0}, {}, {}, {100, 100}, {}, {}, {0, 10}, {10, 0}, {}, {}};
    float ratio = 0;
    ASSERT_TRUE(MouthRatio(m, 0.1f, 100, 10.f, ratio));
    EXPECT_NEAR(ratio, 2 * 10 / std::sqrt(2.f) / 10, 1e-5);
}

// A crop is copied only when it lies inside the image; a rectangle whose far
// edge lies beyond what an int holds is refused like any other outside one.
TEST(CropMat, TakesOnlyRectanglesInsideTheImage) {
    ncnn::Mat image(8, 6, 1);
    ASSERT_FALSE(image.empty());
    for (int i = 0; i < 8 * 6; i++) {
        static_cast<float*>(image.data)[i] = static_cast<float>(i);
    }
    struct Case {
        const char* name;
        int x, y, w, h;
        bool taken;
    };
    const Case cases[] = {
        {"whole image", 0, 0, 8, 6, true},
        {"last pixel", 7, 5, 1, 1, true},
        {"one column too wide", 1, 0, 8, 6, false},
        {"one row too high", 0, 1, 8, 6, false},
        {"left of the image", -1, 0, 2, 2, false},
        {"empty", 2, 2, 0, 1, false},
        {"x near the int limit", INT_MAX - 3, 0, 10, 1, false},
        {"y near the int limit", 0, INT_MAX - 3, 1, 10, false},
        {"width near the int limit", 3, 0, INT_MAX - 1, 1, false},
        {"height near the int limit", 0, 3, 1, INT_MAX - 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ncnn::Mat crop = live::crop_mat(image, c.x, c.y, c.w, c.h);
        ASSERT_EQ(!crop.empty(), c.taken);
        if (c.taken) {
            EXPECT_EQ(crop.w, c.w);
            EXPECT_EQ(crop.h, c.h);
            EXPECT_EQ(static_cast<const float*>(crop.data)[0], static_cast<float>(c.y * 8 + c.x));
        }
    }
}

} // namespace
