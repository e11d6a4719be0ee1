#include "proctoring/capture_schedule.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using qs::proctoring::CaptureDelayMs;
using qs::proctoring::CaptureSchedule;

CaptureSettings Random(int lo, int hi) {
    CaptureSettings settings;
    settings.controlType = true;
    settings.randomMin = lo;
    settings.randomMax = hi;
    return settings;
}

CaptureSettings Fixed(int interval) {
    CaptureSettings settings;
    settings.interval = interval;
    return settings;
}

TEST(CaptureDelay, FollowsTheModeAndItsBounds) {
    struct Case {
        const char* name;
        CaptureSettings settings;
        int r;
        int64_t delayMs;
    };
    const Case cases[] = {
        {"fixed", Fixed(45000), 123, 45000},
        {"fixed without interval", Fixed(0), 1, 0},
        {"fixed negative", Fixed(-5), 1, 0},
        {"random 2..5, r 0", Random(2, 5), 0, 2 * 60000},
        {"random 2..5, r 3", Random(2, 5), 3, 5 * 60000},
        {"random 2..5, r 4 wraps", Random(2, 5), 4, 2 * 60000},
        {"random without upper bound", Random(2, 0), 7, 0},
        {"random lower bound below 1", Random(-3, 3), 0, 60000},
        {"zero minutes become one", Random(0, 4), 5, 60000},
        {"lower above upper", Random(9, 4), 32767, 4 * 60000},
        {"largest draw", Random(1, 30), 32767, (1 + 32767 % 30) * 60000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CaptureDelayMs(c.settings, c.r), c.delayMs) << c.name;
    }
}

TEST(CaptureSchedule, RandomDelaysAreDrawnAnewAfterEachCaptureOnTheClock) {
    std::vector<int> draws = {0, 3, 1};
    size_t next = 0;
    CaptureSchedule schedule([&] { return draws[next++ % draws.size()]; });
    int64_t now = 1'000'000;
    ASSERT_TRUE(schedule.Start(Random(2, 5), now));
    std::vector<int64_t> captures;
    // A minute-by-minute clock for half an hour.
    for (int minute = 1; minute <= 30; minute++) {
        now += 60000;
        if (schedule.Due(now)) {
            captures.push_back((now - 1'000'000) / 60000);
        }
    }
    // Delays of 2, 5, 3, 2, 5, 3 ... minutes.
    EXPECT_EQ(captures, (std::vector<int64_t>{2, 7, 10, 12, 17, 20, 22, 27, 30}));
}

TEST(CaptureSchedule, FixedIntervalsKeepTheirPeriodAndStopHolds) {
    int draws = 0;
    CaptureSchedule schedule([&] { return ++draws; });
    ASSERT_TRUE(schedule.Start(Fixed(1500), 0));
    int due = 0;
    for (int64_t now = 0; now <= 6000; now += 100) {
        due += schedule.Due(now) ? 1 : 0;
    }
    EXPECT_EQ(due, 4);
    schedule.Stop();
    EXPECT_FALSE(schedule.Due(1'000'000));
    EXPECT_FALSE(schedule.Start(Fixed(0), 0));
    EXPECT_FALSE(schedule.Running());
}

} // namespace
