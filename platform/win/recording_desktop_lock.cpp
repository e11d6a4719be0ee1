/*
 * Records each desktop call as a string in calls, in call order, and answers from the has_panel,
 * panels_hidden and open_titles state; IsWaylandSession reads the session type from the
 * environment.
 */
#include "platform/win/desktop_lock.h"

#include <algorithm>
#include <cstdlib>

namespace qs::win {

PanelsHidden RecordingDesktopLock::HidePanels() {
    calls.push_back("hide");
    if (has_panel) {
        panels_hidden = true;
    }
    return has_panel ? PanelsHidden::Hidden : PanelsHidden::NoPanel;
}

void RecordingDesktopLock::ShowPanels() {
    calls.push_back("show");
    panels_hidden = false;
}

// Tries the titles in the given order and closes only the first one found open, removing one
// matching entry; gives an empty string when none is open.
std::string RecordingDesktopLock::CloseOneWindowTitled(const std::vector<std::string>& titles) {
    for (const std::string& title : titles) {
        auto it = std::find(open_titles.begin(), open_titles.end(), title);
        if (it != open_titles.end()) {
            open_titles.erase(it);
            calls.push_back("close " + title);
            return title;
        }
    }
    return {};
}

int RecordingDesktopLock::RestoreLeftBehind() {
    calls.push_back("restore");
    return 0;
}

bool IsWaylandSession() {
    const char* type = std::getenv("XDG_SESSION_TYPE");
    const char* display = std::getenv("WAYLAND_DISPLAY");
    return (type != nullptr && std::string(type) == "wayland") ||
           (display != nullptr && *display != '\0');
}

} // namespace qs::win
