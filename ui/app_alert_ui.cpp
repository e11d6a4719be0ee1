/*
 * Shows an alert record full-screen. InitWindow applies the stored DPI, covers the screen and
 * fills the title, message and button from the record that was set before the window was created.
 * A later WM_APP_ALERT replaces the record and refills the same controls. The button closes the
 * window with 1, and the system close command is swallowed, so the button is the only way out.
 */
#include "ui/app_alert_ui.h"

#include "ui/window_messages.h"

CAppAlertUI::CAppAlertUI() = default;

CAppAlertUI::~CAppAlertUI() = default;

void CAppAlertUI::InitWindow() {
    m_pm.SetDPI(dpi_.load());
    FullScreen();
    ShowAlert();
}

void CAppAlertUI::FullScreen() {
    MoveWindow(hwnd_, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), true);
    SetWindowPos(hwnd_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

void CAppAlertUI::ShowAlert() {
    // Each control is looked up by name and skipped when the layout lacks it. Title and message
    // also get their text as a tooltip, so long text can still be read in full.
    if (dui::CControlUI* title = m_pm.FindControl(L"title_label"); title != nullptr) {
        title->SetText(alert_.title);
        title->SetToolTip(alert_.title);
    }
    if (dui::CControlUI* content = m_pm.FindControl(L"content_label"); content != nullptr) {
        content->SetText(alert_.msg);
        content->SetToolTip(alert_.msg);
    }
    if (dui::CControlUI* button = m_pm.FindControl(L"exce_btn"); button != nullptr) {
        button->SetText(alert_.okTitle);
    }
}

void CAppAlertUI::OnClick(dui::TNotifyUI& msg) {
    if (msg.pSender != nullptr && msg.pSender->GetName() == L"exce_btn") {
        Close(1);
    }
}

LRESULT CAppAlertUI::HandleCustomMessage(UINT message, WPARAM wparam, LPARAM lparam,
                                         bool& handled) {
    if (message == WM_APP_ALERT) {
        // The posted record is this window's to free, whatever happens to its texts.
        if (auto record = TakeRecord<AlertRecord>(lparam); record != nullptr) {
            alert_ = *record;
            ShowAlert();
        }
    }
    return CQSExamSystemBaseUI::HandleCustomMessage(message, wparam, lparam, handled);
}

LRESULT CAppAlertUI::OnSysCommand(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) {
    return SwallowSysClose(message, wparam, lparam, handled);
}
