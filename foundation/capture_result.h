#pragma once

#include <cstdint>
#include <string>

// Result of one screen capture, with its optional camera snapshot, handed to
// the page as JSON whose keys are the field names.
struct CaptureResult {
    // objectId of the uploaded screenshot.
    std::string objectId;
    int32_t captureStatus = -2;
    std::string backFaceId;
    int32_t backStatus = -2;
    // objectId of the uploaded camera snapshot.
    std::string frontFaceId;
    int32_t frontStatus = 100;
    // -2: no camera snapshot upload was tried; 1: an objectId came back; 0: none came back.
    int32_t collectStatus = 0;
    std::string funconfig;
};
