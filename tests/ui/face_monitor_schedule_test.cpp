/*
 * Checks the face monitor's scheduling rules without opening any window. These rules turn a
 * monitor interval and capture settings into timer periods, draw random capture delays, decide
 * which settings count as a schedule change, limit how often a camera refresh may be requested,
 * and hold a dragged window on screen. The random source is passed in as a callable, so each case
 * scripts the value it returns and records the bound it was asked for. Each table pairs inputs
 * with the expected result and streams the inputs into the failure message.
 */
#include "ui/face_monitor_schedule.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>

namespace {

using face_monitor::CaptureDelayMs;

// Builds interval-mode settings: controlType keeps its default and only the interval in
// milliseconds is set.
CaptureSettings Interval(int32_t intervalMs) {
    CaptureSettings settings;
    settings.interval = intervalMs;
    return settings;
}

CaptureSettings Random(int32_t lo, int32_t hi) {
    CaptureSettings settings;
    settings.controlType = true;
    settings.randomMin = lo;
    settings.randomMax = hi;
    return settings;
}

TEST(FaceMonitorScheduleTest, PeriodsBelowTheFloorAreRaisedAndNonPositiveOnesStartNothing) {
    // Non-positive intervals give no timer, positive ones below 5000 ms are raised to 5000, and
    // the top is capped at 0x7FFFFFFF so INT64_MAX still fits the uint32_t result.
    const std::vector<std::pair<int64_t, std::optional<uint32_t>>> cases = {
        {-1, std::nullopt}, {0, std::nullopt}, {1, 5000u},
        {4999, 5000u},      {300000, 300000u}, {INT64_MAX, 0x7FFFFFFFu},
    };
    for (const auto& [interval, expected] : cases) {
        EXPECT_EQ(face_monitor::MonitorPeriodMs(interval), expected) << interval;
    }
}

// The draw is scripted: it answers `value` and the test checks the range it was asked for.
TEST(FaceMonitorScheduleTest, CaptureDelaysFollowTheModeTheBoundsAndTheDraw) {
    struct Case {
        CaptureSettings settings;
        uint64_t value;
        std::optional<uint32_t> expected;
        uint64_t bound; // 0: no draw expected
    };
    // Traced: Random(5, 10) asks for bound 6 and a draw of 5 gives 10 minutes, 600000 ms; a draw
    // of 6 wraps to 5 minutes, as value modulo bound. Random(-3, 2) asks for bound 3, holding the
    // low end at 0, so a draw of 2 gives 120000. Reversed bounds are swapped first. In these cases
    // a zero or negative randomMax starts nothing and makes no draw.
    const std::vector<Case> cases = {
        {Interval(300000), 0, 300000u, 0},
        {Interval(0), 0, std::nullopt, 0},
        {Interval(-5), 0, std::nullopt, 0},
        {Interval(10), 0, 5000u, 0},
        {Random(0, 0), 0, std::nullopt, 0},
        {Random(3, -1), 0, std::nullopt, 0},
        {Random(0, 1), 0, 60000u, 2}, // a draw of 0 minutes becomes 1
        {Random(0, 1), 1, 60000u, 2},
        {Random(5, 10), 0, 300000u, 6},
        {Random(5, 10), 5, 600000u, 6},
        {Random(5, 10), 6, 300000u, 6},
        {Random(-3, 2), 2, 120000u, 3},
        {Random(10, 5), 0, 300000u, 6}, // bounds the wrong way round
        {Random(5, 4), 1, 300000u, 2},  // the range that divided by zero
        {Random(0, INT32_MAX), UINT64_MAX - 1, 0x7FFFFFFFu, uint64_t{INT32_MAX} + 1},
        {Random(INT32_MAX, INT32_MAX), 0, 0x7FFFFFFFu, 1},
    };
    for (const Case& c : cases) {
        // Stays 0 when no draw happens, which is what a bound of 0 in the table expects.
        uint64_t asked = 0;
        const auto delay = CaptureDelayMs(c.settings, [&](uint64_t bound) {
            asked = bound;
            return c.value;
        });
        EXPECT_EQ(delay, c.expected)
            << c.settings.randomMin << ".." << c.settings.randomMax << " draw " << c.value;
        EXPECT_EQ(asked, c.bound) << c.settings.randomMin << ".." << c.settings.randomMax;
    }
}

TEST(FaceMonitorScheduleTest, TheSystemDrawStaysInItsRangeAndVaries) {
    // Uses the real random source, so only the range and some variety can be checked, not exact
    // values.
    const face_monitor::RandomDraw draw = face_monitor::SystemRandomDraw();
    std::set<uint64_t> seen;
    for (int i = 0; i < 200; ++i) {
        const uint64_t value = draw(6);
        ASSERT_LT(value, 6u);
        seen.insert(value);
    }
    EXPECT_GT(seen.size(), 1u);
    // With a bound of 1 the only value in range is 0.
    EXPECT_EQ(draw(1), 0u);
}

TEST(FaceMonitorScheduleTest, StartCaptureAndScheduleChangesFollowTheirFields) {
    struct Start {
        bool startCapture, controlType;
        int32_t lo, hi, interval;
        bool expected;
    };
    // Random mode here also needs both minute bounds positive, so 0..5 and 3..0 are refused at
    // start even though CaptureDelayMs accepts 0..1.
    const std::vector<Start> starts = {
        {true, false, 0, 0, 300000, true},   {true, false, 0, 0, 0, false},
        {false, false, 0, 0, 300000, false}, {true, true, 1, 5, 0, true},
        {true, true, 0, 5, 0, false},        {true, true, 3, 0, 0, false},
    };
    for (const Start& s : starts) {
        CaptureSettings settings;
        settings.startCapture = s.startCapture;
        settings.controlType = s.controlType;
        settings.randomMin = s.lo;
        settings.randomMax = s.hi;
        settings.interval = s.interval;
        EXPECT_EQ(face_monitor::CapturesAtStart(settings), s.expected)
            << s.startCapture << s.controlType << s.lo << s.hi << s.interval;
    }
    // enable, startCapture and funconfig all differ yet ScheduleDiffers stays false, so only the
    // four timing fields count.
    const CaptureSettings held = Random(5, 10);
    CaptureSettings other = held;
    other.enable = !held.enable;
    other.startCapture = !held.startCapture;
    other.funconfig = "{\"a\":1}";
    EXPECT_FALSE(face_monitor::ScheduleDiffers(held, other));
    // The unary plus turns each captureless lambda into a plain function pointer, giving the
    // braced list a single element type.
    for (auto change :
         {+[](CaptureSettings& s) { s.controlType = false; },
          +[](CaptureSettings& s) { s.interval = 1; }, +[](CaptureSettings& s) { s.randomMin = 6; },
          +[](CaptureSettings& s) { s.randomMax = 11; }}) {
        // Each change is applied to a fresh copy, so exactly one timing field differs per check.
        CaptureSettings changed = held;
        change(changed);
        EXPECT_TRUE(face_monitor::ScheduleDiffers(held, changed));
    }
}

// A first request is accepted even in the first minute after the machine
// started (a tick near 0); then the pause counts from the first request until
// a reset succeeds, and from the last successful reset after that.
TEST(FaceMonitorScheduleTest, RefreshRequestsPauseAMinuteAcrossTheTicksWrap) {
    // The first request at 1000 blocks until more than 60000 ms have passed: 61000 is refused,
    // 61001 accepted. After a reset at 200000, 260000 is refused and 260001 accepted.
    face_monitor::RefreshThrottle throttle;
    EXPECT_TRUE(throttle.TryStart(1000));
    EXPECT_FALSE(throttle.TryStart(61000));
    EXPECT_TRUE(throttle.TryStart(61001));
    throttle.ResetSucceeded(200000);
    EXPECT_FALSE(throttle.TryStart(260000));
    EXPECT_TRUE(throttle.TryStart(260001));

    // The tick is an unsigned 32-bit count: from 0xFFFFFF00 to 0x100 is only 0x200 ms once the
    // subtraction wraps, so it is refused, while 0xFFFFFF00 + 60001 is 60001 ms on.
    face_monitor::RefreshThrottle wrapping;
    wrapping.ResetSucceeded(0xFFFFFF00u);
    EXPECT_FALSE(wrapping.TryStart(0x100u));
    EXPECT_TRUE(wrapping.TryStart(0xFFFFFF00u + 60001u));
}

TEST(FaceMonitorScheduleTest, AWindowDraggedPastAnEdgeStopsAtIt) {
    struct Case {
        face_monitor::Position proposed, expected;
    };
    // A 267 by 240 window on a 1280 by 1024 screen: x is held to 0..1013 (1280 - 267) and y to
    // 0..784 (1024 - 240), each axis on its own.
    const std::vector<Case> cases = {
        {{100, 100}, {100, 100}}, {{-50, 10}, {0, 10}},   {{2000, 10}, {1013, 10}},
        {{10, -7}, {10, 0}},      {{10, 900}, {10, 784}}, {{-1, 2000}, {0, 784}},
    };
    for (const Case& c : cases) {
        const face_monitor::Position kept =
            face_monitor::KeepOnScreen(c.proposed, 267, 240, 1280, 1024);
        EXPECT_EQ(kept.x, c.expected.x) << c.proposed.x << "," << c.proposed.y;
        EXPECT_EQ(kept.y, c.expected.y) << c.proposed.x << "," << c.proposed.y;
    }
}

} // namespace
