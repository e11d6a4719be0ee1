/*
 * Implements the layout containers, their vertical scroll bar and the tab and list variants. A
 * container owns its children: Add and AddAt take ownership and hand each child the paint manager,
 * while Remove, RemoveAll and the destructor delete them. Layout happens in SetPos. The vertical
 * layout measures its children, places the scroll bar and offsets every child by the scroll
 * position, and any change of scroll position calls SetPos again. The scroll bar only tracks a
 * range and a position and passes clicks and drags back to its owner, so the container alone
 * decides what scrolling does.
 */
#include "platform/dui/containers.h"

#include "platform/dui/dui_text.h"
#include "platform/dui/paint_manager.h"

#include <cairo.h>

#include <algorithm>

namespace dui {

namespace {

// If high is below low, high is raised to low, so the result is low. Example: Clamp(5, 10, 0)
// returns 10; Clamp(50, 0, 30) returns 30.
int Clamp(int value, int low, int high) {
    return std::max(low, std::min(value, std::max(low, high)));
}

} // namespace

// Widths and steps are in unscaled units and pass through Scale before use; kWheelNotch is the
// wheel delta that HandleWheel counts as one notch.
constexpr int kScrollBarWidth = 8;
constexpr int kMinThumbHeight = 16;
constexpr int kWheelStep = 40;
constexpr int kWheelNotch = 120;

CScrollBarUI::CScrollBarUI() {
    bk_color_ = 0xFFF0F0F0;
}

void CScrollBarUI::SetScrollRange(int range) {
    // A negative range becomes 0, and the position is pulled back inside the new range.
    range_ = std::max(0, range);
    pos_value_ = Clamp(pos_value_, 0, range_);
}

void CScrollBarUI::SetScrollPos(int pos) {
    pos_value_ = Clamp(pos, 0, range_);
}

RECT CScrollBarUI::GetThumbRect() const {
    const int track = GetHeight();
    if (range_ <= 0 || track <= 0) {
        return pos_;
    }
    // The thumb takes the track's share of track plus range, bounded below by Scale(16) and above
    // by the track; the product is taken in long long so tall tracks do not overflow int.
    const int thumb = std::min(
        track, std::max(Scale(kMinThumbHeight), static_cast<int>(static_cast<long long>(track) *
                                                                 track / (track + range_))));
    // Example: a track of 200 and a range of 300 give a thumb of 200 * 200 / 500 = 80; at position
    // 150 it starts (200 - 80) * 150 / 300 = 60 below the top.
    const int top = static_cast<int>(static_cast<long long>(track - thumb) * pos_value_ / range_);
    return {pos_.left, pos_.top + top, pos_.right, pos_.top + top + thumb};
}

void CScrollBarUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
    if (name == L"thumbcolor") {
        thumb_color_ = ParseColor(value);
    }
    CControlUI::SetAttribute(name, value);
}

void CScrollBarUI::DoEvent(TEventUI& event) {
    // A bar with no owner ignores input.
    if (owner_ == nullptr) {
        return;
    }
    switch (event.Type) {
    case UiEvent::ButtonDown:
    case UiEvent::DoubleClick: {
        const RECT thumb = GetThumbRect();
        // Clicks above or below the thumb page the owner; a click on the thumb starts a drag from
        // the current position.
        if (event.ptMouse.y < thumb.top) {
            owner_->PageUp();
        } else if (event.ptMouse.y >= thumb.bottom) {
            owner_->PageDown();
        } else {
            dragging_ = true;
            drag_start_y_ = static_cast<int>(event.ptMouse.y);
            drag_start_pos_ = pos_value_;
        }
        break;
    }
    case UiEvent::MouseMove:
        if (dragging_) {
            const RECT thumb = GetThumbRect();
            // Dragging maps mouse travel over the free track onto the range. Example: a free track
            // of 120, a range of 300 and a move of 40 down give 40 * 300 / 120 = 100 added to the
            // starting position; the owner clamps it and lays its children out again.
            const int travel = GetHeight() - static_cast<int>(thumb.bottom - thumb.top);
            if (travel > 0) {
                const int moved = static_cast<int>(event.ptMouse.y) - drag_start_y_;
                owner_->SetScrollPos(
                    drag_start_pos_ +
                    static_cast<int>(static_cast<long long>(moved) * range_ / travel));
            }
        }
        break;
    case UiEvent::ButtonUp:
        dragging_ = false;
        break;
    default:
        CControlUI::DoEvent(event);
        break;
    }
}

void CScrollBarUI::DoPaint(cairo_t* cr, const RECT& paint) {
    // With nothing to scroll the bar draws nothing, not even its background.
    if (range_ <= 0) {
        return;
    }
    PaintBkColor(cr);
    const RECT thumb = GetThumbRect();
    cairo_save(cr);
    // The colour is read as 0xAARRGGBB: red, green and blue come from the lower three bytes and
    // alpha from the top byte. The thumb is drawn one pixel in from each side.
    cairo_set_source_rgba(cr, ((thumb_color_ >> 16) & 0xFF) / 255.0,
                          ((thumb_color_ >> 8) & 0xFF) / 255.0, (thumb_color_ & 0xFF) / 255.0,
                          ((thumb_color_ >> 24) & 0xFF) / 255.0);
    cairo_rectangle(cr, thumb.left + 1, thumb.top, thumb.right - thumb.left - 2,
                    thumb.bottom - thumb.top);
    cairo_fill(cr);
    cairo_restore(cr);
    (void)paint;
}

CContainerUI::~CContainerUI() {
    // Children are deleted before the scroll bar.
    RemoveAll();
    delete vscroll_;
}

void CContainerUI::EnableScrollBar(bool vertical) {
    if (vertical && vscroll_ == nullptr) {
        vscroll_ = new CScrollBarUI();
        vscroll_->SetOwner(this);
        vscroll_->SetManager(manager_, this);
    } else if (!vertical && vscroll_ != nullptr) {
        delete vscroll_;
        vscroll_ = nullptr;
    }
    // Adding or dropping the bar changes the width left to the children, hence NeedUpdate.
    NeedUpdate();
}

int CContainerUI::GetScrollPos() const {
    return vscroll_ != nullptr ? vscroll_->GetScrollPos() : 0;
}

int CContainerUI::GetScrollRange() const {
    return vscroll_ != nullptr ? vscroll_->GetScrollRange() : 0;
}

void CContainerUI::SetScrollPos(int pos) {
    if (vscroll_ == nullptr) {
        return;
    }
    const int before = vscroll_->GetScrollPos();
    vscroll_->SetScrollPos(pos);
    // An unchanged position, including one clamped back to where it was, returns early, with no
    // relayout, repaint or "scroll" notification.
    if (vscroll_->GetScrollPos() == before) {
        return;
    }
    // Laid out again at once, so hit tests see the children where they are now drawn.
    SetPos(pos_);
    Invalidate();
    if (manager_ != nullptr) {
        manager_->SendNotify(this, L"scroll", static_cast<WPARAM>(vscroll_->GetScrollPos()));
    }
}

void CContainerUI::LineUp() {
    SetScrollPos(GetScrollPos() - Scale(kWheelStep));
}

void CContainerUI::LineDown() {
    SetScrollPos(GetScrollPos() + Scale(kWheelStep));
}

void CContainerUI::PageUp() {
    const RECT inner = InnerRect();
    // A page is the inner height, at least 1, so even a collapsed container moves.
    SetScrollPos(GetScrollPos() - std::max(1, static_cast<int>(inner.bottom - inner.top)));
}

void CContainerUI::PageDown() {
    const RECT inner = InnerRect();
    SetScrollPos(GetScrollPos() + std::max(1, static_cast<int>(inner.bottom - inner.top)));
}

// Scrolls just far enough to bring the child's edge into view. The top edge is checked first, so a
// child starting above the view is aligned by its top even if its bottom is also out of view.
void CContainerUI::EnsureVisible(CControlUI* child) {
    if (vscroll_ == nullptr || child == nullptr) {
        return;
    }
    const RECT inner = InnerRect();
    const RECT at = child->GetPos();
    if (at.top < inner.top) {
        SetScrollPos(GetScrollPos() - static_cast<int>(inner.top - at.top));
    } else if (at.bottom > inner.bottom) {
        SetScrollPos(GetScrollPos() + static_cast<int>(at.bottom - inner.bottom));
    }
}

bool CContainerUI::HandleWheel(TEventUI& event) {
    // Without scrollable content the wheel is reported as not handled.
    if (vscroll_ == nullptr || vscroll_->GetScrollRange() <= 0) {
        return false;
    }
    // The high word of wParam holds the signed wheel delta, and the int16 cast keeps downward
    // turns negative. Example: +240 is two notches and scrolls back by 2 * Scale(40); deltas under
    // 120 move nothing but still count as handled.
    const int delta = static_cast<std::int16_t>(HIWORD(event.wParam));
    const int notches = delta / kWheelNotch;
    SetScrollPos(GetScrollPos() - notches * Scale(kWheelStep));
    return true;
}

int CContainerUI::ScrollBarWidth() const {
    if (vscroll_ == nullptr) {
        return 0;
    }
    const int fixed = vscroll_->GetFixedWidth();
    return fixed > 0 ? fixed : Scale(kScrollBarWidth);
}

// Sets the range to content height minus visible height and returns the width the bar takes from
// the children. Example: 500 of content in 300 visible gives a range of 200; with nothing to
// scroll the bar gets an empty rectangle at the right edge and 0 is returned.
int CContainerUI::PlaceScrollBar(int content_height) {
    if (vscroll_ == nullptr) {
        return 0;
    }
    const RECT inner = InnerRect();
    const int visible = static_cast<int>(inner.bottom - inner.top);
    vscroll_->SetScrollRange(content_height - visible);
    if (vscroll_->GetScrollRange() <= 0) {
        vscroll_->SetPos({inner.right, inner.top, inner.right, inner.top});
        return 0;
    }
    const int width = ScrollBarWidth();
    vscroll_->SetPos({inner.right - width, inner.top, inner.right, inner.bottom});
    return width;
}

bool CContainerUI::Add(CControlUI* control) {
    return AddAt(control, GetCount());
}

bool CContainerUI::AddAt(CControlUI* control, int index) {
    // index may equal the count, which appends; the container takes ownership of control and gives
    // it the manager, with itself as parent.
    if (control == nullptr || index < 0 || index > GetCount()) {
        return false;
    }
    items_.insert(items_.begin() + index, control);
    control->SetManager(manager_, this);
    NeedUpdate();
    return true;
}

bool CContainerUI::Remove(CControlUI* control) {
    // Only children of this container are deleted; an unknown control is left alone and false is
    // returned.
    auto it = std::find(items_.begin(), items_.end(), control);
    if (it == items_.end()) {
        return false;
    }
    items_.erase(it);
    delete control;
    NeedUpdate();
    return true;
}

void CContainerUI::RemoveAll() {
    std::vector<CControlUI*> items;
    // items_ is emptied before any child is deleted, so the container already lists no children
    // while they are being destroyed.
    items.swap(items_);
    for (CControlUI* item : items) {
        delete item;
    }
    NeedUpdate();
}

CControlUI* CContainerUI::GetItemAt(int index) const {
    return index >= 0 && index < GetCount() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

int CContainerUI::GetItemIndex(CControlUI* control) const {
    auto it = std::find(items_.begin(), items_.end(), control);
    return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

RECT CContainerUI::GetInset() const {
    // The inset is stored unscaled and scaled on each read; SetInset takes unscaled values, and
    // child padding works the same way.
    return Scale(inset_);
}

void CContainerUI::SetInset(RECT inset) {
    inset_ = inset;
    NeedUpdate();
}

int CContainerUI::GetChildPadding() const {
    return Scale(child_padding_);
}

void CContainerUI::SetChildPadding(int padding) {
    child_padding_ = padding;
    NeedUpdate();
}

void CContainerUI::SetManager(CPaintManagerUI* manager, CControlUI* parent) {
    // Children and the scroll bar follow the container into a new manager.
    CControlUI::SetManager(manager, parent);
    for (CControlUI* item : items_) {
        item->SetManager(manager, this);
    }
    if (vscroll_ != nullptr) {
        vscroll_->SetManager(manager, this);
    }
}

RECT CContainerUI::InnerRect() const {
    const RECT inset = GetInset();
    return {pos_.left + inset.left, pos_.top + inset.top, pos_.right - inset.right,
            pos_.bottom - inset.bottom};
}

void CContainerUI::PlaceFloat(CControlUI* control) {
    // Float positions are relative to the container's top-left corner; a right or bottom edge that
    // is not past the left or top falls back to the fixed width or height. Example: a float pos of
    // {10, 5, 0, 0} with a fixed size of 80x20 gives {left+10, top+5, left+90, top+25}.
    const RECT f = control->GetFloatPos();
    RECT rect{pos_.left + f.left, pos_.top + f.top, pos_.left + f.right, pos_.top + f.bottom};
    if (f.right <= f.left) {
        rect.right = rect.left + control->GetFixedWidth();
    }
    if (f.bottom <= f.top) {
        rect.bottom = rect.top + control->GetFixedHeight();
    }
    control->SetPos(rect);
}

void CContainerUI::SetPos(RECT rect) {
    // The plain container stacks every visible non-float child over the whole inner rectangle,
    // less the child's padding; only the layouts below place children one after another.
    CControlUI::SetPos(rect);
    const RECT inner = InnerRect();
    for (CControlUI* item : items_) {
        if (!item->IsVisible()) {
            continue;
        }
        if (item->IsFloat()) {
            PlaceFloat(item);
            continue;
        }
        const RECT pad = item->GetPadding();
        item->SetPos({inner.left + pad.left, inner.top + pad.top, inner.right - pad.right,
                      inner.bottom - pad.bottom});
    }
}

void CContainerUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
    if (name == L"inset") {
        SetInset(ParseRect(value));
    } else if (name == L"vscrollbar") {
        EnableScrollBar(ParseBool(value));
    } else if (name == L"childpadding") {
        SetChildPadding(ParseLength(value));
    } else if (name == L"childalign") {
        // Unknown alignment values fall back to left and top; every attribute is also passed on to
        // the base control.
        child_align_ = value == L"center"  ? kAlignCenter
                       : value == L"right" ? kAlignRight
                                           : kAlignLeft;
    } else if (name == L"childvalign") {
        child_valign_ = value == L"vcenter" || value == L"center" ? kAlignVCenter
                        : value == L"bottom"                      ? kAlignBottom
                                                                  : kAlignTop;
    }
    CControlUI::SetAttribute(name, value);
}

CControlUI* CContainerUI::FindControlByName(const std::wstring& name) {
    // Searches depth-first, this container before its children, and the first match wins.
    if (name_ == name) {
        return this;
    }
    for (CControlUI* item : items_) {
        if (CControlUI* found = item->FindControlByName(name); found != nullptr) {
            return found;
        }
    }
    return nullptr;
}

CControlUI* CContainerUI::FindSubControl(const std::wstring& name) {
    // Like FindControlByName, but without matching this container's own name.
    for (CControlUI* item : items_) {
        if (CControlUI* found = item->FindControlByName(name); found != nullptr) {
            return found;
        }
    }
    return nullptr;
}

CControlUI* CContainerUI::FindControlAt(POINT point) {
    if (!IsVisible()) {
        return nullptr;
    }
    if (point.x < pos_.left || point.x >= pos_.right || point.y < pos_.top ||
        point.y >= pos_.bottom) {
        return nullptr;
    }
    // The scroll bar takes hits only while there is something to scroll.
    if (vscroll_ != nullptr && vscroll_->GetScrollRange() > 0) {
        const RECT bar = vscroll_->GetPos();
        if (point.x >= bar.left && point.x < bar.right && point.y >= bar.top &&
            point.y < bar.bottom) {
            return vscroll_;
        }
    }
    // Later children are painted over earlier ones, so they are asked first.
    for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
        if (CControlUI* found = (*it)->FindControlAt(point); found != nullptr) {
            return found;
        }
    }
    // A point over no child hits the container only when the container accepts the mouse.
    return mouse_enabled_ ? this : nullptr;
}

void CContainerUI::ForEach(const std::function<void(CControlUI*)>& visit) {
    // Visits in pre-order: the container, then each child's subtree.
    visit(this);
    for (CControlUI* item : items_) {
        item->ForEach(visit);
    }
}

void CContainerUI::DoPaint(cairo_t* cr, const RECT& paint) {
    if (!IsVisible()) {
        return;
    }
    CControlUI::DoPaint(cr, paint);
    cairo_save(cr);
    // A scrolled column shows its children only inside its inset.
    const RECT clip = vscroll_ != nullptr ? InnerRect() : pos_;
    cairo_rectangle(cr, clip.left, clip.top, clip.right - clip.left, clip.bottom - clip.top);
    cairo_clip(cr);
    for (CControlUI* item : items_) {
        item->DoPaint(cr, paint);
    }
    // The bar is painted after the children, over them, and inside the same clip.
    if (vscroll_ != nullptr) {
        vscroll_->DoPaint(cr, paint);
    }
    cairo_restore(cr);
}

void CVerticalLayoutUI::SetPos(RECT rect) {
    // Stacks children top to bottom. Children whose estimated height is 0 stretch to share what
    // the others leave; the others keep their estimated height, clamped to their min and max.
    // Float children are left out of the measurement and placed by PlaceFloat.
    CControlUI::SetPos(rect);
    const RECT inner = InnerRect();
    int available_w = static_cast<int>(inner.right - inner.left);
    const int available_h = static_cast<int>(inner.bottom - inner.top);
    const int gap = GetChildPadding();

    // Fixed heights, paddings and the number of stretching children at a width.
    int stretch_count = 0;
    // Returns the sum of fixed heights, paddings and gaps, and sets stretch_count as a side
    // effect; stretching children add only their padding.
    const auto measure = [&](int width) {
        int fixed = 0;
        int counted = 0;
        stretch_count = 0;
        for (CControlUI* item : items_) {
            if (!item->IsVisible() || item->IsFloat()) {
                continue;
            }
            const SIZE size = item->EstimateSize({width, available_h});
            if (size.cy == 0) {
                ++stretch_count;
            } else {
                fixed +=
                    Clamp(static_cast<int>(size.cy), item->GetMinHeight(), item->GetMaxHeight());
            }
            const RECT pad = item->GetPadding();
            fixed += static_cast<int>(pad.top + pad.bottom);
            ++counted;
        }
        if (counted > 1) {
            fixed += (counted - 1) * gap;
        }
        return fixed;
    };
    int fixed = measure(available_w);
    int scroll = 0;
    if (vscroll_ != nullptr) {
        // Content taller than the column: the scroll bar takes its width from the children,
        // which may make them taller still.
        if (fixed > available_h) {
            available_w = std::max(0, available_w - ScrollBarWidth());
            fixed = measure(available_w);
        }
        // PlaceScrollBar sets the range from the measured height before the position is read, so a
        // shrunken range has already clamped the position.
        PlaceScrollBar(fixed);
        scroll = vscroll_->GetScrollPos();
    }
    // When content overflows, remaining is 0 and stretching children get zero height before min
    // clamping. Example: 300 available, 200 fixed and three stretching children give 100
    // remaining, a share of 33, and 34 for the last.
    const int remaining = std::max(0, available_h - fixed);
    const int share = stretch_count > 0 ? remaining / stretch_count : 0;

    // Children start above the inner top by the scroll position, so scrolling moves them up.
    int y = static_cast<int>(inner.top) - scroll;
    int stretched = 0;
    for (CControlUI* item : items_) {
        if (!item->IsVisible()) {
            continue;
        }
        if (item->IsFloat()) {
            PlaceFloat(item);
            continue;
        }
        const RECT pad = item->GetPadding();
        SIZE size = item->EstimateSize({available_w, available_h});
        int height = static_cast<int>(size.cy);
        if (height == 0) {
            ++stretched;
            // The last stretching child takes what integer division left over.
            height = stretched == stretch_count ? remaining - share * (stretch_count - 1) : share;
        }
        height = Clamp(height, item->GetMinHeight(), item->GetMaxHeight());
        int width = static_cast<int>(size.cx);
        const int room = available_w - static_cast<int>(pad.left + pad.right);
        // A width of 0 fills the room the horizontal padding leaves; alignment then places
        // narrower children within that room.
        if (width == 0) {
            width = room;
        }
        width = Clamp(width, item->GetMinWidth(), item->GetMaxWidth());
        int x = static_cast<int>(inner.left + pad.left);
        if ((child_align_ & kAlignCenter) != 0) {
            x += (room - width) / 2;
        } else if ((child_align_ & kAlignRight) != 0) {
            x += room - width;
        }
        item->SetPos({x, y + pad.top, x + width, y + pad.top + height});
        // Each child advances y by its padding, its height and one gap, matching what measure
        // counted.
        y += static_cast<int>(pad.top + pad.bottom) + height + gap;
    }
}

void CHorizontalLayoutUI::SetPos(RECT rect) {
    // Lays children out left to right the way the vertical layout stacks them, with an estimated
    // width of 0 meaning stretch, and with no scroll bar.
    CControlUI::SetPos(rect);
    const RECT inner = InnerRect();
    const int available_w = static_cast<int>(inner.right - inner.left);
    const int available_h = static_cast<int>(inner.bottom - inner.top);
    const int gap = GetChildPadding();

    int fixed = 0;
    int stretch_count = 0;
    int counted = 0;
    for (CControlUI* item : items_) {
        if (!item->IsVisible() || item->IsFloat()) {
            continue;
        }
        const SIZE size = item->EstimateSize({available_w, available_h});
        if (size.cx == 0) {
            ++stretch_count;
        } else {
            fixed += Clamp(static_cast<int>(size.cx), item->GetMinWidth(), item->GetMaxWidth());
        }
        const RECT pad = item->GetPadding();
        fixed += static_cast<int>(pad.left + pad.right);
        ++counted;
    }
    if (counted > 1) {
        fixed += (counted - 1) * gap;
    }
    // Example: 500 wide, two children fixed at 100 each, one stretching child and a gap of 10:
    // fixed is 200 + 2 * 10 = 220, so the stretching child gets 280.
    const int remaining = std::max(0, available_w - fixed);
    const int share = stretch_count > 0 ? remaining / stretch_count : 0;

    int x = static_cast<int>(inner.left);
    int stretched = 0;
    for (CControlUI* item : items_) {
        if (!item->IsVisible()) {
            continue;
        }
        if (item->IsFloat()) {
            PlaceFloat(item);
            continue;
        }
        const RECT pad = item->GetPadding();
        SIZE size = item->EstimateSize({available_w, available_h});
        int width = static_cast<int>(size.cx);
        if (width == 0) {
            ++stretched;
            width = stretched == stretch_count ? remaining - share * (stretch_count - 1) : share;
        }
        width = Clamp(width, item->GetMinWidth(), item->GetMaxWidth());
        int height = static_cast<int>(size.cy);
        const int room = available_h - static_cast<int>(pad.top + pad.bottom);
        if (height == 0) {
            height = room;
        }
        height = Clamp(height, item->GetMinHeight(), item->GetMaxHeight());
        int y = static_cast<int>(inner.top + pad.top);
        // Vertical alignment works within the room the vertical padding leaves.
        if ((child_valign_ & kAlignVCenter) != 0) {
            y += (room - height) / 2;
        } else if ((child_valign_ & kAlignBottom) != 0) {
            y += room - height;
        }
        item->SetPos({x + pad.left, y, x + pad.left + width, y + height});
        x += static_cast<int>(pad.left + pad.right) + width + gap;
    }
}

bool CTabLayoutUI::SelectItem(int index) {
    // An out-of-range index changes nothing and sends no "tabselect"; otherwise only the selected
    // child stays visible.
    if (index < 0 || index >= GetCount()) {
        return false;
    }
    current_ = index;
    for (int i = 0; i < GetCount(); ++i) {
        GetItemAt(i)->SetInternVisible(i == index);
    }
    NeedUpdate();
    if (manager_ != nullptr) {
        manager_->SendNotify(this, L"tabselect", static_cast<WPARAM>(index));
    }
    return true;
}

void CTabLayoutUI::SetManager(CPaintManagerUI* manager, CControlUI* parent) {
    // Visibility is applied again here and in SetPos, so children added after a selection, or
    // after a selectedid read before they existed, are still shown or hidden correctly; an index
    // that no child has hides all of them.
    CContainerUI::SetManager(manager, parent);
    for (int i = 0; i < GetCount(); ++i) {
        GetItemAt(i)->SetInternVisible(i == current_);
    }
}

void CTabLayoutUI::SetPos(RECT rect) {
    for (int i = 0; i < GetCount(); ++i) {
        GetItemAt(i)->SetInternVisible(i == current_);
    }
    CContainerUI::SetPos(rect);
}

void CTabLayoutUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
    if (name == L"selectedid") {
        // The index is only stored here; SetPos or SetManager applies it.
        current_ = ParseInt(value);
    }
    CContainerUI::SetAttribute(name, value);
}

void CListContainerElementUI::SetSelectedState(bool selected) {
    selected_ = selected;
    Invalidate();
}

void CListContainerElementUI::DoEvent(TEventUI& event) {
    // A release on an enabled row selects that row in its parent list, when the parent is a
    // CListUI, and the event goes no further.
    if (event.Type == UiEvent::ButtonUp && IsEnabled()) {
        if (auto* list = dynamic_cast<CListUI*>(parent_); list != nullptr) {
            list->SelectItem(list->GetItemIndex(this));
        }
        return;
    }
    CHorizontalLayoutUI::DoEvent(event);
}

void CListContainerElementUI::DoPaint(cairo_t* cr, const RECT& paint) {
    CHorizontalLayoutUI::DoPaint(cr, paint);
    // The overlay is drawn over the children at 35% opacity, and only when the colour's alpha byte
    // is not zero.
    if (selected_ && IsVisible() && (selected_color_ >> 24) != 0) {
        cairo_save(cr);
        cairo_set_source_rgba(cr, ((selected_color_ >> 16) & 0xFF) / 255.0,
                              ((selected_color_ >> 8) & 0xFF) / 255.0,
                              (selected_color_ & 0xFF) / 255.0, 0.35);
        cairo_rectangle(cr, pos_.left, pos_.top, GetWidth(), GetHeight());
        cairo_fill(cr);
        cairo_restore(cr);
    }
}

void CListContainerElementUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
    if (name == L"selectedbkcolor") {
        selected_color_ = ParseColor(value);
    }
    CHorizontalLayoutUI::SetAttribute(name, value);
}

bool CListUI::SelectItem(int index) {
    if (index < 0 || index >= GetCount()) {
        return false;
    }
    // Only CListContainerElementUI rows get a selected state; other children are skipped but still
    // count toward the index.
    for (int i = 0; i < GetCount(); ++i) {
        if (auto* row = dynamic_cast<CListContainerElementUI*>(GetItemAt(i)); row != nullptr) {
            row->SetSelectedState(i == index);
        }
    }
    current_ = index;
    if (manager_ != nullptr) {
        manager_->SendNotify(this, L"itemselect", static_cast<WPARAM>(index));
    }
    return true;
}

void CListUI::DoEvent(TEventUI& event) {
    CVerticalLayoutUI::DoEvent(event);
}

} // namespace dui
