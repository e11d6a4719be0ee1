#pragma once

// The desktop part of the exam lock: the desktop's panels (task bars, docks) out of the way and
// the task managers closed. On X11 the panels are the top-level windows of EWMH type
// _NET_WM_WINDOW_TYPE_DOCK; under Wayland no client can hide another's windows, so the lock
// cannot hold there (the program says so at start).
//
// What the lock hides is kept in a file of the data folder before it hides anything; unlocking
// puts it back and forgets the file. A program that ended while locked leaves the file behind,
// and the next start puts back what it names (RestoreLeftBehind).

#include <memory>
#include <string>
#include <vector>

namespace qs::win {

enum class PanelsHidden {
    Hidden,  // the panels are hidden (also when they were already)
    NoPanel, // the desktop shows no panel
    NotKept, // the way back could not be kept: nothing was hidden
};

class DesktopLock {
public:
    virtual ~DesktopLock() = default;
    // Hides every shown panel. Called again while they are hidden, it hides only the panels
    // shown since (kept with the others, brought back with them); the others stay as kept.
    virtual PanelsHidden HidePanels() = 0;
    // Brings back the panels hidden by HidePanels with their window states, once; panels that
    // were not hidden by it are left alone.
    virtual void ShowPanels() = 0;
    // Closes at most one top-level window whose title is one of the titles, the earlier title
    // first. Answers the title of the window closed, empty when none was found.
    virtual std::string CloseOneWindowTitled(const std::vector<std::string>& titles) = 0;
    // Puts back the panels an earlier run left hidden (it ended while locked). Answers how many
    // came back; -1 when what was kept could not be put back (it stays kept for the next start).
    virtual int RestoreLeftBehind() = 0;
};

// The X11 back-end on the display of $DISPLAY, keeping its state in `state_file`; nullptr when
// no X display can be opened.
std::unique_ptr<DesktopLock> CreateX11DesktopLock(const std::string& state_file);

// True when the session is a Wayland one (the program then runs through XWayland).
bool IsWaylandSession();

// Keeps what it was asked to do (tests, and the program without a display).
class RecordingDesktopLock : public DesktopLock {
public:
    PanelsHidden HidePanels() override;
    void ShowPanels() override;
    std::string CloseOneWindowTitled(const std::vector<std::string>& titles) override;
    int RestoreLeftBehind() override;

    // Titles of the windows "open" on the recorded desktop; CloseOneWindowTitled removes them.
    std::vector<std::string> open_titles;
    bool has_panel = true;
    bool panels_hidden = false;
    std::vector<std::string> calls;
};

} // namespace qs::win
