#pragma once

// Pop-up menus: a menu window built from a layout whose root is a Menu, placed at a screen point,
// with rows (MenuElement) added from the layout or from code. A click on a row posts
// WM_MENUCLICK to the main window with a MenuCmd record in lParam (the receiver frees it, for
// example with TakeRecord) and closes the menu.

#include "platform/dui/containers.h"
#include "platform/dui/controls.h"
#include "platform/dui/window_wnd.h"

#include <string>

namespace dui {

inline constexpr UINT WM_MENUCLICK = WM_USER + 121;

struct MenuCmd {
    std::wstring szName;
    std::wstring szUserData;
    std::wstring szText;
    bool bChecked = false;
};

// Where the menu sits against its point: Left|Top puts its top-left corner there, Right its
// right edge, Bottom its bottom edge.
enum MenuAlignment : unsigned {
    eMenuAlignment_Left = 1u << 1,
    eMenuAlignment_Top = 1u << 2,
    eMenuAlignment_Right = 1u << 3,
    eMenuAlignment_Bottom = 1u << 4,
};

class CMenuElementUI : public CButtonUI {
public:
    CMenuElementUI();
    std::wstring GetClass() const override { return L"MenuElementUI"; }
};

class CMenuUI : public CVerticalLayoutUI {
public:
    std::wstring GetClass() const override { return L"MenuUI"; }
};

class CMenuWnd : public WindowImplBase {
public:
    // Builds the menu from the layout and shows it at the point (screen coordinates) above the
    // main window; answers nullptr when the layout cannot be built or has no Menu root. The
    // object frees itself when its window goes.
    static CMenuWnd* CreateMenu(CMenuElementUI* owner, const std::wstring& xml, POINT point,
                                CPaintManagerUI* mainPaintManager, void* checkInfo = nullptr,
                                unsigned alignment = eMenuAlignment_Left | eMenuAlignment_Top);

    CMenuUI* GetMenuUI() const { return menu_; }
    // Fits the window to its rows (after rows were added or changed) and places it again.
    void ResizeMenu();

    std::wstring GetWindowClassName() const override { return L"MenuWnd"; }
    std::wstring GetSkinFile() override { return xml_; }
    void Notify(TNotifyUI& msg) override;
    LRESULT MessageHandler(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override;

protected:
    LRESULT OnCreate(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override;
    void OnFinalMessage(HWND hwnd) override;

private:
    CMenuWnd(std::wstring xml, POINT point, HWND mainWnd, unsigned alignment);

    std::wstring xml_;
    POINT point_;
    HWND main_wnd_;
    unsigned alignment_;
    CMenuUI* menu_ = nullptr;
};

} // namespace dui
