/*
 * Supplies wall-clock readings through a replaceable clock and turns millisecond counts into text
 * and calendar fields. One mutex guards a process-wide pointer that picks an installed clock or a
 * built-in system clock, and the text and stamp functions read time through GetFoundationClock.
 * The unique-stamp function keeps the last stamp it returned under a second mutex.
 */
#include "foundation/time_helpers.h"

#include <cinttypes>
#include <mutex>
#include <string>
#include <time.h>

#include "foundation/text_helpers.h"

namespace {

class SystemClock : public FoundationClock {
public:
    int64_t NowMs() override {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        // tv_nsec stays below one billion, so dividing by a million adds 0 to 999 ms: 5 s and
        // 250000000 ns give 5250.
        return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    }
};

std::mutex& ClockLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

// Null means the system clock is in use; it is read and written only while ClockLock is held.
FoundationClock* gInstalledClock = nullptr;

std::mutex& UniqueStampLock() {
    // Never destroyed: singletons torn down at exit may still name files.
    static auto* lock = new std::mutex;
    return *lock;
}

std::wstring& LastUniqueStamp() {
    static auto* stamp = new std::wstring;
    return *stamp;
}

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && IsLeapYear(year)) {
        return 29;
    }
    return kDays[(month - 1) % 12];
}

} // namespace

bool FoundationClock::ToLocalTime(int64_t seconds, std::tm* out) {
    const time_t value = static_cast<time_t>(seconds);
    return ::localtime_r(&value, out) != nullptr;
}

void SetFoundationClock(FoundationClock* clock) {
    std::lock_guard<std::mutex> guard(ClockLock());
    gInstalledClock = clock;
}

FoundationClock& GetFoundationClock() {
    static auto* systemClock = new SystemClock;
    std::lock_guard<std::mutex> guard(ClockLock());
    return gInstalledClock != nullptr ? *gInstalledClock : *systemClock;
}

std::string GetCurrentTimeMsText() {
    const int64_t now = GetFoundationClock().NowMs();
    // Whole seconds are followed by the remainder padded to three digits, so 1700000000123 ms
    // gives "1700000000" then "123", the same digits as the count.
    return FormatString("%" PRId64 "%03d", now / 1000, static_cast<int>(now % 1000));
}

int64_t GetCurrentTimeMs() {
    return std::stoll(GetCurrentTimeMsText());
}

std::wstring GetUniqueTimeMsText() {
    // Spins without sleeping: the clock moves on within a millisecond.
    while (true) {
        std::wstring stamp = AnsiToWide(GetCurrentTimeMsText());
        std::lock_guard<std::mutex> guard(UniqueStampLock());
        // The stamp is made outside the lock but compared and stored under it, so two threads
        // never hand out the same value.
        if (LastUniqueStamp().empty() || LastUniqueStamp() != stamp) {
            LastUniqueStamp() = stamp;
            return stamp;
        }
    }
}

std::string FormatTimeMs(int64_t ms) {
    std::tm local{};
    if (!GetFoundationClock().ToLocalTime(ms / 1000, &local)) {
        return {};
    }
    return FormatString("%d-%02d-%02d  %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                        local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

Utc8Time ConvertMsToUtc8(int64_t ms) {
    Utc8Time result;
    const time_t seconds = static_cast<time_t>(ms / 1000);
    std::tm utc{};
    if (::gmtime_r(&seconds, &utc) == nullptr) {
        return result;
    }
    result.year = utc.tm_year + 1900;
    result.month = utc.tm_mon + 1;
    result.day = utc.tm_mday;
    result.hour = utc.tm_hour + 8;
    result.minute = utc.tm_min;
    result.second = utc.tm_sec;
    // Adding eight hours carries at most one day, one month and one year: 2023-12-31 20:00 UTC
    // gives hour 28, then 04:00 on day 32, which becomes 1 January 2024.
    if (result.hour >= 24) {
        result.hour -= 24;
        result.day += 1;
    }
    if (result.day > DaysInMonth(result.year, result.month)) {
        result.day -= DaysInMonth(result.year, result.month);
        result.month += 1;
    }
    if (result.month > 12) {
        result.month -= 12;
        result.year += 1;
    }
    return result;
}
