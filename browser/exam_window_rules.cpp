/*
 * Window-free helpers for the exam window: a fixed class list, a mutex-guarded key-to-frame table,
 * a change detector for lock-state reports, a WINDOWPOS filter, and geometry whose lengths are
 * written for 96 DPI and scaled as dpi * n / 96. Each function's result depends only on its
 * arguments and, for the two classes, on their own fields.
 */
#include "browser/exam_window_rules.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace exam_window {

const std::vector<std::wstring>& CaptionClickClasses() {
    static const std::vector<std::wstring> classes = {L"ButtonUI",
                                                      L"OptionUI",
                                                      L"SliderUI",
                                                      L"EditUI",
                                                      L"RichEditUI",
                                                      L"ComboUI",
                                                      L"ScrollBarUI",
                                                      L"ListUI",
                                                      L"ListLabelElementUI",
                                                      L"TextUI",
                                                      L"ListContainerElementUI",
                                                      L"MenuElementUI",
                                                      L"MenuUI",
                                                      L"CheckBoxUI"};
    return classes;
}

void CallbackKeyTable::Register(const std::string& key, const BridgeCaller& caller) {
    std::lock_guard lock(lock_);
    // A later registration for the same key replaces the earlier caller.
    keys_[key] = caller;
}

std::optional<BridgeCaller> CallbackKeyTable::Lookup(const std::string& key) const {
    std::lock_guard lock(lock_);
    const auto it = keys_.find(key);
    if (it == keys_.end()) {
        return std::nullopt;
    }
    return it->second;
}

bool LockStateReport::Report(int state) {
    // Example: reports 3, 3, 5 answer true, false, true; after Forget, reporting 5 again answers
    // true because last_ is -1.
    pass_next_ = state != last_;
    last_ = state;
    return pass_next_;
}

void LockStateReport::Forget() {
    last_ = -1;
}

bool FilterLockedWindowPos(WINDOWPOS& pos, SIZE screen, std::string& log_line) {
    log_line.clear();
    // Only the hide bit is cleared; any move or resize in the same request still goes through.
    if ((pos.flags & SWP_HIDEWINDOW) != 0) {
        pos.flags &= ~SWP_HIDEWINDOW;
        log_line = "CMultiTabPageWebBrowserUI::HandleMedssage | 正在隐藏窗口！已拒绝！\r\n";
        return true;
    }
    if (pos.flags == (SWP_NOZORDER | SWP_NOACTIVATE) &&
        (pos.x != 0 || pos.y != 0 || pos.cx != screen.cx || pos.cy != screen.cy)) {
        char line[256];
        std::snprintf(
            line, sizeof line, "fun:[%s],x:[%d],y:[%d],w:[%d],h:[%d],改变窗口大小和位置拦截",
            "CMultiTabPageWebBrowserUI::WindowposChangingDispose", pos.x, pos.y, pos.cx, pos.cy);
        log_line = line;
        // The flags are replaced, not combined: the move and size are cancelled, and the earlier
        // SWP_NOZORDER and SWP_NOACTIVATE bits are dropped.
        pos.flags = SWP_NOSIZE | SWP_NOMOVE;
        return true;
    }
    return false;
}

RECT ExitButtonRect(int client_width, int dpi) {
    // Example at 144 DPI, client width 1000: right is 940, top 13 (13.5 truncated), so the
    // rectangle is (850, 13, 940, 53).
    const long right = client_width - dpi * 40 / 96;
    const long top = dpi * 9 / 96;
    return {right - dpi * 60 / 96, top, right, top + dpi * 27 / 96};
}

POINT PopupTarget(const RECT& control_screen, SIZE popup, int dpi, int screen_width, bool show) {
    if (!show) {
        return kParkedPosition;
    }
    POINT target{control_screen.left, control_screen.top - popup.cy - dpi * 6 / 96};
    if (target.x + popup.cx > screen_width) {
        target.x = screen_width - popup.cx;
    }
    return target;
}

RECT PopupHoverArea(const RECT& control, int dpi) {
    return {control.left, control.top - dpi * 10 / 96, control.right, control.bottom};
}

RECT PageFullscreenRect(const RECT& window, const RECT& content, SIZE screen) {
    // The content rectangle in screen coordinates relative to the window's corner.
    const long dx = content.left;
    const long dy = content.top;
    const long width = window.right - window.left;
    const long height = window.bottom - window.top;
    // The window grows by what the content lacks of the screen size. Example: window (0, 0, 1000,
    // 800), content (8, 31, 992, 792), screen 1920x1080: width 1936, height 1119, result (-8, -31,
    // 1928, 1088).
    const long new_width = width + (screen.cx - (content.right - content.left));
    const long new_height = height + (screen.cy - (content.bottom - content.top));
    return {-dx, -dy, -dx + new_width, -dy + new_height};
}

RECT TabContentRect(const RECT& client, const TabChrome& chrome, int dpi, bool progress_offset) {
    RECT rect = client;
    if (progress_offset) {
        rect.top += 2 * dpi / 96;
    }
    if (chrome.tab_bar_visible) {
        rect.top += dpi * 45 / 96;
    }
    if (chrome.close_strip_visible) {
        rect.top += dpi * 45 / 96;
    }
    if (chrome.has_toolbar) {
        // A toolbar height of zero or less falls back to the scaled default of 45.
        rect.bottom -= chrome.toolbar_height > 0 ? chrome.toolbar_height : dpi * 45 / 96;
    }
    return rect;
}

POINT CloseRemindPosition(const RECT& parent, int dpi) {
    // Centred with the reminder's width at the DPI, so it stays centred above 96 DPI.
    const SIZE size = CloseRemindSize(dpi);
    // The 82-pixel top offset is not scaled by DPI, unlike the width used for centring.
    return {parent.left + ((parent.right - parent.left) - size.cx) / 2, parent.top + 82};
}

SIZE CloseRemindSize(int dpi) {
    return {dpi * 360 / 96, dpi * 143 / 96};
}

bool WantsDnsRepair(int error_code, bool use_proxy, bool direct_connect, bool is_nds) {
    return use_proxy && direct_connect && error_code == -105 && !is_nds;
}

std::string FrontReportKind(const std::string& line) {
    const size_t open = line.rfind(" (0x");
    // An empty line makes rfind return npos, so back() is not reached for it.
    if (open == std::string::npos || line.back() != ')') {
        return line;
    }
    // The digits lie between " (0x" and the closing ")": "… it (0x2a00007)" gives "2a00007"; "
    // (0x)" gives nothing and keeps the whole line.
    const std::string digits = line.substr(open + 4, line.size() - open - 5);
    const bool hex = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) != 0;
    });
    return hex ? line.substr(0, open) : line;
}

} // namespace exam_window
