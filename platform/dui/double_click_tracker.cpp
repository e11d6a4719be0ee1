#include "platform/dui/double_click_tracker.h"

#include <cstdlib>

namespace dui {

bool DoubleClickTracker::IsSecondPress(std::uint32_t time_ms, long x, long y) {
    // Event times wrap around; the unsigned difference still measures the gap.
    const bool second = have_first_ && time_ms - first_time_ms_ <= interval_ms_ &&
                        std::labs(x - first_x_) <= distance_px_ &&
                        std::labs(y - first_y_) <= distance_px_;
    if (second) {
        have_first_ = false;
        return true;
    }
    have_first_ = true;
    first_time_ms_ = time_ms;
    first_x_ = x;
    first_y_ = y;
    return false;
}

} // namespace dui
