/*
 * Implements the base window that the hub's windows share, plus a table of those windows and the
 * DPI rounding. Each create operation stores the id, class name, skin file and notify window, then
 * calls Create with a fixed style for its kind; the class-name and skin overrides answer from
 * those stored fields. HandleMessage removes hide requests while refuse_hide_ is set, before the
 * framework sees them. MessageHandler marks Escape, Enter and Alt+F4 as handled. The hit-test
 * treats all but the clickable control classes as caption. Final destruction posts
 * WM_WINDOW_CLOSED with the id to the notify window.
 */
#include "ui/qs_exam_system_base_ui.h"

#include "platform/win/debug_output.h"
#include "platform/win/screen_info.h"
#include "platform/win/virtual_keys.h"
#include "ui/window_handlers.h"
#include "ui/window_messages.h"

#include <vector>

namespace {

// Controls that take clicks keep their area out of the caption.
const std::vector<std::wstring>& ClickableClasses() {
    // Built once on first use and returned by reference, so each hit-test passes the same list
    // without rebuilding it.
    static const std::vector<std::wstring> classes = {L"ButtonUI",
                                                      L"OptionUI",
                                                      L"SliderUI",
                                                      L"EditUI",
                                                      L"RichEditUI",
                                                      L"ComboUI",
                                                      L"ComboBoxUI",
                                                      L"TextUI",
                                                      L"ScrollBarUI",
                                                      L"ListUI",
                                                      L"ListContainerElementUI",
                                                      L"CheckBoxUI"};
    return classes;
}

// Style bits passed to Create: the first by CreateCentered and CreateAndShow, the second by
// CreateOwned.
constexpr std::uint32_t kFramedStyle = 0x81;
constexpr std::uint32_t kOwnedStyle = 1;

// FindBaseWindowEntry scans these rows in order and the first matching id wins, so a repeated id
// would hide its later row.
const BaseWindowEntry kBaseWindows[] = {
    {1005, L"CollectUserFaceInfoUI", L"CollectDataUI.xml", BaseCreateKind::AndShow,
     L"人脸检测窗口"},
    {1016, L"TopUI", L"TopUI.xml", BaseCreateKind::Owned, L"顶窗口"},
    {1006, L"CameraCheckUI", L"CameraCheckUI.xml", BaseCreateKind::AndShow, L""},
    {1007, L"CameraListUI", L"CameraListUI.xml", BaseCreateKind::AndShow, L""},
    {1008, L"FaceMonitorUI", L"FaceMonitorUI.xml", BaseCreateKind::AndShow, L""},
    {1009, L"FloatButtonUI", L"FloatButtonUI.xml", BaseCreateKind::AndShow, L""},
    {1010, L"LoadWaitingUI", L"LoadWaitingUI.xml", BaseCreateKind::AndShow, L""},
    {1011, L"CollectHintUI", L"CollectHintUI.xml", BaseCreateKind::AndShow, L""},
    {1012, L"OpenCameraHintUI", L"OpenCameraHintUI.xml", BaseCreateKind::AndShow, L""},
    {1013, L"AppAlertUI", L"AppAlertUI.xml", BaseCreateKind::ModalPopup, L""},
    {1015, L"UpdateVersionUI", L"VersionUpdate.xml", BaseCreateKind::AndShow, L""},
    {1017, L"ExamCheckUI", L"check/ExamCheckUI.xml", BaseCreateKind::Centered, L""},
    {1019, L"CameraTestUI", L"CameraTestUI.xml", BaseCreateKind::AndShow, L""},
    {1020, L"CameraTestTopUI", L"CameraTestTopUI.xml", BaseCreateKind::Owned, L""},
    {1021, L"InputHintUI", L"InputHintUI.xml", BaseCreateKind::Owned, L""},
    {1022, L"PageChangeUI", L"PageChangeUI.xml", BaseCreateKind::Owned, L""},
};

} // namespace

// Thresholds are tested from the highest down, so the first one reached wins: 150 gives 144, 200
// gives 192, and 110 or 0 gives 96.
int QuantizeDpi(int dpi) {
    if (dpi >= 192) {
        return 192;
    }
    if (dpi >= 168) {
        return 168;
    }
    if (dpi >= 144) {
        return 144;
    }
    if (dpi >= 120) {
        return 120;
    }
    return 96;
}

int QuantizedMainMonitorDpi() {
    return QuantizeDpi(ScreenInfo().MainMonitorDpi());
}

// Linear search over the table; an unknown id answers nullptr, and callers must check for that.
const BaseWindowEntry* FindBaseWindowEntry(int windowId) {
    for (const BaseWindowEntry& entry : kBaseWindows) {
        if (entry.windowId == windowId) {
            return &entry;
        }
    }
    return nullptr;
}

// dpi_ starts at the main monitor's rounded DPI; CenterTopmostInitWindow later hands this value to
// the paint manager.
CQSExamSystemBaseUI::CQSExamSystemBaseUI() : dpi_(QuantizedMainMonitorDpi()) {}

CQSExamSystemBaseUI::~CQSExamSystemBaseUI() = default;

// Sets the fields before Create, since GetWindowClassName and GetSkinFile answer from them and
// would give empty text if read before they are set.
HWND CQSExamSystemBaseUI::CreateWith(int windowId, std::wstring className, std::wstring skinFile,
                                     HWND parent, std::wstring title, HWND notifyWnd,
                                     std::uint32_t style, std::uint32_t exStyle, int x, int y,
                                     int cx, int cy) {
    window_id_ = windowId;
    class_name_ = std::move(className);
    skin_file_ = std::move(skinFile);
    notify_wnd_ = notifyWnd;
    return Create(parent, title, style, exStyle, x, y, cx, cy);
}

HWND CQSExamSystemBaseUI::CreateCentered(std::wstring className, std::wstring skinFile, HWND parent,
                                         std::wstring title) {
    // The id is always WND_EXAM_CHECK and the parent doubles as the notify window; the zero
    // position and size are replaced by CenterWindow once creation succeeds.
    const HWND hwnd =
        CreateWith(WND_EXAM_CHECK, std::move(className), std::move(skinFile), parent,
                   std::move(title), parent, kFramedStyle, WS_EX_APPWINDOW, 0, 0, 0, 0);
    if (hwnd != nullptr) {
        CenterWindow();
        ShowWindow(true, true);
    }
    return hwnd;
}

HWND CQSExamSystemBaseUI::CreateOwned(int windowId, std::wstring className, std::wstring skinFile,
                                      HWND parent, std::wstring title, HWND notifyWnd) {
    // Unlike the other framed kinds, this creates the window without showing it; the caller
    // decides when it appears.
    return CreateWith(windowId, std::move(className), std::move(skinFile), parent, std::move(title),
                      notifyWnd, kOwnedStyle, 0, 0, 0, 0, 0);
}

HWND CQSExamSystemBaseUI::CreateAndShow(int windowId, std::wstring className, std::wstring skinFile,
                                        HWND parent, std::wstring title, HWND notifyWnd) {
    const HWND hwnd =
        CreateWith(windowId, std::move(className), std::move(skinFile), parent, std::move(title),
                   notifyWnd, kFramedStyle, WS_EX_APPWINDOW, 0, 0, 0, 0);
    if (hwnd != nullptr) {
        ShowWindow(true, true);
    }
    return hwnd;
}

HWND CQSExamSystemBaseUI::CreateModalPopup(std::wstring className, std::wstring skinFile,
                                           HWND parent, std::wstring title) {
    // No notify window, so OnFinalMessage posts nothing for this kind; CW_USEDEFAULT leaves
    // position and size to the system.
    return CreateWith(WND_APP_ALERT, std::move(className), std::move(skinFile), parent,
                      std::move(title), nullptr, WS_POPUP | WS_CLIPCHILDREN, WS_EX_TOOLWINDOW,
                      CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT);
}

std::wstring CQSExamSystemBaseUI::GetWindowClassName() const {
    return class_name_;
}

std::wstring CQSExamSystemBaseUI::GetSkinFile() {
    return skin_file_;
}

void CQSExamSystemBaseUI::FullScreen() {
    // Uses the primary screen's metrics at origin 0,0, so on several monitors only the primary one
    // is covered.
    MoveWindow(hwnd_, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), true);
    SetWindowPos(hwnd_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

void CQSExamSystemBaseUI::EnableControl(const std::wstring& name, bool enable) {
    if (dui::CControlUI* control = m_pm.FindControl(name); control != nullptr) {
        control->SetEnabled(enable);
    }
}

// handled is left false so the message still reaches the default handling after the resize work.
LRESULT CQSExamSystemBaseUI::OnDpiChanged(WPARAM wparam, LPARAM lparam, bool& handled) {
    MessageWindowDpiChanged(*this, wparam, lparam);
    handled = false;
    return 0;
}

// Acts only on WM_WINDOWPOSCHANGING with a WINDOWPOS record while refuse_hide_ is set. Clearing
// SWP_HIDEWINDOW in that record keeps any move or resize in the same request; only the hiding is
// dropped.
bool CQSExamSystemBaseUI::RefuseHide(UINT message, LPARAM lparam, LRESULT& result) {
    if (message != WM_WINDOWPOSCHANGING || !refuse_hide_ || lparam == 0) {
        return false;
    }
    auto* pos = reinterpret_cast<WINDOWPOS*>(lparam);
    if ((pos->flags & SWP_HIDEWINDOW) == 0) {
        return false;
    }
    qs::win::OutputDebugText(kRefuseHideDebugLine);
    pos->flags &= ~SWP_HIDEWINDOW;
    result = 0;
    return true;
}

// The refusal runs first so the framework never sees a hide request it would act on.
LRESULT CQSExamSystemBaseUI::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
    LRESULT result = 0;
    if (RefuseHide(message, lparam, result)) {
        return result;
    }
    return dui::WindowImplBase::HandleMessage(message, wparam, lparam);
}

LRESULT CQSExamSystemBaseUI::MessageHandler(UINT message, WPARAM wparam, LPARAM lparam,
                                            bool& handled) {
    // Overwrites whatever flag came in: true for Escape and Enter key-downs and Alt+F4, false for
    // every other message. The base handler then receives that flag.
    handled = (message == WM_KEYDOWN && (wparam == VK_ESCAPE || wparam == VK_RETURN)) ||
              (message == WM_SYSKEYDOWN && wparam == VK_F4);
    return dui::WindowImplBase::MessageHandler(message, wparam, lparam, handled);
}

LRESULT CQSExamSystemBaseUI::HandleCustomMessage(UINT message, WPARAM wparam, LPARAM lparam,
                                                 bool& handled) {
    // Double-clicks stop here and never reach the base. The other cases fall through; handled is
    // reset to false below even after OnDpiChanged.
    switch (message) {
    case WM_SHOWWINDOW:
        m_pm.Invalidate();
        break;
    case WM_LBUTTONDBLCLK:
        handled = true;
        return 0;
    case WM_DPICHANGED:
        OnDpiChanged(wparam, lparam, handled);
        break;
    default:
        break;
    }
    handled = false;
    return dui::WindowImplBase::HandleCustomMessage(message, wparam, lparam, handled);
}

LRESULT CQSExamSystemBaseUI::OnNcHitTest(UINT, WPARAM, LPARAM lparam, bool& handled) {
    handled = true;
    // The hit-test point arrives in screen coordinates and is made client-relative, so it matches
    // the client rectangle and control positions.
    POINT point{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
    ScreenToClient(hwnd_, &point);
    RECT client;
    GetClientRect(hwnd_, &client);
    return dui::CaptionHitTest(m_pm, point, client, IsZoomed(hwnd_), ClickableClasses());
}

LRESULT CQSExamSystemBaseUI::OnCreate(UINT, WPARAM, LPARAM, bool& handled) {
    handled = true;
    // The creation result is whatever the zip-skin loader answers for this window.
    return OnCreateFromZipSkin(*this);
}

void CQSExamSystemBaseUI::OnFinalMessage(HWND hwnd) {
    // Posted, not sent, because the window is being torn down; the id tells the receiver which
    // window closed.
    if (notify_wnd_ != nullptr) {
        ::PostMessage(notify_wnd_, WM_WINDOW_CLOSED, static_cast<WPARAM>(window_id_), 0);
    }
    dui::WindowImplBase::OnFinalMessage(hwnd);
}

LRESULT CQSExamSystemBaseUI::SwallowSysClose(UINT message, WPARAM wparam, LPARAM lparam,
                                             bool& handled) {
    // The low four bits of a system-command code are reserved by the system, so they are masked
    // off before comparing with SC_CLOSE.
    if ((wparam & 0xFFF0u) == SC_CLOSE) {
        handled = true;
        return 0;
    }
    return dui::WindowImplBase::OnSysCommand(message, wparam, lparam, handled);
}

void CQSExamSystemBaseUI::CenterTopmostInitWindow() {
    // The DPI is applied first, then the window is centred; making it topmost afterwards keeps
    // that position and size.
    m_pm.SetDPI(dpi_.load());
    CenterWindow();
    SetWindowPos(hwnd_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}
