#pragma once

// Containers: a plain container gives every child its whole inner rectangle; vertical and
// horizontal layouts stack children with fixed or shared (stretch) sizes; a tab layout shows one
// child; a list is a vertical layout whose items can be selected.

#include "platform/dui/control.h"

#include <vector>

namespace dui {

class CContainerUI;

// The vertical scroll bar of a scrolling container: a track with a thumb whose length shows the
// visible share of the content. Dragging the thumb, a press on the track (a page) and the wheel
// over the container move the content.
class CScrollBarUI : public CControlUI {
public:
    CScrollBarUI();
    std::wstring GetClass() const override { return L"ScrollBarUI"; }
    void SetOwner(CContainerUI* owner) { owner_ = owner; }
    // The content beyond the visible height, and how far it is scrolled (0 ... range).
    int GetScrollRange() const { return range_; }
    void SetScrollRange(int range);
    int GetScrollPos() const { return pos_value_; }
    void SetScrollPos(int pos);
    // The thumb's rectangle in window coordinates.
    RECT GetThumbRect() const;
    void SetAttribute(const std::wstring& name, const std::wstring& value) override;
    void DoEvent(TEventUI& event) override;
    void DoPaint(cairo_t* cr, const RECT& paint) override;

private:
    CContainerUI* owner_ = nullptr;
    int range_ = 0;
    int pos_value_ = 0;
    std::uint32_t thumb_color_ = 0xFFC2C2C2;
    bool dragging_ = false;
    int drag_start_y_ = 0;
    int drag_start_pos_ = 0;
};

class CContainerUI : public CControlUI {
public:
    ~CContainerUI() override;
    std::wstring GetClass() const override { return L"ContainerUI"; }

    bool Add(CControlUI* control);
    bool AddAt(CControlUI* control, int index);
    // Removes and frees the control.
    bool Remove(CControlUI* control);
    void RemoveAll();
    int GetCount() const { return static_cast<int>(items_.size()); }
    CControlUI* GetItemAt(int index) const;
    int GetItemIndex(CControlUI* control) const;

    RECT GetInset() const;
    void SetInset(RECT inset);
    int GetChildPadding() const;
    void SetChildPadding(int padding);
    // Where fixed-size children sit across the layout direction: kAlignLeft/Center/Right for
    // vertical layouts, kAlignTop/VCenter/Bottom for horizontal ones.
    void SetChildAlign(unsigned align) { child_align_ = align; }
    void SetChildVAlign(unsigned align) { child_valign_ = align; }

    void SetManager(CPaintManagerUI* manager, CControlUI* parent) override;
    void SetPos(RECT rect) override;
    void SetAttribute(const std::wstring& name, const std::wstring& value) override;
    CControlUI* FindControlByName(const std::wstring& name) override;
    CControlUI* FindControlAt(POINT point) override;
    void ForEach(const std::function<void(CControlUI*)>& visit) override;
    void DoPaint(cairo_t* cr, const RECT& paint) override;
    CControlUI* FindSubControl(const std::wstring& name);

    // Scrolling ("vscrollbar" in a layout): a vertical layout whose children need more height
    // than it has shows a scroll bar at its right edge and moves them by the scroll position.
    void EnableScrollBar(bool vertical);
    CScrollBarUI* GetVerticalScrollBar() const { return vscroll_; }
    int GetScrollPos() const;
    int GetScrollRange() const;
    // Moves the content (clamped to 0 ... range), lays it out again and sends "scroll".
    void SetScrollPos(int pos);
    void LineUp();
    void LineDown();
    void PageUp();
    void PageDown();
    // Scrolls so that the child is wholly visible.
    void EnsureVisible(CControlUI* child);
    bool HandleWheel(TEventUI& event) override;

protected:
    RECT InnerRect() const;
    void PlaceFloat(CControlUI* control);
    // After a layout: shows the scroll bar for the content height and places it; answers the
    // width the children lose to it (0 when it is hidden).
    int PlaceScrollBar(int content_height);
    int ScrollBarWidth() const;

    CScrollBarUI* vscroll_ = nullptr;

    std::vector<CControlUI*> items_;
    RECT inset_;
    int child_padding_ = 0;
    unsigned child_align_ = kAlignLeft;
    unsigned child_valign_ = kAlignTop;
};

class CVerticalLayoutUI : public CContainerUI {
public:
    std::wstring GetClass() const override { return L"VerticalLayoutUI"; }
    void SetPos(RECT rect) override;
};

class CHorizontalLayoutUI : public CContainerUI {
public:
    std::wstring GetClass() const override { return L"HorizontalLayoutUI"; }
    void SetPos(RECT rect) override;
};

class CTabLayoutUI : public CContainerUI {
public:
    std::wstring GetClass() const override { return L"TabLayoutUI"; }
    int GetCurSel() const { return current_; }
    bool SelectItem(int index);
    void SetPos(RECT rect) override;
    void SetAttribute(const std::wstring& name, const std::wstring& value) override;
    void SetManager(CPaintManagerUI* manager, CControlUI* parent) override;

private:
    int current_ = 0;
};

// One row of a list; selectable by a click.
class CListContainerElementUI : public CHorizontalLayoutUI {
public:
    std::wstring GetClass() const override { return L"ListContainerElementUI"; }
    bool IsSelected() const { return selected_; }
    void SetSelectedState(bool selected);
    void DoEvent(TEventUI& event) override;
    void DoPaint(cairo_t* cr, const RECT& paint) override;
    void SetAttribute(const std::wstring& name, const std::wstring& value) override;

private:
    bool selected_ = false;
    std::uint32_t selected_color_ = 0;
};

class CListUI : public CVerticalLayoutUI {
public:
    std::wstring GetClass() const override { return L"ListUI"; }
    int GetCurSel() const { return current_; }
    // Selects the row and sends "itemselect" (also when selected from code).
    bool SelectItem(int index);
    void DoEvent(TEventUI& event) override;

private:
    int current_ = -1;
};

} // namespace dui
