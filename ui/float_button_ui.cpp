/*
 * Runs the float button bar: the window loses its caption, is pinned topmost near the screen's
 * left, and its one button keeps its state in the control's tag (0 shows 切出, 1 shows 切入).
 */
#include "ui/float_button_ui.h"

CFloatButtonUI::CFloatButtonUI() : dpi_(QuantizedMainMonitorDpi()) {}

void CFloatButtonUI::InitWindow() {
    m_pm.SetDPI(dpi_);
    const auto style = static_cast<std::uint32_t>(GetWindowLong(hwnd_, GWL_STYLE));
    SetWindowLong(
        hwnd_, GWL_STYLE,
        static_cast<long>((style & ~WS_CAPTION) | WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN));
    // The x offset scales with dpi: 100 px at 96, 150 at 144.
    SetWindowPos(hwnd_, HWND_TOPMOST, dpi_ * 100 / 96, 0, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
    if (dui::CControlUI* button = m_pm.FindControl(L"foward_btn"); button != nullptr) {
        button->SetTag(0);
        button->SetText(L"切出");
    }
}

void CFloatButtonUI::OnClick(dui::TNotifyUI& msg) {
    if (msg.pSender == nullptr || msg.pSender->GetName() != L"foward_btn") {
        return;
    }
    dui::CControlUI* button = msg.pSender;
    // The delegate gets the state from before the press: true when the tag was 1.
    const bool switchedOut = button->GetTag() != 0;
    button->SetText(switchedOut ? L"切出" : L"切入");
    button->SetTag(switchedOut ? 0 : 1);
    if (delegate_ != nullptr) {
        delegate_->OnFloatButtonToggled(switchedOut);
    }
}

LRESULT CFloatButtonUI::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
    LRESULT result = 0;
    if (RefuseHide(message, lparam, result)) {
        return result;
    }
    return dui::WindowImplBase::HandleMessage(message, wparam, lparam);
}
