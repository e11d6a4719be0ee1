/*
 * Implements the leaf controls: labels that size themselves from their text, buttons that turn a
 * press and release into a "click", options that keep their group entry in the paint manager in
 * step, edits that take typed characters, progress bars that fill part of their width, and the
 * native host that reports its rectangle to its owner. Input goes from DoEvent to Activate, and
 * Activate sends notifications through the manager's SendNotify. Painting picks a colour and an
 * image by state: disabled first, then pushed, then hot, then normal. Options check their selected
 * state before all of these.
 */
#include "platform/dui/controls.h"

#include "platform/dui/dui_text.h"
#include "platform/dui/paint_manager.h"
#include "platform/win/virtual_keys.h"

#include <cairo.h>

#include <algorithm>

namespace dui {

namespace {

// An alpha byte of zero draws nothing, so a colour of 0 means "no colour". For example, 0x80FF0000
// paints red at alpha 128/255, about 0.5.
void FillArgb(cairo_t* cr, const RECT& r, std::uint32_t argb) {
    if ((argb >> 24) == 0) {
        return;
    }
    cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                          (argb & 0xFF) / 255.0, ((argb >> 24) & 0xFF) / 255.0);
    cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
    cairo_fill(cr);
}

// The rectangle is half-open: {0,0,10,10} contains (9,9) but not (10,5).
bool Contains(const RECT& r, POINT p) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

} // namespace

// Only a dimension the base estimate left at zero is computed here. The width is measured against
// 9999 so the text is not cut at the available width, and max keeps the result at least 1 even for
// empty text.
SIZE CLabelUI::EstimateSize(SIZE available) {
    SIZE size = CControlUI::EstimateSize(available);
    if (auto_width_ && size.cx == 0) {
        size.cx = std::max<long>(1, MeasureText({9999, available.cy}).cx);
    }
    if (auto_height_ && size.cy == 0) {
        const RECT pad = GetPadding();
        // The text wraps into the computed width, or else into the available width minus the
        // padding. For example, 300 available with padding 10 on each side wraps at 280.
        const int width = size.cx != 0 ? static_cast<int>(size.cx)
                                       : static_cast<int>(available.cx - pad.left - pad.right);
        size.cy = std::max<long>(1, MeasureWrappedText(width).cy);
    }
    return size;
}

void CLabelUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
    if (name == L"autocalcwidth") {
        auto_width_ = ParseBool(value);
    } else if (name == L"autocalcheight") {
        auto_height_ = ParseBool(value);
    }
    // Every name also goes to the base class, so it can apply its own attributes and keep the
    // value.
    CControlUI::SetAttribute(name, value);
}

void CLabelUI::SetText(const std::wstring& text) {
    CControlUI::SetText(text);
    // An auto-width label's width depends on its text, so the parent has to lay out again.
    if (auto_width_) {
        NeedParentUpdate();
    }
}

CTextUI::CTextUI() {
    // The text wraps and starts at the top left instead of the label's vertically centred default.
    word_wrap_ = true;
    text_style_ = kAlignLeft | kAlignTop;
}

CButtonUI::CButtonUI() {
    text_style_ = kAlignCenter | kAlignVCenter;
}

void CButtonUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
    if (name == L"normalimage") {
        normal_image_ = value;
    } else if (name == L"hotimage") {
        hot_image_ = value;
    } else if (name == L"pushedimage") {
        pushed_image_ = value;
    } else if (name == L"disabledimage") {
        disabled_image_ = value;
    } else if (name == L"hotbkcolor") {
        hot_bk_color_ = ParseColor(value);
    } else if (name == L"pushedbkcolor") {
        pushed_bk_color_ = ParseColor(value);
    } else if (name == L"disabledbkcolor") {
        disabled_bk_color_ = ParseColor(value);
    }
    CLabelUI::SetAttribute(name, value);
}

// A press marks the button pushed only while it is enabled. A release activates only if the press
// began here and the release is still inside pos_, so dragging off the button cancels the click.
// Space or Enter activates at once, and other events go to the label.
void CButtonUI::DoEvent(TEventUI& event) {
    switch (event.Type) {
    case UiEvent::ButtonDown:
    case UiEvent::DoubleClick:
        if (IsEnabled()) {
            pushed_ = true;
            Invalidate();
        }
        return;
    case UiEvent::ButtonUp:
        if (pushed_) {
            pushed_ = false;
            Invalidate();
            if (Contains(pos_, event.ptMouse)) {
                Activate();
            }
        }
        return;
    case UiEvent::KeyDown:
        if (event.wParam == VK_SPACE || event.wParam == VK_RETURN) {
            Activate();
            return;
        }
        break;
    default:
        break;
    }
    CLabelUI::DoEvent(event);
}

bool CButtonUI::Activate() {
    // The base refuses when the control is disabled or hidden, and then no "click" is sent.
    if (!CControlUI::Activate()) {
        return false;
    }
    if (manager_ != nullptr) {
        manager_->SendNotify(this, L"click");
    }
    return true;
}

void CButtonUI::PaintBkColor(cairo_t* cr) {
    std::uint32_t color = bk_color_;
    // A state colour of 0 counts as unset and falls back to bk_color_.
    if (!IsEnabled() && disabled_bk_color_ != 0) {
        color = disabled_bk_color_;
    } else if (pushed_ && pushed_bk_color_ != 0) {
        color = pushed_bk_color_;
    } else if (hot_ && hot_bk_color_ != 0) {
        color = hot_bk_color_;
    }
    FillArgb(cr, pos_, color);
}

void CButtonUI::PaintStatusImage(cairo_t* cr) {
    // DrawImage answers false when a state image is not drawn, so each state falls through to the
    // next and ends at the normal image.
    if (!IsEnabled() && DrawImage(cr, disabled_image_)) {
        return;
    }
    if (pushed_ && DrawImage(cr, pushed_image_)) {
        return;
    }
    if (hot_ && DrawImage(cr, hot_image_)) {
        return;
    }
    DrawImage(cr, normal_image_);
}

// The option removes itself so the manager's group list keeps no pointer to a destroyed option.
COptionUI::~COptionUI() {
    if (manager_ != nullptr && !group_.empty()) {
        manager_->RemoveOptionGroup(group_, this);
    }
}

void COptionUI::SetManager(CPaintManagerUI* manager, CControlUI* parent) {
    // On a move to another manager, the option leaves the old manager's group before joining the
    // new one's.
    if (manager_ != nullptr && manager_ != manager && !group_.empty()) {
        manager_->RemoveOptionGroup(group_, this);
    }
    CButtonUI::SetManager(manager, parent);
    if (manager_ != nullptr && !group_.empty()) {
        manager_->AddOptionGroup(group_, this);
    }
}

// An empty group name means the option belongs to no group and is registered nowhere.
void COptionUI::SetGroup(const std::wstring& group) {
    if (manager_ != nullptr && !group_.empty()) {
        manager_->RemoveOptionGroup(group_, this);
    }
    group_ = group;
    if (manager_ != nullptr && !group_.empty()) {
        manager_->AddOptionGroup(group_, this);
    }
}

void COptionUI::Selected(bool selected) {
    // If the state is unchanged, nothing is repainted or notified.
    if (selected_ == selected) {
        return;
    }
    selected_ = selected;
    if (selected && manager_ != nullptr && !group_.empty()) {
        // Each other option in the group is deselected through Selected(false). Each one sends its
        // own "selectchanged" with 0 before this option sends 1. The nested calls pass false, so
        // they do not loop back into the group.
        for (CControlUI* other : manager_->GetOptionGroup(group_)) {
            if (other != this) {
                if (auto* option = dynamic_cast<COptionUI*>(other); option != nullptr) {
                    option->Selected(false);
                }
            }
        }
    }
    Invalidate();
    if (manager_ != nullptr) {
        manager_->SendNotify(this, L"selectchanged", selected ? 1 : 0);
    }
}

void COptionUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
    if (name == L"group") {
        SetGroup(value);
    } else if (name == L"selected") {
        // The layout value sets the flag directly, without clearing the rest of the group or
        // sending a notification.
        selected_ = ParseBool(value);
    } else if (name == L"selectedimage") {
        selected_image_ = value;
    } else if (name == L"selectedbkcolor") {
        selected_bk_color_ = ParseColor(value);
    }
    CButtonUI::SetAttribute(name, value);
}

bool COptionUI::Activate() {
    if (!CControlUI::Activate()) {
        return false;
    }
    // An option of a group stays selected when clicked again; a lone option toggles.
    Selected(group_.empty() ? !selected_ : true);
    // The button's Activate checks again and sends "click" after "selectchanged".
    return CButtonUI::Activate();
}

void COptionUI::PaintBkColor(cairo_t* cr) {
    // The selected colour and image take precedence over the disabled, pushed and hot looks.
    if (selected_ && selected_bk_color_ != 0) {
        FillArgb(cr, pos_, selected_bk_color_);
        return;
    }
    CButtonUI::PaintBkColor(cr);
}

void COptionUI::PaintStatusImage(cairo_t* cr) {
    if (selected_ && DrawImage(cr, selected_image_)) {
        return;
    }
    CButtonUI::PaintStatusImage(cr);
}

CEditUI::CEditUI() {
    cursor_ = Cursor::IBeam;
}

void CEditUI::SetText(const std::wstring& text) {
    // The text is cut to max_char_ characters; a negative limit is treated as 0 and leaves the
    // text empty.
    CLabelUI::SetText(text.substr(0, static_cast<std::size_t>(std::max(0, max_char_))));
}

void CEditUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
    if (name == L"readonly") {
        read_only_ = ParseBool(value);
    } else if (name == L"password") {
        password_ = ParseBool(value);
    } else if (name == L"maxchar") {
        max_char_ = ParseInt(value);
    }
    CLabelUI::SetAttribute(name, value);
}

void CEditUI::DoEvent(TEventUI& event) {
    // A press on an enabled edit only takes the focus.
    if (event.Type == UiEvent::ButtonDown && IsEnabled()) {
        SetFocus();
        return;
    }
    if (!IsEnabled() || read_only_) {
        CLabelUI::DoEvent(event);
        return;
    }
    if (event.Type == UiEvent::Char) {
        const wchar_t c = event.chKey;
        std::wstring text = text_;
        // Typing only changes the end of the text. Backspace drops the last character, and
        // printable characters (0x20 and up, except DEL) are appended while the text is under
        // max_char_. Other control characters are ignored and send no notification.
        if (c == L'\b') {
            if (text.empty()) {
                return;
            }
            text.pop_back();
        } else if (c >= 0x20 && c != 0x7F) {
            if (static_cast<int>(text.size()) >= max_char_) {
                return;
            }
            text.push_back(c);
        } else {
            return;
        }
        text_ = text;
        Invalidate();
        if (manager_ != nullptr) {
            manager_->SendNotify(this, L"textchanged");
        }
        return;
    }
    CLabelUI::DoEvent(event);
}

void CEditUI::PaintText(cairo_t* cr) {
    if (!password_) {
        CLabelUI::PaintText(cr);
        return;
    }
    // One '*' is drawn per stored character, without markup, wrapping or ellipsis. A text colour
    // of 0 falls back to opaque black.
    const std::wstring shown(text_.size(), L'*');
    const RECT pad = Scale(text_padding_);
    DrawTextIn(cr,
               {pos_.left + pad.left, pos_.top + pad.top, pos_.right - pad.right,
                pos_.bottom - pad.bottom},
               shown, text_color_ != 0 ? text_color_ : 0xFF000000u, false, false, false);
}

void CProgressUI::SetValue(int value) {
    // The upper bound is raised to min_ so that std::clamp never gets hi below lo. When max_ is
    // below min_, the value becomes min_.
    value_ = std::clamp(value, min_, std::max(min_, max_));
    Invalidate();
}

void CProgressUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
    if (name == L"min") {
        min_ = ParseInt(value);
    } else if (name == L"max") {
        max_ = ParseInt(value);
    } else if (name == L"value") {
        // The value is clamped against the bounds set so far, so a "value" before "max" in the
        // layout is limited by the default 100.
        SetValue(ParseInt(value));
    } else if (name == L"forecolor") {
        fore_color_ = ParseColor(value);
    } else if (name == L"foreimage") {
        fore_image_ = value;
    }
    CLabelUI::SetAttribute(name, value);
}

void CProgressUI::PaintStatusImage(cairo_t* cr) {
    // An empty range draws nothing, which also prevents a division by zero.
    if (max_ <= min_) {
        return;
    }
    RECT fore = pos_;
    // For example, a width of 200 with min 0, max 100 and value 25 fills the left 50 pixels.
    fore.right = pos_.left + (pos_.right - pos_.left) * (value_ - min_) / (max_ - min_);
    if (fore.right <= fore.left) {
        return;
    }
    cairo_save(cr);
    cairo_rectangle(cr, fore.left, fore.top, fore.right - fore.left, fore.bottom - fore.top);
    // The clip keeps an image drawn over the whole control to the filled part. The fill colour is
    // used when there is no image or it could not be drawn.
    cairo_clip(cr);
    if (fore_image_.empty() || !DrawImage(cr, fore_image_)) {
        FillArgb(cr, fore, fore_color_);
    }
    cairo_restore(cr);
}

void* CNativeHostUI::GetNativeContainer() const {
    if (manager_ == nullptr || manager_->GetHost() == nullptr) {
        return nullptr;
    }
    return manager_->GetHost()->NativeContainer();
}

void CNativeHostUI::SetPlaceCallback(PlaceCallback callback) {
    place_ = std::move(callback);
    // The callback runs at once, so a control that is already laid out places the view without
    // waiting for the next move.
    Place();
}

void CNativeHostUI::SetPos(RECT rect) {
    CControlUI::SetPos(rect);
    Place();
}

void CNativeHostUI::SetVisible(bool visible) {
    CControlUI::SetVisible(visible);
    Place();
}

void CNativeHostUI::Place() {
    if (place_) {
        // The owner receives the rectangle and the combined visibility, including internal hiding
        // by a container.
        place_(pos_, IsVisible());
    }
}

} // namespace dui
