#pragma once

// The record of WM_MONITOR_SETTINGS: a change of the face monitor's page settings, carried to the
// window as a closure of one type, whatever the change is. The window applies it to itself on the
// UI thread; a record for a window that has gone is freed by the window layer.

#include "foundation/capture_settings.h"

#include <cstdint>
#include <functional>
#include <memory>

// What a face monitor window does with new page settings.
class IMonitorSettingsTarget {
public:
    // The face monitoring's snapshot interval (milliseconds; 0 or less: no snapshots).
    virtual void ApplyMonitorInterval(int32_t intervalMs) = 0;
    // The automatic screen capture's settings.
    virtual void ApplyCaptureSettings(const CaptureSettings& settings) = 0;

protected:
    ~IMonitorSettingsTarget() = default;
};

using MonitorSettingsChange = std::function<void(IMonitorSettingsTarget&)>;

inline std::unique_ptr<MonitorSettingsChange> MakeMonitorIntervalChange(int32_t intervalMs) {
    return std::make_unique<MonitorSettingsChange>(
        [intervalMs](IMonitorSettingsTarget& target) { target.ApplyMonitorInterval(intervalMs); });
}

inline std::unique_ptr<MonitorSettingsChange>
MakeCaptureSettingsChange(const CaptureSettings& settings) {
    return std::make_unique<MonitorSettingsChange>(
        [settings](IMonitorSettingsTarget& target) { target.ApplyCaptureSettings(settings); });
}
