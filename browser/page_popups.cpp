/*
 * Reads the input-hint lines from the program folder's config file and builds the two toolbar
 * popups around them. The hint popup gets one DPI-scaled row per line. The zoom popup turns its
 * three buttons into action numbers and shows the percentage it is sent. ParkPopup hides a popup
 * by moving it to exam_window::kParkedPosition, and IsPopupParked tells parked from not parked by
 * that position alone. Mouse moves and WM_MOUSELEAVE both feed ParkIfLeft, which parks a popup and
 * then tells its delegate.
 */
#include "browser/page_popups.h"

#include "browser/exam_window_rules.h"
#include "foundation/file_helpers.h"
#include "platform/dui/containers.h"
#include "platform/dui/dialog_builder.h"
#include "platform/win/profile_file.h"
#include "ui/window_messages.h"

#include <algorithm>
#include <cstdio>

namespace {

// Tool window without a taskbar button: bits 18, 22 and 23 cleared.
void MakeToolWindow(HWND hwnd) {
    const auto ex_style = static_cast<std::uint32_t>(GetWindowLong(hwnd, GWL_EXSTYLE));
    SetWindowLong(
        hwnd, GWL_EXSTYLE,
        static_cast<long>((ex_style & ~((1u << 18) | (1u << 22) | (1u << 23))) | WS_EX_TOOLWINDOW));
}

// Right and bottom edges are exclusive, so a point lying exactly on them counts as outside.
bool Inside(const RECT& r, POINT p) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

} // namespace

std::vector<std::wstring> ReadInputHintFields() {
    const std::wstring path = GetExeFolder() + L"face_check_config.ini";
    // The count comes from an installed file; a damaged one must not make the loop or the
    // window's height run away.
    const int count = std::clamp(qs::win::GetProfileInt(L"inputHint", L"field_count", 0, path), 0,
                                 kMaxInputHintLines);
    std::vector<std::wstring> lines;
    for (int i = 1; i <= count; ++i) {
        // The 1024-character buffer caps each line; keys that are missing or empty are skipped, so
        // fewer lines than the count may come back.
        std::wstring line = qs::win::GetProfileString(L"inputHint", L"field_" + std::to_wstring(i),
                                                      L"", 1024, path);
        if (!line.empty()) {
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

bool IsPopupParked(HWND popup) {
    // If the rectangle can't be read, the popup counts as not parked, and ParkIfLeft goes on to
    // park it.
    RECT rect;
    return GetWindowRect(popup, &rect) && rect.left == exam_window::kParkedPosition.x &&
           rect.top == exam_window::kParkedPosition.y;
}

void ParkPopup(HWND popup) {
    // SWP_NOSIZE makes the zero width and height ignored, and SWP_NOACTIVATE keeps parking from
    // taking focus away from the browser window.
    SetWindowPos(popup, nullptr, static_cast<int>(exam_window::kParkedPosition.x),
                 static_cast<int>(exam_window::kParkedPosition.y), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// ---- CInputHintUI ----

void CInputHintUI::InitWindow() {
    const std::vector<std::wstring> lines = ReadInputHintFields();
    RECT rect;
    GetWindowRect(hwnd_, &rect);
    // The rows grow with the DPI, so the window does too (the rows are 32 high at 96 DPI).
    const int dpi = dpi_.load();
    // Integer arithmetic, multiplied before dividing: 3 lines at 144 DPI gives (96 + 12) * 144 /
    // 96 = 162 pixels.
    const int height = (32 * static_cast<int>(lines.size()) + 12) * dpi / 96;
    // The popup starts at the parked position with its width kept, so IsPopupParked is true right
    // after initialisation.
    SetWindowPos(hwnd_, nullptr, static_cast<int>(exam_window::kParkedPosition.x),
                 static_cast<int>(exam_window::kParkedPosition.y),
                 static_cast<int>(rect.right - rect.left), height, SWP_NOZORDER | SWP_NOACTIVATE);
    m_pm.SetDPI(dpi);
    MakeToolWindow(hwnd_);
    list_ = m_pm.FindControl(L"inputHintList");
    // If the control is not a container, no rows are added, but list_ stays set and ParkIfLeft
    // still measures against it.
    auto* list = dynamic_cast<dui::CContainerUI*>(list_);
    if (list == nullptr) {
        return;
    }
    for (const std::wstring& line : lines) {
        dui::CDialogBuilder builder;
        // A failed build stops the loop, leaving the remaining lines unshown, although the window
        // height already counts them.
        dui::CControlUI* item = builder.Create(L"InputHintListItemUI.xml", this);
        if (item == nullptr) {
            break;
        }
        list->Add(item);
        if (dui::CControlUI* label = item->FindControlByName(L"infoLabel"); label != nullptr) {
            label->SetText(line);
        }
    }
}

void CInputHintUI::ParkIfLeft(POINT point, bool left_window) {
    // Once parked, further moves and leaves do nothing, so the delegate hears once per departure.
    if (IsPopupParked(hwnd_)) {
        return;
    }
    bool outside = left_window;
    // With no list control, only the pointer leaving the window parks the popup.
    if (!outside && list_ != nullptr) {
        RECT area = list_->GetPos();
        // The list area is extended downward by 10 pixels at 96 DPI (15 at 144), so the strip just
        // below the list does not park the popup.
        area.bottom += dpi_.load() * 10 / 96;
        outside = !Inside(area, point);
    }
    if (outside) {
        ParkPopup(hwnd_);
        if (delegate_ != nullptr) {
            delegate_->OnInputHintLeft();
        }
    }
}

LRESULT CInputHintUI::OnMouseMove(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) {
    // GET_X_LPARAM keeps the sign, so a captured pointer left of or above the client area gives
    // negative coordinates and counts as outside.
    ParkIfLeft({GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)}, false);
    return CQSExamSystemBaseUI::OnMouseMove(message, wparam, lparam, handled);
}

LRESULT CInputHintUI::HandleCustomMessage(UINT message, WPARAM wparam, LPARAM lparam,
                                          bool& handled) {
    // A fast exit may bring no move outside the popup: the pointer leaving counts too.
    if (message == WM_MOUSELEAVE) {
        // When left_window is true the point is never read.
        ParkIfLeft({}, true);
    }
    return CQSExamSystemBaseUI::HandleCustomMessage(message, wparam, lparam, handled);
}

// ---- CPageChangeUI ----

void CPageChangeUI::InitWindow() {
    ParkPopup(hwnd_);
    m_pm.SetDPI(dpi_.load());
    MakeToolWindow(hwnd_);
}

void CPageChangeUI::OnClick(dui::TNotifyUI& msg) {
    const std::wstring name = msg.pSender != nullptr ? msg.pSender->GetName() : L"";
    // -1 means the click was not on a zoom button; 0, 1 and 2 are zoom out, zoom in and reset.
    int action = -1;
    if (name == L"sub_btn") {
        action = 0;
    } else if (name == L"add_btn") {
        action = 1;
    } else if (name == L"reset_btn") {
        action = 2;
    }
    if (action >= 0 && delegate_ != nullptr) {
        delegate_->OnZoomAction(action);
    }
    // The base class receives every click, the zoom buttons included.
    CQSExamSystemBaseUI::OnClick(msg);
}

void CPageChangeUI::ParkIfLeft(POINT point, bool left_window) {
    if (IsPopupParked(hwnd_)) {
        return;
    }
    RECT client;
    GetClientRect(hwnd_, &client);
    // Unlike the hint popup, the whole client rectangle counts as inside.
    if (left_window || !Inside(client, point)) {
        ParkPopup(hwnd_);
        if (delegate_ != nullptr) {
            delegate_->OnZoomPopupLeft();
        }
    }
}

LRESULT CPageChangeUI::OnMouseMove(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) {
    ParkIfLeft({GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)}, false);
    return CQSExamSystemBaseUI::OnMouseMove(message, wparam, lparam, handled);
}

LRESULT CPageChangeUI::HandleCustomMessage(UINT message, WPARAM wparam, LPARAM lparam,
                                           bool& handled) {
    if (message == WM_ZOOM_PERCENT) {
        if (dui::CControlUI* label = m_pm.FindControl(L"page_zoom_label"); label != nullptr) {
            wchar_t text[32];
            // lparam carries the percentage, e.g. 125 becomes "125%"; swprintf stops at 32
            // characters.
            std::swprintf(text, 32, L"%d%%", static_cast<int>(lparam));
            label->SetText(text);
        }
    } else if (message == WM_MOUSELEAVE) {
        ParkIfLeft({}, true);
    }
    return CQSExamSystemBaseUI::HandleCustomMessage(message, wparam, lparam, handled);
}
