#pragma once

#include <cstdint>
#include <string>

// The frame a page-bridge call came from, as the page process that ran the call reported it.
// A result for that call runs in that frame again, and only while the frame still shows a
// document of the same origin.
struct BridgeCaller {
    int browser_id = 0;
    // The frame's identifier in its page process; unused for a main frame.
    int64_t frame_id = 0;
    bool main = true;
    // The address of the document that made the call (its origin, as the page process reports
    // it); empty when no call is known, and the main frame's current address stands in.
    std::string url;
};
