#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qs::sys {

// The PC's clock as 100-nanosecond units since 1970-01-01 00:00 UTC.
class WallClock {
public:
    virtual ~WallClock() = default;
    virtual std::int64_t Now100ns() = 0;
};

// Sets the PC's clock. The time is always UTC: the time zone is the system's business.
class ClockSetter {
public:
    virtual ~ClockSetter() = default;
    // False with the reason when the clock was not set.
    virtual bool SetUtc(std::int64_t unix_ms, std::string& error) = 0;
};

// CLOCK_REALTIME.
std::unique_ptr<WallClock> MakeSystemWallClock();
// clock_settime(CLOCK_REALTIME); it needs CAP_SYS_TIME, and says so when it is refused.
std::unique_ptr<ClockSetter> MakeSystemClockSetter();

// A clock for tests: the system's clock moved by an offset that the recording setter changes,
// so a set clock reads as the time that was set (plus what has passed since).
class FakeWallClock final : public WallClock {
public:
    std::int64_t offset_100ns = 0;
    std::int64_t Now100ns() override;
};

// Records every time it is asked to set and, unless refused, moves the fake clock there.
class RecordingClockSetter final : public ClockSetter {
public:
    explicit RecordingClockSetter(FakeWallClock* clock) : clock_(clock) {}
    bool refuse = false;
    std::vector<std::int64_t> set_unix_ms;
    bool SetUtc(std::int64_t unix_ms, std::string& error) override;

private:
    FakeWallClock* clock_;
};

} // namespace qs::sys
