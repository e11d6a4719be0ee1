#pragma once

#include "platform/display/display_backend.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

// A monitor of the desktop as the last count saw it.
struct MonitorRecord {
    std::wstring deviceName;
    qs::display::Rect enumerationRect;
    qs::display::Rect monitorRect;
    qs::display::Rect workArea;
    bool primary = false;
};

// A display device: an output with a monitor attached, on the desktop or off it.
struct DisplayDeviceRecord {
    std::wstring deviceName;
    bool attachedToDesktop = false;
    bool primaryDevice = false;
};

// Counts the desktop's monitors, takes every display but the primary one off the desktop
// (clone) and puts them back (extend). Writes "screen.txt".
//
// Before a clone the whole layout (every output's mode, position, rotation and the primary
// mark) is kept in "display_layout.txt" of the data folder; extend puts exactly that layout
// back and forgets the file, so every display returns as it was. Since the file outlives the
// program, RestoreLayoutLeftBehind at the next start mends a layout that a crash left behind.
// Without a kept layout, extend puts the other displays to the right of the primary one.
//
// Monitors a user defined (several screens on one output's picture) count as displays too: a
// clone removes them, keeps them in "display_monitors.txt" and fails when more than one monitor
// still shows; extend and RestoreLayoutLeftBehind define them again.
class CScreenManager {
public:
    // On the desktop's X display; without one every count finds no monitor.
    CScreenManager();
    explicit CScreenManager(std::shared_ptr<qs::display::DisplayBackend> backend);

    bool HasMultipleMonitors();
    bool SwitchDisplayMode(bool extend);
    std::vector<DisplayDeviceRecord> EnumurateMonitor();
    void ExtendExternalDisplay();
    bool CloneExternalDisplay();

    // Puts back a layout kept by a clone that was never undone (the program ended first).
    // True when there was none or it was put back.
    static bool RestoreLayoutLeftBehind(qs::display::DisplayBackend& backend);
    static std::string LayoutFilePath();
    static std::string MonitorFilePath();

    std::vector<MonitorRecord> Monitors() const;
    int PrimaryIndex() const { return primary_index_.load(); }

private:
    bool CloneOutputs();
    static bool RemoveUserMonitors(qs::display::DisplayBackend& backend);
    static bool PutBackUserMonitors(qs::display::DisplayBackend& backend);
    bool ReadDevices(std::vector<DisplayDeviceRecord>& devices, int& primary) const;

    std::shared_ptr<qs::display::DisplayBackend> backend_;
    std::vector<MonitorRecord> monitors_;
    std::vector<DisplayDeviceRecord> devices_;
    std::atomic<int> primary_index_{-1};
    std::atomic<bool> multiple_{false};
};
