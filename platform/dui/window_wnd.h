#pragma once

// Windows of the kit. CWindowWnd ties an object to a window of the message loop and to a host;
// WindowImplBase adds a paint manager with a layout from the resource zip, notifications, the
// pre-message filter and the message routing windows build on.

#include "platform/dui/control.h"
#include "platform/dui/paint_manager.h"
#include "platform/dui/window_host.h"
#include "platform/win/message_loop.h"

#include <memory>
#include <string>
#include <vector>

namespace dui {

class CWindowWnd : public IWindowProc, public IHostClient {
public:
    CWindowWnd() = default;
    ~CWindowWnd() override;

    HWND GetHWND() const { return hwnd_; }
    operator HWND() const { return hwnd_; }

    virtual std::wstring GetWindowClassName() const = 0;

    HWND Create(HWND parent, const std::wstring& title, std::uint32_t style, std::uint32_t ex_style,
                int x = CW_USEDEFAULT, int y = CW_USEDEFAULT, int cx = CW_USEDEFAULT,
                int cy = CW_USEDEFAULT);
    void ShowWindow(bool show = true, bool take_focus = true);
    // Shows the window, disables its owner and runs a nested loop until the window is
    // destroyed; answers the code of the close aimed at it (-1 when there is no window). Nothing
    // of the object is used after the loop, so a window that frees itself meanwhile is safe.
    UINT ShowModal();
    // Asks the window to close with a code (posted WM_CLOSE).
    void Close(UINT code = IDOK);
    void CenterWindow();
    LRESULT SendMessage(UINT message, WPARAM wparam = 0, LPARAM lparam = 0);
    bool PostMessage(UINT message, WPARAM wparam = 0, LPARAM lparam = 0);
    IWindowHost* GetHost() const { return host_.get(); }

    LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) override;
    void PaintWindow(cairo_t* cr, int width, int height) override;

protected:
    // Runs before HandleMessage for every message; answering true stops the message.
    virtual bool PreTranslate(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result);
    virtual LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);
    // After the handle is destroyed; an object may free itself here.
    virtual void OnFinalMessage(HWND hwnd);
    virtual void OnPaint(cairo_t* cr, int width, int height);
    void SyncHost();

    HWND hwnd_ = nullptr;
    std::unique_ptr<IWindowHost> host_;
};

class CNotifyPump {
public:
    virtual ~CNotifyPump() = default;
};

class WindowImplBase : public CWindowWnd,
                       public CNotifyPump,
                       public INotifyUI,
                       public IMessageFilterUI,
                       public IDialogBuilderCallback {
public:
    WindowImplBase() = default;
    ~WindowImplBase() override;

    virtual std::wstring GetSkinFile() = 0;
    virtual const wchar_t* GetManagerName() { return nullptr; }
    virtual void InitWindow() {}

    void Notify(TNotifyUI& msg) override;
    virtual void OnClick(TNotifyUI& msg);
    LRESULT MessageHandler(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override;
    CControlUI* CreateControl(const std::wstring& class_name) override;

    CPaintManagerUI& GetPaintManager() { return m_pm; }
    bool PaintsItsShape() const override { return m_pm.IsShaped(); }

protected:
    bool PreTranslate(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) override;
    LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
    void OnFinalMessage(HWND hwnd) override;
    void OnPaint(cairo_t* cr, int width, int height) override;

    // The default creation: clip styles, paint manager, layout from GetSkinFile(); a layout that
    // cannot be built makes creation fail (answer -1) instead of leaving an empty window.
    virtual LRESULT OnCreate(UINT message, WPARAM wparam, LPARAM lparam, bool& handled);
    virtual LRESULT OnClose(UINT message, WPARAM wparam, LPARAM lparam, bool& handled);
    virtual LRESULT OnDestroy(UINT message, WPARAM wparam, LPARAM lparam, bool& handled);
    virtual LRESULT OnNcHitTest(UINT message, WPARAM wparam, LPARAM lparam, bool& handled);
    virtual LRESULT OnSize(UINT message, WPARAM wparam, LPARAM lparam, bool& handled);
    virtual LRESULT OnSysCommand(UINT message, WPARAM wparam, LPARAM lparam, bool& handled);
    virtual LRESULT OnKeyDown(UINT message, WPARAM wparam, LPARAM lparam, bool& handled);
    virtual LRESULT OnLButtonDown(UINT message, WPARAM wparam, LPARAM lparam, bool& handled);
    virtual LRESULT OnMouseMove(UINT message, WPARAM wparam, LPARAM lparam, bool& handled);
    virtual LRESULT HandleCustomMessage(UINT message, WPARAM wparam, LPARAM lparam, bool& handled);

    CPaintManagerUI m_pm;
};

// The hit-test rule of windows with a caption and a size box (client point, client rectangle):
// the size box borders first (unless maximised), then the caption rectangle, where a control of
// one of the given classes (compared without case), or no control at all, keeps the point in
// the client area.
LRESULT CaptionHitTest(CPaintManagerUI& manager, POINT client_point, const RECT& client,
                       bool maximized, const std::vector<std::wstring>& click_classes);

} // namespace dui
