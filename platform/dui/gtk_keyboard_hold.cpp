#include "platform/dui/gtk_keyboard_hold.h"

namespace dui {

GtkKeyboardHold::GtkKeyboardHold(GtkWidget* window) : window_(window) {
    gtk_widget_add_events(window_, GDK_STRUCTURE_MASK);
    broken_handler_ =
        g_signal_connect(window_, "grab-broken-event", G_CALLBACK(&OnGrabBroken), this);
    unmap_handler_ = g_signal_connect(window_, "unmap-event", G_CALLBACK(&OnUnmap), this);
}

GtkKeyboardHold::~GtkKeyboardHold() {
    Hold(false);
    g_signal_handler_disconnect(window_, broken_handler_);
    g_signal_handler_disconnect(window_, unmap_handler_);
}

GdkDevice* GtkKeyboardHold::Keyboard() const {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
    return seat != nullptr ? gdk_seat_get_keyboard(seat) : nullptr;
}

bool GtkKeyboardHold::Hold(bool hold) {
    GdkDevice* keyboard = Keyboard();
    GdkDisplay* display = gtk_widget_get_display(window_);
    if (!hold) {
        if (held_ && keyboard != nullptr) {
            // The keyboard alone: a pointer grab of a popup stays as it is.
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            gdk_device_ungrab(keyboard, GDK_CURRENT_TIME);
            G_GNUC_END_IGNORE_DEPRECATIONS
            // In force before the caller goes on: the next key is the focused program's.
            gdk_display_sync(display);
        }
        held_ = false;
        superseded_ = false;
        return false;
    }
    if (held_) {
        return true;
    }
    if (keyboard == nullptr) {
        return false;
    }
    if (superseded_) {
        if (gdk_display_device_is_grabbed(display, keyboard)) {
            return true; // the popup still holds the keyboard for the program
        }
        superseded_ = false;
    }
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    if (gdk_window == nullptr || !gdk_window_is_viewable(gdk_window)) {
        return false;
    }
    GdkSeat* seat = gdk_display_get_default_seat(display);
    held_ = gdk_seat_grab(seat, gdk_window, GDK_SEAT_CAPABILITY_KEYBOARD, TRUE, nullptr, nullptr,
                          nullptr, nullptr) == GDK_GRAB_SUCCESS;
    return held_;
}

gboolean GtkKeyboardHold::OnGrabBroken(GtkWidget*, GdkEventGrabBroken* event, gpointer data) {
    auto* self = static_cast<GtkKeyboardHold*>(data);
    if (event->keyboard && self->held_) {
        self->held_ = false;
        // A grab of the program's own window took over (GDK names it); none: another program's
        // grab or the window going away ended it.
        self->superseded_ = event->grab_window != nullptr &&
                            event->grab_window != gtk_widget_get_window(self->window_);
    }
    return FALSE;
}

gboolean GtkKeyboardHold::OnUnmap(GtkWidget*, GdkEvent*, gpointer data) {
    // The server ends a grab whose window is no longer shown.
    auto* self = static_cast<GtkKeyboardHold*>(data);
    self->held_ = false;
    self->superseded_ = false;
    return FALSE;
}

} // namespace dui
