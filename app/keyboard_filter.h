#pragma once

// The keyboard filter's rules: for every key event of the desktop, whether it goes on to the
// focused program or is swallowed, and which message (if any) the hub gets. Besides the
// combinations that leave a program on any desktop, the window managers' workspace and
// show-desktop keys (Ctrl+Alt with an arrow or D) are swallowed. Pure and stateful
// (it remembers whether the Win key was pressed alone); the platform's observer feeds it and
// applies its verdicts. It never records which key was typed anywhere.

#include <cstdint>

enum class KeyVerdict { Pass, Swallow };

// What the hub is told about an event.
enum class HubKeyPost {
    None,
    RefocusPage,    // WM_REFOCUS_PAGE (0, 0)
    WinKeyReleased, // WM_WIN_KEY_RELEASED (the Win key's code, 0x44)
    EscapeKey,      // WM_ESCAPE_KEY (0, 0)
};

struct FilterKeyEvent {
    int virtualKey = 0; // Windows virtual-key code (left/right modifier codes 0xA0 to 0xA5)
    bool press = false; // false: release
};

// The keys held just before the event, as the desktop sees them (the event's own key is not yet
// counted: a first press of Ctrl has ctrl false).
struct HeldKeys {
    bool win = false;
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool space = false;
};

struct KeyDecision {
    KeyVerdict verdict = KeyVerdict::Pass;
    HubKeyPost post = HubKeyPost::None;
    bool operator==(const KeyDecision&) const = default;
};

class KeyboardFilter {
public:
    KeyDecision Decide(const FilterKeyEvent& event, const HeldKeys& held);
    bool WinKeyAlone() const { return win_key_alone_; }

private:
    bool win_key_alone_ = true;
};
