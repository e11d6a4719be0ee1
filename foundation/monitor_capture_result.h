#pragma once

#include <cstdint>
#include <string>

// Result of one monitoring snapshot, handed to the page as JSON whose keys are
// the field names.
struct MonitorCaptureResult {
    int32_t similarity = 0;
    std::string backObjectId;
    // objectId of the uploaded snapshot; empty when it was not written or uploaded.
    std::string objectId;
    // Milliseconds since 1970 at which the frame was taken.
    std::string picCollectTime = "0";
    int32_t recognizeStatus = 4;
    // Milliseconds since 1970 at which the upload ended; "0" when no image was written.
    std::string completeTime = "0";
    std::string funconfig;
};
