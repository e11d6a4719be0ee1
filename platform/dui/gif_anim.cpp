/*
 * Plays an animated image as a control's background through gdk-pixbuf. The file named by
 * "bkimage" is loaded lazily from the resource zip, and an iterator is kept that runs on the
 * control's own clock, elapsed_ms_, not on wall time. Each frame timer advances that clock by the
 * shown frame's delay, steps the iterator and schedules the next timer, so playback runs only
 * while playing_ is set and a manager exists. Painting converts the current frame to a cairo
 * surface and stretches it over the control.
 */
#include "platform/dui/gif_anim.h"

#include "platform/dui/dui_text.h"
#include "platform/dui/paint_manager.h"
#include "platform/win/message_loop.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>

// gdk-pixbuf's animation iterator still takes the old GLib time value.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace dui {

namespace {

// The timer id this control uses with the paint manager, so DoEvent can tell its own frame ticks
// from other timers.
constexpr UINT kFrameTimer = 0x4701;

// A frame as a cairo surface (premultiplied ARGB), so it paints like every other image.
cairo_surface_t* SurfaceOf(GdkPixbuf* pixbuf) {
    // gdk-pixbuf holds RGB or RGBA bytes that are not premultiplied. Cairo ARGB32 wants one
    // native-endian 32-bit word per pixel with premultiplied colour. A 3-channel pixbuf is treated
    // as fully opaque.
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int source_stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* source = gdk_pixbuf_read_pixels(pixbuf);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    // The flush comes before the pixel data is written directly, and mark_dirty after it, so cairo
    // sees the new pixels. The caller must destroy the surface.
    cairo_surface_flush(surface);
    unsigned char* target = cairo_image_surface_get_data(surface);
    const int target_stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const guchar* p = source + y * source_stride + x * channels;
            const unsigned a = channels == 4 ? p[3] : 255u;
            // Rounded to nearest: a colour of 255 at alpha 128 gives (32640 + 127) / 255 = 128.
            const auto premultiply = [a](unsigned c) { return (c * a + 127) / 255; };
            *reinterpret_cast<std::uint32_t*>(target + y * target_stride + x * 4) =
                (a << 24) | (premultiply(p[0]) << 16) | (premultiply(p[1]) << 8) |
                premultiply(p[2]);
        }
    }
    cairo_surface_mark_dirty(surface);
    return surface;
}

} // namespace

CGifAnimUI::CGifAnimUI() = default;

// The timer is killed before the pixbuf objects are released, so no tick arrives for a destroyed
// control.
CGifAnimUI::~CGifAnimUI() {
    if (manager_ != nullptr) {
        manager_->KillTimer(this, kFrameTimer);
    }
    Reset();
}

void CGifAnimUI::Reset() {
    if (iter_ != nullptr) {
        g_object_unref(iter_);
        iter_ = nullptr;
    }
    if (animation_ != nullptr) {
        g_object_unref(animation_);
        animation_ = nullptr;
    }
}

// A failed load is remembered, so painting does not retry the file until "bkimage" is set again.
bool CGifAnimUI::Load() {
    if (animation_ != nullptr) {
        return true;
    }
    if (load_failed_ || file_.empty()) {
        return false;
    }
    std::string bytes;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    const bool read = CPaintManagerUI::ReadResourceFile(file_, &bytes) &&
                      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()),
                                              bytes.size(), nullptr);
    // The loader is closed even when reading or writing failed, and a close that fails also counts
    // as a failed load.
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    if (read && closed && gdk_pixbuf_loader_get_animation(loader) != nullptr) {
        // The animation belongs to the loader, so it gets its own reference before the loader is
        // released.
        animation_ = GDK_PIXBUF_ANIMATION(g_object_ref(gdk_pixbuf_loader_get_animation(loader)));
        GTimeVal start{0, 0};
        // The iterator starts at time zero, the origin of elapsed_ms_.
        iter_ = gdk_pixbuf_animation_get_iter(animation_, &start);
    } else {
        load_failed_ = true;
    }
    g_object_unref(loader);
    return animation_ != nullptr;
}

void CGifAnimUI::ScheduleNext() {
    if (!playing_ || iter_ == nullptr || manager_ == nullptr) {
        return;
    }
    const int delay = gdk_pixbuf_animation_iter_get_delay_time(iter_);
    if (delay < 0) {
        return; // a still image, or the last frame of an animation that does not loop
    }
    // A frame delay under 20 ms, or 0, is stretched to 20 ms, so a delay of 5 gives a 20 ms timer.
    manager_->SetTimer(this, kFrameTimer, static_cast<UINT>(std::max(20, delay)));
}

void CGifAnimUI::PlayGif() {
    // Calling it while already playing does nothing, so no second timer is started.
    if (playing_ || !Load()) {
        return;
    }
    playing_ = true;
    ScheduleNext();
}

void CGifAnimUI::PauseGif() {
    playing_ = false;
    if (manager_ != nullptr) {
        manager_->KillTimer(this, kFrameTimer);
    }
}

void CGifAnimUI::StopGif() {
    PauseGif();
    // A fresh iterator at time zero returns to the first frame. Without a loaded animation, only
    // the counters are reset.
    if (iter_ != nullptr) {
        g_object_unref(iter_);
        GTimeVal start{0, 0};
        iter_ = gdk_pixbuf_animation_get_iter(animation_, &start);
    }
    frame_index_ = 0;
    elapsed_ms_ = 0;
    Invalidate();
}

void CGifAnimUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
    if (name == L"bkimage") {
        // A new file drops the loaded animation and clears the failure flag. The value is kept
        // from the base class, so the image is not also painted as a still background.
        Reset();
        load_failed_ = false;
        file_ = value;
        return; // drawn as frames, not as a still background
    }
    if (name == L"autoplay") {
        auto_play_ = ParseBool(value);
    }
    CControlUI::SetAttribute(name, value);
}

void CGifAnimUI::SetManager(CPaintManagerUI* manager, CControlUI* parent) {
    CControlUI::SetManager(manager, parent);
    // Autoplay waits for a visible control under a manager that has a real window.
    if (auto_play_ && IsVisible() && manager != nullptr && IsWindow(manager->GetPaintWindow())) {
        PlayGif();
    }
}

void CGifAnimUI::SetVisible(bool visible) {
    CControlUI::SetVisible(visible);
    // Hiding rewinds the animation to its first frame, and showing the control again restarts it
    // only when autoplay is set.
    if (!visible) {
        StopGif();
    } else if (auto_play_) {
        PlayGif();
    }
}

void CGifAnimUI::DoEvent(TEventUI& event) {
    if (event.Type == UiEvent::Timer && event.wParam == kFrameTimer) {
        if (!playing_ || iter_ == nullptr) {
            return;
        }
        const int delay = gdk_pixbuf_animation_iter_get_delay_time(iter_);
        // The clock moves by the delay of the frame just shown. At 1250 ms, now is {1, 250000}.
        // The iterator reports a change only when the frame actually moves, and only then is the
        // control repainted.
        elapsed_ms_ += std::max(0, delay);
        GTimeVal now{elapsed_ms_ / 1000, (elapsed_ms_ % 1000) * 1000};
        if (gdk_pixbuf_animation_iter_advance(iter_, &now)) {
            ++frame_index_;
            Invalidate();
        }
        ScheduleNext();
        return;
    }
    CControlUI::DoEvent(event);
}

void CGifAnimUI::PaintBkImage(cairo_t* cr) {
    if (!Load() || iter_ == nullptr) {
        return;
    }
    GdkPixbuf* frame = gdk_pixbuf_animation_iter_get_pixbuf(iter_);
    if (frame == nullptr) {
        return;
    }
    // The current frame is converted again on every paint.
    cairo_surface_t* surface = SurfaceOf(frame);
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    if (width > 0 && height > 0 && GetWidth() > 0 && GetHeight() > 0) {
        cairo_save(cr);
        cairo_translate(cr, pos_.left, pos_.top);
        // The frame is stretched to the control's size: a 100x50 frame in a 200x100 control is
        // scaled 2 both ways. The rectangle is in frame units, so after the scale it covers the
        // control exactly.
        cairo_scale(cr, static_cast<double>(GetWidth()) / width,
                    static_cast<double>(GetHeight()) / height);
        cairo_set_source_surface(cr, surface, 0, 0);
        // Pad extend repeats the edge pixels when the frame is scaled, so its border does not
        // blend into transparency.
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
        cairo_rectangle(cr, 0, 0, width, height);
        cairo_fill(cr);
        cairo_restore(cr);
    }
    cairo_surface_destroy(surface);
}

} // namespace dui
