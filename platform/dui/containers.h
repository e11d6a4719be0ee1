#pragma once

// Containers: a plain container gives every child its whole inner rectangle; vertical and
// horizontal layouts stack children with fixed or shared (stretch) sizes; a tab layout shows one
// child; a list is a vertical layout whose items can be selected.

#include "platform/dui/control.h"

#include <vector>

namespace dui {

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

protected:
    RECT InnerRect() const;
    void PlaceFloat(CControlUI* control);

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
