/*
 * Ties a window handle to its host and its painting. On WM_CREATE, WindowProc creates and
 * registers the host; it then syncs the host on each message that changes what the host shows. On
 * WM_NCDESTROY it unregisters and drops the host before OnFinalMessage, which may free the object.
 * Every other message passes PreTranslate and then HandleMessage. WindowImplBase sends
 * PreTranslate to its paint manager's pre-filter and runs HandleMessage through per-message hooks,
 * then HandleCustomMessage, the paint manager and finally DefWindowProc. OnCreate builds the
 * controls from the skin file, and CaptionHitTest turns a client point into a size border, the
 * caption or the client area.
 */
#include "platform/dui/window_wnd.h"

#include "platform/dui/dialog_builder.h"
#include "platform/win/screen_info.h"

#include <algorithm>
#include <cwctype>

namespace dui {

namespace {

// Lengths are compared first, then each character through towlower, so "buttonui" matches
// "ButtonUI" but a prefix never matches.
bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](wchar_t x, wchar_t y) { return std::towlower(x) == std::towlower(y); });
}

} // namespace

// The host is unregistered and released before DestroyWindow, so the destruction messages find no
// host to sync. The handle is copied first because WM_NCDESTROY handling clears hwnd_.
CWindowWnd::~CWindowWnd() {
    // The object is going away while its window still exists: take the window down now so
    // that no message reaches the freed object later.
    if (IsWindow(hwnd_)) {
        const HWND hwnd = hwnd_;
        UnregisterWindowHost(hwnd);
        host_.reset();
        DestroyWindow(hwnd);
    }
}

// The object is passed to CreateWindowEx so that its WindowProc sees WM_CREATE; hwnd_ is set
// there, not here. The parent becomes the owner, which ShowModal later disables.
HWND CWindowWnd::Create(HWND parent, const std::wstring& title, std::uint32_t style,
                        std::uint32_t ex_style, int x, int y, int cx, int cy) {
    WindowCreateParams params;
    params.owner = parent;
    params.class_name = GetWindowClassName();
    params.title = title;
    params.style = style;
    params.ex_style = ex_style;
    params.x = x;
    params.y = y;
    params.cx = cx;
    params.cy = cy;
    const HWND hwnd = ::CreateWindowEx(this, params);
    return hwnd;
}

// Hiding ignores take_focus. Showing without focus uses SW_SHOWNOACTIVATE, so the active window
// stays active.
void CWindowWnd::ShowWindow(bool show, bool take_focus) {
    ::ShowWindow(hwnd_, show ? (take_focus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE) : SW_HIDE);
}

UINT CWindowWnd::ShowModal() {
    // Everything needed after the loop is copied first: the window may free this object while
    // the loop runs (its final message), and nothing of it may be used afterwards.
    const HWND hwnd = hwnd_;
    if (!IsWindow(hwnd)) {
        return static_cast<UINT>(-1);
    }
    const HWND owner = GetWindowOwner(hwnd);
    ::ShowWindow(hwnd, SW_SHOWNORMAL);
    // The owner is enabled again only if this call disabled it, so an owner that an outer modal
    // loop disabled stays disabled when an inner one ends.
    const bool owner_was_enabled = owner != nullptr && IsWindowEnabled(owner);
    if (owner_was_enabled) {
        EnableWindow(owner, false);
    }
    const int code = RunModalLoop(hwnd);
    // IsWindow guards against an owner destroyed while the loop ran.
    if (owner_was_enabled && IsWindow(owner)) {
        EnableWindow(owner, true);
        SetForegroundWindow(owner);
    }
    return static_cast<UINT>(code);
}

// Posted rather than sent, so the window closes after the current handler returns; the code
// travels in WM_CLOSE's wParam.
void CWindowWnd::Close(UINT code) {
    ::PostMessage(hwnd_, WM_CLOSE, code, 0);
}

// Centres on the primary screen, not on the owner: a 400x300 window on a 1920x1080 screen goes to
// 760,390. A window larger than the screen gets a negative origin.
void CWindowWnd::CenterWindow() {
    RECT rect;
    if (!GetWindowRect(hwnd_, &rect)) {
        return;
    }
    const SIZE screen = ScreenInfo().PrimaryScreenSize();
    const long width = rect.right - rect.left;
    const long height = rect.bottom - rect.top;
    SetWindowPos(hwnd_, nullptr, static_cast<int>((screen.cx - width) / 2),
                 static_cast<int>((screen.cy - height) / 2), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CWindowWnd::SendMessage(UINT message, WPARAM wparam, LPARAM lparam) {
    return ::SendMessage(hwnd_, message, wparam, lparam);
}

bool CWindowWnd::PostMessage(UINT message, WPARAM wparam, LPARAM lparam) {
    return ::PostMessage(hwnd_, message, wparam, lparam);
}

// Does nothing before WM_CREATE makes the host or after the handle is gone. The whole state is
// read afresh each time, not just the field that changed.
void CWindowWnd::SyncHost() {
    if (!host_ || !IsWindow(hwnd_)) {
        return;
    }
    HostState state;
    GetWindowRect(hwnd_, &state.rect);
    state.visible = IsWindowVisible(hwnd_);
    state.topmost = IsTopmost(hwnd_);
    state.minimized = IsIconic(hwnd_);
    state.enabled = IsWindowEnabled(hwnd_);
    state.tool_window =
        (static_cast<std::uint32_t>(GetWindowLong(hwnd_, GWL_EXSTYLE)) & WS_EX_TOOLWINDOW) != 0;
    state.title = GetWindowTextW(hwnd_);
    state.owner = GetWindowOwner(hwnd_);
    host_->Sync(state);
}

// On WM_CREATE, hwnd_ and the host are set before the message goes on, so OnCreate already sees a
// registered window.
LRESULT CWindowWnd::WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_CREATE:
        hwnd_ = hwnd;
        host_ = CreateWindowHost(hwnd, this);
        RegisterWindowHost(hwnd, host_.get(), this);
        SyncHost();
        break;
    // WM_NCDESTROY skips PreTranslate. The handler sees it first; then the host is dropped and
    // hwnd_ cleared, and OnFinalMessage runs last, because nothing of this object may be touched
    // after it.
    case WM_NCDESTROY: {
        HandleMessage(message, wparam, lparam);
        UnregisterWindowHost(hwnd);
        host_.reset();
        hwnd_ = nullptr;
        OnFinalMessage(hwnd); // may free this object
        return 0;
    }
    case WM_WINDOWPOSCHANGED:
    case WM_SHOWWINDOW:
    case WM_SETTEXT:
    case WM_ENABLE:
    case WM_DESTROY:
        SyncHost();
        break;
    default:
        break;
    }
    LRESULT result = 0;
    // A pre-translate that answers true ends the message with its result, and HandleMessage never
    // sees it.
    if (PreTranslate(message, wparam, lparam, result)) {
        return result;
    }
    return HandleMessage(message, wparam, lparam);
}

void CWindowWnd::PaintWindow(cairo_t* cr, int width, int height) {
    OnPaint(cr, width, height);
}

bool CWindowWnd::PreTranslate(UINT, WPARAM, LPARAM, LRESULT&) {
    return false;
}

LRESULT CWindowWnd::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
    return DefWindowProc(hwnd_, message, wparam, lparam);
}

void CWindowWnd::OnFinalMessage(HWND) {}

void CWindowWnd::OnPaint(cairo_t*, int, int) {}

WindowImplBase::~WindowImplBase() {
    // Taken down while the paint manager still lives, so the last messages find it whole.
    if (IsWindow(hwnd_)) {
        DestroyWindow(hwnd_);
    }
}

// Only "click" notifications are acted on; every other type is ignored.
void WindowImplBase::Notify(TNotifyUI& msg) {
    if (msg.sType == L"click") {
        OnClick(msg);
    }
}

// Buttons are matched by the sender's name in the skin. Minimise, maximise and restore go through
// WM_SYSCOMMAND, so the window's own OnSysCommand applies to them.
void WindowImplBase::OnClick(TNotifyUI& msg) {
    if (msg.pSender == nullptr) {
        return;
    }
    const std::wstring& name = msg.pSender->GetName();
    if (name == L"closebtn") {
        Close();
    } else if (name == L"minbtn") {
        SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
    } else if (name == L"maxbtn") {
        SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    } else if (name == L"restorebtn") {
        SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
    }
}

LRESULT WindowImplBase::MessageHandler(UINT, WPARAM, LPARAM, bool&) {
    // The kit's own filter leaves the handled flag as the window's filter set it.
    return 0;
}

CControlUI* WindowImplBase::CreateControl(const std::wstring&) {
    return nullptr;
}

// The paint manager's pre-filter sees every message except WM_NCDESTROY before HandleMessage does.
bool WindowImplBase::PreTranslate(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) {
    return m_pm.PreMessageHandler(message, wparam, lparam, result);
}

// Each hook that clears handled passes the message down the chain: HandleCustomMessage, the paint
// manager, then DefWindowProc. Messages outside the switch start that chain with handled false.
// WM_SIZE, for example: OnSize and HandleCustomMessage both clear handled, so the paint manager
// gets it.
LRESULT WindowImplBase::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
    LRESULT result = 0;
    bool handled = true;
    switch (message) {
    case WM_CREATE:
        result = OnCreate(message, wparam, lparam, handled);
        break;
    case WM_CLOSE:
        result = OnClose(message, wparam, lparam, handled);
        break;
    case WM_DESTROY:
        result = OnDestroy(message, wparam, lparam, handled);
        break;
    case WM_NCHITTEST:
        result = OnNcHitTest(message, wparam, lparam, handled);
        break;
    case WM_SIZE:
        result = OnSize(message, wparam, lparam, handled);
        break;
    case WM_SYSCOMMAND:
        result = OnSysCommand(message, wparam, lparam, handled);
        break;
    case WM_KEYDOWN:
        result = OnKeyDown(message, wparam, lparam, handled);
        break;
    case WM_LBUTTONDOWN:
        result = OnLButtonDown(message, wparam, lparam, handled);
        break;
    case WM_MOUSEMOVE:
        result = OnMouseMove(message, wparam, lparam, handled);
        break;
    default:
        handled = false;
        break;
    }
    if (handled) {
        return result;
    }
    result = HandleCustomMessage(message, wparam, lparam, handled);
    if (handled) {
        return result;
    }
    if (m_pm.MessageHandler(message, wparam, lparam, result)) {
        return result;
    }
    return CWindowWnd::HandleMessage(message, wparam, lparam);
}

// Detaches this object from its paint manager as filter and notifier, then reaps the manager's
// deferred objects.
void WindowImplBase::OnFinalMessage(HWND) {
    m_pm.RemovePreMessageFilter(this);
    m_pm.RemoveNotifier(this);
    m_pm.ReapObjects();
}

void WindowImplBase::OnPaint(cairo_t* cr, int width, int height) {
    m_pm.Paint(cr, width, height);
}

// The caption style is removed, and CaptionHitTest lets parts of the skin act as the caption.
// Returning -1 when the skin builds no root fails the creation; AddNotifier and InitWindow are
// then never reached, while the pre-filter added earlier stays on the manager.
LRESULT WindowImplBase::OnCreate(UINT, WPARAM, LPARAM, bool& handled) {
    handled = true;
    const long style = GetWindowLong(hwnd_, GWL_STYLE);
    SetWindowLong(hwnd_, GWL_STYLE,
                  static_cast<long>((static_cast<std::uint32_t>(style) & ~WS_CAPTION) |
                                    WS_CLIPSIBLINGS | WS_CLIPCHILDREN));
    m_pm.Init(hwnd_, GetManagerName());
    m_pm.AddPreMessageFilter(this);
    CDialogBuilder builder;
    CControlUI* root = builder.Create(GetSkinFile(), this, &m_pm);
    if (root == nullptr) {
        return -1;
    }
    m_pm.AttachDialog(root);
    m_pm.AddNotifier(this);
    InitWindow();
    return 0;
}

// Clearing handled lets WM_CLOSE reach DefWindowProc, which destroys the window; an override that
// leaves handled true keeps it open.
LRESULT WindowImplBase::OnClose(UINT, WPARAM, LPARAM, bool& handled) {
    handled = false;
    return 0;
}

LRESULT WindowImplBase::OnDestroy(UINT, WPARAM, LPARAM, bool& handled) {
    handled = false;
    return 0;
}

// The point arrives in screen coordinates and is converted to client coordinates. Controls of the
// listed classes inside the caption stay clickable; any other control there drags the window.
LRESULT WindowImplBase::OnNcHitTest(UINT, WPARAM, LPARAM lparam, bool& handled) {
    handled = true;
    POINT point{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
    ScreenToClient(hwnd_, &point);
    RECT client;
    GetClientRect(hwnd_, &client);
    static const std::vector<std::wstring> clickable = {L"ButtonUI", L"OptionUI", L"EditUI",
                                                        L"TextUI",   L"ListUI",   L"CheckBoxUI"};
    return CaptionHitTest(m_pm, point, client, IsZoomed(hwnd_), clickable);
}

LRESULT WindowImplBase::OnSize(UINT, WPARAM, LPARAM, bool& handled) {
    handled = false;
    return 0;
}

// The command gets default handling at once, so the paint manager never sees it.
LRESULT WindowImplBase::OnSysCommand(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) {
    handled = true;
    return DefWindowProc(hwnd_, message, wparam, lparam);
}

LRESULT WindowImplBase::OnKeyDown(UINT, WPARAM, LPARAM, bool& handled) {
    handled = false;
    return 0;
}

LRESULT WindowImplBase::OnLButtonDown(UINT, WPARAM, LPARAM, bool& handled) {
    handled = false;
    return 0;
}

LRESULT WindowImplBase::OnMouseMove(UINT, WPARAM, LPARAM, bool& handled) {
    handled = false;
    return 0;
}

LRESULT WindowImplBase::HandleCustomMessage(UINT, WPARAM, LPARAM, bool& handled) {
    handled = false;
    return 0;
}

// Size borders are tested only when the window is not maximised, corners before edges. With a size
// box of 4 on each side and a 400x300 client, (2,2) gives HTTOPLEFT and (200,2) gives HTTOP. The
// caption's left and right are insets from the client's sides, while its top and bottom are
// absolute. A caption point over no control stays HTCLIENT.
LRESULT CaptionHitTest(CPaintManagerUI& manager, POINT pt, const RECT& client, bool maximized,
                       const std::vector<std::wstring>& click_classes) {
    if (!maximized) {
        const RECT box = manager.GetSizeBox();
        if (pt.y < client.top + box.top) {
            if (pt.x < client.left + box.left) {
                return HTTOPLEFT;
            }
            if (pt.x > client.right - box.right) {
                return HTTOPRIGHT;
            }
            return HTTOP;
        }
        if (pt.y > client.bottom - box.bottom) {
            if (pt.x < client.left + box.left) {
                return HTBOTTOMLEFT;
            }
            if (pt.x > client.right - box.right) {
                return HTBOTTOMRIGHT;
            }
            return HTBOTTOM;
        }
        if (pt.x < client.left + box.left) {
            return HTLEFT;
        }
        if (pt.x > client.right - box.right) {
            return HTRIGHT;
        }
    }
    const RECT caption = manager.GetCaptionRect();
    if (pt.x >= client.left + caption.left && pt.x < client.right - caption.right &&
        pt.y >= caption.top && pt.y < caption.bottom) {
        CControlUI* control = manager.FindControl(pt);
        if (control != nullptr) {
            const std::wstring cls = control->GetClass();
            const bool clickable =
                std::any_of(click_classes.begin(), click_classes.end(),
                            [&](const std::wstring& c) { return EqualNoCase(c, cls); });
            if (!clickable) {
                return HTCAPTION;
            }
        }
    }
    return HTCLIENT;
}

} // namespace dui
