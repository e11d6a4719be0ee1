/*
 * Implements the read-only text box. TextRect gives the area the text is laid out in. MeasureText
 * lays the text out with Pango at that width to get its height and an average line height.
 * GetScrollRange and ScrollByNotches measure on a throwaway 1x1 surface because they run outside
 * painting. PaintText measures again, clamps scroll_y_ and draws the text moved up by it inside a
 * clip, then the thumb. scroll_y_ is the only scroll state, and SetText resets it.
 */
#include "ui/read_only_rich_edit_ui.h"

#include "platform/dui/dui_text.h"
#include "platform/dui/paint_manager.h"

#include <pango/pangocairo.h>

#include <algorithm>

namespace {

constexpr int kScrollBarWidth = 6;
constexpr int kLinesPerNotch = 3;
constexpr std::uint32_t kScrollThumbColor = 0xFFC8C8C8;

// Colours are packed as 0xAARRGGBB; for example 0x80FF0000 gives red 1, green 0, blue 0 and alpha
// about 0.5.
void SetArgb(cairo_t* cr, std::uint32_t argb) {
    cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                          (argb & 0xFF) / 255.0, ((argb >> 24) & 0xFF) / 255.0);
}

} // namespace

CReadOnlyRichEditUI::CReadOnlyRichEditUI() {
    text_style_ = dui::kAlignLeft | dui::kAlignTop;
    word_wrap_ = true;
    cursor_ = dui::Cursor::Arrow;
}

void CReadOnlyRichEditUI::SetText(const std::wstring& text) {
    // Resetting before the text changes makes new text open at its top, whatever the old scroll
    // was.
    scroll_y_ = 0;
    dui::CControlUI::SetText(text);
}

void CReadOnlyRichEditUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
    if (name == L"inset") {
        inset_ = dui::ParseRect(value);
    } else if (name == L"vscrollbar") {
        vscroll_bar_ = dui::ParseBool(value);
    }
    // "readonly" and "multiline" describe what this box always is; they stay readable.
    dui::CControlUI::SetAttribute(name, value);
}

// Dropped events never reach the base control; everything else, such as mouse movement, still
// does.
void CReadOnlyRichEditUI::DoEvent(dui::TEventUI& event) {
    // Presses, keys and focus change nothing in a read-only box without a caret.
    if (event.Type == dui::UiEvent::ButtonDown || event.Type == dui::UiEvent::ButtonUp ||
        event.Type == dui::UiEvent::DoubleClick || event.Type == dui::UiEvent::KeyDown ||
        event.Type == dui::UiEvent::Char || event.Type == dui::UiEvent::SetFocus) {
        return;
    }
    dui::CControlUI::DoEvent(event);
}

RECT CReadOnlyRichEditUI::TextRect() const {
    // Inset, border and scroll bar are all scaled for DPI. At scale 1, a box 200 wide with inset
    // 10, border 1 and a scroll bar gives left 11 and right 200-10-1-6=183.
    const RECT inset = Scale(inset_);
    RECT rect{pos_.left + inset.left, pos_.top + inset.top, pos_.right - inset.right,
              pos_.bottom - inset.bottom};
    const int border = Scale(border_size_);
    rect.left += border;
    rect.top += border;
    rect.right -= border;
    rect.bottom -= border;
    if (vscroll_bar_) {
        rect.right -= Scale(kScrollBarWidth);
    }
    return rect;
}

int CReadOnlyRichEditUI::MeasureText(cairo_t* cr, int width, int* line_height) {
    // Without a paint manager a default FontInfo is used. The font description can be freed right
    // after it is set, because the layout keeps its own copy.
    const dui::FontInfo font = manager_ != nullptr ? manager_->GetFont(font_) : dui::FontInfo{};
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* description = pango_font_description_new();
    pango_font_description_set_family(description, dui::ToUtf8(font.family).c_str());
    pango_font_description_set_absolute_size(description, Scale(font.size) * PANGO_SCALE);
    pango_layout_set_font_description(layout, description);
    pango_font_description_free(description);
    pango_layout_set_text(layout, dui::ToUtf8(text_).c_str(), -1);
    // The width is held to at least one pixel, so a zero or negative box width still gives Pango a
    // positive wrap width.
    pango_layout_set_width(layout, std::max(width, 1) * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    int text_width = 0;
    int text_height = 0;
    pango_layout_get_pixel_size(layout, &text_width, &text_height);
    // At least one line, so empty text does not divide by zero. The line height is an average,
    // e.g. 60 px over 3 lines gives 20.
    const int lines = std::max(pango_layout_get_line_count(layout), 1);
    if (line_height != nullptr) {
        *line_height = std::max(text_height / lines, 1);
    }
    g_object_unref(layout);
    return text_height;
}

int CReadOnlyRichEditUI::GetScrollRange() {
    const RECT rect = TextRect();
    const int width = static_cast<int>(rect.right - rect.left);
    const int height = static_cast<int>(rect.bottom - rect.top);
    if (width <= 0 || height <= 0) {
        return 0;
    }
    // Only a context is needed for measuring, so a 1x1 scratch surface serves. For example, text
    // 300 high in a box 120 high gives a range of 180.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(surface);
    const int text_height = MeasureText(cr, width, nullptr);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return std::max(text_height - height, 0);
}

void CReadOnlyRichEditUI::ScrollByNotches(int notches) {
    const RECT rect = TextRect();
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(surface);
    int line_height = 1;
    MeasureText(cr, static_cast<int>(rect.right - rect.left), &line_height);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    // Three lines per notch: with 20-pixel lines, -2 notches asks for scroll_y_-120. The clamp
    // then keeps the result between 0 and the range, so scrolling from 50 ends at 0.
    const int wanted = scroll_y_ + notches * kLinesPerNotch * line_height;
    scroll_y_ = std::clamp(wanted, 0, GetScrollRange());
    Invalidate();
}

void CReadOnlyRichEditUI::PaintText(cairo_t* cr) {
    const RECT rect = TextRect();
    const int width = static_cast<int>(rect.right - rect.left);
    const int height = static_cast<int>(rect.bottom - rect.top);
    if (width <= 0 || height <= 0) {
        return;
    }
    const int text_height = MeasureText(cr, width, nullptr);
    // Clamped again here because the text or the box size may have changed since the last scroll.
    scroll_y_ = std::clamp(scroll_y_, 0, std::max(text_height - height, 0));

    // The kit draws the text; a taller rectangle moved up by the scroll shows the right part,
    // and the clip keeps it inside the box.
    cairo_save(cr);
    cairo_rectangle(cr, rect.left, rect.top, width, height);
    cairo_clip(cr);
    const RECT shifted{rect.left, rect.top - scroll_y_, rect.right,
                       rect.top - scroll_y_ + std::max(text_height, height)};
    DrawTextIn(cr, shifted, text_, text_color_, false, true, false);
    cairo_restore(cr);

    if (vscroll_bar_ && text_height > height) {
        const double bar_left = rect.right + Scale(kScrollBarWidth) / 4.0;
        const double bar_width = Scale(kScrollBarWidth) / 2.0;
        // The thumb's share of the track matches the visible share of the text, but it is never
        // shorter than the bar width. With height 120 and text 300 it is 48 tall; at scroll 90 its
        // top is rect.top+(120-48)*90/180 = rect.top+36.
        const double thumb_height = std::max(height * static_cast<double>(height) / text_height,
                                             static_cast<double>(Scale(kScrollBarWidth)));
        const double thumb_top =
            rect.top + (height - thumb_height) * scroll_y_ / std::max(text_height - height, 1);
        SetArgb(cr, kScrollThumbColor);
        cairo_rectangle(cr, bar_left, thumb_top, bar_width, thumb_height);
        cairo_fill(cr);
    }
}
