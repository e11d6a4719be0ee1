#pragma once

// What the desktop lock changed, kept in a file of the data folder before it changes anything, so
// that a program that ends without unlocking (a crash, kill -9, a power cut) leaves the next start
// a way back: the panels it hid with their window states, and the work area it found. The file is
// written to a temporary name and renamed, so a crash while writing leaves the old file or the
// new one, never half of one.

#include <string>
#include <vector>

namespace qs::win {

struct KeptPanel {
    unsigned long window = 0;
    // WM_CLASS (instance and class, a blank between): a window id that a new window took over
    // after the panel went is told apart by it.
    std::string windowClass;
    // _NET_WM_DESKTOP, -1 when the panel had none.
    long desktop = -1;
    // The _NET_WM_STATE atoms' names.
    std::vector<std::string> states;
};

struct KeptDesktopLock {
    std::string display; // the X display's name
    std::vector<long> workArea;
    std::vector<KeptPanel> panels;
};

bool SaveDesktopLockState(const std::string& path, const KeptDesktopLock& state,
                          std::string& error);
// False when the file is missing or names no display; lines that cannot be read are skipped.
bool LoadDesktopLockState(const std::string& path, KeptDesktopLock& state);

} // namespace qs::win
