#include "app/keyboard_filter.h"

namespace {

constexpr int kVkTab = 0x09;
constexpr int kVkEscape = 0x1B;
constexpr int kVkSpace = 0x20;
constexpr int kVkLeft = 0x25;
constexpr int kVkDown = 0x28;
constexpr int kVkD = 0x44;
constexpr int kVkN = 0x4E;
constexpr int kVkW = 0x57;
constexpr int kVkLWin = 0x5B;
constexpr int kVkRWin = 0x5C;
constexpr int kVkF1 = 0x70;
constexpr int kVkF24 = 0x87;
constexpr int kVkKanji = 0x19;
constexpr int kVkOemPeriod = 0xBE;

bool IsWinKey(int vk) {
    return vk == kVkLWin || vk == kVkRWin;
}
bool IsShiftKey(int vk) {
    return vk == 0xA0 || vk == 0xA1;
}
bool IsCtrlKey(int vk) {
    return vk == 0xA2 || vk == 0xA3;
}
bool IsAltKey(int vk) {
    return vk == 0xA4 || vk == 0xA5;
}

} // namespace

KeyDecision KeyboardFilter::Decide(const FilterKeyEvent& event, const HeldKeys& held) {
    const int vk = event.virtualKey;
    const bool press = event.press;
    const bool release = !press;
    const bool space = vk == kVkSpace;
    HubKeyPost post = HubKeyPost::None;

    // The Win key itself: its release after a press alone is swallowed and reported, so that the
    // hub can let it go without the desktop's start menu opening.
    if (IsWinKey(vk)) {
        if (press) {
            win_key_alone_ = true;
        } else if (win_key_alone_) {
            return {KeyVerdict::Swallow, HubKeyPost::WinKeyReleased};
        } else {
            post = HubKeyPost::RefocusPage;
        }
    }

    // A key while Win is held: a press of anything but Space or a modifier is swallowed (Win+D,
    // Win+Tab, Win+L, ..., and the Win key's own repeats).
    if (held.win) {
        if (!space && !IsShiftKey(vk) && !IsAltKey(vk) && !IsCtrlKey(vk) && press) {
            return {KeyVerdict::Swallow, post};
        }
        win_key_alone_ = false;
    }

    // Input-method switching: the keys go on, and the page gets its focus back afterwards.
    if (post == HubKeyPost::None) {
        const bool anyModifier = held.shift || held.ctrl || held.alt;
        if ((held.ctrl && (IsShiftKey(vk) || space)) || (held.shift && IsCtrlKey(vk)) ||
            (held.alt && IsShiftKey(vk)) || (held.shift && space && release) ||
            (IsShiftKey(vk) && release) || (held.alt && release && vk == kVkKanji) ||
            (held.ctrl && release && vk == kVkOemPeriod) ||
            (anyModifier && release && (vk == 0xF0 || vk == 0xF1 || vk == 0xF2))) {
            post = HubKeyPost::RefocusPage;
        }
    }

    // Combinations that would leave the exam or reach the desktop's shell.
    if ((held.alt && held.space && vk == kVkN) || (held.alt && space) ||
        (held.ctrl && vk == kVkEscape) || (held.alt && vk == kVkTab) ||
        (held.alt && vk == kVkEscape) || (held.alt && vk >= kVkF1 && vk <= kVkF24) ||
        (held.ctrl && held.alt && vk == kVkTab) || (held.ctrl && vk == kVkW)) {
        return {KeyVerdict::Swallow, post};
    }
    // The Linux desktops' window managers switch the workspace (or move the window to another
    // one) with Ctrl+Alt and an arrow, and show the desktop with Ctrl+Alt+D.
    if (held.ctrl && held.alt && ((vk >= kVkLeft && vk <= kVkDown) || vk == kVkD)) {
        return {KeyVerdict::Swallow, post};
    }

    if (vk == kVkEscape) {
        return {KeyVerdict::Swallow, HubKeyPost::EscapeKey};
    }
    return {KeyVerdict::Pass, post};
}
