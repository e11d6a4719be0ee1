/*
 * Pop-up menu windows. CreateMenu allocates a CMenuWnd and creates its window. OnCreate then
 * builds the layout into a CMenuUI root and registers the window as the paint manager's
 * pre-message filter and notifier, and ResizeMenu sizes and places the window from its visible
 * rows. A click on a row becomes a MenuCmd posted to the main window, and either a click or Escape
 * closes the menu. OnFinalMessage deletes the object, so callers never delete it themselves.
 */
#include "platform/dui/menu.h"

#include "platform/dui/dialog_builder.h"
#include "platform/win/virtual_keys.h"

#include <algorithm>
#include <memory>

namespace dui {

CMenuElementUI::CMenuElementUI() {
    // Rows default to left-aligned, vertically centred text with 12 units of space on the left and
    // right.
    text_style_ = kAlignLeft | kAlignVCenter;
    text_padding_ = {12, 0, 12, 0};
}

CMenuWnd::CMenuWnd(std::wstring xml, POINT point, HWND mainWnd, unsigned alignment)
    : xml_(std::move(xml)), point_(point), main_wnd_(mainWnd), alignment_(alignment) {}

CMenuWnd* CMenuWnd::CreateMenu(CMenuElementUI*, const std::wstring& xml, POINT point,
                               CPaintManagerUI* mainPaintManager, void*, unsigned alignment) {
    const HWND main = mainPaintManager != nullptr ? mainPaintManager->GetPaintWindow() : nullptr;
    auto* menu = new CMenuWnd(xml, point, main, alignment);
    if (mainPaintManager != nullptr) {
        // The DPI is copied before Create, while there is no window to resize, so OnCreate builds
        // the layout at the main window's scale.
        menu->m_pm.SetDPI(mainPaintManager->GetDPI());
    }
    // On failure the window frees the object in its final message.
    if (menu->Create(main, L"", WS_POPUP | WS_CLIPCHILDREN, WS_EX_TOOLWINDOW | WS_EX_TOPMOST, 0, 0,
                     0, 0) == nullptr) {
        return nullptr;
    }
    menu->ResizeMenu();
    return menu;
}

LRESULT CMenuWnd::OnCreate(UINT, WPARAM, LPARAM, bool& handled) {
    handled = true;
    m_pm.Init(hwnd_, nullptr);
    m_pm.AddPreMessageFilter(this);
    CDialogBuilder builder;
    CControlUI* root = builder.Create(xml_, this, &m_pm);
    menu_ = dynamic_cast<CMenuUI*>(root);
    // A layout whose root is not a Menu is refused: the unattached root is deleted here, and -1
    // refuses the window.
    if (menu_ == nullptr) {
        delete root;
        return -1;
    }
    m_pm.AttachDialog(menu_);
    m_pm.AddNotifier(this);
    return 0;
}

void CMenuWnd::ResizeMenu() {
    if (menu_ == nullptr) {
        return;
    }
    int width = menu_->GetFixedWidth();
    const RECT inset = menu_->GetInset();
    // Height starts from the menu's top and bottom inset and adds each visible row's fixed height
    // and vertical padding. Example: inset 2 and 2, two rows of 30 and child padding 1 give 4 + 60
    // + 1 = 65.
    int height = static_cast<int>(inset.top + inset.bottom);
    int rows = 0;
    for (int i = 0; i < menu_->GetCount(); ++i) {
        CControlUI* row = menu_->GetItemAt(i);
        if (!row->IsVisible()) {
            continue;
        }
        const RECT pad = row->GetPadding();
        height += row->GetFixedHeight() + static_cast<int>(pad.top + pad.bottom);
        width = std::max(width, row->GetFixedWidth() + static_cast<int>(pad.left + pad.right +
                                                                        inset.left + inset.right));
        ++rows;
    }
    // Child padding lies only between visible rows, so n rows add n-1 gaps.
    if (rows > 1) {
        height += (rows - 1) * menu_->GetChildPadding();
    }
    // A menu with no visible rows still gets a 1x1 window.
    width = std::max(width, 1);
    height = std::max(height, 1);
    long left = point_.x;
    long top = point_.y;
    // Right puts the menu's right edge at the point and Bottom its bottom edge. Example: width 150
    // at x 500 with Right gives left 350.
    if ((alignment_ & eMenuAlignment_Right) != 0) {
        left = point_.x - width;
    }
    if ((alignment_ & eMenuAlignment_Bottom) != 0) {
        top = point_.y - height;
    }
    SetWindowPos(hwnd_, HWND_TOPMOST, static_cast<int>(left), static_cast<int>(top), width, height,
                 SWP_SHOWWINDOW);
}

void CMenuWnd::Notify(TNotifyUI& msg) {
    auto* element = dynamic_cast<CMenuElementUI*>(msg.pSender);
    // Only clicks on menu rows are answered; notifications from any other control pass.
    if (msg.sType != L"click" || element == nullptr) {
        return;
    }
    auto command = std::make_unique<MenuCmd>();
    command->szName = element->GetName();
    command->szUserData = element->GetUserData();
    command->szText = element->GetText();
    // The record is posted only while the main window exists; otherwise the unique_ptr frees it
    // when this method returns.
    if (IsWindow(main_wnd_)) {
        PostRecord(main_wnd_, WM_MENUCLICK, 0, std::move(command));
    }
    Close(1);
}

LRESULT CMenuWnd::MessageHandler(UINT message, WPARAM wparam, LPARAM, bool& handled) {
    // As a pre-message filter, this runs before the paint manager's own Escape handling; other
    // keys are left unhandled.
    if (message == WM_KEYDOWN && wparam == VK_ESCAPE) {
        handled = true;
        Close(1);
    }
    return 0;
}

void CMenuWnd::OnFinalMessage(HWND hwnd) {
    WindowImplBase::OnFinalMessage(hwnd);
    // The object is gone after this line, so nothing may touch its members.
    delete this;
}

} // namespace dui
