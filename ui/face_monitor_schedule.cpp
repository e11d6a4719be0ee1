/*
 * Pure rules that turn page capture settings into timer periods and delays, plus the refresh pause
 * and the on-screen clamp; the window hands in its settings, random draw and tick, so none of this
 * needs a window. Both capture modes end in MonitorPeriodMs, so every delay returned lies within
 * [kMinPeriodMs, kMaxPeriodMs].
 */
#include "ui/face_monitor_schedule.h"

#include <algorithm>
#include <random>

namespace face_monitor {

RandomDraw SystemRandomDraw() {
    return [](uint64_t bound) -> uint64_t {
        // A fresh random_device is made for each draw; nothing is kept between draws.
        std::random_device device;
        std::uniform_int_distribution<uint64_t> pick(0, bound - 1);
        return pick(device);
    };
}

std::optional<uint32_t> MonitorPeriodMs(int64_t intervalMs) {
    if (intervalMs <= 0) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(
        std::clamp<int64_t>(intervalMs, kMinPeriodMs, static_cast<int64_t>(kMaxPeriodMs)));
}

std::optional<uint32_t> CaptureDelayMs(const CaptureSettings& settings, const RandomDraw& draw) {
    if (!settings.controlType) {
        return MonitorPeriodMs(settings.interval);
    }
    if (settings.randomMax < 1) {
        return std::nullopt;
    }
    // Example: randomMin 0 and randomMax 3 give lo 0, hi 3 and span 4, so 0 to 3 minutes are
    // drawn; a draw of 0 becomes 1, giving a delay of 60000 to 180000 ms.
    int64_t lo = settings.randomMin < 1 ? 0 : settings.randomMin;
    int64_t hi = settings.randomMax;
    if (lo > hi) {
        std::swap(lo, hi);
    }
    const uint64_t span = static_cast<uint64_t>(hi - lo) + 1;
    // The modulo keeps the result inside the span even if a draw ignores its bound.
    int64_t minutes = lo + static_cast<int64_t>(draw(span) % span);
    if (minutes == 0) {
        minutes = 1;
    }
    return MonitorPeriodMs(minutes * 60000);
}

bool CapturesAtStart(const CaptureSettings& settings) {
    if (!settings.startCapture) {
        return false;
    }
    return settings.controlType ? settings.randomMin != 0 && settings.randomMax != 0
                                : settings.interval > 0;
}

bool ScheduleDiffers(const CaptureSettings& held, const CaptureSettings& next) {
    return held.controlType != next.controlType || held.interval != next.interval ||
           held.randomMin != next.randomMin || held.randomMax != next.randomMax;
}

bool RefreshThrottle::TryStart(uint32_t nowMs) {
    // Unsigned subtraction measures the gap across the tick's wrap: last 0xFFFFFF00 and now 0x100
    // give 512 ms. A refusal leaves last_ unchanged.
    if (last_ && static_cast<uint32_t>(nowMs - *last_) <= kRefreshPauseMs) {
        return false;
    }
    // Only the first accepted start stamps the time; later accepted starts keep the old stamp
    // until ResetSucceeded replaces it.
    if (!last_) {
        last_ = nowMs;
    }
    return true;
}

Position KeepOnScreen(Position proposed, int width, int height, int screenWidth, int screenHeight) {
    Position kept = proposed;
    kept.x = std::min(std::max(kept.x, 0), screenWidth - width);
    kept.y = std::min(std::max(kept.y, 0), screenHeight - height);
    return kept;
}

} // namespace face_monitor
