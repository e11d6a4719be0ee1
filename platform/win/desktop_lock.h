#pragma once

// The desktop part of the exam lock: the desktop's panels (task bars, docks) out of the way and
// the task managers closed. On X11 the panels are the top-level windows of EWMH type
// _NET_WM_WINDOW_TYPE_DOCK; under Wayland no client can hide another's windows, so the lock
// cannot hold there (the program says so at start).

#include <memory>
#include <string>
#include <vector>

namespace qs::win {

class DesktopLock {
public:
    virtual ~DesktopLock() = default;
    // Lowers and hides every panel; a second call while they are hidden changes nothing.
    // Answers false when no panel was found.
    virtual bool HidePanels() = 0;
    // Brings back the panels hidden by HidePanels, once; panels that were not hidden by it are
    // left alone.
    virtual void ShowPanels() = 0;
    // Closes at most one top-level window whose title is one of the titles, the earlier title
    // first. Answers the title of the window closed, empty when none was found.
    virtual std::string CloseOneWindowTitled(const std::vector<std::string>& titles) = 0;
};

// The X11 back-end on the display of $DISPLAY; nullptr when no X display can be opened.
std::unique_ptr<DesktopLock> CreateX11DesktopLock();

// True when the session is a Wayland one (the program then runs through XWayland).
bool IsWaylandSession();

// Keeps what it was asked to do (tests, and the program without a display).
class RecordingDesktopLock : public DesktopLock {
public:
    bool HidePanels() override;
    void ShowPanels() override;
    std::string CloseOneWindowTitled(const std::vector<std::string>& titles) override;

    // Titles of the windows "open" on the recorded desktop; CloseOneWindowTitled removes them.
    std::vector<std::string> open_titles;
    bool has_panel = true;
    bool panels_hidden = false;
    std::vector<std::string> calls;
};

} // namespace qs::win
