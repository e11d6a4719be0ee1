/*
 * Reads and sets CLOCK_REALTIME for the wall-clock and clock-setter interfaces. The test fakes run
 * on that same real clock: the recording setter stores an offset in the fake clock, so later reads
 * give the set time plus whatever has passed since.
 */
#include "platform/sys/system_clock.h"

#include <cerrno>
#include <cstring>
#include <ctime>

namespace qs::sys {
namespace {

std::int64_t RealNow100ns() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Seconds times 10^7 plus nanoseconds divided by 100; for example, 5 s and 250 ns gives
    // 50000002.
    return static_cast<std::int64_t>(now.tv_sec) * 10000000 + now.tv_nsec / 100;
}

class SystemWallClock final : public WallClock {
public:
    std::int64_t Now100ns() override { return RealNow100ns(); }
};

class SystemClockSetter final : public ClockSetter {
public:
    bool SetUtc(std::int64_t unix_ms, std::string& error) override {
        timespec target{};
        target.tv_sec = static_cast<time_t>(unix_ms / 1000);
        // Splits milliseconds into seconds and nanoseconds: 1234 ms gives 1 s and 234000000 ns.
        target.tv_nsec = static_cast<long>(unix_ms % 1000) * 1000000L;
        if (::clock_settime(CLOCK_REALTIME, &target) == 0) {
            return true;
        }
        const int code = errno;
        error = std::string("clock_settime: ") + std::strerror(code);
        if (code == EPERM) {
            error += " (setting the clock needs CAP_SYS_TIME)";
        }
        return false;
    }
};

} // namespace

std::unique_ptr<WallClock> MakeSystemWallClock() {
    return std::make_unique<SystemWallClock>();
}

std::unique_ptr<ClockSetter> MakeSystemClockSetter() {
    return std::make_unique<SystemClockSetter>();
}

std::int64_t FakeWallClock::Now100ns() {
    return RealNow100ns() + offset_100ns;
}

bool RecordingClockSetter::SetUtc(std::int64_t unix_ms, std::string& error) {
    set_unix_ms.push_back(unix_ms);
    if (refuse) {
        error = "clock_settime: Operation not permitted (setting the clock needs CAP_SYS_TIME)";
        return false;
    }
    if (clock_ != nullptr) {
        // Milliseconds times 10000 is 100 ns units; subtracting the real time now makes
        // FakeWallClock::Now100ns return exactly unix_ms at this moment.
        clock_->offset_100ns = unix_ms * 10000 - RealNow100ns();
    }
    return true;
}

} // namespace qs::sys
