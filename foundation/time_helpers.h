#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// A calendar time at UTC+8, whatever the PC's time zone.
struct Utc8Time {
    int32_t year = 0;
    int32_t month = 0;
    int32_t day = 0;
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;
};

// Milliseconds since 1970-01-01 00:00 UTC as decimal text, and as a number.
std::string GetCurrentTimeMsText();
int64_t GetCurrentTimeMs();

// A millisecond stamp that differs from the previous one handed out by the
// process; it waits (spinning) for the clock to move on, so a test clock
// installed below must advance between calls.
std::wstring GetUniqueTimeMsText();

// Local date and time "%d-%02d-%02d  %02d:%02d:%02d"; empty when the value
// cannot be broken down.
std::string FormatTimeMs(int64_t ms);

// Beijing wall-clock time of a moment given in milliseconds since 1970.
Utc8Time ConvertMsToUtc8(int64_t ms);

// The clock behind the log writer and the time functions. Tests install a
// fake one to reach midnight or a chosen moment; nullptr restores the system
// clock. The clock must outlive its installation.
class FoundationClock {
public:
    virtual ~FoundationClock() = default;
    // Milliseconds since 1970-01-01 00:00 UTC.
    virtual int64_t NowMs() = 0;
    // Breaks seconds since 1970 into local calendar time; false when it cannot.
    virtual bool ToLocalTime(int64_t seconds, std::tm* out);
};
void SetFoundationClock(FoundationClock* clock);
FoundationClock& GetFoundationClock();
