/*
 * Checks that a press counts as the second of a double click only when it follows the previous
 * unpaired press closely in time and place.
 */
#include "platform/dui/double_click_tracker.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Presses as the desktop reports them, and whether each one must reach the window as the
// second press of a double click.
TEST(DoubleClickTrackerTest, OnlyTheSecondOfTwoNearQuickPressesIsADoubleClick) {
    struct Press {
        std::uint32_t time_ms;
        long x;
        long y;
        bool second;
    };
    struct Case {
        const char* what;
        std::vector<Press> presses;
    };
    // The wrap case expects 0x10 after 0xFFFFFF00 to count as 0x110, that is 272 ms, later.
    const Case cases[] = {
        {"two quick presses", {{1000, 10, 10, false}, {1200, 11, 12, true}}},
        {"too slow", {{1000, 10, 10, false}, {1401, 10, 10, false}}},
        {"too far", {{1000, 10, 10, false}, {1100, 16, 10, false}}},
        {"a third press starts over",
         {{1000, 10, 10, false},
          {1100, 10, 10, true},
          {1200, 10, 10, false},
          {1300, 10, 10, true}}},
        {"a slow press becomes the first of a new pair",
         {{1000, 10, 10, false}, {2000, 50, 50, false}, {2100, 50, 50, true}}},
        {"event time wrapping round", {{0xFFFFFF00u, 10, 10, false}, {0x00000010u, 10, 10, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The limits are 400 ms and 5 pixels: presses 200 ms apart pair, 401 ms apart do not, and
        // a 6-pixel move in x does not.
        dui::DoubleClickTracker tracker(400, 5);
        for (const Press& p : c.presses) {
            EXPECT_EQ(tracker.IsSecondPress(p.time_ms, p.x, p.y), p.second) << p.time_ms;
        }
    }
}

} // namespace
