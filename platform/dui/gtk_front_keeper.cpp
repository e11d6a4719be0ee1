#include "platform/dui/gtk_front_keeper.h"

#include "platform/dui/front_rules.h"
#include "platform/x11/window_property.h"

#include <gdk/gdkx.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <vector>

namespace dui {

namespace {

using namespace std::chrono_literals;

// How long after a report the desktop is looked at (reports come in bursts).
constexpr guint kCheckDelayMs = 20;
// The desktop is also looked at this often while the window holds the front, for managers that
// change something without a report the window hears.
constexpr guint kHeartbeatMs = 1000;
constexpr auto kRaiseSpacing = 200ms;
// EWMH: the request comes from a pager, which managers obey without their focus-stealing rules.
constexpr long kSourcePager = 2;

std::vector<unsigned long> ListProperty(Display* display, Window window, Atom property, Atom type) {
    return qs::x11::ReadListProperty(display, window, property, type);
}

Atom AtomOf(Display* display, const char* name) {
    return XInternAtom(display, name, False);
}

bool Contains(const std::vector<unsigned long>& list, unsigned long value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// A window of this program (of its display connection): the window itself, its dialogs, the
// message boxes.
bool IsOwnWindow(GdkDisplay* display, unsigned long xid) {
    return xid != 0 && gdk_x11_window_lookup_for_display(display, xid) != nullptr;
}

void SendRootMessage(Display* display, Window window, Atom type, long l0, long l1, long l2 = 0,
                     long l3 = 0) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = l0;
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    XSendEvent(display, DefaultRootWindow(display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

void Activate(GdkWindow* gdk_window, unsigned long active_window) {
    Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
    SendRootMessage(display, GDK_WINDOW_XID(gdk_window), AtomOf(display, "_NET_ACTIVE_WINDOW"),
                    kSourcePager, static_cast<long>(gdk_x11_get_server_time(gdk_window)),
                    static_cast<long>(active_window));
    XFlush(display);
}

} // namespace

void ShowMinimisedWindow(GtkWidget* window) {
    gtk_window_deiconify(GTK_WINDOW(window));
    GdkWindow* gdk_window = gtk_widget_get_window(window);
    if (gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)) {
        Activate(gdk_window, 0);
    }
}

GtkFrontKeeper::GtkFrontKeeper(GtkWidget* window, std::function<bool()> wanted,
                               std::function<void()> restack)
    : window_(window), wanted_(std::move(wanted)), restack_(std::move(restack)) {}

GtkFrontKeeper::~GtkFrontKeeper() {
    WatchRoot(false);
    if (check_source_ != 0) {
        g_source_remove(check_source_);
    }
}

void GtkFrontKeeper::Hold(bool hold) {
    if (hold == holding_) {
        return;
    }
    holding_ = hold;
    WatchRoot(hold);
    if (!hold && check_source_ != 0) {
        g_source_remove(check_source_);
        check_source_ = 0;
    }
    if (hold) {
        // Asked for before the window is shown too: the manager then maps it so.
        gtk_window_fullscreen(GTK_WINDOW(window_));
        gtk_window_stick(GTK_WINDOW(window_));
        gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);
        Nudge();
    }
}

void GtkFrontKeeper::WatchRoot(bool watch) {
    if (watch == watching_) {
        return;
    }
    watching_ = watch;
    GdkWindow* root = gdk_get_default_root_window();
    if (watch) {
        gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) |
                                                              GDK_PROPERTY_CHANGE_MASK));
        gdk_window_add_filter(root, &OnRootEvent, this);
    } else {
        gdk_window_remove_filter(root, &OnRootEvent, this);
    }
}

GdkFilterReturn GtkFrontKeeper::OnRootEvent(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkFrontKeeper*>(data);
    const auto* event = static_cast<const XEvent*>(xevent);
    if (event->type == PropertyNotify) {
        Display* display = event->xproperty.display;
        const Atom atom = event->xproperty.atom;
        // The reports of the focus, the stacking, the workspace, "show desktop" and new windows.
        for (const char* name :
             {"_NET_ACTIVE_WINDOW", "_NET_CLIENT_LIST_STACKING", "_NET_CURRENT_DESKTOP",
              "_NET_SHOWING_DESKTOP", "_NET_CLIENT_LIST"}) {
            if (atom == AtomOf(display, name)) {
                self->Nudge();
                break;
            }
        }
    }
    return GDK_FILTER_CONTINUE;
}

void GtkFrontKeeper::Nudge() {
    if (!holding_) {
        return;
    }
    // A look already due soon covers this report too.
    if (check_source_ != 0 && !check_is_heartbeat_) {
        return;
    }
    if (check_source_ != 0) {
        g_source_remove(check_source_);
    }
    check_is_heartbeat_ = false;
    check_source_ = g_timeout_add(kCheckDelayMs, &OnCheck, this);
}

gboolean GtkFrontKeeper::OnCheck(gpointer data) {
    auto* self = static_cast<GtkFrontKeeper*>(data);
    self->check_source_ = 0;
    self->Check();
    // The heartbeat: looked at again later even when nothing is reported.
    if (self->holding_ && self->check_source_ == 0) {
        self->check_is_heartbeat_ = true;
        self->check_source_ = g_timeout_add(kHeartbeatMs, &OnCheck, self);
    }
    return G_SOURCE_REMOVE;
}

void GtkFrontKeeper::Check() {
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    if (!holding_ || gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window) ||
        !gtk_widget_get_visible(window_) || !wanted_()) {
        return;
    }
    // Without a window manager nothing takes the front away.
    if (g_strcmp0(gdk_x11_screen_get_window_manager_name(gdk_window_get_screen(gdk_window)),
                  "unknown") == 0) {
        return;
    }
    GdkDisplay* gdk_display = gdk_window_get_display(gdk_window);
    Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
    const Window xid = GDK_WINDOW_XID(gdk_window);
    const Window root = DefaultRootWindow(display);
    gdk_x11_display_error_trap_push(gdk_display);

    FrontState state;
    const auto states = ListProperty(display, xid, AtomOf(display, "_NET_WM_STATE"), XA_ATOM);
    state.fullscreen = Contains(states, AtomOf(display, "_NET_WM_STATE_FULLSCREEN"));
    state.above = Contains(states, AtomOf(display, "_NET_WM_STATE_ABOVE"));
    const Atom wm_state = AtomOf(display, "WM_STATE");
    const auto icccm = ListProperty(display, xid, wm_state, wm_state);
    state.iconified = Contains(states, AtomOf(display, "_NET_WM_STATE_HIDDEN")) ||
                      (!icccm.empty() && icccm.front() == IconicState);
    const auto desktop =
        ListProperty(display, xid, AtomOf(display, "_NET_WM_DESKTOP"), XA_CARDINAL);
    if (!desktop.empty()) {
        state.window_desktop = desktop.front() & 0xFFFFFFFFul;
    }
    state.sticky = Contains(states, AtomOf(display, "_NET_WM_STATE_STICKY")) ||
                   state.window_desktop == kAllDesktops;
    const auto current =
        ListProperty(display, root, AtomOf(display, "_NET_CURRENT_DESKTOP"), XA_CARDINAL);
    if (!current.empty()) {
        state.current_desktop = current.front();
    }
    const auto showing =
        ListProperty(display, root, AtomOf(display, "_NET_SHOWING_DESKTOP"), XA_CARDINAL);
    state.showing_desktop = !showing.empty() && showing.front() != 0;
    const auto active =
        ListProperty(display, root, AtomOf(display, "_NET_ACTIVE_WINDOW"), XA_WINDOW);
    const unsigned long active_window = active.empty() ? 0 : active.front();
    state.active_is_own = IsOwnWindow(gdk_display, active_window);
    const auto stacking =
        ListProperty(display, root, AtomOf(display, "_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
    const auto self = std::find(stacking.begin(), stacking.end(), xid);
    for (auto it = stacking.begin(); it != self && self != stacking.end(); ++it) {
        Window owner = None;
        XWindowAttributes attributes{};
        if (IsOwnWindow(gdk_display, *it) && XGetTransientForHint(display, *it, &owner) != 0 &&
            owner == xid && XGetWindowAttributes(display, *it, &attributes) != 0 &&
            attributes.map_state == IsViewable) {
            state.own_dialog_below = true;
            break;
        }
    }
    std::vector<unsigned long> covering;
    if (self != stacking.end()) {
        for (auto it = self + 1; it != stacking.end(); ++it) {
            XWindowAttributes attributes{};
            if (!IsOwnWindow(gdk_display, *it) &&
                XGetWindowAttributes(display, *it, &attributes) != 0 &&
                attributes.map_state == IsViewable) {
                covering.push_back(*it);
            }
        }
    }
    state.other_above = !covering.empty();
    state.covered_before = covered_looks_;

    const FrontRepairs repairs = RepairsToHoldFront(state);
    if (repairs.leave_showing_desktop) {
        SendRootMessage(display, root, AtomOf(display, "_NET_SHOWING_DESKTOP"), 0, 0);
    }
    if (repairs.show_desktop) {
        SendRootMessage(display, root, AtomOf(display, "_NET_CURRENT_DESKTOP"),
                        static_cast<long>(*repairs.show_desktop), CurrentTime);
    }
    if (repairs.deiconify) {
        gtk_window_deiconify(GTK_WINDOW(window_));
    }
    if (repairs.fullscreen) {
        gtk_window_fullscreen(GTK_WINDOW(window_));
    }
    if (repairs.above) {
        gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);
    }
    if (repairs.stick) {
        // The sticky state alone: metacity takes the "all workspaces" request that GTK sends
        // with it for a move to the first workspace.
        SendRootMessage(display, xid, AtomOf(display, "_NET_WM_STATE"), 1,
                        static_cast<long>(AtomOf(display, "_NET_WM_STATE_STICKY")), 0, 2);
    }
    if (repairs.activate) {
        Activate(gdk_window, active_window);
    }
    for (unsigned long other : covering) {
        if (repairs.lower_others) {
            SendRootMessage(display, other, AtomOf(display, "_NET_WM_STATE"), 0,
                            static_cast<long>(AtomOf(display, "_NET_WM_STATE_ABOVE")), 0,
                            kSourcePager);
        }
        if (repairs.minimise_others) {
            SendRootMessage(display, other, AtomOf(display, "WM_CHANGE_STATE"), IconicState, 0);
        }
    }
    const auto now = std::chrono::steady_clock::now();
    // A look counts as a try only once a raise has been asked for since the last one.
    if (covering.empty()) {
        covered_looks_ = 0;
    } else if (now - last_raise_ >= kRaiseSpacing) {
        ++covered_looks_;
    }
    if ((repairs.raise || repairs.restack_own) && now - last_raise_ < kRaiseSpacing) {
        Nudge();
    } else if (repairs.raise || repairs.restack_own) {
        last_raise_ = now;
        if (repairs.raise) {
            SendRootMessage(display, xid, AtomOf(display, "_NET_RESTACK_WINDOW"), kSourcePager,
                            None, Above);
        }
        restack_();
    }
    XFlush(display);
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
}

} // namespace dui
