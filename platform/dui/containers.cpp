#include "platform/dui/containers.h"

#include "platform/dui/dui_text.h"
#include "platform/dui/paint_manager.h"

#include <cairo.h>

#include <algorithm>

namespace dui {

namespace {

int Clamp(int value, int low, int high) {
    return std::max(low, std::min(value, std::max(low, high)));
}

} // namespace

CContainerUI::~CContainerUI() {
    RemoveAll();
}

bool CContainerUI::Add(CControlUI* control) {
    return AddAt(control, GetCount());
}

bool CContainerUI::AddAt(CControlUI* control, int index) {
    if (control == nullptr || index < 0 || index > GetCount()) {
        return false;
    }
    items_.insert(items_.begin() + index, control);
    control->SetManager(manager_, this);
    NeedUpdate();
    return true;
}

bool CContainerUI::Remove(CControlUI* control) {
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
    CControlUI::SetManager(manager, parent);
    for (CControlUI* item : items_) {
        item->SetManager(manager, this);
    }
}

RECT CContainerUI::InnerRect() const {
    const RECT inset = GetInset();
    return {pos_.left + inset.left, pos_.top + inset.top, pos_.right - inset.right,
            pos_.bottom - inset.bottom};
}

void CContainerUI::PlaceFloat(CControlUI* control) {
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
    } else if (name == L"childpadding") {
        SetChildPadding(ParseLength(value));
    } else if (name == L"childalign") {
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
    // Later children are painted over earlier ones, so they are asked first.
    for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
        if (CControlUI* found = (*it)->FindControlAt(point); found != nullptr) {
            return found;
        }
    }
    return mouse_enabled_ ? this : nullptr;
}

void CContainerUI::ForEach(const std::function<void(CControlUI*)>& visit) {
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
    cairo_rectangle(cr, pos_.left, pos_.top, GetWidth(), GetHeight());
    cairo_clip(cr);
    for (CControlUI* item : items_) {
        item->DoPaint(cr, paint);
    }
    cairo_restore(cr);
}

void CVerticalLayoutUI::SetPos(RECT rect) {
    CControlUI::SetPos(rect);
    const RECT inner = InnerRect();
    const int available_w = static_cast<int>(inner.right - inner.left);
    const int available_h = static_cast<int>(inner.bottom - inner.top);
    const int gap = GetChildPadding();

    // First pass: fixed heights, paddings and the number of stretching children.
    int fixed = 0;
    int stretch_count = 0;
    int counted = 0;
    for (CControlUI* item : items_) {
        if (!item->IsVisible() || item->IsFloat()) {
            continue;
        }
        const SIZE size = item->EstimateSize({available_w, available_h});
        if (size.cy == 0) {
            ++stretch_count;
        } else {
            fixed += Clamp(static_cast<int>(size.cy), item->GetMinHeight(), item->GetMaxHeight());
        }
        const RECT pad = item->GetPadding();
        fixed += static_cast<int>(pad.top + pad.bottom);
        ++counted;
    }
    if (counted > 1) {
        fixed += (counted - 1) * gap;
    }
    const int remaining = std::max(0, available_h - fixed);
    const int share = stretch_count > 0 ? remaining / stretch_count : 0;

    int y = static_cast<int>(inner.top);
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
        y += static_cast<int>(pad.top + pad.bottom) + height + gap;
    }
}

void CHorizontalLayoutUI::SetPos(RECT rect) {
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
        current_ = ParseInt(value);
    }
    CContainerUI::SetAttribute(name, value);
}

void CListContainerElementUI::SetSelectedState(bool selected) {
    selected_ = selected;
    Invalidate();
}

void CListContainerElementUI::DoEvent(TEventUI& event) {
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
