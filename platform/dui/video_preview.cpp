/*
 * Carries camera frames from a producer thread to a control painted on the UI thread.
 * VideoFrameSink converts each BGR frame, under its mutex, into a buffer in cairo's RGB24 layout
 * and posts one kVideoFrameMessage to the attached window. CVideoPreviewUI paints the latest
 * buffer scaled into its box and clears the posted flag, so the next frame can post again. The
 * sink is held by shared_ptr, so a producer may keep it after the control is freed; the destructor
 * detaches it, and later pushes then fail.
 */
#include "platform/dui/video_preview.h"

#include "platform/dui/dui_text.h"
#include "platform/dui/paint_manager.h"
#include "platform/win/message_loop.h"

#include <cairo.h>

#include <algorithm>
#include <limits>

namespace dui {

bool VideoFrameSink::PushFrame(const std::uint8_t* bgr, int width, int height, int stride) {
    // Rejects rows shorter than three bytes per pixel and widths whose times-four would overflow;
    // a 640-wide frame needs a stride of 1920 or more.
    if (bgr == nullptr || width <= 0 || height <= 0 || stride < width * 3 ||
        width > std::numeric_limits<int>::max() / 4) {
        return false;
    }
    // Cairo's row length for RGB24 is four bytes per pixel rounded up to its alignment, for
    // example 2560 for width 640.
    const int out_stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, width);
    if (out_stride <= 0) {
        return false;
    }
    HWND hwnd = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (!alive_) {
            return false;
        }
        pixels_.resize(static_cast<std::size_t>(out_stride) * static_cast<std::size_t>(height));
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* in = bgr + static_cast<std::size_t>(y) * stride;
            std::uint8_t* out = pixels_.data() + static_cast<std::size_t>(y) * out_stride;
            // Cairo RGB24 keeps each pixel in a 32-bit word with blue in the low byte. On
            // little-endian machines the BGR bytes therefore copy straight across, and the fourth
            // byte is unused.
            for (int x = 0; x < width; ++x) {
                out[4 * x + 0] = in[3 * x + 0];
                out[4 * x + 1] = in[3 * x + 1];
                out[4 * x + 2] = in[3 * x + 2];
                out[4 * x + 3] = 0xFF;
            }
        }
        width_ = width;
        height_ = height;
        stride_ = out_stride;
        // The window is copied under the lock so that the post below runs without holding it.
        hwnd = hwnd_;
    }
    ++frames_;
    // One repaint request at a time: a camera faster than the UI thread does not fill the
    // queue, and the paint always takes the latest frame.
    if (hwnd != nullptr && !repaint_posted_.exchange(true)) {
        if (!PostMessage(hwnd, kVideoFrameMessage, 0, 0)) {
            // A failed post clears the flag so that a later frame tries again.
            repaint_posted_ = false;
        }
    }
    return true;
}

void VideoFrameSink::Clear() {
    HWND hwnd = nullptr;
    {
        std::lock_guard lock(mutex_);
        pixels_.clear();
        // A zero size makes DoPaint draw only the background and the border.
        width_ = height_ = stride_ = 0;
        hwnd = hwnd_;
    }
    if (hwnd != nullptr && !repaint_posted_.exchange(true)) {
        if (!PostMessage(hwnd, kVideoFrameMessage, 0, 0)) {
            repaint_posted_ = false;
        }
    }
}

void VideoFrameSink::Attach(HWND hwnd) {
    std::lock_guard lock(mutex_);
    hwnd_ = hwnd;
}

void VideoFrameSink::Detach() {
    std::lock_guard lock(mutex_);
    // From here on PushFrame refuses frames; Clear still runs but posts nothing because hwnd_ is
    // null.
    alive_ = false;
    hwnd_ = nullptr;
    pixels_.clear();
    pixels_.shrink_to_fit();
}

CVideoPreviewUI::CVideoPreviewUI() : sink_(std::make_shared<VideoFrameSink>()) {
    bk_color_ = 0xFF000000;
}

CVideoPreviewUI::~CVideoPreviewUI() {
    sink_->Detach();
}

void CVideoPreviewUI::SetManager(CPaintManagerUI* manager, CControlUI* parent) {
    CControlUI::SetManager(manager, parent);
    // Attaching nullptr when the control leaves its manager stops posts, while frames are still
    // accepted.
    sink_->Attach(manager != nullptr ? manager->GetPaintWindow() : nullptr);
}

void CVideoPreviewUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
    if (name == L"keepaspect") {
        keep_aspect_ = ParseBool(value);
    }
    CControlUI::SetAttribute(name, value);
}

void CVideoPreviewUI::DoPaint(cairo_t* cr, const RECT& paint) {
    if (!IsVisible()) {
        return;
    }
    PaintBkColor(cr);
    // The flag is cleared before the frame is read, so a push that lands during this paint posts a
    // fresh repaint.
    sink_->repaint_posted_ = false;
    const int box_w = GetWidth();
    const int box_h = GetHeight();
    if (box_w > 0 && box_h > 0) {
        // The surface wraps pixels_ without copying, so the lock is held until the surface is
        // destroyed; a concurrent PushFrame would otherwise resize the buffer under it.
        std::lock_guard lock(sink_->mutex_);
        if (sink_->width_ > 0 && sink_->height_ > 0) {
            cairo_surface_t* frame =
                cairo_image_surface_create_for_data(sink_->pixels_.data(), CAIRO_FORMAT_RGB24,
                                                    sink_->width_, sink_->height_, sink_->stride_);
            double sx = static_cast<double>(box_w) / sink_->width_;
            double sy = static_cast<double>(box_h) / sink_->height_;
            double x = pos_.left;
            double y = pos_.top;
            if (keep_aspect_) {
                // Takes the smaller scale and centres the image: a 400x400 box and a 640x480 frame
                // give scale 0.625, an image of 400x300 and a y offset of 50.
                sx = sy = std::min(sx, sy);
                x += (box_w - sink_->width_ * sx) / 2.0;
                y += (box_h - sink_->height_ * sy) / 2.0;
            }
            cairo_save(cr);
            // The clip keeps any rounding overspill of the scaled image inside the control's box.
            cairo_rectangle(cr, pos_.left, pos_.top, box_w, box_h);
            cairo_clip(cr);
            cairo_translate(cr, x, y);
            cairo_scale(cr, sx, sy);
            cairo_set_source_surface(cr, frame, 0, 0);
            cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
            cairo_paint(cr);
            cairo_restore(cr);
            cairo_surface_destroy(frame);
        }
    }
    PaintBorder(cr);
    (void)paint;
}

} // namespace dui
