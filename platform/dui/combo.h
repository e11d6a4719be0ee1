#pragma once

// A combo box: holds rows of text (CListLabelElementUI), shows the selected one and opens a
// drop-down list window below itself when clicked. Selecting a row, from the list or from code,
// sends "itemselect".

#include "platform/dui/containers.h"
#include "platform/dui/controls.h"

namespace dui {

class CListLabelElementUI : public CLabelUI {
public:
    CListLabelElementUI();
    std::wstring GetClass() const override { return L"ListLabelElementUI"; }
};

class CComboUI : public CContainerUI {
public:
    CComboUI();
    ~CComboUI() override;
    std::wstring GetClass() const override { return L"ComboUI"; }

    int GetCurSel() const { return current_; }
    // Selects a row and sends "itemselect" (wParam the row); answers false for a bad index.
    bool SelectItem(int index, bool takeFocus = false);
    std::wstring GetText() const override;
    // Opens the drop-down list; answers false when disabled, hidden, empty or outside a window.
    bool Activate() override;
    HWND GetDropWindow() const { return drop_; }

    void SetPos(RECT rect) override;
    CControlUI* FindControlByName(const std::wstring& name) override;
    CControlUI* FindControlAt(POINT point) override;
    void DoEvent(TEventUI& event) override;
    void DoPaint(cairo_t* cr, const RECT& paint) override;
    void SetAttribute(const std::wstring& name, const std::wstring& value) override;

private:
    int current_ = -1;
    int row_height_ = 24;
    HWND drop_ = nullptr;
    bool pushed_ = false;
};

} // namespace dui
