#pragma once

// Watches the desktop's monitors while the exam is locked. The X server tells no client when a
// user defines or removes a monitor (`xrandr --setmonitor`), so the lock's periodic look asks
// for the monitors each time; the answer is compared with the last one. A display added, or the
// screen divided into monitors, is taken off again the way the environment check does it (kept
// for the exit). Taking them off tells the desktop that the screen changed, so the window
// manager fits the full-screen exam window to the whole screen again; the lock hides the panels
// the desktop shows again for the new layout.

#include "foundation/repeated_log_limiter.h"
#include "platform/display/display_backend.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// What a look at the monitors asks for.
struct DisplayWatchVerdict {
    // The monitors differ from the last look (written to the log).
    bool changed = false;
    // More than one monitor shows: the other displays and the user's monitors go off again.
    bool takeOffOthers = false;
    // The lock is put in force again (the panels hidden again).
    bool cover = false;
};

// Pure rules: the monitors of the last look and of this one. A failed read is no change.
DisplayWatchVerdict JudgeDisplays(const std::vector<qs::display::MonitorInfo>& last,
                                  const std::vector<qs::display::MonitorInfo>& now);

// How many monitors a line of the log names; the others are counted. A program can define
// monitors without end (`xrandr --setmonitor`), and one line must not grow with them.
inline constexpr std::size_t kMonitorsNamedInLog = 8;

// One line naming the monitors, for the log: "name x,y wxh[*]" each, "*" for a user's monitor;
// past the first kMonitorsNamedInLog, "… and N more".
std::string DescribeMonitors(const std::vector<qs::display::MonitorInfo>& monitors);

class CDisplayWatch {
public:
    explicit CDisplayWatch(std::shared_ptr<qs::display::DisplayBackend> backend);

    // The lock begins. At the first lock the monitors now are the ones the exam was set up for;
    // a later lock (after the candidate was switched out) keeps that layout, so that a display
    // plugged in meanwhile is a change the next look takes off, not the new normal.
    void Start();
    // One look (the UI thread's lock timer). Takes the other displays off when the rules say so;
    // answers whether the lock must be put in force again (the panels hidden): at the change and
    // for the next kSettleLooks looks, since the panels the desktop makes for the new layout come
    // a moment later.
    bool Look();

    static constexpr int kSettleLooks = 20;

private:
    bool Read(std::vector<qs::display::MonitorInfo>& monitors);

    std::shared_ptr<qs::display::DisplayBackend> backend_;
    // A program that changes the monitors again at every look writes one line of each kind and
    // period, and a count.
    RepeatedLogLimiter log_{L"screen.txt"};
    std::vector<qs::display::MonitorInfo> last_;
    bool started_ = false;
    int settle_looks_ = 0;
};
