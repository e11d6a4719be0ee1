#include "app/keyboard_filter.h"

#include "platform/win/virtual_keys.h"

namespace {

// The filter works on int codes; the named codes come from the one table of them.
constexpr int Vk(unsigned code) {
    return static_cast<int>(code);
}

constexpr int kVkTab = Vk(VK_TAB);
constexpr int kVkEscape = Vk(VK_ESCAPE);
constexpr int kVkSpace = Vk(VK_SPACE);
constexpr int kVkLeft = Vk(VK_LEFT);
constexpr int kVkDown = Vk(VK_DOWN);
constexpr int kVkD = 'D';
constexpr int kVkN = 'N';
constexpr int kVkW = 'W';
constexpr int kVkLWin = Vk(VK_LWIN);
constexpr int kVkRWin = Vk(VK_RWIN);
constexpr int kVkF1 = Vk(VK_F1);
constexpr int kVkF24 = Vk(VK_F24);
constexpr int kVkKanji = Vk(VK_KANJI);
constexpr int kVkOemPeriod = Vk(VK_OEM_PERIOD);

bool IsWinKey(int vk) {
    return vk == kVkLWin || vk == kVkRWin;
}
bool IsShiftKey(int vk) {
    return vk == Vk(VK_LSHIFT) || vk == Vk(VK_RSHIFT);
}
bool IsCtrlKey(int vk) {
    return vk == Vk(VK_LCONTROL) || vk == Vk(VK_RCONTROL);
}
bool IsAltKey(int vk) {
    return vk == Vk(VK_LMENU) || vk == Vk(VK_RMENU);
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
            (anyModifier && release &&
             (vk == Vk(VK_OEM_ATTN) || vk == Vk(VK_OEM_FINISH) || vk == Vk(VK_OEM_COPY)))) {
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
