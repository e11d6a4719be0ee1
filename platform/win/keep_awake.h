#pragma once

// Keeps the machine and its display awake while the program runs: an inhibitor through the
// desktop's D-Bus interfaces where present (the session's org.freedesktop.ScreenSaver and
// systemd-logind's idle and sleep lock), and XScreenSaverSuspend on the X display. Each held
// mechanism is released by Release or the destructor.

#include <cstdint>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace qs::win {

class KeepAwake {
public:
    KeepAwake() = default;
    ~KeepAwake();
    KeepAwake(const KeepAwake&) = delete;
    KeepAwake& operator=(const KeepAwake&) = delete;

    // Takes every mechanism that is present; answers the names of those held ("screensaver",
    // "logind", "x11"), empty when none is.
    std::vector<std::string> Hold(const std::string& reason);
    void Release();
    std::vector<std::string> Held() const;

private:
    std::uint32_t screensaver_cookie_ = 0;
    bool screensaver_held_ = false;
    int logind_fd_ = -1;
    Display* display_ = nullptr;
};

} // namespace qs::win
