#include "proctoring/capture_schedule.h"

#include <algorithm>

namespace qs::proctoring {

int64_t CaptureDelayMs(const CaptureSettings& settings, int r) {
    if (!settings.controlType) {
        return settings.interval > 0 ? settings.interval : 0;
    }
    const int64_t hi = settings.randomMax;
    if (hi < 1) {
        return 0;
    }
    // A lower bound above the upper one would make the range empty (and the
    // modulo divide by zero or less): it is taken as the upper bound.
    const int64_t lo = std::min<int64_t>(settings.randomMin < 1 ? 0 : settings.randomMin, hi);
    const int64_t draw = r < 0 ? 0 : r;
    int64_t minutes = lo + draw % (hi - lo + 1);
    if (minutes == 0) {
        minutes = 1;
    }
    return minutes * 60000;
}

CaptureSchedule::CaptureSchedule(Random random) : random_(std::move(random)) {}

bool CaptureSchedule::Start(const CaptureSettings& settings, int64_t nowMs) {
    settings_ = settings;
    const int64_t delay = CaptureDelayMs(settings_, random_());
    running_ = delay > 0;
    dueMs_ = nowMs + delay;
    return running_;
}

void CaptureSchedule::Stop() {
    running_ = false;
}

bool CaptureSchedule::Due(int64_t nowMs) {
    if (!running_ || nowMs < dueMs_) {
        return false;
    }
    const int64_t delay = CaptureDelayMs(settings_, settings_.controlType ? random_() : 0);
    dueMs_ = nowMs + delay;
    return true;
}

} // namespace qs::proctoring
