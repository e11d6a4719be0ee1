// The exam window's toolbar along its foot: the settings menu (the log upload and the update
// check, with the mark of an update found), the input-method and zoom popups shown over their
// buttons, the switch-out button of screen cutting, and the refresh of the current page.

#include "browser/multi_tab_page_web_browser_ui.h"

#include "net/update_server_interface.h"
#include "platform/dui/menu.h"
#include "platform/win/key_synthesizer.h"
#include "platform/win/virtual_keys.h"
#include "ui/message_windows.h"

namespace {

// The button under a popup takes the first color while the popup is shown and the second
// otherwise.
constexpr std::uint32_t kPopupShownColor = 0xFF16182E;
constexpr std::uint32_t kPopupHiddenColor = 0xFF202340;

bool Inside(const RECT& r, POINT p) {
    // The rectangle is half-open: for r = {0,0,10,10}, the point (9,9) is inside and (10,5) is
    // not.
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

} // namespace

// ---- refresh ----

void CMultiTabPageWebBrowserUI::Refresh(int browser_id) {
    if (!client_) {
        return;
    }
    // Ctrl held at the click: reload without the cache. The keyboard is asked, not the page:
    // the page lost the focus to the toolbar and with it the keys it saw held.
    if (qs::win::GetKeySynthesizer().IsKeyDown(qs::win::kVkControl)) {
        client_->ReloadBrowserIgnoreCache(browser_id);
    } else {
        client_->ReloadBrowser(browser_id);
    }
}

// ---- settings menu and update check ----

void CMultiTabPageWebBrowserUI::ShowSettingsMenu() {
    // A second click acts as a toggle. The open menu is sent WM_CLOSE with WPARAM 1, focus returns
    // to this window, the handle is cleared and no new menu opens.
    if (settings_menu_ != nullptr && IsWindow(settings_menu_)) {
        SetActiveWindow(hwnd_);
        ::PostMessage(settings_menu_, WM_CLOSE, 1, 0);
        settings_menu_ = nullptr;
        return;
    }
    dui::CControlUI* anchor = m_pm.FindControl(L"setting_ver");
    if (anchor == nullptr) {
        return;
    }
    // The menu opens 80 DIPs above the anchor's top, scaled by dpi_; at dpi 144 that is 144*80/96
    // = 120 pixels.
    POINT point{anchor->GetPos().left, anchor->GetPos().top - dpi_ * 80 / 96};
    ClientToScreen(hwnd_, &point);
    dui::CMenuWnd* menu =
        dui::CMenuWnd::CreateMenu(nullptr, L"settingMenu.xml", point, &m_pm, nullptr, 6);
    if (menu == nullptr || menu->GetMenuUI() == nullptr) {
        return;
    }
    // The handle is kept so that the next button click can close the menu; OnMenuClick clears it.
    settings_menu_ = menu->GetHWND();
    const struct {
        const wchar_t* name;
        const wchar_t* text;
    } rows[] = {{L"uploadLog", L"上传日志"}, {L"updateInstance", L"检查更新"}};
    for (const auto& row : rows) {
        auto* element = new dui::CMenuElementUI();
        element->SetName(row.name);
        element->SetText(row.text);
        element->SetFixedWidth(120);
        element->SetFixedHeight(40);
        element->SetTextColor(0xFFFFFFFF);
        // Only the update row is highlighted, and only while the update server reports an update
        // available.
        if (std::wstring(row.name) == L"updateInstance" &&
            CUpdateServerInterface::GetInstance().IsUpdateAvailable()) {
            element->SetBkImage(L"SelectMenuBkImage.png");
            element->SetBkColor(0xFF3D4170);
        }
        menu->GetMenuUI()->Add(element);
    }
    menu->ResizeMenu();
}

void CMultiTabPageWebBrowserUI::OnMenuClick(const std::wstring& name) {
    // A click closes the menu, so its handle is cleared whatever row was chosen.
    settings_menu_ = nullptr;
    if (name == L"uploadLog") {
        // ShowHintEx is modal, so the window may be destroyed while it runs; the weak_ptr on
        // alive_ notices this and stops before any member is touched.
        const std::weak_ptr<int> alive = alive_;
        const int answer = CHintExUI::ShowHintEx(L"是否上传日志？", hwnd_, 0);
        if (alive.expired()) {
            return;
        }
        // Answer 2 asks the hub to upload the log; any other answer only restores the window's
        // topmost state.
        if (answer == 2) {
            if (hub_ != nullptr) {
                hub_->OnLogUploadRequest();
            }
        } else {
            BackToTopmostWhenLocked();
        }
    } else if (name == L"updateInstance") {
        StartUpdateCheck(false);
    }
}

void CMultiTabPageWebBrowserUI::StartUpdateCheck(bool silent) {
    // After stopped_ is set, no check starts.
    if (!stopped_) {
        update_check_.Start(hwnd_, silent);
    }
}

LRESULT CMultiTabPageWebBrowserUI::OnUpdateAvailableMessage(WPARAM, LPARAM available) {
    if (dui::CControlUI* dot = m_pm.FindControl(L"updateStatusLabel"); dot != nullptr) {
        // The dot shows only for exactly 1; any other value hides it.
        dot->SetVisible(available == 1);
    }
    return 0;
}

LRESULT CMultiTabPageWebBrowserUI::OnUpdateCheckResultMessage(WPARAM, LPARAM found) {
    // When an update is found, the hub takes over; any other result shows the "latest version"
    // hint.
    if (found == 1) {
        if (hub_ != nullptr) {
            hub_->OnUpdateFound();
        }
        return 0;
    }
    const std::weak_ptr<int> alive = alive_;
    CHintUI::ShowHint(L"当前已是最新版本", 1, 0);
    // The hint may outlive the window, so topmost is restored only while alive_ still exists.
    if (!alive.expired()) {
        BackToTopmostWhenLocked();
    }
    return 0;
}

void CMultiTabPageWebBrowserUI::ShowLogUploadResult(const std::wstring& error) {
    // An empty error means the upload succeeded.
    CHintUI::ShowHintWithParent(error.empty() ? std::wstring(L"上传成功") : error, hwnd_, 1);
}

// ---- screen cutting's switch-out button ----

void CMultiTabPageWebBrowserUI::SwitchOutRule(bool on) {
    dui::CControlUI* status = m_pm.FindControl(L"status_change");
    dui::CControlUI* button = m_pm.FindControl(L"status_change_btn");
    // Switching does nothing unless the status area is visible, which OnScreenCuttingStateMessage
    // sets when screen cutting opens.
    if (status == nullptr || !status->IsVisible() || button == nullptr) {
        return;
    }
    if (!on) {
        button->SetText(L"切入");
        button->SetTag(1);
        if (hub_ != nullptr) {
            hub_->OnStatusChange(false);
        }
        // switching_out_ is true only while the synchronous SendMessage of the minimize runs, and
        // it is reset as soon as that returns. Tag 1 marks the "切入" state.
        switching_out_ = true;
        SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
        switching_out_ = false;
    } else {
        button->SetText(L"切出");
        button->SetTag(0);
        if (hub_ != nullptr) {
            hub_->OnStatusChange(true);
        }
    }
}

LRESULT CMultiTabPageWebBrowserUI::OnScreenCuttingStateMessage(WPARAM, LPARAM open_flag) {
    dui::CControlUI* status = m_pm.FindControl(L"status_change");
    const bool open = open_flag != 0;
    // Visibility is changed only when it differs from the requested state.
    if (status != nullptr && status->IsVisible() != open) {
        status->SetVisible(open);
    }
    if (open) {
        // Opening forgets the lock report and resets the button to "切出" with tag 0, the state in
        // which switching out is possible.
        lock_report_.Forget();
        if (dui::CControlUI* button = m_pm.FindControl(L"status_change_btn"); button != nullptr) {
            button->SetTag(0);
            button->SetText(L"切出");
        }
    }
    return 0;
}

// ---- popups ----

void CMultiTabPageWebBrowserUI::UpdatePopups(POINT point) {
    // Each popup is shown when the point lies inside its hover area around its button, and hidden
    // otherwise.
    if (input_control_ != nullptr) {
        ShowPopup(input_hint_popup_, input_control_,
                  Inside(exam_window::PopupHoverArea(input_control_->GetPos(), dpi_), point));
    }
    if (zoom_control_ != nullptr) {
        ShowPopup(zoom_popup_, zoom_control_,
                  Inside(exam_window::PopupHoverArea(zoom_control_->GetPos(), dpi_), point));
    }
}

void CMultiTabPageWebBrowserUI::ShowPopup(HWND popup, dui::CControlUI* control, bool show) {
    if (popup == nullptr || !IsWindow(popup) || control == nullptr) {
        return;
    }
    control->SetBkColor(show ? kPopupShownColor : kPopupHiddenColor);
    RECT popup_rect;
    GetWindowRect(popup, &popup_rect);
    const SIZE size{popup_rect.right - popup_rect.left, popup_rect.bottom - popup_rect.top};
    POINT corner{control->GetPos().left, control->GetPos().top};
    ClientToScreen(hwnd_, &corner);
    const RECT control_screen{corner.x, corner.y, corner.x + control->GetWidth(),
                              corner.y + control->GetHeight()};
    // The target comes from the button's screen rectangle, the popup's size, dpi_, the screen
    // width and whether the popup is to be shown.
    const POINT target =
        exam_window::PopupTarget(control_screen, size, dpi_, GetSystemMetrics(SM_CXSCREEN), show);
    // Only x is compared: a popup already at the target's left edge is left alone, with no
    // activation, no show and no zoom report.
    if (popup_rect.left == target.x) {
        return;
    }
    SetActiveWindow(hwnd_);
    ::ShowWindow(popup, SW_SHOW);
    SetWindowPos(popup, nullptr, static_cast<int>(target.x), static_cast<int>(target.y), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    // Showing the zoom popup asks the client to report the current tab's zoom, which comes back
    // through OnZoomChange to the popup.
    if (const CSingleWebBrowserUI* tab = tabs_.ValidCurrent();
        popup == zoom_popup_ && show && tab != nullptr && client_) {
        client_->ReportBrowserZoom(tab->GetBrowserId());
    }
}

LRESULT CMultiTabPageWebBrowserUI::OnPopupLeftMessage(WPARAM, LPARAM which) {
    // which 0 selects the zoom button and any other value the input-method button.
    dui::CControlUI* control = which == 0 ? zoom_control_ : input_control_;
    if (control != nullptr) {
        control->SetBkColor(kPopupHiddenColor);
    }
    return 0;
}

LRESULT CMultiTabPageWebBrowserUI::OnZoomPercentMessage(WPARAM, LPARAM) {
    // The zoom popup's own message; one that reaches this window is answered and dropped.
    return 0;
}
