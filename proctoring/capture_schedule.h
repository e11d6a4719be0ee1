#pragma once

#include "foundation/capture_settings.h"

#include <cstdint>
#include <functional>

// When the automatic screen captures fall due. The face-monitor window's
// capture timer follows it; it is a pure rule, so it is tested with a clock
// of the test's own.
namespace qs::proctoring {

// The delay before the next automatic capture, in milliseconds, or 0 when no
// capture is to be scheduled. Random mode (controlType on): lo + r mod
// (hi - lo + 1) minutes with hi = randomMax (nothing below 1), lo = randomMin
// (0 below 1, and no more than hi), a result of 0 minutes taken as 1. Fixed
// mode: interval milliseconds. r is a draw of the C runtime's rand (0 to 32767).
int64_t CaptureDelayMs(const CaptureSettings& settings, int r);

// A capture timer on a clock given in milliseconds: in random mode a new
// delay is drawn after each capture, in fixed mode the period stays.
class CaptureSchedule {
public:
    using Random = std::function<int()>;

    explicit CaptureSchedule(Random random);

    // Arms the timer from now; false when the settings schedule nothing.
    bool Start(const CaptureSettings& settings, int64_t nowMs);
    void Stop();
    // True once a capture is due at nowMs; the timer is then armed again.
    bool Due(int64_t nowMs);
    // When the next capture falls due (meaningless while stopped).
    int64_t NextDueMs() const { return dueMs_; }
    bool Running() const { return running_; }

private:
    Random random_;
    CaptureSettings settings_;
    bool running_ = false;
    int64_t dueMs_ = 0;
};

} // namespace qs::proctoring
