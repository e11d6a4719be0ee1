#pragma once

// The base of the hub's windows: stores the window's id, class name, skin file and notify window,
// builds the layout from the resource zip, refuses to be hidden, filters Escape, Enter and
// Alt+F4, answers the caption hit-test, follows DPI changes and, when the window is finally
// destroyed, tells the notify window with WM_WINDOW_CLOSED and the window id.

#include "platform/dui/window_wnd.h"

#include <atomic>
#include <string>

// The main monitor's DPI quantised to the steps the layouts are drawn for: 192 or more gives 192,
// then 168, 144, 120, and anything below 120 gives 96.
int QuantizeDpi(int dpi);
int QuantizedMainMonitorDpi();

// The debugger line written when a request to hide a base window is refused.
inline constexpr const char* kRefuseHideDebugLine =
    "CQSExamSystemBaseUI::HandleMessage | 正在隐藏窗口！已拒绝！\r\n";

class CQSExamSystemBaseUI : public dui::WindowImplBase {
public:
    CQSExamSystemBaseUI();
    ~CQSExamSystemBaseUI() override;

    // Create operations (texts by value, as the openers pass them). Each answers the window, or
    // nullptr when the window could not be built.
    HWND CreateCentered(std::wstring className, std::wstring skinFile, HWND parent,
                        std::wstring title);
    HWND CreateOwned(int windowId, std::wstring className, std::wstring skinFile, HWND parent,
                     std::wstring title, HWND notifyWnd);
    HWND CreateAndShow(int windowId, std::wstring className, std::wstring skinFile, HWND parent,
                       std::wstring title, HWND notifyWnd);
    HWND CreateModalPopup(std::wstring className, std::wstring skinFile, HWND parent,
                          std::wstring title);

    std::wstring GetWindowClassName() const override;
    std::wstring GetSkinFile() override;

    // Covers the primary screen and makes the window topmost.
    virtual void FullScreen();
    // Enables or disables a control by name; a missing control is ignored.
    void EnableControl(const std::wstring& name, bool enable);
    LRESULT OnDpiChanged(WPARAM wparam, LPARAM lparam, bool& handled);

    LRESULT MessageHandler(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override;

    int GetWindowId() const { return window_id_; }
    HWND GetNotifyWnd() const { return notify_wnd_; }
    int GetDpi() const { return dpi_.load(); }

protected:
    LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
    void OnFinalMessage(HWND hwnd) override;
    LRESULT OnNcHitTest(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override;
    LRESULT OnCreate(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override;
    LRESULT HandleCustomMessage(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override;

    // Shared handlers of several windows.
    // OnSysCommand that drops SC_CLOSE (neither the system menu nor Alt+F4 closes the window).
    LRESULT SwallowSysClose(UINT message, WPARAM wparam, LPARAM lparam, bool& handled);
    // InitWindow of small centred windows: DPI, centred, topmost.
    void CenterTopmostInitWindow();
    // The refusal of hiding: answers true (with the result) when the message is finished.
    bool RefuseHide(UINT message, LPARAM lparam, LRESULT& result);

    HWND notify_wnd_ = nullptr;
    std::atomic<int> dpi_;
    int window_id_ = 0;
    bool refuse_hide_ = true;
    std::wstring skin_file_;
    std::wstring class_name_;

private:
    HWND CreateWith(int windowId, std::wstring className, std::wstring skinFile, HWND parent,
                    std::wstring title, HWND notifyWnd, std::uint32_t style, std::uint32_t exStyle,
                    int x, int y, int cx, int cy);
};

// How the hub opens each window built on the base.
enum class BaseCreateKind { Centered, Owned, AndShow, ModalPopup };

struct BaseWindowEntry {
    int windowId;
    const wchar_t* className;
    const wchar_t* skinFile;
    BaseCreateKind kind;
    const wchar_t* title;
};

// The table of windows built on the base; nullptr for an id it does not list.
const BaseWindowEntry* FindBaseWindowEntry(int windowId);
