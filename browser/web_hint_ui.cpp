/*
 * Runs the exam browser's two modal windows: the page-load error window, shown by ShowWebHint, and
 * the leave-page reminder, shown by ShowCloseRemind. Each static entry point builds its window on
 * the heap, creates it, runs it modally and returns result_. OnClick sets result_ from the button
 * pressed, so it stays 0 when no button was pressed. The error window's object pointer and handle
 * are globals kept under g_WebHintUILock, and ShowModalNamed and CloseNamed both receive them; the
 * reminder keeps no shared state. InitWindow places each window once it exists: the error window
 * covers the screen, the reminder sits over its parent.
 */
#include "browser/web_hint_ui.h"

#include "browser/exam_window_rules.h"
#include "ui/qs_exam_system_base_ui.h"
#include "ui/window_handlers.h"

#include <cstdio>
#include <memory>

CWebHintUI* g_pWebHintUI = nullptr;
std::recursive_mutex g_WebHintUILock;

namespace {

// The handle of the open window, kept under the same lock: a closer on another thread posts to
// it instead of reading the window object.
HWND g_hWebHintUIWnd = nullptr;

// A control missing from the skin is skipped, so a skin that lacks one of the labels still opens.
void SetTextAndTip(dui::CControlUI* control, const std::wstring& text, const std::wstring& tip) {
    if (control != nullptr) {
        control->SetText(text);
        control->SetToolTip(tip);
    }
}

} // namespace

// Passes the same lock, window pointer and handle that ShowWebHint hands to ShowModalNamed.
void CloseOpenWebHintUI() {
    CloseNamed(g_WebHintUILock, g_pWebHintUI, g_hWebHintUIWnd);
}

CWebHintUI::CWebHintUI() : dpi_(QuantizedMainMonitorDpi()) {}

CWebHintUI::~CWebHintUI() = default;

// Returns 0 unless a button click set result_ before the window closed, so a close from outside
// gives 0.
int CWebHintUI::ShowWebHint(LoadErrorRecord record, HWND parent) {
    // Called before the new window exists, so the globals it reads can still refer only to an
    // earlier window.
    CloseOpenWebHintUI();
    // On the heap rather than the caller's stack: a nested loop may run for long, and the
    // object stays valid until this function is done with it.
    auto hint = std::make_unique<CWebHintUI>();
    // The record is taken by value, so its strings are moved in rather than copied.
    hint->address_ = std::move(record.address);
    hint->error_code_ = record.error_code;
    hint->error_text_ = std::move(record.error_text);
    // Created with default position and size; InitWindow then stretches it over the whole primary
    // screen.
    hint->Create(parent, L"WebHintUI", WS_POPUP | WS_CLIPCHILDREN, WS_EX_TOOLWINDOW, CW_USEDEFAULT,
                 CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT);
    ShowModalNamed(*hint, g_WebHintUILock, g_pWebHintUI, g_hWebHintUIWnd);
    return hint->result_;
}

std::wstring CWebHintUI::GetSkinFolder() {
    return MessageWindowSkinFolder();
}

void CWebHintUI::InitWindow() {
    m_pm.SetDPI(dpi_);
    // Spans the primary screen from its top-left corner and is made topmost, so it lies over the
    // page behind it.
    MoveWindow(hwnd_, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), true);
    SetWindowPos(hwnd_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    // The page's address and error text are shown as plain text (the labels take no markup).
    SetTextAndTip(m_pm.FindControl(L"urlLabel"), L"URL:" + address_, address_);
    // Room for 2047 wide characters plus the terminator; for example, error_text_ "timed out" with
    // code -7 gives "Error:timed out(-7)".
    wchar_t error[2048];
    std::swprintf(error, sizeof error / sizeof error[0], L"Error:%ls(%d)", error_text_.c_str(),
                  error_code_);
    SetTextAndTip(m_pm.FindControl(L"errLabel"), error, error);
}

void CWebHintUI::OnClick(dui::TNotifyUI& msg) {
    // A notify without a sender gives an empty name, which matches no button and only reaches the
    // base handler.
    const std::wstring name = msg.pSender != nullptr ? msg.pSender->GetName() : L"";
    // Refresh gives 1, exit 2 and the close button 0; result_ is set before Close so that
    // ShowWebHint can read it after the modal loop ends.
    if (name == L"cef_refresh_btn") {
        result_ = 1;
        Close(1);
    } else if (name == L"cef_exit_btn") {
        result_ = 2;
        Close(2);
    } else if (name == L"webHintClosebtn") {
        result_ = 0;
        Close(0);
    }
    // Runs for every click, including the three buttons handled above.
    dui::WindowImplBase::OnClick(msg);
}

LRESULT CWebHintUI::MessageHandler(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) {
    return BlockCloseKeysMessageHandler(*this, message, wparam, lparam, handled);
}

LRESULT CWebHintUI::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
    LRESULT result = 0;
    // When the helper takes the message it has already filled result, and the base handler is
    // skipped.
    if (RefuseHideHandleMessage(*this, message, wparam, lparam, result)) {
        return result;
    }
    return dui::WindowImplBase::HandleMessage(message, wparam, lparam);
}

LRESULT CWebHintUI::OnCreate(UINT, WPARAM, LPARAM, bool& handled) {
    // Marks the message handled and returns whatever OnCreateFromZipSkin returns.
    handled = true;
    return OnCreateFromZipSkin(*this);
}

// ---- CWebCloseRemindUI ----

CWebCloseRemindUI::CWebCloseRemindUI(HWND parent)
    : parent_(parent), dpi_(QuantizedMainMonitorDpi()) {}

CWebCloseRemindUI::~CWebCloseRemindUI() = default;

int CWebCloseRemindUI::ShowCloseRemind(HWND parent) {
    // Unlike ShowWebHint, this does not close an earlier reminder first, and no global refers to
    // this one.
    auto remind = std::make_unique<CWebCloseRemindUI>(parent);
    remind->SetSkinFile(L"WebCloseRemindUI.xml");
    // Created at zero size; InitWindow places and sizes it. A failed create counts as staying (0).
    if (remind->Create(parent, L"提示", WS_POPUP | WS_VISIBLE, WS_EX_TOOLWINDOW, 0, 0, 0, 0) ==
        nullptr) {
        return 0;
    }
    const HWND hwnd = remind->GetHWND();
    const auto style = static_cast<std::uint32_t>(GetWindowLong(hwnd, GWL_STYLE));
    // Removes the system caption and keeps the rest of the style; OnNcHitTest then decides the hit
    // areas from the skin.
    SetWindowLong(hwnd, GWL_STYLE, static_cast<long>((style & ~WS_CAPTION) | WS_CLIPCHILDREN));
    remind->ShowWindow(true, true);
    remind->ShowModal();
    return remind->result_;
}

std::wstring CWebCloseRemindUI::GetSkinFolder() {
    return MessageWindowSkinFolder();
}

void CWebCloseRemindUI::InitWindow() {
    m_pm.SetDPI(dpi_);
    // With no parent, the whole primary screen is used as the rectangle the reminder is placed
    // against.
    RECT parent{};
    if (parent_ != nullptr) {
        GetWindowRect(parent_, &parent);
    } else {
        const SIZE screen{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        parent = {0, 0, screen.cx, screen.cy};
    }
    const POINT at = exam_window::CloseRemindPosition(parent, dpi_);
    const SIZE size = exam_window::CloseRemindSize(dpi_);
    SetWindowPos(hwnd_, nullptr, static_cast<int>(at.x), static_cast<int>(at.y),
                 static_cast<int>(size.cx), static_cast<int>(size.cy), SWP_NOZORDER);
}

void CWebCloseRemindUI::OnClick(dui::TNotifyUI& msg) {
    const std::wstring name = msg.pSender != nullptr ? msg.pSender->GetName() : L"";
    if (name == L"RemindConfirmBtn") {
        result_ = 1;
        Close(1);
    } else if (name == L"RemindCancelBtn" || name == L"RemindClosebtn") {
        result_ = 0;
        Close(0);
    }
    dui::WindowImplBase::OnClick(msg);
}

LRESULT CWebCloseRemindUI::OnCreate(UINT, WPARAM, LPARAM, bool& handled) {
    handled = true;
    return OnCreateFromZipSkin(*this);
}

LRESULT CWebCloseRemindUI::OnNcHitTest(UINT, WPARAM, LPARAM lparam, bool& handled) {
    handled = true;
    // The hit point arrives in screen coordinates; CaptionHitTest gets it in client coordinates,
    // together with the client rectangle and whether the window is maximised.
    POINT point{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
    ScreenToClient(hwnd_, &point);
    RECT client;
    GetClientRect(hwnd_, &client);
    return dui::CaptionHitTest(m_pm, point, client, IsZoomed(hwnd_),
                               exam_window::CaptionClickClasses());
}

LRESULT CWebCloseRemindUI::HandleCustomMessage(UINT message, WPARAM wparam, LPARAM lparam,
                                               bool& handled) {
    if (message == WM_DPICHANGED) {
        // The low word of wparam is the new DPI, for example 144 at 150% scaling, and lparam
        // points to the suggested window rectangle.
        const int dpi = static_cast<int>(LOWORD(wparam));
        m_pm.SetDPI(dpi);
        m_pm.ResetDPIAssets();
        if (lparam != 0) {
            const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
            SetWindowPos(hwnd_, nullptr, static_cast<int>(suggested->left),
                         static_cast<int>(suggested->top),
                         static_cast<int>(suggested->right - suggested->left),
                         static_cast<int>(suggested->bottom - suggested->top),
                         SWP_NOZORDER | SWP_NOACTIVATE);
        }
        // The root is null until a skin has been loaded; otherwise the whole control tree is laid
        // out again at the new DPI.
        if (m_pm.GetRoot() != nullptr) {
            m_pm.GetRoot()->NeedUpdate();
        }
    }
    // Every message, WM_DPICHANGED included, still reaches the base handler.
    return dui::WindowImplBase::HandleCustomMessage(message, wparam, lparam, handled);
}
