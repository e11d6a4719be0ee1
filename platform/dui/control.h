#pragma once

// The control tree of the window kit. A window's content is a tree of controls built from a layout
// file; each control has a name, a position the layout gives it, a look (colours, border, image,
// text) and reacts to the mouse and keys the paint manager routes to it.
//
// Sizes, paddings and font sizes are stored as written in the layout (96 DPI) and scaled by the
// paint manager's DPI when the layout is computed or painted, so one layout serves every DPI.

#include "platform/win/win_types.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

typedef struct _cairo cairo_t;
typedef struct _PangoLayout PangoLayout;

namespace dui {

class CControlUI;
class CPaintManagerUI;

// A notification from a control to the window ("click", "selectchanged", "textchanged",
// "timer", "windowinit", "itemselect", "mouseenter", "mouseleave", "menu" for the right button,
// "scroll" when a scrolling container moved).
struct TNotifyUI {
    std::wstring sType;
    CControlUI* pSender = nullptr;
    POINT ptMouse;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

class INotifyUI {
public:
    virtual ~INotifyUI() = default;
    virtual void Notify(TNotifyUI& msg) = 0;
};

// Sees every message of a window before the window does; setting handled stops it.
class IMessageFilterUI {
public:
    virtual ~IMessageFilterUI() = default;
    virtual LRESULT MessageHandler(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) = 0;
};

// Lets a window make controls of its own classes while a layout is built.
class IDialogBuilderCallback {
public:
    virtual ~IDialogBuilderCallback() = default;
    virtual CControlUI* CreateControl(const std::wstring& class_name) = 0;
};

enum class UiEvent {
    MouseMove,
    MouseEnter,
    MouseLeave,
    ButtonDown,
    ButtonUp,
    DoubleClick,
    KeyDown,
    KeyUp,
    Char,
    ScrollWheel,
    ContextMenu,
    SetFocus,
    KillFocus,
    Timer,
};

struct TEventUI {
    UiEvent Type = UiEvent::MouseMove;
    CControlUI* pSender = nullptr;
    POINT ptMouse;
    wchar_t chKey = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

enum class Cursor { Arrow, Hand, IBeam };

// Text alignment bits.
inline constexpr unsigned kAlignLeft = 0x0;
inline constexpr unsigned kAlignCenter = 0x1;
inline constexpr unsigned kAlignRight = 0x2;
inline constexpr unsigned kAlignTop = 0x0;
inline constexpr unsigned kAlignVCenter = 0x4;
inline constexpr unsigned kAlignBottom = 0x8;

class CControlUI {
public:
    CControlUI();
    virtual ~CControlUI();
    CControlUI(const CControlUI&) = delete;
    CControlUI& operator=(const CControlUI&) = delete;

    // The class name used in hit tests ("ButtonUI", "LabelUI", ...).
    virtual std::wstring GetClass() const { return L"ControlUI"; }

    const std::wstring& GetName() const { return name_; }
    void SetName(const std::wstring& name) { name_ = name; }
    CPaintManagerUI* GetManager() const { return manager_; }
    CControlUI* GetParent() const { return parent_; }
    virtual void SetManager(CPaintManagerUI* manager, CControlUI* parent);

    virtual std::wstring GetText() const { return text_; }
    virtual void SetText(const std::wstring& text);
    const std::wstring& GetToolTip() const { return tooltip_; }
    void SetToolTip(const std::wstring& text) { tooltip_ = text; }

    std::uint32_t GetBkColor() const { return bk_color_; }
    void SetBkColor(std::uint32_t argb);
    const std::wstring& GetBkImage() const { return bk_image_; }
    void SetBkImage(const std::wstring& image);
    void SetBorderColor(std::uint32_t argb);
    void SetBorderSize(int size);
    void SetBorderRound(SIZE round);
    std::uint32_t GetTextColor() const { return text_color_; }
    void SetTextColor(std::uint32_t argb);
    int GetFont() const { return font_; }
    void SetFont(int index);
    unsigned GetTextStyle() const { return text_style_; }
    void SetTextStyle(unsigned style);

    // Position in window client coordinates, as the last layout gave it.
    const RECT& GetPos() const { return pos_; }
    virtual void SetPos(RECT rect);
    int GetWidth() const { return static_cast<int>(pos_.right - pos_.left); }
    int GetHeight() const { return static_cast<int>(pos_.bottom - pos_.top); }

    // Layout values: set at 96 DPI, read scaled.
    RECT GetPadding() const;
    void SetPadding(RECT padding);
    int GetFixedWidth() const;
    void SetFixedWidth(int width);
    int GetFixedHeight() const;
    void SetFixedHeight(int height);
    int GetMinWidth() const;
    int GetMaxWidth() const;
    int GetMinHeight() const;
    int GetMaxHeight() const;
    void SetMinWidth(int value);
    void SetMaxWidth(int value);
    void SetMinHeight(int value);
    void SetMaxHeight(int value);
    bool IsFloat() const { return float_; }
    void SetFloat(bool floating);
    // For a floating control: its rectangle relative to the parent's top left corner.
    RECT GetFloatPos() const;
    void SetFloatPos(RECT pos);
    virtual SIZE EstimateSize(SIZE available);
    // The size the control's text needs on one line in its font at the current DPI (with the
    // text padding), no wider than the available width.
    SIZE MeasureText(SIZE available) const;
    // The size the control's text needs wrapped into the given width (with the text padding).
    SIZE MeasureWrappedText(int width) const;

    bool IsVisible() const { return visible_ && internal_visible_; }
    virtual void SetVisible(bool visible);
    // Used by containers that show one child at a time; does not touch the control's own flag.
    void SetInternVisible(bool visible);
    bool IsEnabled() const { return enabled_; }
    virtual void SetEnabled(bool enabled);
    bool IsMouseEnabled() const { return mouse_enabled_; }
    void SetMouseEnabled(bool enabled) { mouse_enabled_ = enabled; }
    bool IsFocused() const { return focused_; }
    void SetFocus();
    Cursor GetCursor() const { return cursor_; }
    void SetCursor(Cursor cursor) { cursor_ = cursor; }

    std::uintptr_t GetTag() const { return tag_; }
    void SetTag(std::uintptr_t tag) { tag_ = tag; }
    const std::wstring& GetUserData() const { return user_data_; }
    void SetUserData(const std::wstring& data) { user_data_ = data; }

    // Applies a layout attribute; unknown names are kept and can be read back.
    virtual void SetAttribute(const std::wstring& name, const std::wstring& value);
    std::wstring GetAttribute(const std::wstring& name) const;

    // Tree search. By name: this control or a descendant. By point: the topmost visible,
    // mouse-enabled control under the point.
    virtual CControlUI* FindControlByName(const std::wstring& name);
    virtual CControlUI* FindControlAt(POINT point);
    virtual void ForEach(const std::function<void(CControlUI*)>& visit);

    virtual void DoEvent(TEventUI& event);
    // A turn of the mouse wheel over the control (wParam as WM_MOUSEWHEEL's); answers true when
    // the control used it. Scrolling containers do; the turn goes up the tree until one does.
    virtual bool HandleWheel(TEventUI& event) {
        (void)event;
        return false;
    }
    // Clickable controls act on a click (or Enter) here; answers false when disabled or hidden.
    virtual bool Activate();

    virtual void DoPaint(cairo_t* cr, const RECT& paint);
    void Invalidate();
    void NeedUpdate();
    void NeedParentUpdate();

protected:
    virtual void PaintBkColor(cairo_t* cr);
    virtual void PaintBkImage(cairo_t* cr);
    virtual void PaintStatusImage(cairo_t* cr);
    virtual void PaintText(cairo_t* cr);
    virtual void PaintBorder(cairo_t* cr);
    // Draws an image of the resource zip over the control ("file" or "file='x' dest='l,t,r,b'").
    bool DrawImage(cairo_t* cr, const std::wstring& image);
    PangoLayout* MakeTextLayout(cairo_t* cr, const std::wstring& text, int width, int height,
                                bool markup, bool word_wrap, bool ellipsis) const;
    void DrawTextIn(cairo_t* cr, const RECT& rect, const std::wstring& text, std::uint32_t color,
                    bool markup, bool word_wrap, bool ellipsis);
    int Scale(int value) const;
    RECT Scale(RECT value) const;

    CPaintManagerUI* manager_ = nullptr;
    CControlUI* parent_ = nullptr;
    std::wstring name_;
    std::wstring text_;
    std::wstring tooltip_;
    std::wstring user_data_;
    std::uintptr_t tag_ = 0;
    RECT pos_;
    RECT padding_;
    RECT float_pos_;
    RECT text_padding_;
    SIZE fixed_;
    SIZE min_;
    SIZE max_{9999, 9999};
    SIZE border_round_;
    std::uint32_t bk_color_ = 0;
    std::uint32_t border_color_ = 0;
    std::uint32_t text_color_ = 0;
    std::uint32_t disabled_text_color_ = 0;
    int border_size_ = 0;
    int font_ = -1;
    unsigned text_style_ = kAlignLeft | kAlignVCenter;
    bool word_wrap_ = false;
    bool end_ellipsis_ = false;
    bool show_html_ = false;
    std::wstring bk_image_;
    bool float_ = false;
    bool visible_ = true;
    bool internal_visible_ = true;
    bool enabled_ = true;
    bool mouse_enabled_ = true;
    bool focused_ = false;
    bool hot_ = false;
    bool pushed_ = false;
    Cursor cursor_ = Cursor::Arrow;
    std::map<std::wstring, std::wstring> attributes_;
};

} // namespace dui
