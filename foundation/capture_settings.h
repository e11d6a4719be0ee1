#pragma once

#include <cstdint>
#include <string>

// Settings of one page feature: face monitoring, automatic screen capture or a
// proctor's capture command. Kept by value.
struct CaptureSettings {
    // Face monitoring: snapshots on. Automatic capture: captures on. By-hand
    // capture: take a camera snapshot with the screenshot.
    bool enable = false;
    // Automatic capture: take one capture as soon as the monitor window starts.
    bool startCapture = true;
    // Automatic capture: false = every interval; true = a random delay between
    // randomMin and randomMax minutes, drawn anew after each capture.
    bool controlType = false;
    int32_t randomMin = 0;
    int32_t randomMax = 0;
    // Snapshot or capture period in milliseconds.
    int32_t interval = 0;
    // The page's "funconfig" value as text, handed back in every result built
    // with these settings.
    std::string funconfig;
};
