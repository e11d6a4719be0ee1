#pragma once

#include <cstdint>

namespace dui {

// Decides which button presses are the second press of a double click, as the windows expect
// them: press, release, double click, release. Desktop toolkits report the second press as a
// plain press first and the double click after it, so a host asks here before it delivers a press.
class DoubleClickTracker {
public:
    DoubleClickTracker(std::uint32_t interval_ms, int distance_px)
        : interval_ms_(interval_ms), distance_px_(distance_px) {}

    // True when this press completes a double click with the previous press: close enough in
    // time and place, and that press was not itself the second of a pair (a third press starts
    // over).
    bool IsSecondPress(std::uint32_t time_ms, long x, long y);

private:
    std::uint32_t interval_ms_;
    int distance_px_;
    bool have_first_ = false;
    std::uint32_t first_time_ms_ = 0;
    long first_x_ = 0;
    long first_y_ = 0;
};

} // namespace dui
