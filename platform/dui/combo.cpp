/*
 * Implements the combo control and its drop-down popup. Activate creates a ComboDropWindow
 * pointing back at the combo. When the popup's window is created, it builds one button per combo
 * row, tagged with the row's index. A click closes the popup and calls SelectItem on the combo
 * with that tag, while Escape just closes it. The popup deletes itself in OnFinalMessage; the
 * combo keeps only its window handle in drop_, which also stops a second popup from opening while
 * one is alive.
 */
#include "platform/dui/combo.h"

#include "platform/dui/dui_text.h"
#include "platform/dui/paint_manager.h"
#include "platform/dui/window_wnd.h"
#include "platform/win/virtual_keys.h"

#include <cairo.h>

#include <algorithm>

namespace dui {

namespace {

// The drop-down list: a popup of the combo's window with one button per row.
class ComboDropWindow : public WindowImplBase {
public:
    explicit ComboDropWindow(CComboUI* owner) : owner_(owner) {}

    std::wstring GetWindowClassName() const override { return L"ComboDropWnd"; }
    std::wstring GetSkinFile() override { return {}; }

    void Notify(TNotifyUI& msg) override {
        if (msg.sType == L"click" && msg.pSender != nullptr && owner_ != nullptr) {
            // The owner is copied before Close, so the selection afterwards does not read a member
            // of this popup, which OnFinalMessage deletes.
            CComboUI* owner = owner_;
            // The tag is the row index set in OnCreate.
            const int index = static_cast<int>(msg.pSender->GetTag());
            Close(IDOK);
            owner->SelectItem(index);
        }
    }

    LRESULT MessageHandler(UINT message, WPARAM wparam, LPARAM, bool& handled) override {
        if (message == WM_KEYDOWN && wparam == VK_ESCAPE) {
            handled = true;
            Close(IDCANCEL);
        }
        return 0;
    }

protected:
    LRESULT OnCreate(UINT, WPARAM, LPARAM, bool& handled) override {
        handled = true;
        m_pm.Init(hwnd_, nullptr);
        // The popup takes the combo's DPI, so its rows scale like the combo.
        m_pm.SetDPI(owner_->GetManager()->GetDPI());
        m_pm.AddPreMessageFilter(this);
        auto* list = new CVerticalLayoutUI;
        list->SetBkColor(0xFFFFFFFFu);
        list->SetBorderColor(0xFFC8C8C8u);
        list->SetBorderSize(1);
        list->SetInset({1, 1, 1, 1});
        for (int i = 0; i < owner_->GetCount(); ++i) {
            CControlUI* item = owner_->GetItemAt(i);
            auto* row = new CButtonUI;
            row->SetName(L"combo_row_" + std::to_wstring(i));
            row->SetText(item->GetText());
            row->SetToolTip(item->GetToolTip());
            row->SetTag(static_cast<std::uintptr_t>(i));
            row->SetAttribute(L"align", L"left");
            row->SetAttribute(L"textpadding", L"6,0,6,0");
            row->SetFixedHeight(RowHeight(item));
            row->SetTextColor(0xFF333333u);
            row->SetAttribute(L"hotbkcolor", L"#FFE5F3FF");
            // The current row gets its own background; the others show only the hover colour.
            if (i == owner_->GetCurSel()) {
                row->SetBkColor(0xFFCCE8FFu);
            }
            list->Add(row);
        }
        m_pm.AttachDialog(list);
        m_pm.AddNotifier(this);
        return 0;
    }

    void OnFinalMessage(HWND hwnd) override {
        WindowImplBase::OnFinalMessage(hwnd);
        delete this;
    }

private:
    int RowHeight(CControlUI* item) const {
        // Divides the row's fixed height by DPI/96, with the DPI kept at 1 or more. Example: a
        // fixed height of 36 at 144 DPI gives 36 * 96 / 144 = 24; a row with no fixed height gets
        // 24.
        const int fixed = item->GetFixedHeight() * 96 / std::max(1, item->GetManager()->GetDPI());
        return fixed > 0 ? fixed : 24;
    }

    CComboUI* owner_;
};

} // namespace

CListLabelElementUI::CListLabelElementUI() {
    text_style_ = kAlignLeft | kAlignVCenter;
}

CComboUI::CComboUI() {
    text_padding_ = {6, 0, 20, 0};
}

// Destroys a popup that is still open, so it does not outlive the combo it points at.
CComboUI::~CComboUI() {
    if (IsWindow(drop_)) {
        DestroyWindow(drop_);
    }
}

// An out-of-range index leaves the selection as it is; "itemselect" is sent even when the index
// was already selected.
bool CComboUI::SelectItem(int index, bool takeFocus) {
    if (index < 0 || index >= GetCount()) {
        return false;
    }
    current_ = index;
    if (takeFocus) {
        SetFocus();
    }
    Invalidate();
    if (manager_ != nullptr) {
        manager_->SendNotify(this, L"itemselect", static_cast<WPARAM>(index));
    }
    return true;
}

std::wstring CComboUI::GetText() const {
    // With nothing selected current_ is -1, GetItemAt returns null and the text is empty.
    CControlUI* item = GetItemAt(current_);
    return item != nullptr ? item->GetText() : std::wstring();
}

bool CComboUI::Activate() {
    if (!CControlUI::Activate() || GetCount() == 0 || manager_ == nullptr ||
        !IsWindow(manager_->GetPaintWindow())) {
        return false;
    }
    // A popup that is already open is left as it is and counts as success.
    if (IsWindow(drop_)) {
        return true;
    }
    const HWND owner = manager_->GetPaintWindow();
    auto* drop = new ComboDropWindow(this);
    drop_ = drop->Create(owner, L"", WS_POPUP | WS_CLIPCHILDREN, WS_EX_TOOLWINDOW | WS_EX_TOPMOST,
                         0, 0, 0, 0);
    if (drop_ == nullptr) {
        return false; // the window freed itself in its final message
    }
    // The popup opens at the combo's bottom-left corner, converted from client to screen
    // coordinates, and takes the combo's width.
    POINT below{pos_.left, pos_.bottom};
    ClientToScreen(owner, &below);
    // Starts at 2 for the list's one-pixel border above and below; each row then adds its fixed
    // height or the scaled itemheight.
    int height = 2;
    for (int i = 0; i < GetCount(); ++i) {
        const int fixed = GetItemAt(i)->GetFixedHeight();
        height += fixed > 0 ? fixed : Scale(row_height_);
    }
    SetWindowPos(drop_, HWND_TOPMOST, static_cast<int>(below.x), static_cast<int>(below.y),
                 GetWidth(), height, SWP_SHOWWINDOW);
    return true;
}

void CComboUI::SetPos(RECT rect) {
    // The rows live in the drop-down list, not inside the combo.
    CControlUI::SetPos(rect);
}

// The container's search is used so rows can be found by name, while hit testing below stops at
// the combo itself, so clicks never reach a row.
CControlUI* CComboUI::FindControlByName(const std::wstring& name) {
    return CContainerUI::FindControlByName(name);
}

CControlUI* CComboUI::FindControlAt(POINT point) {
    return CControlUI::FindControlAt(point);
}

void CComboUI::DoEvent(TEventUI& event) {
    switch (event.Type) {
    case UiEvent::ButtonDown:
        // A press arms the click only when the combo is enabled; the popup opens on a release
        // inside the combo.
        pushed_ = IsEnabled();
        return;
    case UiEvent::ButtonUp:
        if (pushed_ && event.ptMouse.x >= pos_.left && event.ptMouse.x < pos_.right &&
            event.ptMouse.y >= pos_.top && event.ptMouse.y < pos_.bottom) {
            Activate();
        }
        pushed_ = false;
        return;
    default:
        CControlUI::DoEvent(event);
    }
}

void CComboUI::DoPaint(cairo_t* cr, const RECT& paint) {
    if (!IsVisible()) {
        return;
    }
    CControlUI::DoPaint(cr, paint);
    const RECT pad = Scale(text_padding_);
    cairo_save(cr);
    DrawTextIn(cr,
               {pos_.left + pad.left, pos_.top + pad.top, pos_.right - pad.right,
                pos_.bottom - pad.bottom},
               GetText(), text_color_ != 0 ? text_color_ : 0xFF333333u, false, false, true);
    // The arrow at the right edge.
    const double size = Scale(4);
    // The arrow is a filled triangle 2 * Scale(4) wide, centred Scale(10) from the right edge,
    // inside the right text padding of 20 set in the constructor.
    const double cx = pos_.right - Scale(10);
    const double cy = (pos_.top + pos_.bottom) / 2.0;
    cairo_set_source_rgb(cr, 0.4, 0.4, 0.4);
    cairo_move_to(cr, cx - size, cy - size / 2);
    cairo_line_to(cr, cx + size, cy - size / 2);
    cairo_line_to(cr, cx, cy + size / 2);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_restore(cr);
}

void CComboUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
    if (name == L"itemheight") {
        // The row height is stored unscaled, and the attribute is also passed on to the container.
        row_height_ = ParseLength(value);
    }
    CContainerUI::SetAttribute(name, value);
}

} // namespace dui
