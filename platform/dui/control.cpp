/*
 * Holds a control's look, size and text settings and paints them with cairo and Pango. Setters
 * that change only the look call Invalidate; setters that change size, padding, float or
 * visibility call NeedParentUpdate so a layout runs again. SetAttribute turns name/value strings
 * from markup into these setter calls and also stores the raw value. DoPaint clips to the rounded
 * outline and then draws the background color, the background image, the status image, the text
 * and the border, in that order. The text paths build a Pango layout from the manager's font and
 * wrap settings, both to measure text and to draw it.
 */
#include "platform/dui/control.h"

#include "platform/dui/dui_text.h"
#include "platform/dui/paint_manager.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

namespace dui {

namespace {

// The color is packed as 0xAARRGGBB; for example 0xFFC2C2C2 gives alpha 1.0 and red, green and
// blue of 194/255 each.
void SetSourceArgb(cairo_t* cr, std::uint32_t argb) {
    cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                          (argb & 0xFF) / 255.0, ((argb >> 24) & 0xFF) / 255.0);
}

// Builds each corner from a unit-circle arc scaled to rx by ry, so corners can be elliptical.
// Starting at the top right, the arcs run clockwise, because cairo's y axis points down.
void RoundedRectPath(cairo_t* cr, double x, double y, double w, double h, double rx, double ry) {
    if (rx <= 0 || ry <= 0) {
        cairo_rectangle(cr, x, y, w, h);
        return;
    }
    // Clamping keeps opposite corners from overlapping; for example, w=10 and rx=8 give rx=5.
    rx = std::min(rx, w / 2);
    ry = std::min(ry, h / 2);
    // Without a new sub-path, cairo would join the first arc to any current point with a straight
    // line.
    cairo_new_sub_path(cr);
    // The save and restore keep the scale on the arc only. The arc is stored in device space, so
    // it survives the restore.
    cairo_save(cr);
    cairo_translate(cr, x + w - rx, y + ry);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, -M_PI / 2, 0);
    cairo_restore(cr);
    cairo_save(cr);
    cairo_translate(cr, x + w - rx, y + h - ry);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, 0, M_PI / 2);
    cairo_restore(cr);
    cairo_save(cr);
    cairo_translate(cr, x + rx, y + h - ry);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, M_PI / 2, M_PI);
    cairo_restore(cr);
    cairo_save(cr);
    cairo_translate(cr, x + rx, y + ry);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, M_PI, 3 * M_PI / 2);
    cairo_restore(cr);
    cairo_close_path(cr);
}

// Edges are half-open, so rectangles that only touch do not intersect; for example, a.right=10
// with b.left=10 gives false.
bool Intersects(const RECT& a, const RECT& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// The value of key='value' inside an image description.
std::wstring ImageField(const std::wstring& description, const std::wstring& key) {
    // For "file='a.png' dest='0,0,16,16'" and key dest, this gives "0,0,16,16". A missing key or a
    // missing closing quote gives an empty string.
    const std::wstring marker = key + L"='";
    const std::size_t at = description.find(marker);
    if (at == std::wstring::npos) {
        return {};
    }
    const std::size_t start = at + marker.size();
    const std::size_t end = description.find(L'\'', start);
    return end == std::wstring::npos ? std::wstring() : description.substr(start, end - start);
}

} // namespace

CControlUI::CControlUI() = default;

// Hands this control to the manager's ReapControl while the manager pointer is still set.
CControlUI::~CControlUI() {
    if (manager_ != nullptr) {
        manager_->ReapControl(this);
    }
}

void CControlUI::SetManager(CPaintManagerUI* manager, CControlUI* parent) {
    manager_ = manager;
    parent_ = parent;
}

// Equal text returns early, so setting the same text does not repaint.
void CControlUI::SetText(const std::wstring& text) {
    if (text_ == text) {
        return;
    }
    text_ = text;
    Invalidate();
}

void CControlUI::SetBkColor(std::uint32_t argb) {
    bk_color_ = argb;
    Invalidate();
}

void CControlUI::SetBkImage(const std::wstring& image) {
    bk_image_ = image;
    Invalidate();
}

void CControlUI::SetBorderColor(std::uint32_t argb) {
    border_color_ = argb;
    Invalidate();
}

// A negative size is clamped to 0, so no border is drawn.
void CControlUI::SetBorderSize(int size) {
    border_size_ = std::max(0, size);
    Invalidate();
}

void CControlUI::SetBorderRound(SIZE round) {
    border_round_ = round;
    Invalidate();
}

void CControlUI::SetTextColor(std::uint32_t argb) {
    text_color_ = argb;
    Invalidate();
}

void CControlUI::SetFont(int index) {
    font_ = index;
    Invalidate();
}

void CControlUI::SetTextStyle(unsigned style) {
    text_style_ = style;
    Invalidate();
}

// An inverted rectangle collapses to zero width or height at its left or top edge; for example,
// {10,0,5,20} becomes {10,0,10,20}.
void CControlUI::SetPos(RECT rect) {
    if (rect.right < rect.left) {
        rect.right = rect.left;
    }
    if (rect.bottom < rect.top) {
        rect.bottom = rect.top;
    }
    pos_ = rect;
    Invalidate();
}

// Without a manager, values are returned unscaled.
int CControlUI::Scale(int value) const {
    return manager_ != nullptr ? manager_->Scale(value) : value;
}

RECT CControlUI::Scale(RECT value) const {
    return manager_ != nullptr ? manager_->Scale(value) : value;
}

// Getters return scaled values, while setters store the unscaled value. Once a manager scales, a
// value that is set and then read back can differ.
RECT CControlUI::GetPadding() const {
    return Scale(padding_);
}

void CControlUI::SetPadding(RECT padding) {
    padding_ = padding;
    NeedParentUpdate();
}

int CControlUI::GetFixedWidth() const {
    return Scale(static_cast<int>(fixed_.cx));
}

void CControlUI::SetFixedWidth(int width) {
    fixed_.cx = std::max(0, width);
    NeedParentUpdate();
}

int CControlUI::GetFixedHeight() const {
    return Scale(static_cast<int>(fixed_.cy));
}

void CControlUI::SetFixedHeight(int height) {
    fixed_.cy = std::max(0, height);
    NeedParentUpdate();
}

int CControlUI::GetMinWidth() const {
    return Scale(static_cast<int>(min_.cx));
}
int CControlUI::GetMaxWidth() const {
    return Scale(static_cast<int>(max_.cx));
}
int CControlUI::GetMinHeight() const {
    return Scale(static_cast<int>(min_.cy));
}
int CControlUI::GetMaxHeight() const {
    return Scale(static_cast<int>(max_.cy));
}
void CControlUI::SetMinWidth(int value) {
    min_.cx = std::max(0, value);
    NeedParentUpdate();
}
void CControlUI::SetMaxWidth(int value) {
    max_.cx = std::max(0, value);
    NeedParentUpdate();
}
void CControlUI::SetMinHeight(int value) {
    min_.cy = std::max(0, value);
    NeedParentUpdate();
}
void CControlUI::SetMaxHeight(int value) {
    max_.cy = std::max(0, value);
    NeedParentUpdate();
}

void CControlUI::SetFloat(bool floating) {
    float_ = floating;
    NeedParentUpdate();
}

RECT CControlUI::GetFloatPos() const {
    return Scale(float_pos_);
}

void CControlUI::SetFloatPos(RECT pos) {
    float_pos_ = pos;
    NeedParentUpdate();
}

// The available size is ignored here; the default estimate is just the scaled fixed width and
// height.
SIZE CControlUI::EstimateSize(SIZE) {
    return {GetFixedWidth(), GetFixedHeight()};
}

// Hiding a control that has focus clears the manager's focus, so focus does not stay on a control
// that can no longer be seen.
void CControlUI::SetVisible(bool visible) {
    if (visible_ == visible) {
        return;
    }
    visible_ = visible;
    if (!visible && manager_ != nullptr && focused_) {
        manager_->SetFocus(nullptr);
    }
    NeedParentUpdate();
}

// This only records the flag; unlike SetVisible, it asks for neither a repaint nor a layout.
void CControlUI::SetInternVisible(bool visible) {
    internal_visible_ = visible;
}

void CControlUI::SetEnabled(bool enabled) {
    enabled_ = enabled;
    Invalidate();
}

void CControlUI::SetFocus() {
    if (manager_ != nullptr) {
        manager_->SetFocus(this);
    }
}

// Every name, known or not, is stored raw first, so GetAttribute can return any value set here; a
// later value for the same name replaces the earlier one.
void CControlUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
    attributes_[name] = value;
    if (name == L"name") {
        name_ = value;
    } else if (name == L"text") {
        SetText(value);
    } else if (name == L"tooltip") {
        tooltip_ = value;
    } else if (name == L"userdata") {
        user_data_ = value;
    } else if (name == L"tag") {
        tag_ = static_cast<std::uintptr_t>(ParseInt(value));
    } else if (name == L"width") {
        SetFixedWidth(ParseLength(value));
    } else if (name == L"height") {
        SetFixedHeight(ParseLength(value));
    } else if (name == L"minwidth") {
        SetMinWidth(ParseLength(value));
    } else if (name == L"maxwidth") {
        SetMaxWidth(ParseLength(value));
    } else if (name == L"minheight") {
        SetMinHeight(ParseLength(value));
    } else if (name == L"maxheight") {
        SetMaxHeight(ParseLength(value));
    } else if (name == L"padding") {
        SetPadding(ParseRect(value));
    } else if (name == L"pos") {
        // The rectangle becomes the float position. Where it has a positive size and no fixed size
        // is set yet, it also becomes the fixed size; for example, "10,20,110,50" gives 100 by 30.
        // A width or height attribute given before pos therefore wins over it.
        const RECT r = ParseRect(value);
        SetFloatPos(r);
        if (r.right > r.left && fixed_.cx == 0) {
            fixed_.cx = r.right - r.left;
        }
        if (r.bottom > r.top && fixed_.cy == 0) {
            fixed_.cy = r.bottom - r.top;
        }
    } else if (name == L"float") {
        SetFloat(ParseBool(value));
    } else if (name == L"bkcolor") {
        SetBkColor(ParseColor(value));
    } else if (name == L"bordercolor") {
        SetBorderColor(ParseColor(value));
    } else if (name == L"bordersize") {
        SetBorderSize(ParseLength(value));
    } else if (name == L"borderround") {
        SetBorderRound(ParseSize(value));
    } else if (name == L"bkimage") {
        SetBkImage(value);
    } else if (name == L"textcolor") {
        SetTextColor(ParseColor(value));
    } else if (name == L"disabledtextcolor") {
        disabled_text_color_ = ParseColor(value);
    } else if (name == L"font") {
        SetFont(ParseInt(value));
    } else if (name == L"textpadding") {
        text_padding_ = ParseRect(value);
    } else if (name == L"align") {
        // The horizontal bits are cleared first so a later align replaces an earlier one. A value
        // containing neither "center" nor "right" leaves the text left-aligned, and "center" is
        // checked first.
        text_style_ &= ~(kAlignCenter | kAlignRight);
        if (value.find(L"center") != std::wstring::npos) {
            text_style_ |= kAlignCenter;
        } else if (value.find(L"right") != std::wstring::npos) {
            text_style_ |= kAlignRight;
        }
    } else if (name == L"valign") {
        text_style_ &= ~(kAlignVCenter | kAlignBottom);
        if (value.find(L"center") != std::wstring::npos) {
            text_style_ |= kAlignVCenter;
        } else if (value.find(L"bottom") != std::wstring::npos) {
            text_style_ |= kAlignBottom;
        }
    } else if (name == L"wordbreak" || name == L"multiline") {
        word_wrap_ = ParseBool(value);
    } else if (name == L"endellipsis") {
        end_ellipsis_ = ParseBool(value);
    } else if (name == L"showhtml") {
        show_html_ = ParseBool(value);
    } else if (name == L"visible") {
        SetVisible(ParseBool(value));
    } else if (name == L"enabled") {
        SetEnabled(ParseBool(value));
    } else if (name == L"mouse") {
        SetMouseEnabled(ParseBool(value));
    } else if (name == L"cursor") {
        // Any value other than hand or ibeam selects the arrow cursor.
        cursor_ = value == L"hand"    ? Cursor::Hand
                  : value == L"ibeam" ? Cursor::IBeam
                                      : Cursor::Arrow;
    }
}

std::wstring CControlUI::GetAttribute(const std::wstring& name) const {
    auto it = attributes_.find(name);
    return it == attributes_.end() ? std::wstring() : it->second;
}

CControlUI* CControlUI::FindControlByName(const std::wstring& name) {
    return name_ == name ? this : nullptr;
}

// Right and bottom edges are excluded, matching Intersects. A hidden control, or one with the
// mouse disabled, is never hit.
CControlUI* CControlUI::FindControlAt(POINT point) {
    if (!IsVisible() || !mouse_enabled_) {
        return nullptr;
    }
    if (point.x < pos_.left || point.x >= pos_.right || point.y < pos_.top ||
        point.y >= pos_.bottom) {
        return nullptr;
    }
    return this;
}

void CControlUI::ForEach(const std::function<void(CControlUI*)>& visit) {
    visit(this);
}

// Hover and focus changes only flip flags and repaint. Timer events are forwarded to the manager
// as a "timer" notification carrying the event's wParam and lParam.
void CControlUI::DoEvent(TEventUI& event) {
    switch (event.Type) {
    case UiEvent::MouseEnter:
        hot_ = true;
        Invalidate();
        break;
    case UiEvent::MouseLeave:
        hot_ = false;
        Invalidate();
        break;
    case UiEvent::SetFocus:
        focused_ = true;
        Invalidate();
        break;
    case UiEvent::KillFocus:
        focused_ = false;
        Invalidate();
        break;
    case UiEvent::Timer:
        if (manager_ != nullptr) {
            manager_->SendNotify(this, L"timer", event.wParam, event.lParam);
        }
        break;
    default:
        break;
    }
}

// Gives true only for a control that is both visible and enabled.
bool CControlUI::Activate() {
    return IsVisible() && IsEnabled();
}

void CControlUI::Invalidate() {
    if (manager_ != nullptr) {
        manager_->Invalidate();
    }
}

void CControlUI::NeedUpdate() {
    if (manager_ != nullptr) {
        manager_->NeedUpdate();
    }
}

// The base control has no parent-specific work, so this just asks the manager for an update.
void CControlUI::NeedParentUpdate() {
    NeedUpdate();
}

// The rounded clip keeps the background, image and text inside the corners. The later steps draw
// on top of the earlier ones, so the border lies over everything, and the restore removes the
// clip.
void CControlUI::DoPaint(cairo_t* cr, const RECT& paint) {
    if (!IsVisible() || pos_.right <= pos_.left || pos_.bottom <= pos_.top ||
        !Intersects(paint, pos_)) {
        return;
    }
    cairo_save(cr);
    const SIZE round = manager_ != nullptr ? manager_->Scale(border_round_) : border_round_;
    RoundedRectPath(cr, pos_.left, pos_.top, GetWidth(), GetHeight(), round.cx, round.cy);
    cairo_clip(cr);
    PaintBkColor(cr);
    PaintBkImage(cr);
    PaintStatusImage(cr);
    PaintText(cr);
    PaintBorder(cr);
    cairo_restore(cr);
}

void CControlUI::PaintBkColor(cairo_t* cr) {
    // A zero alpha byte means no background is set, so nothing is filled.
    if ((bk_color_ >> 24) == 0) {
        return;
    }
    SetSourceArgb(cr, bk_color_);
    cairo_rectangle(cr, pos_.left, pos_.top, GetWidth(), GetHeight());
    cairo_fill(cr);
}

void CControlUI::PaintBkImage(cairo_t* cr) {
    if (!bk_image_.empty()) {
        DrawImage(cr, bk_image_);
    }
}

// Empty hook; controls with state images override it.
void CControlUI::PaintStatusImage(cairo_t*) {}

// text_padding_ is stored unscaled and shrinks the text area here. A text color of 0 counts as
// unset and becomes opaque black, and the disabled color applies only when it is nonzero.
void CControlUI::PaintText(cairo_t* cr) {
    if (text_.empty()) {
        return;
    }
    const RECT pad = Scale(text_padding_);
    const RECT area{pos_.left + pad.left, pos_.top + pad.top, pos_.right - pad.right,
                    pos_.bottom - pad.bottom};
    std::uint32_t color = text_color_ != 0 ? text_color_ : 0xFF000000u;
    if (!enabled_ && disabled_text_color_ != 0) {
        color = disabled_text_color_;
    }
    DrawTextIn(cr, area, text_, color, show_html_, word_wrap_, end_ellipsis_);
}

void CControlUI::PaintBorder(cairo_t* cr) {
    if (border_size_ <= 0 || (border_color_ >> 24) == 0) {
        return;
    }
    // Cairo centers a stroke on its path, so the path is inset by half the line width to keep the
    // whole stroke inside pos_ and the clip. For example, width 2 at left 0 puts the path at x=1,
    // covering 0 to 2.
    const double width = Scale(border_size_);
    const SIZE round = manager_ != nullptr ? manager_->Scale(border_round_) : border_round_;
    SetSourceArgb(cr, border_color_);
    cairo_set_line_width(cr, width);
    RoundedRectPath(cr, pos_.left + width / 2, pos_.top + width / 2, GetWidth() - width,
                    GetHeight() - width, round.cx, round.cy);
    cairo_stroke(cr);
}

// The description is either a plain file name or key='value' fields, where file names the image
// and dest gives a rectangle relative to the control's top-left corner, scaled. With pos_ at
// (100,50) and dest '0,0,16,16' at scale 1, the image fills {100,50,116,66}. Without dest, it
// stretches over the whole control.
bool CControlUI::DrawImage(cairo_t* cr, const std::wstring& image) {
    if (manager_ == nullptr || image.empty()) {
        return false;
    }
    std::wstring file = ImageField(image, L"file");
    if (file.empty()) {
        file = image;
    }
    cairo_surface_t* surface = manager_->GetImage(file);
    if (surface == nullptr) {
        return false;
    }
    RECT dest = pos_;
    const std::wstring dest_text = ImageField(image, L"dest");
    if (!dest_text.empty()) {
        const RECT d = Scale(ParseRect(dest_text));
        dest = {pos_.left + d.left, pos_.top + d.top, pos_.left + d.right, pos_.top + d.bottom};
    }
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    if (width <= 0 || height <= 0 || dest.right <= dest.left || dest.bottom <= dest.top) {
        return false;
    }
    cairo_save(cr);
    // After translating and scaling, image pixels map onto dest; for example, a 32 by 32 image
    // into a 16 by 16 dest gets a scale of 0.5. The rectangle below, given in image units,
    // therefore covers dest exactly.
    cairo_translate(cr, dest.left, dest.top);
    cairo_scale(cr, static_cast<double>(dest.right - dest.left) / width,
                static_cast<double>(dest.bottom - dest.top) / height);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    // Stretched images keep their edges: without padding the filter fades them into nothing.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_fill(cr);
    cairo_restore(cr);
    return true;
}

// The caller owns the returned layout and must g_object_unref it. The font comes from the manager
// by index, with a default FontInfo when there is no manager, and its size is scaled and set as an
// absolute size in Pango units.
PangoLayout* CControlUI::MakeTextLayout(cairo_t* cr, const std::wstring& text, int width,
                                        int height, bool markup, bool word_wrap,
                                        bool ellipsis) const {
    const FontInfo font = manager_ != nullptr ? manager_->GetFont(font_) : FontInfo{};
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* description = pango_font_description_new();
    pango_font_description_set_family(description, ToUtf8(font.family).c_str());
    pango_font_description_set_absolute_size(description, Scale(font.size) * PANGO_SCALE);
    pango_font_description_set_weight(description,
                                      font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    if (font.italic) {
        pango_font_description_set_style(description, PANGO_STYLE_ITALIC);
    }
    pango_layout_set_font_description(layout, description);
    pango_font_description_free(description);
    if (markup) {
        pango_layout_set_markup(layout, MarkupToPango(text).c_str(), -1);
    } else {
        pango_layout_set_text(layout, ToUtf8(text).c_str(), -1);
    }
    if (font.underline) {
        PangoAttrList* attributes = pango_attr_list_new();
        pango_attr_list_insert(attributes, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
        pango_layout_set_attributes(layout, attributes);
        pango_attr_list_unref(attributes);
    }
    // Pango measures in units of PANGO_SCALE per pixel, so pixel sizes are multiplied by it.
    pango_layout_set_width(layout, width * PANGO_SCALE);
    // With wrapping and an ellipsis, the height limit makes the last line that fits end in an
    // ellipsis. Without wrapping, single-paragraph mode keeps newlines from starting new lines,
    // and any ellipsis is placed at the width limit.
    if (word_wrap) {
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        if (ellipsis) {
            pango_layout_set_height(layout, height * PANGO_SCALE);
            pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
        }
    } else {
        pango_layout_set_ellipsize(layout, ellipsis ? PANGO_ELLIPSIZE_END : PANGO_ELLIPSIZE_NONE);
        pango_layout_set_single_paragraph_mode(layout, TRUE);
    }
    // When both bits are set, center wins over right.
    pango_layout_set_alignment(layout, (text_style_ & kAlignCenter) != 0  ? PANGO_ALIGN_CENTER
                                       : (text_style_ & kAlignRight) != 0 ? PANGO_ALIGN_RIGHT
                                                                          : PANGO_ALIGN_LEFT);
    return layout;
}

// A 1 by 1 scratch surface supplies a cairo context for measuring. The result width is capped at
// available.cx, but the height is not. For example, text 80 wide with padding 4 and 4 and
// available.cx 60 gives a width of 60.
SIZE CControlUI::MeasureText(SIZE available) const {
    if (text_.empty()) {
        return {0, 0};
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(surface);
    const int width = std::max(1, static_cast<int>(available.cx));
    // Measured unwrapped and without an ellipsis: the width the text needs.
    PangoLayout* layout =
        MakeTextLayout(cr, text_, width, static_cast<int>(available.cy), show_html_, false, false);
    // A width of -1 removes the limit, so the layout reports the text's natural width.
    pango_layout_set_width(layout, -1);
    int text_width = 0;
    int text_height = 0;
    pango_layout_get_pixel_size(layout, &text_width, &text_height);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    const RECT pad = Scale(text_padding_);
    return {std::min<long>(text_width + pad.left + pad.right, available.cx),
            text_height + pad.top + pad.bottom};
}

// Keeps the given width and answers the height the text needs when wrapped at that width minus the
// horizontal padding, which is held to at least 1. Empty text gives height 0, without padding.
SIZE CControlUI::MeasureWrappedText(int width) const {
    if (text_.empty()) {
        return {width, 0};
    }
    const RECT pad = Scale(text_padding_);
    const int inner = std::max(1, width - static_cast<int>(pad.left + pad.right));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(surface);
    PangoLayout* layout = MakeTextLayout(cr, text_, inner, 0, show_html_, true, false);
    // A height of -1 removes any height limit, so every wrapped line counts.
    pango_layout_set_height(layout, -1);
    int text_width = 0;
    int text_height = 0;
    pango_layout_get_pixel_size(layout, &text_width, &text_height);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return {width, text_height + pad.top + pad.bottom};
}

// Vertical alignment comes from the laid-out height; for example, a rect 30 high with text 18 high
// and kAlignVCenter starts at top + 6. Text taller than the rect starts above the top when aligned
// to the bottom, and the clip cuts off what overflows.
void CControlUI::DrawTextIn(cairo_t* cr, const RECT& rect, const std::wstring& text,
                            std::uint32_t color, bool markup, bool word_wrap, bool ellipsis) {
    const int width = static_cast<int>(rect.right - rect.left);
    const int height = static_cast<int>(rect.bottom - rect.top);
    if (width <= 0 || height <= 0) {
        return;
    }
    PangoLayout* layout = MakeTextLayout(cr, text, width, height, markup, word_wrap, ellipsis);
    int text_width = 0;
    int text_height = 0;
    pango_layout_get_pixel_size(layout, &text_width, &text_height);
    double y = rect.top;
    if ((text_style_ & kAlignVCenter) != 0) {
        y = rect.top + (height - text_height) / 2.0;
    } else if ((text_style_ & kAlignBottom) != 0) {
        y = rect.bottom - text_height;
    }
    cairo_save(cr);
    cairo_rectangle(cr, rect.left, rect.top, width, height);
    cairo_clip(cr);
    SetSourceArgb(cr, color);
    cairo_move_to(cr, rect.left, y);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    g_object_unref(layout);
}

} // namespace dui
