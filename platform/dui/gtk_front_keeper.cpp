#include "platform/dui/gtk_front_keeper.h"

#include "platform/dui/front_rules.h"
#include "platform/dui/gtk_pointer_hold.h"
#include "platform/dui/input_method_windows.h"
#include "platform/dui/whole_window_rules.h"
#include "platform/dui/x_client_ids.h"
#include "platform/x11/window_property.h"

#include <gdk/gdkx.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace dui {

namespace {

using namespace std::chrono_literals;

// How long after a report the desktop is looked at (reports come in bursts; a window that took
// the front is to be answered before it is seen for long).
constexpr guint kCheckDelayMs = 5;
// The desktop is also looked at this often while the window holds the front, for managers that
// change something without a report the window hears.
constexpr guint kHeartbeatMs = 1000;
constexpr auto kRaiseSpacing = 100ms;
// A window of another program that covered the window is remembered this long; its coming back
// counts again after the spacing.
constexpr auto kOffenceMemory = 3s;
constexpr auto kOffenceSpacing = 60ms;
// A window that skips the manager is put below the window this often before it is taken off the
// screen.
constexpr int kUnmanagedComebacks = 2;
// How often a window still off the screen after it was shown again is shown again.
constexpr auto kShowAgainSpacing = 100ms;
constexpr guint kShowAgainCheckMs = 50;
// How long a window another program unmapped waits for the manager to forget it before it is
// shown again all the same, and how often it looks meanwhile.
constexpr auto kForgetWait = 300ms;
constexpr guint kForgetPollMs = 5;
// How long a line about the window's own state is not written again (a program repeating its
// change every few milliseconds writes one line, not hundreds).
constexpr auto kWholeReportMemory = 1s;
// How deep the program's own windows inside the window are searched for another program's.
constexpr int kInsideDepth = 4;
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

std::string Hex(unsigned long xid) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", xid);
    return text;
}

// The window's ancestor that is a child of the root: its frame, where the manager gave it one.
Window TopLevelOf(Display* display, Window window) {
    Window current = window;
    for (int depth = 0; depth < 16; ++depth) {
        Window root = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, current, &root, &parent, &children, &count) == 0) {
            return None;
        }
        if (children != nullptr) {
            XFree(children);
        }
        if (parent == None || parent == root) {
            return current;
        }
        current = parent;
    }
    return None;
}

// The client window in a frame of the manager (the one with WM_STATE), None when there is none.
Window ClientOf(Display* display, Window window, Atom wm_state, int depth) {
    if (!qs::x11::ReadListProperty(display, window, wm_state, wm_state).empty()) {
        return window;
    }
    if (depth == 0) {
        return None;
    }
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    Window found = None;
    if (XQueryTree(display, window, &root, &parent, &children, &count) != 0 &&
        children != nullptr) {
        for (unsigned int i = 0; i < count && found == None; ++i) {
            found = ClientOf(display, children[i], wm_state, depth - 1);
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

// The children of the root, bottom first: the X server's own stacking order.
std::vector<Window> RootChildren(Display* display) {
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> order;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0 &&
        children != nullptr) {
        order.assign(children, children + count);
    }
    if (children != nullptr) {
        XFree(children);
    }
    return order;
}

std::string Geometry(int x, int y, int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height) + " at " + std::to_string(x) + "," +
           std::to_string(y);
}

// Where the window hangs: under the root, in the manager's frame (every window between it and
// the root made by the manager's connection, which also made its _NET_SUPPORTING_WM_CHECK
// window), or in another program's window. `holder`: the other program's window it is in.
WindowParent ParentOf(Display* display, Window xid, Window& holder) {
    holder = None;
    const Window root = DefaultRootWindow(display);
    const auto check =
        ListProperty(display, root, AtomOf(display, "_NET_SUPPORTING_WM_CHECK"), XA_WINDOW);
    const unsigned long manager = check.empty() ? 0 : ClientBaseOf(display, check.front());
    Window current = xid;
    for (int depth = 0; depth < 16; ++depth) {
        Window tree_root = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, current, &tree_root, &parent, &children, &count) == 0) {
            return depth == 0 ? WindowParent::Root : WindowParent::ManagersFrame;
        }
        if (children != nullptr) {
            XFree(children);
        }
        if (parent == None || parent == tree_root) {
            return depth == 0 ? WindowParent::Root : WindowParent::ManagersFrame;
        }
        // Without a manager's check window nobody can be told apart: a parent is taken for a
        // frame.
        if (manager != 0 && ClientBaseOf(display, parent) != manager) {
            holder = parent;
            return WindowParent::AnotherProgram;
        }
        current = parent;
    }
    return WindowParent::ManagersFrame;
}

// The mapped windows of other programs inside the window, searched through the program's own
// windows in it (another program's window is taken out whole, with what is inside it).
void ForeignInside(Display* display, Window window, unsigned long own, int depth,
                   std::vector<Window>& found) {
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) {
        return;
    }
    for (unsigned int i = 0; i < count; ++i) {
        const Window child = children[i];
        if (ClientBaseOf(display, child) == own) {
            if (depth > 0) {
                ForeignInside(display, child, own, depth - 1, found);
            }
            continue;
        }
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, child, &attributes) != 0 &&
            attributes.map_state != IsUnmapped && !IsAllowedInputMethodWindow(display, child)) {
            found.push_back(child);
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
}

bool IsNotification(Display* display, Window window) {
    const auto types =
        ListProperty(display, window, AtomOf(display, "_NET_WM_WINDOW_TYPE"), XA_ATOM);
    return Contains(types, AtomOf(display, "_NET_WM_WINDOW_TYPE_NOTIFICATION"));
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
                               std::function<void()> restack, std::function<void()> unmapped)
    : window_(window), wanted_(std::move(wanted)), restack_(std::move(restack)),
      unmapped_(std::move(unmapped)), pointer_(std::make_unique<GtkPointerHold>(window)) {
    gtk_widget_add_events(window_, GDK_STRUCTURE_MASK);
    unmap_handler_ = g_signal_connect(window_, "unmap-event", G_CALLBACK(&OnUnmap), this);
    broken_handler_ =
        g_signal_connect(window_, "grab-broken-event", G_CALLBACK(&OnGrabBroken), this);
    destroy_handler_ =
        g_signal_connect(window_, "destroy-event", G_CALLBACK(&OnDestroyedByOther), this);
}

gboolean GtkFrontKeeper::OnDestroyedByOther(GtkWidget*, GdkEvent*, gpointer data) {
    // Only another program destroys the window this way (the program's own end of the window
    // goes through the widget): the toolkit would end the widget with it, and the program's
    // window would be gone without a word. It is made again instead.
    auto* self = static_cast<GtkFrontKeeper*>(data);
    self->Report("the window was destroyed by another program; made again");
    if (self->make_again_source_ == 0) {
        self->make_again_source_ = g_idle_add(&OnMakeAgain, self);
    }
    return TRUE;
}

gboolean GtkFrontKeeper::OnMakeAgain(gpointer data) {
    auto* self = static_cast<GtkFrontKeeper*>(data);
    self->make_again_source_ = 0;
    self->MakeAgain();
    return G_SOURCE_REMOVE;
}

void GtkFrontKeeper::MakeAgain() {
    const bool shown = gtk_widget_get_visible(window_);
    // The toolkit has marked the window destroyed; unrealizing forgets it, and showing the widget
    // makes a new one with everything the widget asked of the old (full screen, above, sticky).
    gtk_widget_hide(window_);
    gtk_widget_unrealize(window_);
    if (!shown) {
        return;
    }
    gtk_widget_show(window_);
    if (holding_) {
        gtk_window_fullscreen(GTK_WINDOW(window_));
        gtk_window_stick(GTK_WINDOW(window_));
        gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);
        if (unmapped_) {
            unmapped_();
        }
        Nudge();
    }
}

gboolean GtkFrontKeeper::OnGrabBroken(GtkWidget*, GdkEventGrabBroken* event, gpointer data) {
    // The pointer's grab ended (a popup of the program took it, or it went with the window):
    // the next look takes it back once it is free.
    if (!event->keyboard) {
        static_cast<GtkFrontKeeper*>(data)->Nudge();
    }
    return FALSE;
}

GtkFrontKeeper::~GtkFrontKeeper() {
    WatchRoot(false);
    g_signal_handler_disconnect(window_, unmap_handler_);
    g_signal_handler_disconnect(window_, broken_handler_);
    g_signal_handler_disconnect(window_, destroy_handler_);
    if (make_again_source_ != 0) {
        g_source_remove(make_again_source_);
    }
    if (check_source_ != 0) {
        g_source_remove(check_source_);
    }
    if (show_source_ != 0) {
        g_source_remove(show_source_);
    }
}

void GtkFrontKeeper::Report(const std::string& line) const {
    if (report_) {
        report_(line);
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
    if (!hold) {
        pointer_->Hold(false);
        offenders_.clear();
        reported_unmanaged_.clear();
        reported_whole_.clear();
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
        // The desktop's reports (properties) and the X server's own events of the root's
        // children: a window mapped, moved or restacked, managed or not.
        gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) |
                                                              GDK_PROPERTY_CHANGE_MASK |
                                                              GDK_SUBSTRUCTURE_MASK));
        gdk_window_add_filter(root, &OnRootEvent, this);
        // The window's own events (reparented, resized, a window mapped inside it), whatever
        // window of the toolkit it is now (it may be made again).
        gdk_window_add_filter(nullptr, &OnWindowEvent, this);
    } else {
        gdk_window_remove_filter(nullptr, &OnWindowEvent, this);
        gdk_window_remove_filter(root, &OnRootEvent, this);
        gdk_window_set_events(
            root, static_cast<GdkEventMask>(gdk_window_get_events(root) & ~GDK_SUBSTRUCTURE_MASK));
    }
}

gboolean GtkFrontKeeper::OnUnmap(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkFrontKeeper*>(data);
    // The program's own hiding and minimising are not this: a hidden widget, or a window it
    // does not want seen. The manager's minimising (WM_STATE iconic) is repaired by the look.
    if (!self->holding_ || !gtk_widget_get_visible(self->window_) || !self->wanted_()) {
        return FALSE;
    }
    GdkWindow* gdk_window = gtk_widget_get_window(self->window_);
    if (gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window)) {
        return FALSE;
    }
    Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
    gdk_x11_display_error_trap_push(gdk_window_get_display(gdk_window));
    const Atom wm_state = AtomOf(display, "WM_STATE");
    const auto icccm = ListProperty(display, GDK_WINDOW_XID(gdk_window), wm_state, wm_state);
    gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(gdk_window));
    if (!icccm.empty() && icccm.front() == IconicState) {
        self->Nudge();
        return FALSE;
    }
    if (self->unmapped_) {
        self->unmapped_();
    }
    self->ShowAgain();
    return FALSE;
}

gboolean GtkFrontKeeper::OnShowAgain(gpointer data) {
    auto* self = static_cast<GtkFrontKeeper*>(data);
    self->show_source_ = 0;
    self->ShowAgain();
    return G_SOURCE_REMOVE;
}

void GtkFrontKeeper::ShowAgain() {
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    if (!holding_ || gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window) ||
        !gtk_widget_get_visible(window_) || !wanted_() || show_source_ != 0) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - last_shown_again_ >= kShowAgainSpacing) {
        // A new taking away: the manager is waited for from now.
        show_asked_ = now;
        last_shown_again_ = now;
    }
    GdkDisplay* gdk_display = gdk_window_get_display(gdk_window);
    Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
    const Window xid = GDK_WINDOW_XID(gdk_window);
    XWindowAttributes attributes{};
    gdk_x11_display_error_trap_push(gdk_display);
    const bool unmapped =
        XGetWindowAttributes(display, xid, &attributes) != 0 && attributes.map_state == IsUnmapped;
    // The manager has forgotten the window once it took back its frame and its WM_STATE: a map
    // request before that may be lost in the middle of its forgetting.
    const Atom wm_state = AtomOf(display, "WM_STATE");
    const auto icccm = ListProperty(display, xid, wm_state, wm_state);
    const bool forgotten =
        TopLevelOf(display, xid) == xid && (icccm.empty() || icccm.front() == WithdrawnState);
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    if (!unmapped) {
        return;
    }
    if (!forgotten) {
        // Unmapped yet still the manager's: the manager hid it itself (its "show desktop",
        // another workspace), which the look repairs as ever. Otherwise it is busy forgetting it.
        if (now - show_asked_ < kForgetWait) {
            show_source_ = g_timeout_add(kForgetPollMs, &OnShowAgain, this);
        } else {
            Nudge();
        }
        return;
    }
    Report("the window was taken off the screen by another program; shown again");
    // The manager forgot the window with its states: it is mapped anew with them, so that the
    // manager shows it full screen, above and on every workspace at once. GTK still counts the
    // window as shown; only the X server and the manager had lost it.
    gdk_x11_display_error_trap_push(gdk_display);
    if (attributes.override_redirect) {
        // Mapped so, the manager would never hear of it.
        XSetWindowAttributes change{};
        change.override_redirect = False;
        XChangeWindowAttributes(display, xid, CWOverrideRedirect, &change);
        ReportOnce("override-redirect",
                   "another program made the window skip the window manager; taken back");
    }
    const Atom states[] = {AtomOf(display, "_NET_WM_STATE_FULLSCREEN"),
                           AtomOf(display, "_NET_WM_STATE_ABOVE"),
                           AtomOf(display, "_NET_WM_STATE_STICKY")};
    XChangeProperty(display, xid, AtomOf(display, "_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(states), 3);
    const long all_desktops = static_cast<long>(kAllDesktops);
    XChangeProperty(display, xid, AtomOf(display, "_NET_WM_DESKTOP"), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&all_desktops), 1);
    XMapRaised(display, xid);
    XFlush(display);
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    Nudge();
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
    } else if (event->type == MapNotify || event->type == ConfigureNotify) {
        // A child of the root mapped, moved or restacked: the frames of managed windows and the
        // windows that skip the manager alike. One that skips the manager is answered at once
        // (nobody else will): it is over the window until then.
        const bool unmanaged = event->type == MapNotify ? event->xmap.override_redirect != 0
                                                        : event->xconfigure.override_redirect != 0;
        if (unmanaged && self->holding_) {
            self->LowerUnmanagedOthers();
        }
        self->Nudge();
    }
    return GDK_FILTER_CONTINUE;
}

GdkFilterReturn GtkFrontKeeper::OnWindowEvent(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkFrontKeeper*>(data);
    const auto* event = static_cast<const XEvent*>(xevent);
    GdkWindow* gdk_window = gtk_widget_get_window(self->window_);
    if (!self->holding_ || gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window) ||
        event->xany.window != GDK_WINDOW_XID(gdk_window)) {
        return GDK_FILTER_CONTINUE;
    }
    switch (event->type) {
    case ReparentNotify:
    case ConfigureNotify:
    case MapNotify:
    case CreateNotify:
        // The window moved to another parent or resized, or a window appeared or was mapped or
        // reparented inside it.
        self->Nudge();
        break;
    default:
        break;
    }
    return GDK_FILTER_CONTINUE;
}

void GtkFrontKeeper::ReportOnce(const std::string& key, const std::string& line) {
    const auto now = std::chrono::steady_clock::now();
    auto [it, added] = reported_whole_.try_emplace(key, now);
    if (!added && now - it->second < kWholeReportMemory) {
        return;
    }
    it->second = now;
    Report(line);
}

bool GtkFrontKeeper::KeepWhole(GdkDisplay* gdk_display, Display* display, unsigned long xid,
                               std::vector<unsigned long>& covering) {
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    // Windows mapped or reparented inside it are heard as they come.
    if ((gdk_window_get_events(gdk_window) & GDK_SUBSTRUCTURE_MASK) == 0) {
        gdk_window_set_events(
            gdk_window, static_cast<GdkEventMask>(gdk_window_get_events(gdk_window) |
                                                  GDK_SUBSTRUCTURE_MASK | GDK_STRUCTURE_MASK));
    }
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, xid, &attributes) == 0) {
        // Gone: the toolkit hears it is destroyed and it is made again.
        return false;
    }
    WholeWindowState state;
    state.mapped = attributes.map_state != IsUnmapped;
    const Atom wm_state = AtomOf(display, "WM_STATE");
    const auto icccm = ListProperty(display, xid, wm_state, wm_state);
    state.managed =
        !icccm.empty() && (icccm.front() == NormalState || icccm.front() == IconicState);
    Window holder = None;
    state.parent = ParentOf(display, xid, holder);
    if (state.parent == WindowParent::AnotherProgram && state.managed &&
        Contains(ListProperty(display, root, AtomOf(display, "_NET_CLIENT_LIST"), XA_WINDOW),
                 xid)) {
        // Still the manager's (in its list, with its state): a manager may draw its frames
        // through a connection of its own. Another program's window is left by the manager.
        state.parent = WindowParent::ManagersFrame;
    }
    state.override_redirect = attributes.override_redirect != 0;
    const int screen_width = DisplayWidth(display, DefaultScreen(display));
    const int screen_height = DisplayHeight(display, DefaultScreen(display));
    int x = 0;
    int y = 0;
    Window child = None;
    XTranslateCoordinates(display, xid, root, 0, 0, &x, &y, &child);
    state.covers_screen = x <= 0 && y <= 0 && x + attributes.width >= screen_width &&
                          y + attributes.height >= screen_height;
    std::vector<Window> inside;
    ForeignInside(display, xid, OwnClientBase(display), kInsideDepth, inside);
    state.foreign_inside = static_cast<int>(inside.size());
    std::vector<unsigned long> notifications;
    std::erase_if(covering, [&](unsigned long other) {
        if (IsNotification(display, other)) {
            notifications.push_back(other);
            return true;
        }
        return false;
    });
    state.notifications_above = static_cast<int>(notifications.size());
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display);
    state.holds_pointer =
        seat == nullptr || gdk_display_device_is_grabbed(gdk_display, gdk_seat_get_pointer(seat));

    const WholeWindowRepairs repairs = RepairsToKeepWhole(state);
    if (!repairs.Any()) {
        return true;
    }
    for (Window other : inside) {
        // Out of the window and off the screen; if its program maps it again, it is a window
        // on the desktop like any other.
        XUnmapWindow(display, other);
        XReparentWindow(display, other, root, 0, 0);
        ReportOnce("inside " + Hex(other), "a window of another program was inside the window; "
                                           "taken out (" +
                                               Hex(other) + ")");
    }
    if (repairs.withdraw_notifications) {
        for (unsigned long other : notifications) {
            // An ordinary window, if it comes again: the manager keeps it below the window.
            const Atom normal = AtomOf(display, "_NET_WM_WINDOW_TYPE_NORMAL");
            XWithdrawWindow(display, other, DefaultScreen(display));
            XChangeProperty(display, other, AtomOf(display, "_NET_WM_WINDOW_TYPE"), XA_ATOM, 32,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(&normal), 1);
            ReportOnce("notification " + Hex(other),
                       "a notification of another program stood over the window; taken off the "
                       "screen (" +
                           Hex(other) + ")");
        }
    }
    if (repairs.clear_override_redirect) {
        XSetWindowAttributes change{};
        change.override_redirect = False;
        XChangeWindowAttributes(display, xid, CWOverrideRedirect, &change);
        ReportOnce("override-redirect",
                   "another program made the window skip the window manager; taken back");
    }
    if (repairs.reparent_to_root) {
        // Mapped, it is mapped again by the X server through the manager, which frames it.
        XReparentWindow(display, xid, root, 0, 0);
        ReportOnce("parent", "another program put the window inside a window of its own (" +
                                 Hex(holder) + "); put back on the desktop");
    }
    if (repairs.resize_to_screen) {
        XMoveResizeWindow(display, xid, 0, 0, static_cast<unsigned>(screen_width),
                          static_cast<unsigned>(screen_height));
        ReportOnce("size", "another program changed the window's size (" +
                               Geometry(x, y, attributes.width, attributes.height) +
                               "); it covers the screen again");
    }
    if (repairs.unmap) {
        // Shown past the manager: off the screen, and shown again through it (the unmap is
        // heard, and the window shown again at once).
        XUnmapWindow(display, xid);
        return false;
    }
    if (repairs.map_again) {
        // The keyboard stays the program's meanwhile (a manager may have held it a moment).
        if (unmapped_) {
            unmapped_();
        }
        if (std::chrono::steady_clock::now() - last_shown_again_ >= kShowAgainSpacing) {
            XFlush(display);
            ShowAgain();
        }
        // Looked at again soon: the manager may have missed the map request.
        if (check_source_ == 0) {
            check_source_ = g_timeout_add(kShowAgainCheckMs, &OnCheck, this);
        }
        return false;
    }
    if (repairs.grab_pointer) {
        pointer_->Hold(true);
    }
    return !repairs.reparent_to_root;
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
    const Atom wm_state = AtomOf(display, "WM_STATE");

    const auto stacking =
        ListProperty(display, root, AtomOf(display, "_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
    const auto self = std::find(stacking.begin(), stacking.end(), xid);
    std::vector<unsigned long> covering;
    if (self != stacking.end()) {
        for (auto it = self + 1; it != stacking.end(); ++it) {
            XWindowAttributes attributes{};
            if (!IsOwnWindow(gdk_display, *it) &&
                XGetWindowAttributes(display, *it, &attributes) != 0 &&
                attributes.map_state == IsViewable && !IsAllowedInputMethodWindow(display, *it)) {
                covering.push_back(*it);
            }
        }
    }
    // The X server's own order too: a manager may stack the frames otherwise than its list says.
    if (const Window frame = TopLevelOf(display, xid); frame != None) {
        const std::vector<Window> order = RootChildren(display);
        const auto at = std::find(order.begin(), order.end(), frame);
        for (auto it = at == order.end() ? order.end() : at + 1; it != order.end(); ++it) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(display, *it, &attributes) == 0 ||
                attributes.override_redirect || attributes.map_state != IsViewable) {
                continue;
            }
            const Window client = ClientOf(display, *it, wm_state, 3);
            if (client != None && !IsOwnWindow(gdk_display, client) &&
                !Contains(covering, client) && !IsAllowedInputMethodWindow(display, client) &&
                XGetWindowAttributes(display, client, &attributes) != 0 &&
                attributes.map_state == IsViewable) {
                covering.push_back(client);
            }
        }
    }
    // The window itself first: while it is not whole (off the screen, in another program's
    // window), the rest waits.
    if (!KeepWhole(gdk_display, display, xid, covering)) {
        XFlush(display);
        gdk_x11_display_error_trap_pop_ignored(gdk_display);
        return;
    }

    FrontState state;
    const auto states = ListProperty(display, xid, AtomOf(display, "_NET_WM_STATE"), XA_ATOM);
    state.fullscreen = Contains(states, AtomOf(display, "_NET_WM_STATE_FULLSCREEN"));
    state.above = Contains(states, AtomOf(display, "_NET_WM_STATE_ABOVE"));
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
    state.other_above = !covering.empty();
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(offenders_,
                  [&](const auto& entry) { return now - entry.second.last > kOffenceMemory; });
    // How often the window seen most of those over it came over it lately: one that keeps coming
    // back is answered more firmly each time, however quickly it was put below in between.
    state.covered_before = 0;
    for (auto& [window, offence] : offenders_) {
        if (!Contains(covering, window)) {
            offence.covering = false;
        }
    }
    for (unsigned long other : covering) {
        Offence& offence = offenders_[other];
        if (!offence.covering && offence.times > 0) {
            ++offence.came_back;
        }
        offence.covering = true;
        state.came_back = std::max(state.came_back, offence.came_back);
        // Looks follow each other closely while the manager has not yet carried out what the
        // last one asked for: those count once.
        if (offence.times == 0 || now - offence.last >= kOffenceSpacing) {
            ++offence.times;
            offence.last = now;
        }
        state.covered_before = std::max(state.covered_before, offence.times - 1);
    }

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
        if (repairs.withdraw_others) {
            // Unmapped, the window is forgotten by the manager, and its requests for the front
            // with it; its program may map it again as a new window.
            // Withdrawn as its own program would (unmapped, and the manager told so): a manager
            // that takes a bare unmap for minimising forgets it all the same.
            XWithdrawWindow(display, other, DefaultScreen(display));
            Report("a window of another program kept covering the window; taken off the screen "
                   "(" +
                   Hex(other) + ")");
            offenders_.erase(other);
        }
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
    LowerUnmanagedOthersOf(gdk_display, display, xid);
    pointer_->Hold(true);
    XFlush(display);
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
}

void GtkFrontKeeper::LowerUnmanagedOthers() {
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    if (gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window) ||
        !gtk_widget_get_visible(window_) || !wanted_()) {
        return;
    }
    GdkDisplay* gdk_display = gdk_window_get_display(gdk_window);
    Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
    gdk_x11_display_error_trap_push(gdk_display);
    LowerUnmanagedOthersOf(gdk_display, display, GDK_WINDOW_XID(gdk_window));
    XFlush(display);
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
}

void GtkFrontKeeper::LowerUnmanagedOthersOf(GdkDisplay* gdk_display, Display* display,
                                            unsigned long xid) {
    const Window frame = TopLevelOf(display, xid);
    if (frame == None) {
        return;
    }
    const std::vector<Window> order = RootChildren(display);
    const auto self = std::find(order.begin(), order.end(), frame);
    if (self == order.end()) {
        return;
    }
    XWindowAttributes place{};
    if (XGetWindowAttributes(display, frame, &place) == 0) {
        return;
    }
    // A window that went is forgotten (its id may come back for another window).
    std::erase_if(reported_unmanaged_, [&](const auto& entry) {
        return std::find(self + 1, order.end(), entry.first) == order.end();
    });
    // A window that skips the manager and shows something over the window's place.
    const auto shows_over = [&](Window window, XWindowAttributes& attributes) {
        return XGetWindowAttributes(display, window, &attributes) != 0 &&
               attributes.override_redirect && attributes.map_state == IsViewable &&
               attributes.c_class == InputOutput && attributes.x < place.x + place.width &&
               attributes.y < place.y + place.height && attributes.x + attributes.width > place.x &&
               attributes.y + attributes.height > place.y;
    };
    // The input method's candidate list and preedit window belong over the window: one that a
    // raise of the window covered is put back over it.
    for (auto it = order.begin(); it != self; ++it) {
        XWindowAttributes attributes{};
        if (!IsOwnWindow(gdk_display, *it) && shows_over(*it, attributes) &&
            IsAllowedInputMethodWindow(display, *it)) {
            XRaiseWindow(display, *it);
        }
    }
    for (auto it = self + 1; it != order.end(); ++it) {
        XWindowAttributes attributes{};
        // The manager stacks the windows it manages (the look above answers those); a window
        // that skips it is answered here. The program's own (its menus, its tooltips) stay, and
        // so do windows that show nothing over it (input-only ones, the managers' helpers off
        // the screen) and the allowed input method's windows.
        if (IsOwnWindow(gdk_display, *it) || !shows_over(*it, attributes) ||
            IsAllowedInputMethodWindow(display, *it)) {
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        Offence& offence = offenders_[*it];
        if (offence.times == 0 || now - offence.last >= kOffenceSpacing) {
            ++offence.times;
            offence.last = now;
        }
        if (offence.times > kUnmanagedComebacks) {
            // It keeps rising over the window: it is taken off the screen.
            XUnmapWindow(display, *it);
            offenders_.erase(*it);
            Report("a window of another program that skips the window manager kept rising over "
                   "the window; taken off the screen (" +
                   Hex(*it) + ")");
            continue;
        }
        XWindowChanges changes{};
        changes.sibling = frame;
        changes.stack_mode = Below;
        XConfigureWindow(display, *it, CWSibling | CWStackMode, &changes);
        if (!reported_unmanaged_[*it]) {
            reported_unmanaged_[*it] = true;
            Report("a window of another program that skips the window manager rose over the "
                   "window; put below it (" +
                   Hex(*it) + ")");
        }
    }
}

} // namespace dui
