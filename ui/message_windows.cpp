/*
 * Four modal message windows, each built on the stack by a static Show call that returns the code
 * of the button that closed it. The hint, extended hint and exam check hint allow one window of
 * each kind: each Show first closes the open one of its kind, and ShowModalNamed records the
 * window's pointer and handle in globals under that kind's recursive mutex, which CloseOpen* and
 * AnyHintUIOpen read from any thread. Each OnClick maps button names to a code, stores it in
 * result_ and closes the window. The warning hint is not recorded and closes nothing.
 */
#include "ui/message_windows.h"

#include "platform/dui/containers.h"
#include "platform/dui/controls.h"
#include "ui/qs_exam_system_base_ui.h"
#include "ui/window_handlers.h"

// Each pointer pairs with the lock of the same name below; AnyHintUIOpen reads each one only while
// holding that lock.
CHintUI* g_pHintUI = nullptr;
CHintExUI* g_pHintExUI = nullptr;
CExamCheckHintUI* g_pExamCheckHintUI = nullptr;
// Recursive, so a thread already holding a lock may take it again.
std::recursive_mutex g_HintUILock;
std::recursive_mutex g_HintExUILock;
std::recursive_mutex g_ExamCheckHintUILock;

namespace {

constexpr std::uint32_t kMessageStyle = WS_POPUP | WS_CLIPCHILDREN;

// The handles of the open message windows, kept under the same locks as their pointers. A closer
// on another thread posts to the handle it finds here instead of reading the window object, whose
// own handle the UI thread clears when the window goes.
HWND g_hHintUIWnd = nullptr;
HWND g_hHintExUIWnd = nullptr;
HWND g_hExamCheckHintUIWnd = nullptr;

// Covers the primary screen and keeps the window above the others.
void CoverScreen(HWND hwnd) {
    // Only the primary screen's metrics are used, so with several monitors the window covers the
    // primary one.
    MoveWindow(hwnd, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), true);
    SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

void SetTextAndTip(dui::CControlUI* control, const std::wstring& text) {
    if (control != nullptr) {
        control->SetText(text);
        control->SetToolTip(text);
    }
}

void SetHand(dui::CControlUI* control) {
    if (control != nullptr) {
        control->SetCursor(dui::Cursor::Hand);
    }
}

void SetText(dui::CControlUI* control, const std::wstring& text) {
    if (control != nullptr) {
        control->SetText(text);
    }
}

} // namespace

// Each closer passes its own kind's lock, pointer and handle together, so the three always match.
void CloseOpenHintUI() {
    CloseNamed(g_HintUILock, g_pHintUI, g_hHintUIWnd);
}

void CloseOpenHintExUI() {
    CloseNamed(g_HintExUILock, g_pHintExUI, g_hHintExUIWnd);
}

void CloseOpenExamCheckHintUI() {
    CloseNamed(g_ExamCheckHintUILock, g_pExamCheckHintUI, g_hExamCheckHintUIWnd);
}

// The three locks are taken one at a time, never nested, and the answer is true at the first open
// window found.
bool AnyHintUIOpen() {
    {
        std::lock_guard guard(g_HintUILock);
        if (g_pHintUI != nullptr) {
            return true;
        }
    }
    {
        std::lock_guard guard(g_HintExUILock);
        if (g_pHintExUI != nullptr) {
            return true;
        }
    }
    std::lock_guard guard(g_ExamCheckHintUILock);
    return g_pExamCheckHintUI != nullptr;
}

// ---- CHintUI ----

CHintUI::CHintUI() : dpi_(QuantizedMainMonitorDpi()) {}

CHintUI::~CHintUI() = default;

int CHintUI::ShowHint(std::wstring message, int mode, int alignLeft) {
    // ShowHint closes any open hint and has no parent; ShowHintWithParent leaves an open hint in
    // place and never aligns left.
    return Run(std::move(message), nullptr, mode, alignLeft, true);
}

int CHintUI::ShowHintWithParent(std::wstring message, HWND parent, int mode) {
    return Run(std::move(message), parent, mode, 0, false);
}

int CHintUI::Run(std::wstring message, HWND parent, int mode, int alignLeft, bool closePrevious) {
    if (closePrevious) {
        CloseOpenHintUI();
    }
    // The window object lives in this frame; result_ is read once ShowModalNamed has returned.
    CHintUI hint;
    hint.message_ = std::move(message);
    hint.mode_ = mode;
    hint.align_left_ = alignLeft;
    hint.Create(parent, L"HintUI", kMessageStyle, WS_EX_TOOLWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                CW_USEDEFAULT, CW_USEDEFAULT);
    ShowModalNamed(hint, g_HintUILock, g_pHintUI, g_hHintUIWnd);
    return hint.result_;
}

void CHintUI::InitWindow() {
    m_pm.SetDPI(dpi_);
    CoverScreen(hwnd_);
    dui::CControlUI* close = m_pm.FindControl(L"HintCloseBtn");
    // A skin without HintCloseBtn leaves the message text unset and the buttons as the skin has
    // them.
    if (close == nullptr) {
        return;
    }
    close->SetCursor(dui::Cursor::Hand);
    if (dui::CControlUI* content = m_pm.FindControl(L"HintContentInfo"); content != nullptr) {
        if (align_left_ == 1) {
            content->SetAttribute(L"align", L"left");
        }
        SetTextAndTip(content, message_);
    }
    dui::CControlUI* two = m_pm.FindControl(L"two_btn_layout");
    dui::CControlUI* one = m_pm.FindControl(L"one_btn_layout");
    if (two == nullptr || one == nullptr) {
        return;
    }
    dui::CControlUI* ok = m_pm.FindControl(L"HintOkBtn");
    dui::CControlUI* cancel = m_pm.FindControl(L"HintCancleBtn");
    dui::CControlUI* only = m_pm.FindControl(L"HintOnlyOkBtn");
    // Mode 1: one OK button and no close; 2: OK and cancel with close; 4: one 100 px button
    // reading 立即退出, no close; 5 and 6: two buttons reading 是/否 or 确定/取消, no close. Other modes
    // keep the skin's layout.
    switch (mode_) {
    case 1:
        close->SetVisible(false);
        one->SetVisible(true);
        two->SetVisible(false);
        SetHand(only);
        break;
    case 2:
        two->SetVisible(true);
        one->SetVisible(false);
        SetHand(ok);
        SetHand(cancel);
        break;
    case 4:
        close->SetVisible(false);
        one->SetVisible(true);
        two->SetVisible(false);
        SetHand(only);
        SetText(only, L"立即退出");
        if (only != nullptr) {
            only->SetFixedWidth(100);
        }
        break;
    case 5:
    case 6:
        close->SetVisible(false);
        two->SetVisible(true);
        one->SetVisible(false);
        SetText(ok, mode_ == 5 ? L"是" : L"确定");
        SetText(cancel, mode_ == 5 ? L"否" : L"取消");
        SetHand(ok);
        SetHand(cancel);
        break;
    default:
        break;
    }
}

void CHintUI::OnClick(dui::TNotifyUI& msg) {
    const std::wstring name = msg.pSender != nullptr ? msg.pSender->GetName() : L"";
    // Codes: 2 for either OK button, 3 for cancel, 1 for close; any other sender gives -1 and
    // leaves result_ and the window alone, though every click still reaches the base handler.
    int code = -1;
    if (name == L"HintOkBtn" || name == L"HintOnlyOkBtn") {
        code = 2;
    } else if (name == L"HintCancleBtn") {
        code = 3;
    } else if (name == L"HintCloseBtn") {
        code = 1;
    }
    if (code >= 0) {
        result_ = code;
        Close(static_cast<UINT>(code));
    }
    dui::WindowImplBase::OnClick(msg);
}

LRESULT CHintUI::MessageHandler(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) {
    return BlockCloseKeysMessageHandler(*this, message, wparam, lparam, handled);
}

LRESULT CHintUI::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
    LRESULT result = 0;
    // This handler is shared with CHintExUI and CWarningHintUI; CExamCheckHintUI uses
    // RefuseHideHandleMessage instead.
    if (RefuseHideHandleMessage2(*this, message, wparam, lparam, result)) {
        return result;
    }
    return dui::WindowImplBase::HandleMessage(message, wparam, lparam);
}

LRESULT CHintUI::OnCreate(UINT, WPARAM, LPARAM, bool& handled) {
    handled = true;
    // Creation is marked handled, and the skin loading's result is what the window procedure
    // returns.
    return OnCreateFromZipSkin(*this);
}

// ---- CHintExUI ----

CHintExUI::CHintExUI() : dpi_(QuantizedMainMonitorDpi()) {}

CHintExUI::~CHintExUI() = default;

int CHintExUI::ShowHintEx(std::wstring message, HWND parent, int mode) {
    // An open extended hint is closed before this one is built.
    CloseOpenHintExUI();
    CHintExUI hint;
    hint.message_ = std::move(message);
    hint.mode_ = mode;
    hint.Create(parent, L"HintUI", kMessageStyle, WS_EX_TOOLWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                CW_USEDEFAULT, CW_USEDEFAULT);
    ShowModalNamed(hint, g_HintExUILock, g_pHintExUI, g_hHintExUIWnd);
    return hint.result_;
}

void CHintExUI::InitWindow() {
    m_pm.SetDPI(dpi_);
    CoverScreen(hwnd_);
    SetTextAndTip(m_pm.FindControl(L"HintContentInfo"), message_);
    // Mode 1 sets the texts of the two buttons; other modes keep the skin's texts.
    if (mode_ == 1) {
        SetText(m_pm.FindControl(L"cancle_btn"), L"取消");
        SetText(m_pm.FindControl(L"ok_btn"), L"确定");
    }
}

void CHintExUI::OnClick(dui::TNotifyUI& msg) {
    const std::wstring name = msg.pSender != nullptr ? msg.pSender->GetName() : L"";
    // Codes: 2 for ok_btn and 3 for cancle_btn; this window has no close code.
    int code = -1;
    if (name == L"ok_btn") {
        code = 2;
    } else if (name == L"cancle_btn") {
        code = 3;
    }
    if (code >= 0) {
        result_ = code;
        Close(static_cast<UINT>(code));
    }
    dui::WindowImplBase::OnClick(msg);
}

LRESULT CHintExUI::MessageHandler(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) {
    return BlockCloseKeysMessageHandler(*this, message, wparam, lparam, handled);
}

LRESULT CHintExUI::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
    LRESULT result = 0;
    if (RefuseHideHandleMessage2(*this, message, wparam, lparam, result)) {
        return result;
    }
    return dui::WindowImplBase::HandleMessage(message, wparam, lparam);
}

LRESULT CHintExUI::OnCreate(UINT, WPARAM, LPARAM, bool& handled) {
    handled = true;
    return OnCreateFromZipSkin(*this);
}

// ---- CExamCheckHintUI ----

CExamCheckHintUI::CExamCheckHintUI() : dpi_(QuantizedMainMonitorDpi()) {}

CExamCheckHintUI::~CExamCheckHintUI() = default;

int CExamCheckHintUI::ShowExamCheckHint(std::wstring message, HWND parent) {
    CloseOpenExamCheckHintUI();
    CExamCheckHintUI hint;
    hint.title_.clear();
    hint.number_ = 0;
    hint.message_ = std::move(message);
    // Built from the WebHintUI skin, unlike the other three windows, which use HintUI.
    hint.Create(parent, L"WebHintUI", kMessageStyle, WS_EX_TOOLWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                CW_USEDEFAULT, CW_USEDEFAULT);
    ShowModalNamed(hint, g_ExamCheckHintUILock, g_pExamCheckHintUI, g_hExamCheckHintUIWnd);
    return hint.result_;
}

void CExamCheckHintUI::InitWindow() {
    m_pm.SetDPI(dpi_);
    CoverScreen(hwnd_);
    SetTextAndTip(m_pm.FindControl(L"hintLabel"), message_);
}

void CExamCheckHintUI::OnClick(dui::TNotifyUI& msg) {
    const std::wstring name = msg.pSender != nullptr ? msg.pSender->GetName() : L"";
    // Codes differ from CHintUI: 2 sure, 1 cancel, 0 the close button, so a caller must not read 1
    // as close here.
    int code = -1;
    if (name == L"ec_sure_btn") {
        code = 2;
    } else if (name == L"ec_cancle_btn") {
        code = 1;
    } else if (name == L"webHintClosebtn") {
        code = 0;
    }
    if (code >= 0) {
        result_ = code;
        Close(static_cast<UINT>(code));
    }
    dui::WindowImplBase::OnClick(msg);
}

LRESULT CExamCheckHintUI::MessageHandler(UINT message, WPARAM wparam, LPARAM lparam,
                                         bool& handled) {
    return BlockCloseKeysMessageHandler(*this, message, wparam, lparam, handled);
}

LRESULT CExamCheckHintUI::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
    LRESULT result = 0;
    if (RefuseHideHandleMessage(*this, message, wparam, lparam, result)) {
        return result;
    }
    return dui::WindowImplBase::HandleMessage(message, wparam, lparam);
}

LRESULT CExamCheckHintUI::OnCreate(UINT, WPARAM, LPARAM, bool& handled) {
    handled = true;
    return OnCreateFromZipSkin(*this);
}

// ---- CWarningHintUI ----

CWarningHintUI::CWarningHintUI() : dpi_(QuantizedMainMonitorDpi()) {}

CWarningHintUI::~CWarningHintUI() = default;

// Closes no earlier warning and is not recorded in the globals, so CloseOpen* and AnyHintUIOpen
// never see it; plain ShowModal runs it.
int CWarningHintUI::ShowWarningHint(std::wstring message, HWND parent) {
    CWarningHintUI hint;
    hint.message_ = std::move(message);
    hint.Create(parent, L"HintUI", kMessageStyle, WS_EX_TOOLWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                CW_USEDEFAULT, CW_USEDEFAULT);
    hint.ShowModal();
    return hint.result_;
}

void CWarningHintUI::InitWindow() {
    m_pm.SetDPI(dpi_);
    SetTextAndTip(m_pm.FindControl(L"hint_label"), message_);
    // Centred rather than covering the screen as the other three do.
    CenterWindow();
}

void CWarningHintUI::OnClick(dui::TNotifyUI& msg) {
    const std::wstring name = msg.pSender != nullptr ? msg.pSender->GetName() : L"";
    // Codes: 2 for sure_btn, 1 for close_btn, 0 for jump_btn.
    int code = -1;
    if (name == L"sure_btn") {
        code = 2;
    } else if (name == L"close_btn") {
        code = 1;
    } else if (name == L"jump_btn") {
        code = 0;
    }
    if (code >= 0) {
        result_ = code;
        Close(static_cast<UINT>(code));
    }
    dui::WindowImplBase::OnClick(msg);
}

LRESULT CWarningHintUI::MessageHandler(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) {
    return BlockCloseKeysMessageHandler(*this, message, wparam, lparam, handled);
}

LRESULT CWarningHintUI::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
    LRESULT result = 0;
    if (RefuseHideHandleMessage2(*this, message, wparam, lparam, result)) {
        return result;
    }
    return dui::WindowImplBase::HandleMessage(message, wparam, lparam);
}

LRESULT CWarningHintUI::OnCreate(UINT, WPARAM, LPARAM, bool& handled) {
    handled = true;
    return OnCreateFromZipSkin(*this);
}
