/*
 * Checks the time helpers: epoch milliseconds turned into UTC+8 calendar fields, millisecond text
 * read from a clock that can be swapped out, unique stamps that keep rising, and local times
 * formatted under a chosen TZ. UtcMs builds its inputs, and FixedClock stands in for the clock.
 */
#include "foundation/time_helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

// Uses timegm, so the fields are read as UTC whatever the process zone.
int64_t UtcMs(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return static_cast<int64_t>(::timegm(&t)) * 1000;
}

// Installed with SetFoundationClock. Each NowMs returns the same value, so the text is known
// exactly.
class FixedClock : public FoundationClock {
public:
    explicit FixedClock(int64_t ms) : ms_(ms) {}
    int64_t NowMs() override { return ms_; }

private:
    int64_t ms_;
};

// Adds eight hours to the UTC input. For example, 2024-02-28 20:00 UTC becomes 04:00 on 29
// February, because 2024 is a leap year.
TEST(ConvertMsToUtc8Test, RollsOverDayMonthAndYear) {
    struct Case {
        int64_t ms;
        Utc8Time expected;
    };
    const Case cases[] = {
        {UtcMs(2024, 2, 28, 20, 0, 0), {2024, 2, 29, 4, 0, 0}},
        {UtcMs(2023, 2, 28, 20, 0, 0), {2023, 3, 1, 4, 0, 0}},
        {UtcMs(2023, 12, 31, 16, 0, 0), {2024, 1, 1, 0, 0, 0}},
        {UtcMs(2024, 1, 31, 15, 59, 59) + 999, {2024, 1, 31, 23, 59, 59}},
        {UtcMs(2024, 4, 30, 16, 30, 5), {2024, 5, 1, 0, 30, 5}},
        {UtcMs(2024, 6, 15, 3, 4, 5), {2024, 6, 15, 11, 4, 5}},
        // 2100 is no leap year: the day after 28 February is 1 March.
        {UtcMs(2100, 2, 28, 20, 0, 0), {2100, 3, 1, 4, 0, 0}},
        {UtcMs(2000, 2, 28, 20, 0, 0), {2000, 2, 29, 4, 0, 0}},
    };
    for (const Case& c : cases) {
        const Utc8Time t = ConvertMsToUtc8(c.ms);
        EXPECT_EQ(t.year, c.expected.year) << c.ms;
        EXPECT_EQ(t.month, c.expected.month) << c.ms;
        EXPECT_EQ(t.day, c.expected.day) << c.ms;
        EXPECT_EQ(t.hour, c.expected.hour) << c.ms;
        EXPECT_EQ(t.minute, c.expected.minute) << c.ms;
        EXPECT_EQ(t.second, c.expected.second) << c.ms;
    }
}

TEST(TimeStampTest, MillisecondTextFollowsTheClock) {
    FixedClock clock(1706659200123);
    SetFoundationClock(&clock);
    EXPECT_EQ(GetCurrentTimeMsText(), "1706659200123");
    EXPECT_EQ(GetCurrentTimeMs(), 1706659200123);
    FixedClock early(5007);
    SetFoundationClock(&early);
    EXPECT_EQ(GetCurrentTimeMsText(), "5007");
    // Null leaves the clock's own time. A present-day millisecond count has 13 digits.
    SetFoundationClock(nullptr);
    EXPECT_EQ(GetCurrentTimeMsText().size(), 13u);
}

TEST(TimeStampTest, UniqueStampsDifferAndMoveOn) {
    const std::wstring first = GetUniqueTimeMsText();
    const std::wstring second = GetUniqueTimeMsText();
    EXPECT_NE(first, second);
    // The second stamp is at least one above the first, even when both fall in the same
    // millisecond.
    EXPECT_GE(std::stoll(second), std::stoll(first) + 1);
}

// Under POSIX rules, "CST-8" means eight hours ahead of UTC. So 16:05:09 UTC is shown as 00:05:09
// on the next day, and the 999 ms are dropped rather than rounded.
TEST(TimeStampTest, FormatsLocalTimeWithTwoBlanks) {
    ::setenv("TZ", "CST-8", 1);
    ::tzset();
    EXPECT_EQ(FormatTimeMs(UtcMs(2024, 1, 31, 16, 5, 9) + 999), "2024-02-01  00:05:09");
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    EXPECT_EQ(FormatTimeMs(UtcMs(2024, 1, 31, 16, 5, 9)), "2024-01-31  16:05:09");
}

} // namespace
