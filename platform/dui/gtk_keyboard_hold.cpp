#include "platform/dui/gtk_keyboard_hold.h"

#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>

namespace dui {

namespace {

// The hold whose grab is in force (UI thread only): the program's connection has one grab of
// the keyboard at a time, taken over by the next hold that takes it.
GtkKeyboardHold* g_holding = nullptr;
// The root window's grab is the one in force.
bool g_root_holding = false;
// The last grab the program tried was refused for another program's grab.
bool g_taken_elsewhere = false;

// Remembers why a grab was refused: another client's grab of the keyboard (or one that froze
// it) is a fault the candidate can mend; a window not shown yet is not.
bool NoteGrabStatus(GdkGrabStatus status) {
    g_taken_elsewhere = status == GDK_GRAB_ALREADY_GRABBED || status == GDK_GRAB_FROZEN;
    return status == GDK_GRAB_SUCCESS;
}

GdkDevice* KeyboardOf(GdkDisplay* display) {
    GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
    return seat != nullptr ? gdk_seat_get_keyboard(seat) : nullptr;
}

void Ungrab(GdkDisplay* display, GdkDevice* keyboard) {
    // The keyboard alone: a pointer grab of a popup stays as it is.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_device_ungrab(keyboard, GDK_CURRENT_TIME);
    G_GNUC_END_IGNORE_DEPRECATIONS
    // In force before the caller goes on: the next key is the focused program's.
    gdk_display_sync(display);
}

} // namespace

GtkKeyboardHold::GtkKeyboardHold(GtkWidget* window) : window_(window) {
    gtk_widget_add_events(window_, GDK_STRUCTURE_MASK);
    broken_handler_ =
        g_signal_connect(window_, "grab-broken-event", G_CALLBACK(&OnGrabBroken), this);
    unmap_handler_ = g_signal_connect(window_, "unmap-event", G_CALLBACK(&OnUnmap), this);
    map_handler_ = g_signal_connect(window_, "map-event", G_CALLBACK(&OnMap), this);
    unrealize_handler_ = g_signal_connect(window_, "unrealize", G_CALLBACK(&OnUnrealize), this);
}

GtkKeyboardHold::~GtkKeyboardHold() {
    Hold(false);
    g_signal_handler_disconnect(window_, broken_handler_);
    g_signal_handler_disconnect(window_, unmap_handler_);
    g_signal_handler_disconnect(window_, map_handler_);
    g_signal_handler_disconnect(window_, unrealize_handler_);
}

GdkWindow* GtkKeyboardHold::CurrentGrabWindow() const {
    GdkDevice* keyboard = Keyboard();
    GdkWindow* grab_window = nullptr;
    gboolean owner_events = FALSE;
    // GDK's own record of the program's grabs, brought up to date before it reports one's end.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (keyboard == nullptr ||
        !gdk_device_grab_info_libgtk_only(gtk_widget_get_display(window_), keyboard, &grab_window,
                                          &owner_events)) {
        grab_window = nullptr;
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    return grab_window;
}

void GtkKeyboardHold::Forget() {
    held_ = false;
    superseded_ = false;
    held_at_unmap_ = false;
    if (g_holding == this) {
        g_holding = nullptr;
    }
}

bool GtkKeyboardHold::HoldInRoot(bool hold) {
    GdkDisplay* display = gdk_display_get_default();
    GdkDevice* keyboard = KeyboardOf(display);
    if (!hold) {
        if (g_root_holding && keyboard != nullptr) {
            Ungrab(display, keyboard);
        }
        g_root_holding = false;
        return false;
    }
    if (g_root_holding) {
        return true;
    }
    if (keyboard == nullptr) {
        return false;
    }
    // The keys go to the root window, not to another program nor the window manager. The
    // seat's grab takes only a window the program shows; the device's takes the root window.
    GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    g_root_holding = NoteGrabStatus(
        gdk_device_grab(keyboard, root, GDK_OWNERSHIP_NONE, FALSE,
                        static_cast<GdkEventMask>(GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK),
                        nullptr, GDK_CURRENT_TIME));
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (g_root_holding && g_holding != nullptr) {
        g_holding->Forget();
    }
    return g_root_holding;
}

bool GtkKeyboardHold::TakenByAnotherProgram() {
    return g_taken_elsewhere;
}

std::vector<std::string> GtkKeyboardHold::DevicesSetApart() {
    std::vector<std::string> names;
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
        return names;
    }
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    // GDK speaks XInput2 on its connection already; a device gone while it is asked about is
    // no error of the program's.
    gdk_x11_display_error_trap_push(display);
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(xdisplay, XIAllDevices, &count);
    for (int i = 0; devices != nullptr && i < count; ++i) {
        const XIDeviceInfo& device = devices[i];
        if (device.use != XIFloatingSlave || !device.enabled) {
            continue;
        }
        // A device with keys: a keyboard (a pointer's own buttons are no key class).
        bool keys = false;
        for (int c = 0; c < device.num_classes && !keys; ++c) {
            keys = device.classes[c]->type == XIKeyClass;
        }
        if (keys) {
            names.emplace_back(device.name != nullptr ? device.name : "");
        }
    }
    if (devices != nullptr) {
        XIFreeDeviceInfo(devices);
    }
    gdk_x11_display_error_trap_pop_ignored(display);
    return names;
}

bool GtkKeyboardHold::Holding() const {
    return held_ && g_holding == this;
}

GdkDevice* GtkKeyboardHold::Keyboard() const {
    return KeyboardOf(gtk_widget_get_display(window_));
}

bool GtkKeyboardHold::Hold(bool hold) {
    GdkDevice* keyboard = Keyboard();
    GdkDisplay* display = gtk_widget_get_display(window_);
    if (!hold) {
        if (Holding() && keyboard != nullptr) {
            Ungrab(display, keyboard);
        }
        Forget();
        held_at_unmap_ = false;
        if (stood_in_) {
            stood_in_ = false;
            HoldInRoot(false);
        }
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
    // A grab of the program's own connection replaces the one another window of the program
    // holds in one step; that window no longer holds the keyboard.
    held_ = NoteGrabStatus(gdk_seat_grab(seat, gdk_window, GDK_SEAT_CAPABILITY_KEYBOARD, TRUE,
                                         nullptr, nullptr, nullptr, nullptr));
    if (held_) {
        if (g_holding != nullptr && g_holding != this) {
            g_holding->Forget();
        }
        g_holding = this;
        g_root_holding = false;
        held_at_unmap_ = false;
        stood_in_ = false;
    }
    return held_;
}

gboolean GtkKeyboardHold::OnGrabBroken(GtkWidget*, GdkEventGrabBroken* event, gpointer data) {
    auto* self = static_cast<GtkKeyboardHold*>(data);
    // GDK reports a grab's end when it next reads the server's events, after the program may
    // have moved the keyboard on and back: the end of an earlier grab of this window is old news
    // when this window's grab is the one in force.
    if (!event->keyboard || !self->Holding() ||
        self->CurrentGrabWindow() == gtk_widget_get_window(self->window_)) {
        return FALSE;
    }
    // A popup of the program took over (GDK names its window); none: another program's grab or
    // the window going away ended it.
    const bool superseded =
        event->grab_window != nullptr && event->grab_window != gtk_widget_get_window(self->window_);
    self->Forget();
    self->superseded_ = superseded;
    return FALSE;
}

gboolean GtkKeyboardHold::OnUnmap(GtkWidget*, GdkEvent*, gpointer data) {
    // The server ends a grab whose window is no longer shown.
    auto* self = static_cast<GtkKeyboardHold*>(data);
    const bool held = self->Holding();
    self->Forget();
    self->held_at_unmap_ = held;
    return FALSE;
}

void GtkKeyboardHold::StandInWhileUnmapped() {
    if (held_at_unmap_ && !g_root_holding && g_holding == nullptr) {
        stood_in_ = HoldInRoot(true);
    }
}

void GtkKeyboardHold::OnUnrealize(GtkWidget*, gpointer data) {
    // The window's X window goes (another program destroyed it, and the window is made again):
    // no grab of it is left. That includes one taken after the X window was already gone but
    // before the toolkit had read so, which the X server refused while the toolkit reported it
    // granted. A window that held the keyboard, or was to take it back, takes it on its new X
    // window once that is mapped.
    auto* self = static_cast<GtkKeyboardHold*>(data);
    const bool wanted = self->Holding() || self->held_at_unmap_;
    self->Forget();
    self->held_at_unmap_ = wanted;
}

gboolean GtkKeyboardHold::OnMap(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkKeyboardHold*>(data);
    // Taken back at once when it was lost to the window going (no other hold took it since).
    if (self->held_at_unmap_) {
        // Before anything else can have the keyboard: the grab replaces the root's in one step.
        self->Hold(true);
    }
    return FALSE;
}

} // namespace dui
