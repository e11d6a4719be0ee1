#pragma once

// The candidate's side of the X display in the end-to-end runs: which top-level windows a
// program shows (by its process id), where they are, and real pointer clicks through XTest, as a
// candidate's mouse would give them.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

namespace qs::test {

struct ShownWindow {
    unsigned long id = 0;
    int x = 0; // root coordinates of the window's top-left corner
    int y = 0;
    int width = 0;
    int height = 0;
    std::string title;
};

class XDesktop {
public:
    XDesktop();
    ~XDesktop();
    XDesktop(const XDesktop&) = delete;
    XDesktop& operator=(const XDesktop&) = delete;

    bool IsOpen() const { return display_ != nullptr; }
    // The mapped top-level windows that the process `pid` shows, bottom to top.
    std::vector<ShownWindow> WindowsOf(pid_t pid) const;
    // Waits until the process shows a window that `wanted` accepts; none at the deadline.
    std::optional<ShownWindow> WaitForWindow(pid_t pid,
                                             const std::function<bool(const ShownWindow&)>& wanted,
                                             std::chrono::milliseconds timeout) const;
    // The colour (0xRRGGBB) of the screen at the root point; none off the screen.
    std::optional<unsigned int> PixelAt(int x, int y) const;
    // The colours (0xRRGGBB) of the screen in the root rectangle, row by row, read at once;
    // empty when the rectangle is not wholly on the screen.
    std::vector<unsigned int> PixelsIn(int x, int y, int width, int height) const;
    // Moves the pointer to the root point and presses and releases the first button there.
    void Click(int x, int y) const;

    // Maps a desktop panel of our own (a window of type _NET_WM_WINDOW_TYPE_DOCK), as a desktop's
    // task bar is, and answers its id once it is shown.
    unsigned long MakePanel();
    // Whether the window is mapped (shown) now.
    bool IsMapped(unsigned long window) const;
    bool WaitForMapped(unsigned long window, bool mapped, std::chrono::milliseconds timeout) const;
    // From now on the window's mappings are kept, so that one shown for a moment is seen too.
    void WatchMapping(unsigned long window);
    // Whether the window was mapped since WatchMapping (or the last mapping this answered),
    // waiting up to timeout.
    bool WaitForMapEvent(unsigned long window, std::chrono::milliseconds timeout);
    // Turns the wheel at the root point: `notches` down (positive) or up (negative).
    void Wheel(int x, int y, int notches) const;

private:
    ::_XDisplay* display_ = nullptr;
};

// Another program that takes the whole keyboard (an active grab on the root window, on a
// connection of its own) while it lives, as a candidate's own program might before the exam.
class ForeignKeyboardGrab {
public:
    ForeignKeyboardGrab();
    // Lets the keyboard go.
    ~ForeignKeyboardGrab();
    ForeignKeyboardGrab(const ForeignKeyboardGrab&) = delete;
    ForeignKeyboardGrab& operator=(const ForeignKeyboardGrab&) = delete;
    // The X server granted the grab.
    bool Held() const { return held_; }

private:
    ::_XDisplay* display_ = nullptr;
    bool held_ = false;
};

// Another program that takes the pointer (an active grab on the root window, on a connection of
// its own) while it lives. A program that holds the pointer already is refused it, so the grab
// comes right after it takes the given window off the screen (an unmap ends that window's own
// grab), in one go, before the window's program can answer.
class ForeignPointerGrab {
public:
    explicit ForeignPointerGrab(unsigned long unmap_first);
    // Lets the pointer go.
    ~ForeignPointerGrab();
    ForeignPointerGrab(const ForeignPointerGrab&) = delete;
    ForeignPointerGrab& operator=(const ForeignPointerGrab&) = delete;
    // The X server granted the grab.
    bool Held() const { return held_; }

private:
    ::_XDisplay* display_ = nullptr;
    bool held_ = false;
};

// Another program that takes every keyboard device for itself (an XInput2 grab of each slave
// keyboard, on a connection of its own) while it lives, and reads their keys: the desktop's
// keyboard, which the exam window holds, then gets none of them.
class ForeignDeviceGrab {
public:
    ForeignDeviceGrab();
    // Lets the devices go.
    ~ForeignDeviceGrab();
    ForeignDeviceGrab(const ForeignDeviceGrab&) = delete;
    ForeignDeviceGrab& operator=(const ForeignDeviceGrab&) = delete;
    // The X server granted the grab of every keyboard device.
    bool Held() const { return held_ && !devices_.empty(); }
    // Key presses of the devices it has read so far (after a round trip: every key sent before
    // the call is counted).
    int KeysRead();

private:
    ::_XDisplay* display_ = nullptr;
    std::vector<int> devices_;
    bool held_ = false;
    int opcode_ = 0;
    int keys_ = 0;
};

} // namespace qs::test
