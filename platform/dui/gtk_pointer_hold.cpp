#include "platform/dui/gtk_pointer_hold.h"

namespace dui {

namespace {

// The hold whose last try was refused for another program's grab; none while every hold that
// is wanted has the pointer (or could not try, its window not shown).
const GtkPointerHold* g_refused_by_other = nullptr;

} // namespace

GtkPointerHold::GtkPointerHold(GtkWidget* window) : window_(window) {}

GtkPointerHold::~GtkPointerHold() {
    Hold(false);
    if (g_refused_by_other == this) {
        g_refused_by_other = nullptr;
    }
}

bool GtkPointerHold::TakenByAnotherProgram() {
    return g_refused_by_other != nullptr;
}

GdkDevice* GtkPointerHold::Pointer() const {
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
    return seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
}

bool GtkPointerHold::Hold(bool hold) {
    GdkDevice* pointer = Pointer();
    GdkDisplay* display = gtk_widget_get_display(window_);
    if (g_refused_by_other == this) {
        g_refused_by_other = nullptr;
    }
    if (pointer == nullptr) {
        held_ = false;
        return false;
    }
    if (!hold) {
        if (held_) {
            // Only a grab of this window: a popup's grab in force stays as it is.
            GdkWindow* grab_window = nullptr;
            gboolean owner_events = FALSE;
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            if (gdk_device_grab_info_libgtk_only(display, pointer, &grab_window, &owner_events) &&
                grab_window == gtk_widget_get_window(window_)) {
                gdk_device_ungrab(pointer, GDK_CURRENT_TIME);
            }
            G_GNUC_END_IGNORE_DEPRECATIONS
        }
        held_ = false;
        return false;
    }
    // GDK's record of the program's grabs: the server ends a grab when its window goes from the
    // screen, and the record follows once GDK has read that.
    if (gdk_display_device_is_grabbed(display, pointer)) {
        return true;
    }
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    if (gdk_window == nullptr || !gdk_window_is_viewable(gdk_window)) {
        held_ = false;
        return false;
    }
    // Owner events: the program's own windows get their pointer events as without the grab;
    // events over other programs' windows come to nobody (no event is selected for them).
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const GdkGrabStatus status =
        gdk_device_grab(pointer, gdk_window, GDK_OWNERSHIP_NONE, TRUE, static_cast<GdkEventMask>(0),
                        nullptr, GDK_CURRENT_TIME);
    G_GNUC_END_IGNORE_DEPRECATIONS
    held_ = status == GDK_GRAB_SUCCESS;
    // Another client's grab (or one that froze the pointer) is a fault the candidate can mend.
    if (status == GDK_GRAB_ALREADY_GRABBED || status == GDK_GRAB_FROZEN) {
        g_refused_by_other = this;
    }
    return held_;
}

} // namespace dui
