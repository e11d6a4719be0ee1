#pragma once

// Leaf controls: labels and texts, buttons, options and check boxes, edits, progress bars and the
// placeholder that hosts a native child view (the browser view).

#include "platform/dui/control.h"

#include <functional>

namespace dui {

class CLabelUI : public CControlUI {
public:
    std::wstring GetClass() const override { return L"LabelUI"; }
    // With "autocalcwidth" a label without a fixed width is as wide as its text; with
    // "autocalcheight" one without a fixed height is as high as its text wrapped into its width
    // (a long text in a scrolling column).
    SIZE EstimateSize(SIZE available) override;
    void SetAttribute(const std::wstring& name, const std::wstring& value) override;
    void SetText(const std::wstring& text) override;

protected:
    bool auto_width_ = false;
    bool auto_height_ = false;
};

// A label that wraps its text over several lines.
class CTextUI : public CLabelUI {
public:
    CTextUI();
    std::wstring GetClass() const override { return L"TextUI"; }
};

class CButtonUI : public CLabelUI {
public:
    CButtonUI();
    std::wstring GetClass() const override { return L"ButtonUI"; }
    void SetAttribute(const std::wstring& name, const std::wstring& value) override;
    void DoEvent(TEventUI& event) override;
    bool Activate() override;

protected:
    void PaintBkColor(cairo_t* cr) override;
    void PaintStatusImage(cairo_t* cr) override;

    std::wstring normal_image_;
    std::wstring hot_image_;
    std::wstring pushed_image_;
    std::wstring disabled_image_;
    std::uint32_t hot_bk_color_ = 0;
    std::uint32_t pushed_bk_color_ = 0;
    std::uint32_t disabled_bk_color_ = 0;
};

// A button with a selected state; options of one group exclude each other.
class COptionUI : public CButtonUI {
public:
    ~COptionUI() override;
    std::wstring GetClass() const override { return L"OptionUI"; }
    bool IsSelected() const { return selected_; }
    // Changes the state and sends "selectchanged" when it changed.
    void Selected(bool selected);
    const std::wstring& GetGroup() const { return group_; }
    void SetGroup(const std::wstring& group);
    void SetManager(CPaintManagerUI* manager, CControlUI* parent) override;
    void SetAttribute(const std::wstring& name, const std::wstring& value) override;
    bool Activate() override;

protected:
    void PaintBkColor(cairo_t* cr) override;
    void PaintStatusImage(cairo_t* cr) override;

    bool selected_ = false;
    std::wstring group_;
    std::wstring selected_image_;
    std::uint32_t selected_bk_color_ = 0;
};

class CCheckBoxUI : public COptionUI {
public:
    std::wstring GetClass() const override { return L"CheckBoxUI"; }
};

class CEditUI : public CLabelUI {
public:
    CEditUI();
    std::wstring GetClass() const override { return L"EditUI"; }
    void SetText(const std::wstring& text) override;
    void SetAttribute(const std::wstring& name, const std::wstring& value) override;
    void DoEvent(TEventUI& event) override;
    bool IsReadOnly() const { return read_only_; }
    void SetReadOnly(bool read_only) { read_only_ = read_only; }
    void SetPasswordMode(bool password) { password_ = password; }
    void SetMaxChar(int count) { max_char_ = count; }

protected:
    void PaintText(cairo_t* cr) override;

private:
    bool read_only_ = false;
    bool password_ = false;
    int max_char_ = 255;
};

class CProgressUI : public CLabelUI {
public:
    std::wstring GetClass() const override { return L"ProgressUI"; }
    int GetValue() const { return value_; }
    void SetValue(int value);
    void SetMinValue(int value) { min_ = value; }
    void SetMaxValue(int value) { max_ = value; }
    void SetAttribute(const std::wstring& name, const std::wstring& value) override;

protected:
    void PaintStatusImage(cairo_t* cr) override;

private:
    int min_ = 0;
    int max_ = 100;
    int value_ = 0;
    std::uint32_t fore_color_ = 0;
    std::wstring fore_image_;
};

// Holds the place of a native child view (the browser view) in a layout. The owner of the view
// puts it into the window's native container and moves it whenever the control moves.
class CNativeHostUI : public CControlUI {
public:
    using PlaceCallback = std::function<void(const RECT& rect, bool visible)>;
    std::wstring GetClass() const override { return L"NativeHostUI"; }
    // The native container of the window (a GTK container on the GTK host, nullptr headless).
    void* GetNativeContainer() const;
    void SetPlaceCallback(PlaceCallback callback);
    void SetPos(RECT rect) override;
    void SetVisible(bool visible) override;

private:
    void Place();
    PlaceCallback place_;
};

} // namespace dui
