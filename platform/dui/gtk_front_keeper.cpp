#include "platform/dui/gtk_front_keeper.h"

#include "platform/dui/front_rules.h"
#include "platform/dui/gtk_pointer_hold.h"
#include "platform/dui/front_state_reader.h"
#include "platform/dui/input_method_sparing.h"
#include "platform/dui/whole_window_rules.h"
#include "platform/dui/x_desktop_reader.h"
#include "platform/dui/x_desktop_requests.h"

#include <gdk/gdkx.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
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
constexpr long kSourcePager = XDesktopRequests::kSourcePager;

bool Contains(const std::vector<unsigned long>& list, unsigned long value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

} // namespace

void ShowMinimisedWindow(GtkWidget* window) {
    gtk_window_deiconify(GTK_WINDOW(window));
    GdkWindow* gdk_window = gtk_widget_get_window(window);
    if (gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)) {
        XDesktopRequests::Activate(gdk_window, 0);
    }
}

GtkFrontKeeper::GtkFrontKeeper(GtkWidget* window, std::function<bool()> wanted,
                               std::function<void()> restack, std::function<void()> unmapped)
    : window_(window), wanted_(std::move(wanted)), restack_(std::move(restack)),
      unmapped_(std::move(unmapped)), pointer_(std::make_unique<GtkPointerHold>(window)),
      sparing_(std::make_unique<InputMethodSparing>(reports_)) {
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

void GtkFrontKeeper::SetReport(std::function<void(const std::string&)> report) {
    reports_.SetReport(std::move(report));
}

void GtkFrontKeeper::Report(const std::string& line) const {
    reports_.Report(line);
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
        offences_.Clear();
        reports_.Forget();
        sparing_->Forget();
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
    const XDesktopReader desktop(display);
    const Atom wm_state = desktop.AtomOf("WM_STATE");
    const auto icccm = desktop.ListProperty(GDK_WINDOW_XID(gdk_window), wm_state, wm_state);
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
    const XDesktopReader desktop(display);
    const Atom wm_state = desktop.AtomOf("WM_STATE");
    const auto icccm = desktop.ListProperty(xid, wm_state, wm_state);
    const bool forgotten =
        desktop.TopLevelOf(xid) == xid && (icccm.empty() || icccm.front() == WithdrawnState);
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
    const Atom states[] = {desktop.AtomOf("_NET_WM_STATE_FULLSCREEN"),
                           desktop.AtomOf("_NET_WM_STATE_ABOVE"),
                           desktop.AtomOf("_NET_WM_STATE_STICKY")};
    XChangeProperty(display, xid, desktop.AtomOf("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(states), 3);
    const long all_desktops = static_cast<long>(kAllDesktops);
    XChangeProperty(display, xid, desktop.AtomOf("_NET_WM_DESKTOP"), XA_CARDINAL, 32,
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
            if (atom == XInternAtom(display, name, False)) {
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
    reports_.ReportOnce(key, line, kWholeReportMemory);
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
    const XDesktopReader desktop(display);
    const Atom wm_state = desktop.AtomOf("WM_STATE");
    const auto icccm = desktop.ListProperty(xid, wm_state, wm_state);
    state.managed =
        !icccm.empty() && (icccm.front() == NormalState || icccm.front() == IconicState);
    Window holder = None;
    state.parent = desktop.ParentOf(xid, holder);
    if (state.parent == WindowParent::AnotherProgram && state.managed &&
        Contains(desktop.ListProperty(root, "_NET_CLIENT_LIST", XA_WINDOW), xid)) {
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
    const std::vector<unsigned long> inside =
        FrontStateReader(gdk_display, display, *sparing_).ForeignInside(xid, kInsideDepth);
    state.foreign_inside = static_cast<int>(inside.size());
    std::vector<unsigned long> notifications;
    std::erase_if(covering, [&](unsigned long other) {
        if (desktop.IsNotification(other)) {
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
            const Atom normal = desktop.AtomOf("_NET_WM_WINDOW_TYPE_NORMAL");
            XWithdrawWindow(display, other, DefaultScreen(display));
            XChangeProperty(display, other, desktop.AtomOf("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32,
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
    sparing_->BeginLook(display, xid);
    const FrontStateReader reader(gdk_display, display, *sparing_);
    const XDesktopReader& desktop = reader.Desktop();
    const XDesktopRequests requests(display);

    std::vector<unsigned long> covering = reader.Covering(xid);
    // The window itself first: while it is not whole (off the screen, in another program's
    // window), the rest waits.
    if (!KeepWhole(gdk_display, display, xid, covering)) {
        XFlush(display);
        gdk_x11_display_error_trap_pop_ignored(gdk_display);
        return;
    }

    unsigned long active_window = 0;
    FrontState state = reader.Read(xid, active_window);
    state.other_above = !covering.empty();
    offences_.CountCovering(covering, state);
    const auto now = std::chrono::steady_clock::now();

    const FrontRepairs repairs = RepairsToHoldFront(state);
    if (repairs.leave_showing_desktop) {
        requests.SendRootMessage(root, "_NET_SHOWING_DESKTOP", 0, 0);
    }
    if (repairs.show_desktop) {
        requests.SendRootMessage(root, "_NET_CURRENT_DESKTOP",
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
        requests.SendRootMessage(xid, "_NET_WM_STATE", 1,
                                 static_cast<long>(desktop.AtomOf("_NET_WM_STATE_STICKY")), 0, 2);
    }
    if (repairs.activate) {
        XDesktopRequests::Activate(gdk_window, active_window);
    }
    for (unsigned long other : covering) {
        if (repairs.lower_others) {
            requests.SendRootMessage(other, "_NET_WM_STATE", 0,
                                     static_cast<long>(desktop.AtomOf("_NET_WM_STATE_ABOVE")), 0,
                                     kSourcePager);
        }
        if (repairs.minimise_others) {
            requests.SendRootMessage(other, "WM_CHANGE_STATE", IconicState, 0);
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
            offences_.Forget(other);
        }
    }
    if ((repairs.raise || repairs.restack_own) && now - last_raise_ < kRaiseSpacing) {
        Nudge();
    } else if (repairs.raise || repairs.restack_own) {
        last_raise_ = now;
        if (repairs.raise) {
            requests.SendRootMessage(xid, "_NET_RESTACK_WINDOW", kSourcePager, None, Above);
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
    sparing_->BeginLook(display, GDK_WINDOW_XID(gdk_window));
    LowerUnmanagedOthersOf(gdk_display, display, GDK_WINDOW_XID(gdk_window));
    XFlush(display);
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
}

void GtkFrontKeeper::LowerUnmanagedOthersOf(GdkDisplay* gdk_display, Display* display,
                                            unsigned long xid) {
    const XDesktopReader desktop(display);
    const Window frame = desktop.TopLevelOf(xid);
    if (frame == None) {
        return;
    }
    const std::vector<unsigned long> order = desktop.RootChildren();
    const auto self = std::find(order.begin(), order.end(), frame);
    if (self == order.end()) {
        return;
    }
    XWindowAttributes place{};
    if (XGetWindowAttributes(display, frame, &place) == 0) {
        return;
    }
    // A window that went is forgotten (its id may come back for another window).
    offences_.KeepReportedAmong(std::vector<unsigned long>(self + 1, order.end()));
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
            sparing_->Spares(display, *it)) {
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
            sparing_->Spares(display, *it)) {
            continue;
        }
        if (offences_.CountUnmanaged(*it) > kUnmanagedComebacks) {
            // It keeps rising over the window: it is taken off the screen.
            XUnmapWindow(display, *it);
            offences_.Forget(*it);
            Report("a window of another program that skips the window manager kept rising over "
                   "the window; taken off the screen (" +
                   Hex(*it) + ")");
            continue;
        }
        XWindowChanges changes{};
        changes.sibling = frame;
        changes.stack_mode = Below;
        XConfigureWindow(display, *it, CWSibling | CWStackMode, &changes);
        if (!offences_.ReportedUnmanaged(*it)) {
            offences_.MarkReportedUnmanaged(*it);
            Report("a window of another program that skips the window manager rose over the "
                   "window; put below it (" +
                   Hex(*it) + ")");
        }
    }
}

} // namespace dui
