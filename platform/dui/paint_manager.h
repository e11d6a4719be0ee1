#pragma once

// The paint manager of one window: holds the control tree, lays it out, paints it, routes mouse,
// key and timer messages to controls, sends notifications, and keeps the window attributes of
// the layout (size, caption, size box) and its fonts at the window's DPI.

#include "platform/dui/control.h"
#include "platform/dui/window_host.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

typedef struct _cairo_surface cairo_surface_t;

namespace dui {

struct FontInfo {
    std::wstring family;
    int size = 12;
    bool bold = false;
    bool underline = false;
    bool italic = false;
};

// Posted by AttachDialog; its handling lays the window out and sends "windowinit".
inline constexpr UINT kInitLayoutMessage = WM_APP + 0x3F0;

class CPaintManagerUI {
public:
    CPaintManagerUI();
    ~CPaintManagerUI();
    CPaintManagerUI(const CPaintManagerUI&) = delete;
    CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

    void Init(HWND hwnd, const wchar_t* name = nullptr);
    // The paint manager of a live window of the kit (nullptr for other handles); tests and
    // automation reach controls of windows they do not own through it.
    static CPaintManagerUI* FromWindow(HWND hwnd);
    HWND GetPaintWindow() const { return hwnd_; }
    const std::wstring& GetName() const { return name_; }

    bool AttachDialog(CControlUI* root);
    CControlUI* GetRoot() const { return root_; }
    // Frees the control tree.
    void ReapObjects();

    bool AddNotifier(INotifyUI* notifier);
    bool RemoveNotifier(INotifyUI* notifier);
    bool AddPreMessageFilter(IMessageFilterUI* filter);
    bool RemovePreMessageFilter(IMessageFilterUI* filter);
    void SendNotify(CControlUI* control, const std::wstring& type, WPARAM wparam = 0,
                    LPARAM lparam = 0);

    CControlUI* FindControl(const std::wstring& name) const;
    CControlUI* FindControl(POINT point) const;
    CControlUI* FindSubControlByName(CControlUI* parent, const std::wstring& name) const;

    // DPI: layout values are written for 96 DPI and scaled to this one.
    int GetDPI() const { return dpi_; }
    // Applies a DPI: rescales the window (unless maximised) and lays it out again.
    void SetDPI(int dpi);
    void ResetDPIAssets();
    int GetScale() const { return scale_percent_; }
    int Scale(int value) const;
    RECT Scale(RECT value) const;
    SIZE Scale(SIZE value) const;

    SIZE GetInitSize() const { return Scale(init_size_); }
    // Sizes the window to the layout's size (scaled).
    void SetInitSize(int cx, int cy);
    RECT GetSizeBox() const { return Scale(size_box_); }
    void SetSizeBox(RECT box) { size_box_ = box; }
    RECT GetCaptionRect() const { return Scale(caption_); }
    void SetCaptionRect(RECT caption) { caption_ = caption; }
    SIZE GetRoundCorner() const { return Scale(round_corner_); }
    void SetRoundCorner(SIZE corner) { round_corner_ = corner; }
    // The layout's "shaped" window attribute: see IHostClient::PaintsItsShape.
    bool IsShaped() const { return shaped_; }
    void SetShaped(bool shaped) { shaped_ = shaped; }

    void AddFont(int id, const FontInfo& font, bool is_default);
    // The font of an index, or the default font.
    FontInfo GetFont(int id) const;

    // An image of the resource zip, decoded once (nullptr when missing or not a PNG).
    cairo_surface_t* GetImage(const std::wstring& name);

    bool SetTimer(CControlUI* control, UINT id, UINT elapse_ms);
    bool KillTimer(CControlUI* control, UINT id);
    void KillTimers(CControlUI* control);

    CControlUI* GetFocus() const { return focus_; }
    void SetFocus(CControlUI* control);

    void AddOptionGroup(const std::wstring& group, CControlUI* control);
    void RemoveOptionGroup(const std::wstring& group, CControlUI* control);
    std::vector<CControlUI*> GetOptionGroup(const std::wstring& group) const;

    // Forgets a control that is being freed (focus, hover, capture, timers, groups).
    void ReapControl(CControlUI* control);

    // The host of the window while it lives.
    IWindowHost* GetHost() const { return FindWindowHost(hwnd_); }
    void NeedUpdate();
    void Invalidate();
    // Lays the tree out over the client area when needed and paints it.
    void Paint(cairo_t* cr, int width, int height);
    void LayoutNow();

    // The window's pre-message filters, then the kit's own key handling (Enter activates a
    // control named "ok", Escape one named "cancel").
    bool PreMessageHandler(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result);
    // Mouse, keys, timers, size and the posted layout message.
    bool MessageHandler(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result);

    // The resource zip all layouts and images are read from (kept by the caller).
    static void SetResourceZip(const void* data, std::size_t size);
    static bool HasResourceZip();
    static bool ReadResourceFile(const std::wstring& name, std::string* bytes);

private:
    struct Timer {
        CControlUI* control;
        UINT local_id;
        UINT_PTR window_id;
    };

    HWND hwnd_ = nullptr;
    std::wstring name_;
    CControlUI* root_ = nullptr;
    std::vector<INotifyUI*> notifiers_;
    std::vector<IMessageFilterUI*> pre_filters_;
    int dpi_ = 96;
    int scale_percent_ = 100;
    SIZE init_size_;
    RECT size_box_;
    RECT caption_;
    SIZE round_corner_;
    bool shaped_ = false;
    std::map<int, FontInfo> fonts_;
    FontInfo default_font_;
    std::map<std::wstring, cairo_surface_t*> images_;
    std::vector<Timer> timers_;
    UINT_PTR next_timer_id_ = 0x1000;
    CControlUI* focus_ = nullptr;
    CControlUI* hover_ = nullptr;
    CControlUI* capture_ = nullptr;
    std::map<std::wstring, std::vector<CControlUI*>> option_groups_;
    bool update_needed_ = true;
    bool init_sent_ = false;
};

} // namespace dui
