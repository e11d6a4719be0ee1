#pragma once

// The rules of the face monitor window's timers, apart from the window: when
// the next automatic screen capture is due, the lowest period a page may ask
// for, whether a camera refresh may be asked for again, and where the window
// may stand on the screen.

#include "foundation/capture_settings.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace face_monitor {

// Pages give periods in milliseconds; anything shorter than this would turn
// the timers into a stream of uploads, so shorter (positive) periods are raised to it.
inline constexpr uint32_t kMinPeriodMs = 5000;
// The longest delay a window timer takes.
inline constexpr uint32_t kMaxPeriodMs = 0x7FFFFFFF;
// How long after a camera refresh another one is refused.
inline constexpr uint32_t kRefreshPauseMs = 60000;

// A number drawn evenly from [0, bound); bound is at least 1.
using RandomDraw = std::function<uint64_t(uint64_t bound)>;
// Draws from the operating system's random source, so the schedule of random
// captures cannot be learnt from one run to the next.
RandomDraw SystemRandomDraw();

// The snapshot period for a page's interval: none when not above 0.
std::optional<uint32_t> MonitorPeriodMs(int64_t intervalMs);

// The delay before the next automatic capture; none when the settings give no
// positive delay. Random mode (controlType): between randomMin and randomMax
// minutes (bounds given the wrong way round are swapped, a minimum below 1 counts
// as 0, a draw of 0 minutes becomes 1); none when randomMax is below 1.
// Interval mode: the interval. Computed without overflow for any page values.
std::optional<uint32_t> CaptureDelayMs(const CaptureSettings& settings, const RandomDraw& draw);

// Whether the window's start takes a capture at once (the "random" flag of its start report).
bool CapturesAtStart(const CaptureSettings& settings);

// Whether new settings change the capture schedule.
bool ScheduleDiffers(const CaptureSettings& held, const CaptureSettings& next);

// The refresh button's pause. Times are a 32-bit millisecond tick that wraps.
class RefreshThrottle {
public:
    // True when a refresh may be asked for now; it then counts as the last one
    // until a successful reset sets the time again.
    bool TryStart(uint32_t nowMs);
    void ResetSucceeded(uint32_t nowMs) { last_ = nowMs; }

private:
    std::optional<uint32_t> last_;
};

// A window position kept on a screen of the given size.
struct Position {
    int x;
    int y;
};
Position KeepOnScreen(Position proposed, int width, int height, int screenWidth, int screenHeight);

} // namespace face_monitor
