#pragma once

// The read-only, multi-line text box of the layouts ("RichEdit" elements): plain text wrapped
// to the box's width inside its inset, scrolled vertically by the mouse wheel, with a thin
// scroll bar on the right when the text is taller than the box. It takes no caret, selection
// or focus; the window decides which presses reach it.

#include "platform/dui/control.h"

namespace dui {
class CPaintManagerUI;
}

class CReadOnlyRichEditUI : public dui::CControlUI {
public:
    CReadOnlyRichEditUI();
    std::wstring GetClass() const override { return L"RichEditUI"; }

    // Shows the text from its start.
    void SetText(const std::wstring& text) override;
    void SetAttribute(const std::wstring& name, const std::wstring& value) override;
    void DoEvent(dui::TEventUI& event) override;

    // Moves the text by a number of wheel notches (positive: towards its end), three lines
    // each, never past either end.
    void ScrollByNotches(int notches);
    // Pixels scrolled from the top, and the most the text can be scrolled.
    int GetScrollPos() const { return scroll_y_; }
    int GetScrollRange();

protected:
    void PaintText(cairo_t* cr) override;

private:
    // The rectangle the text is laid out in: the box minus its inset and the scroll bar.
    RECT TextRect() const;
    // Height in pixels of the text laid out at the given width, and of one line.
    int MeasureText(cairo_t* cr, int width, int* line_height);

    RECT inset_{};
    bool vscroll_bar_ = false;
    int scroll_y_ = 0;
};
