#include "platform/dui/gtk_window_host.h"

#include "platform/dui/double_click_tracker.h"
#include "platform/dui/dui_text.h"
#include "platform/dui/gtk_keyboard_hold.h"
#include "platform/dui/gtk_pointer_hold.h"
#include "platform/dui/gtk_front_keeper.h"
#include "platform/dui/window_host.h"
#include "platform/win/message_box.h"
#include "platform/win/keyboard_observer.h"
#include "platform/win/message_loop.h"
#include "platform/win/virtual_keys.h"

#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <X11/extensions/shape.h>

#include <errno.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace dui {

namespace {

unsigned VirtualKeyOf(guint keyval) {
    switch (keyval) {
    case GDK_KEY_Escape:
        return VK_ESCAPE;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
        return VK_RETURN;
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:
        return VK_TAB;
    case GDK_KEY_BackSpace:
        return VK_BACK;
    case GDK_KEY_Delete:
        return VK_DELETE;
    case GDK_KEY_space:
        return VK_SPACE;
    case GDK_KEY_Left:
        return VK_LEFT;
    case GDK_KEY_Right:
        return VK_RIGHT;
    case GDK_KEY_Up:
        return VK_UP;
    case GDK_KEY_Down:
        return VK_DOWN;
    case GDK_KEY_Home:
        return VK_HOME;
    case GDK_KEY_End:
        return VK_END;
    default:
        break;
    }
    if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F24) {
        return VK_F1 + (keyval - GDK_KEY_F1);
    }
    if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z) {
        return 'A' + (keyval - GDK_KEY_a);
    }
    if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) {
        return 'A' + (keyval - GDK_KEY_A);
    }
    if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) {
        return '0' + (keyval - GDK_KEY_0);
    }
    return 0;
}

constexpr int kWheelNotch = 120;

// Double clicks by the desktop's own time and distance settings.
DoubleClickTracker DesktopClickTracker() {
    gint interval_ms = 400;
    gint distance_px = 5;
    if (GtkSettings* settings = gtk_settings_get_default(); settings != nullptr) {
        g_object_get(settings, "gtk-double-click-time", &interval_ms, "gtk-double-click-distance",
                     &distance_px, nullptr);
    }
    return DoubleClickTracker(static_cast<std::uint32_t>(std::max(interval_ms, 0)), distance_px);
}

class GtkWindowHost;

// The GTK hosts alive, by window: the stacking pass puts their windows in the loop's z-order.
std::map<HWND, GtkWindowHost*>& LiveHosts() {
    static std::map<HWND, GtkWindowHost*> hosts;
    return hosts;
}

bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A window manager runs on the screen: it stacks, places, minimises and closes the windows, and
// the host hears it. Without one (a bare X server) the host stacks the windows itself.
bool ManagedScreen(GtkWidget* widget) {
    GdkScreen* screen = gtk_widget_get_screen(widget);
    return screen != nullptr && GDK_IS_X11_SCREEN(screen) &&
           g_strcmp0(gdk_x11_screen_get_window_manager_name(screen), "unknown") != 0;
}

// The name the desktop shows (task bar, window switcher) for a window without a title of its
// own: the program's.
const char* ProgramName() {
    const char* name = g_get_application_name();
    return name != nullptr ? name : program_invocation_short_name;
}

class GtkWindowHost : public IWindowHost {
public:
    GtkWindowHost(HWND hwnd, IHostClient* client) : hwnd_(hwnd), client_(client) {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        g_object_ref_sink(window_);
        gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
        gtk_widget_set_app_paintable(window_, TRUE);
        GdkScreen* screen = gtk_widget_get_screen(window_);
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
            rgba != nullptr && gdk_screen_is_composited(screen)) {
            gtk_widget_set_visual(window_, rgba);
            blended_ = true;
        }
        GtkWidget* overlay = gtk_overlay_new();
        area_ = gtk_drawing_area_new();
        fixed_ = gtk_fixed_new();
        gtk_container_add(GTK_CONTAINER(overlay), area_);
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), fixed_);
        gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), fixed_, TRUE);
        gtk_container_add(GTK_CONTAINER(window_), overlay);
        gtk_widget_add_events(area_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                         GDK_POINTER_MOTION_MASK | GDK_SCROLL_MASK);
        gtk_widget_set_can_focus(area_, TRUE);
        g_signal_connect(area_, "draw", G_CALLBACK(&OnDraw), this);
        g_signal_connect(area_, "button-press-event", G_CALLBACK(&OnButtonPress), this);
        g_signal_connect(area_, "button-release-event", G_CALLBACK(&OnButtonRelease), this);
        g_signal_connect(area_, "motion-notify-event", G_CALLBACK(&OnMotion), this);
        g_signal_connect(area_, "scroll-event", G_CALLBACK(&OnScroll), this);
        g_signal_connect(window_, "key-press-event", G_CALLBACK(&OnKeyPress), this);
        g_signal_connect(window_, "key-release-event", G_CALLBACK(&OnKeyRelease), this);
        g_signal_connect(window_, "delete-event", G_CALLBACK(&OnDelete), this);
        gtk_widget_add_events(window_,
                              GDK_LEAVE_NOTIFY_MASK | GDK_STRUCTURE_MASK | GDK_FOCUS_CHANGE_MASK);
        g_signal_connect(window_, "leave-notify-event", G_CALLBACK(&OnLeave), this);
        // What the window manager does to the window: moves and sizes, minimising and restoring,
        // the focus going elsewhere.
        g_signal_connect(window_, "configure-event", G_CALLBACK(&OnConfigure), this);
        g_signal_connect(window_, "window-state-event", G_CALLBACK(&OnWindowState), this);
        g_signal_connect(window_, "focus-out-event", G_CALLBACK(&OnFocusOut), this);
        g_signal_connect(window_, "map-event", G_CALLBACK(&OnMap), this);
        gtk_widget_show_all(overlay);
        keyboard_ = std::make_unique<GtkKeyboardHold>(window_);
        GtkKeyboardHold* keyboard = keyboard_.get();
        front_ = std::make_unique<GtkFrontKeeper>(
            window_, [hwnd] { return IsWindowVisible(hwnd) && !IsIconic(hwnd); },
            [] { RestackAll(); }, [keyboard] { keyboard->StandInWhileUnmapped(); });
        LiveHosts()[hwnd_] = this;
    }

    ~GtkWindowHost() override {
        LiveHosts().erase(hwnd_);
        HandOverKeyboard();
        front_.reset();
        keyboard_.reset();
        if (desktop_source_ != 0) {
            g_source_remove(desktop_source_);
        }
        // Signals may still be queued for the widgets; they must not reach this object.
        g_signal_handlers_disconnect_by_data(area_, this);
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(window_);
        g_object_unref(window_);
        if (shape_source_ != 0) {
            g_source_remove(shape_source_);
        }
        if (shape_ != nullptr) {
            cairo_region_destroy(shape_);
        }
    }

    void Sync(const HostState& state) override {
        const int width = static_cast<int>(state.rect.right - state.rect.left);
        const int height = static_cast<int>(state.rect.bottom - state.rect.top);
        gtk_window_set_title(GTK_WINDOW(window_),
                             state.title.empty() ? ProgramName() : ToUtf8(state.title).c_str());
        // The owner goes to the desktop too, which keeps an owned window above it.
        GtkWindow* owner = nullptr;
        if (IWindowHost* owner_host = FindWindowHost(state.owner); owner_host != nullptr) {
            owner = static_cast<GtkWindow*>(owner_host->NativeWindow());
        }
        if (!mapped_once_) {
            // On the task bar as on Windows (HasTaskBarButton). An owned window is a dialog of
            // its owner: every window manager keeps a dialog above its owner, also above a
            // full-screen one, where an ordinary window would go below it.
            const bool task_bar = HasTaskBarButton(hwnd_);
            gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), !task_bar);
            gtk_window_set_skip_pager_hint(GTK_WINDOW(window_), !task_bar);
            gtk_window_set_type_hint(GTK_WINDOW(window_),
                                     owner != nullptr    ? GDK_WINDOW_TYPE_HINT_DIALOG
                                     : state.tool_window ? GDK_WINDOW_TYPE_HINT_UTILITY
                                                         : GDK_WINDOW_TYPE_HINT_NORMAL);
        }
        if (gtk_window_get_transient_for(GTK_WINDOW(window_)) != owner) {
            gtk_window_set_transient_for(GTK_WINDOW(window_), owner);
        }
        // A window that holds the front stays above whatever the loop's band says.
        const bool above = state.topmost || front_->Holding();
        if (above != above_) {
            above_ = above;
            gtk_window_set_keep_above(GTK_WINDOW(window_), above);
        }
        gtk_widget_set_sensitive(window_, state.enabled);
        if (width > 0 && height > 0) {
            NotePush(state.rect);
            gtk_window_move(GTK_WINDOW(window_), static_cast<int>(state.rect.left),
                            static_cast<int>(state.rect.top));
            gtk_widget_set_size_request(area_, width, height);
            gtk_window_resize(GTK_WINDOW(window_), width, height);
        }
        // A window shrunk to nothing is gone from the screen, as a hidden one is.
        const bool shown = state.visible && width > 0 && height > 0;
        if (shown && !gtk_widget_get_visible(window_)) {
            if (!mapped_once_) {
                // The program's place for the new window is given as the user's choice:
                // managers place a window themselves unless its position is given so.
                GdkGeometry geometry{};
                gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry,
                                              GDK_HINT_USER_POS);
            }
            mapped_once_ = true;
            placement_checked_ = false;
            gtk_widget_show(window_);
            if (state.topmost) {
                gtk_window_present(GTK_WINDOW(window_));
            }
        } else if (!shown && gtk_widget_get_visible(window_)) {
            HandOverKeyboard();
            gtk_widget_hide(window_);
        }
        if (state.minimized) {
            HandOverKeyboard();
            gtk_window_iconify(GTK_WINDOW(window_));
        } else if (shown && Iconified()) {
            // Only a window that is minimised: bringing one back shows and raises it.
            gtk_window_deiconify(GTK_WINDOW(window_));
        }
        // Without a window manager nothing keeps the topmost band on top nor an owned window
        // above its owner, and showing a window raises it: the windows are stacked again as the
        // loop orders them. A window manager stacks them itself (owners, dialogs, "above").
        if (shown && !ManagedScreen(window_)) {
            RestackAll();
        }
        Invalidate();
    }

    bool HoldKeyboard(bool hold) override { return keyboard_->Hold(hold); }

    // The window is about to go from the screen: the server would end its grab with it.
    void HandOverKeyboard() {
        if (keyboard_ && keyboard_->Holding()) {
            dui::HandOverKeyboard(hwnd_);
        }
    }

    void HoldFront(bool hold) override {
        front_->Hold(hold);
        if (hold && !above_) {
            above_ = true;
        }
    }

    void SetFrontReport(std::function<void(const std::string&)> report) override {
        front_->SetReport(std::move(report));
    }

    void Invalidate() override { gtk_widget_queue_draw(area_); }

    void* NativeContainer() override { return fixed_; }

    void* NativeWindow() override { return window_; }

    unsigned long NativeWindowId() override {
        gtk_widget_realize(window_);
        GdkWindow* gdk_window = gtk_widget_get_window(window_);
        if (gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window)) {
            return 0;
        }
        return gdk_x11_window_get_xid(gdk_window);
    }

    // Stacks the shown windows of the kit bottom first, so the display's order is the loop's
    // (topmost band first, owned windows above their owners).
    static void RestackAll() {
        std::vector<GdkWindow*> order;
        const std::vector<HWND> zorder = GetZOrder();
        for (auto it = zorder.rbegin(); it != zorder.rend(); ++it) {
            auto host = LiveHosts().find(*it);
            if (host == LiveHosts().end()) {
                continue;
            }
            GtkWidget* window = host->second->window_;
            GdkWindow* gdk_window = gtk_widget_get_window(window);
            if (gdk_window != nullptr && gtk_widget_get_visible(window)) {
                order.push_back(gdk_window);
            }
        }
        for (GdkWindow* gdk_window : order) {
            gdk_window_raise(gdk_window);
        }
    }

    void SetCursorShape(int cursor) override {
        GdkWindow* gdk_window = gtk_widget_get_window(area_);
        if (gdk_window == nullptr || cursor == cursor_) {
            return;
        }
        cursor_ = cursor;
        const char* name = cursor == 1 ? "pointer" : cursor == 2 ? "text" : "default";
        GdkCursor* shape = gdk_cursor_new_from_name(gdk_window_get_display(gdk_window), name);
        gdk_window_set_cursor(gdk_window, shape);
        if (shape != nullptr) {
            g_object_unref(shape);
        }
    }

    void SetToolTip(const std::wstring& text) override {
        if (text == tooltip_) {
            return;
        }
        tooltip_ = text;
        gtk_widget_set_tooltip_text(area_, text.empty() ? nullptr : ToUtf8(text).c_str());
    }

    // What the X server shows at the window's place: the window as it is really on screen.
    bool Snapshot(const std::string& png_path) override {
        GdkWindow* gdk_window = gtk_widget_get_window(window_);
        if (gdk_window == nullptr || !gtk_widget_get_visible(window_)) {
            return false;
        }
        gdk_display_sync(gdk_window_get_display(gdk_window));
        int x = 0;
        int y = 0;
        gdk_window_get_origin(gdk_window, &x, &y);
        const int width = gdk_window_get_width(gdk_window);
        const int height = gdk_window_get_height(gdk_window);
        GdkPixbuf* pixbuf =
            gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, width, height);
        if (pixbuf == nullptr) {
            return false;
        }
        const bool saved = gdk_pixbuf_save(pixbuf, png_path.c_str(), "png", nullptr, nullptr);
        g_object_unref(pixbuf);
        return saved;
    }

private:
    bool Iconified() const {
        GdkWindow* gdk_window = gtk_widget_get_window(window_);
        return gdk_window != nullptr &&
               (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    }

    // The rectangles this host asked the desktop for lately, oldest first: a move the desktop
    // reports that is one of them is the echo of an earlier request, not a move of its own.
    void NotePush(const RECT& rect) {
        if (!pushed_.empty() && SameRect(pushed_.back(), rect)) {
            return;
        }
        pushed_.push_back(rect);
        if (pushed_.size() > 8) {
            pushed_.pop_front();
        }
    }

    static gboolean OnConfigure(GtkWidget*, GdkEventConfigure*, gpointer data) {
        static_cast<GtkWindowHost*>(data)->HearDesktop();
        return FALSE;
    }

    static gboolean OnMap(GtkWidget*, GdkEvent*, gpointer data) {
        auto* self = static_cast<GtkWindowHost*>(data);
        if (!self->placement_checked_) {
            self->placement_checked_ = true;
            self->KeepPlacement();
        }
        return FALSE;
    }

    // Where the manager put the window as it mapped it: a manager that placed it somewhere of its
    // own choosing is asked once for the program's place (the program places its windows itself,
    // as on Windows). Later moves are the candidate's.
    void KeepPlacement() {
        GdkWindow* gdk_window = gtk_widget_get_window(window_);
        RECT held{};
        if (gdk_window == nullptr || !GetWindowRect(hwnd_, &held)) {
            return;
        }
        int x = 0;
        int y = 0;
        gdk_window_get_origin(gdk_window, &x, &y);
        if (x == held.left && y == held.top) {
            return;
        }
        NotePush(held);
        gtk_window_move(GTK_WINDOW(window_), static_cast<int>(held.left),
                        static_cast<int>(held.top));
    }

    static gboolean OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
        auto* self = static_cast<GtkWindowHost*>(data);
        if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) != 0) {
            self->HearDesktop();
        }
        self->front_->Nudge();
        return FALSE;
    }

    static gboolean OnFocusOut(GtkWidget*, GdkEventFocus*, gpointer data) {
        static_cast<GtkWindowHost*>(data)->front_->Nudge();
        return FALSE;
    }

    // What the desktop did is handed to the window once GTK is done with its event: the window
    // may do anything with it, close itself too.
    void HearDesktop() {
        if (desktop_source_ == 0) {
            desktop_source_ = g_idle_add(&OnDesktopIdle, hwnd_);
        }
    }

    static gboolean OnDesktopIdle(gpointer data) {
        const HWND hwnd = static_cast<HWND>(data);
        auto it = LiveHosts().find(hwnd);
        if (it != LiveHosts().end()) {
            it->second->desktop_source_ = 0;
            it->second->FollowDesktop();
        }
        return G_SOURCE_REMOVE;
    }

    // The window learns what the desktop did to it, as the Windows messages for it, and the
    // desktop gets back what the window decided. Nothing of this object is used once the window
    // has handled a message (it may be gone).
    void FollowDesktop() {
        GdkWindow* gdk_window = gtk_widget_get_window(window_);
        if (gdk_window == nullptr || !gtk_widget_get_visible(window_) || !placement_checked_) {
            return;
        }
        const HWND hwnd = hwnd_;
        const bool iconified = Iconified();
        // Only what the desktop changed is followed. A minimise or restore the window asked for
        // and the desktop has not carried out (yet, or at all: no window manager, or one that
        // ignores it) is not the desktop undoing it.
        const bool desktop_changed = iconified != desktop_iconified_;
        desktop_iconified_ = iconified;
        if (iconified != IsIconic(hwnd)) {
            if (desktop_changed) {
                FollowMinimised(iconified);
            }
            return;
        }
        if (iconified) {
            return; // where a minimised window lies means nothing
        }
        int x = 0;
        int y = 0;
        gdk_window_get_origin(gdk_window, &x, &y);
        const RECT actual{x, y, x + gdk_window_get_width(gdk_window),
                          y + gdk_window_get_height(gdk_window)};
        RECT held{};
        GetWindowRect(hwnd, &held);
        if (SameRect(actual, held)) {
            // Where the window wants to be: every request so far has arrived.
            pushed_.clear();
            refused_.reset();
            return;
        }
        if (std::any_of(pushed_.begin(), pushed_.end(),
                        [&](const RECT& r) { return SameRect(r, actual); })) {
            return; // an earlier request of ours; the newer one is on its way
        }
        if (refused_ && SameRect(*refused_, actual)) {
            return; // the window refused this place already and the manager insists
        }
        const RECT kept = DeliverDesktopMove(hwnd, actual);
        if (!IsWindow(hwnd)) {
            return;
        }
        if (!SameRect(kept, actual)) {
            // The window corrected or refused the move; it has asked for its own place.
            refused_ = actual;
        }
    }

    void FollowMinimised(bool iconified) {
        const HWND hwnd = hwnd_;
        GtkWindow* window = GTK_WINDOW(window_);
        // An owned window goes and comes with its owner, as on Windows: the desktop minimising
        // it alone ("show desktop") is undone while the owner is shown.
        const HWND owner = GetWindowOwner(hwnd);
        if (FindWindowHost(owner) != nullptr) {
            if (iconified && !IsIconic(owner)) {
                ShowMinimisedWindow(window_);
            }
            return;
        }
        if (iconified) {
            GtkWidget* widget = window_;
            const bool minimised = DeliverDesktopMinimize(hwnd);
            if (IsWindow(hwnd) && !minimised && LiveHosts().contains(hwnd)) {
                // The window refused: it is shown again.
                ShowMinimisedWindow(widget);
            }
        } else {
            const bool minimised = DeliverDesktopRestore(hwnd);
            if (IsWindow(hwnd) && minimised && LiveHosts().contains(hwnd)) {
                gtk_window_iconify(window);
            }
        }
    }

    static gboolean OnDraw(GtkWidget* widget, cairo_t* cr, gpointer data) {
        auto* self = static_cast<GtkWindowHost*>(data);
        const int width = gtk_widget_get_allocated_width(widget);
        const int height = gtk_widget_get_allocated_height(widget);
        self->client_->PaintWindow(cr, width, height);
        self->UpdateShape(width, height);
        return TRUE;
    }

    // Without a desktop that blends windows, a window that shows only what it paints is cut to
    // its painted pixels (the X shape of the window), so that what lies behind shows through
    // where it paints nothing instead of black.
    void UpdateShape(int width, int height) {
        if (blended_ || !client_->PaintsItsShape() || width <= 0 || height <= 0) {
            return;
        }
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        cairo_t* cr = cairo_create(surface);
        client_->PaintWindow(cr, width, height);
        cairo_destroy(cr);
        cairo_region_t* region = gdk_cairo_region_create_from_surface(surface);
        cairo_surface_destroy(surface);
        if (shape_ != nullptr && cairo_region_equal(shape_, region)) {
            cairo_region_destroy(region);
            return;
        }
        if (shape_ != nullptr) {
            cairo_region_destroy(shape_);
        }
        shape_ = region;
        // Given after the paint: a shape changed in the middle of one does not hold.
        if (shape_source_ == 0) {
            shape_source_ = g_idle_add(&ApplyShape, this);
        }
    }

    // Straight to the X server: GDK keeps a toplevel's shape only once it knows the window is
    // mapped, and drops one given while it is being shown.
    static gboolean ApplyShape(gpointer data) {
        auto* self = static_cast<GtkWindowHost*>(data);
        self->shape_source_ = 0;
        GdkWindow* gdk_window = gtk_widget_get_window(self->window_);
        if (self->shape_ == nullptr || gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window)) {
            return G_SOURCE_REMOVE;
        }
        std::vector<XRectangle> rectangles;
        const int count = cairo_region_num_rectangles(self->shape_);
        rectangles.reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            cairo_rectangle_int_t r;
            cairo_region_get_rectangle(self->shape_, i, &r);
            rectangles.push_back({static_cast<short>(r.x), static_cast<short>(r.y),
                                  static_cast<unsigned short>(r.width),
                                  static_cast<unsigned short>(r.height)});
        }
        XShapeCombineRectangles(GDK_WINDOW_XDISPLAY(gdk_window), GDK_WINDOW_XID(gdk_window),
                                ShapeBounding, 0, 0, rectangles.data(), count, ShapeSet, YXBanded);
        return G_SOURCE_REMOVE;
    }

    static gboolean OnButtonPress(GtkWidget* widget, GdkEventButton* event, gpointer data) {
        auto* self = static_cast<GtkWindowHost*>(data);
        if (event->button == 3 && event->type == GDK_BUTTON_PRESS) {
            SendMessage(self->hwnd_, WM_RBUTTONDOWN, 0,
                        MAKELPARAM(static_cast<int>(event->x), static_cast<int>(event->y)));
            return TRUE;
        }
        if (event->button != 1) {
            return TRUE;
        }
        gtk_widget_grab_focus(widget);
        const POINT point{static_cast<long>(event->x), static_cast<long>(event->y)};
        const HWND hwnd = self->hwnd_;
        GtkWindow* window = GTK_WINDOW(self->window_);
        // GTK reports the second press of a double click as a plain press and then once more as
        // a double press; the windows expect it once, as the double click alone.
        if (event->type != GDK_BUTTON_PRESS) {
            return TRUE;
        }
        if (self->clicks_.IsSecondPress(event->time, point.x, point.y)) {
            DeliverDoubleClick(hwnd, point);
            return TRUE;
        }
        // The object may be gone once the message has been handled; only locals are used.
        const int x_root = static_cast<int>(event->x_root);
        const int y_root = static_cast<int>(event->y_root);
        const guint32 time = event->time;
        const LRESULT hit = DeliverMouseDown(hwnd, point);
        if (!IsWindow(hwnd)) {
            return TRUE;
        }
        GdkWindowEdge edge{};
        bool resize = true;
        switch (hit) {
        case HTCAPTION:
            gtk_window_begin_move_drag(window, 1, x_root, y_root, time);
            return TRUE;
        case HTLEFT:
            edge = GDK_WINDOW_EDGE_WEST;
            break;
        case HTRIGHT:
            edge = GDK_WINDOW_EDGE_EAST;
            break;
        case HTTOP:
            edge = GDK_WINDOW_EDGE_NORTH;
            break;
        case HTBOTTOM:
            edge = GDK_WINDOW_EDGE_SOUTH;
            break;
        case HTTOPLEFT:
            edge = GDK_WINDOW_EDGE_NORTH_WEST;
            break;
        case HTTOPRIGHT:
            edge = GDK_WINDOW_EDGE_NORTH_EAST;
            break;
        case HTBOTTOMLEFT:
            edge = GDK_WINDOW_EDGE_SOUTH_WEST;
            break;
        case HTBOTTOMRIGHT:
            edge = GDK_WINDOW_EDGE_SOUTH_EAST;
            break;
        default:
            resize = false;
            break;
        }
        if (resize) {
            gtk_window_begin_resize_drag(window, edge, 1, x_root, y_root, time);
        }
        return TRUE;
    }

    static gboolean OnButtonRelease(GtkWidget*, GdkEventButton* event, gpointer data) {
        auto* self = static_cast<GtkWindowHost*>(data);
        const LPARAM point = MAKELPARAM(static_cast<int>(event->x), static_cast<int>(event->y));
        if (event->button == 1) {
            SendMessage(self->hwnd_, WM_LBUTTONUP, 0, point);
        } else if (event->button == 3) {
            SendMessage(self->hwnd_, WM_RBUTTONUP, 0, point);
        }
        return TRUE;
    }

    static gboolean OnMotion(GtkWidget*, GdkEventMotion* event, gpointer data) {
        auto* self = static_cast<GtkWindowHost*>(data);
        DeliverMouseMove(self->hwnd_, {static_cast<long>(event->x), static_cast<long>(event->y)});
        return TRUE;
    }

    static gboolean OnScroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
        auto* self = static_cast<GtkWindowHost*>(data);
        // Without the smooth-scroll mask GTK reports whole notches only.
        int delta = 0;
        switch (event->direction) {
        case GDK_SCROLL_UP:
            delta = kWheelNotch;
            break;
        case GDK_SCROLL_DOWN:
            delta = -kWheelNotch;
            break;
        default:
            return TRUE;
        }
        DeliverWheel(self->hwnd_,
                     {static_cast<long>(event->x_root), static_cast<long>(event->y_root)}, delta);
        return TRUE;
    }

    // A native view of the window (the browser view, an entry) has the keyboard focus.
    bool NativeViewFocused() const {
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window_));
        return focus != nullptr && focus != fixed_ && gtk_widget_is_ancestor(focus, fixed_);
    }

    // The keyboard filter's decision on a key of the desktop that came to this window: one it
    // keeps from every program is kept from this one too (while the exam window holds the
    // keyboard, every key of the desktop comes to the program's windows).
    static bool KeptByFilter(const GdkEventKey* event, bool press) {
        return !event->send_event &&
               qs::win::SwallowsOwnWindowKey(event->hardware_keycode, event->time, press);
    }

    static gboolean OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
        if (KeptByFilter(event, true)) {
            return TRUE;
        }
        auto* self = static_cast<GtkWindowHost*>(data);
        const unsigned vk = VirtualKeyOf(event->keyval);
        const bool alt = (event->state & GDK_MOD1_MASK) != 0;
        // Keys typed into a native view are its own, as a child window's keys are on the
        // desktop: GTK hands them on to the focused view. Only the Alt combinations go to the
        // window, whose key filter decides on them (Alt+F4 closes nothing it filters).
        if (self->NativeViewFocused()) {
            if (alt && vk != 0) {
                DeliverKey(self->hwnd_, vk, true);
                return TRUE;
            }
            return FALSE;
        }
        const gunichar character = gdk_keyval_to_unicode(event->keyval);
        wchar_t ch = 0;
        if (vk == VK_BACK) {
            ch = L'\b';
        } else if (!alt && (event->state & GDK_CONTROL_MASK) == 0 && character >= 0x20) {
            ch = static_cast<wchar_t>(character);
        }
        if (vk != 0 || ch != 0) {
            DeliverKey(self->hwnd_, vk, alt, ch);
        }
        return TRUE;
    }

    static gboolean OnKeyRelease(GtkWidget*, GdkEventKey* event, gpointer data) {
        if (KeptByFilter(event, false)) {
            return TRUE;
        }
        auto* self = static_cast<GtkWindowHost*>(data);
        if (self->NativeViewFocused()) {
            return FALSE;
        }
        const unsigned vk = VirtualKeyOf(event->keyval);
        if (vk != 0) {
            DeliverKeyUp(self->hwnd_, vk, (event->state & GDK_MOD1_MASK) != 0);
        }
        return TRUE;
    }

    // The pointer left the window for another one (not for a view inside it).
    static gboolean OnLeave(GtkWidget*, GdkEventCrossing* event, gpointer data) {
        auto* self = static_cast<GtkWindowHost*>(data);
        if (event->detail != GDK_NOTIFY_INFERIOR) {
            DeliverMouseLeave(self->hwnd_);
        }
        return FALSE;
    }

    // The window manager's close request (its close button, its Alt+F4) goes through the
    // window's key filter as the Alt+F4 press it stands for; GTK never closes the window itself.
    static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* self = static_cast<GtkWindowHost*>(data);
        DeliverCloseRequest(self->hwnd_);
        return TRUE;
    }

    HWND hwnd_;
    IHostClient* client_;
    GtkWidget* window_ = nullptr;
    GtkWidget* area_ = nullptr;
    GtkWidget* fixed_ = nullptr;
    bool mapped_once_ = false;
    // The desktop's keyboard while the window holds it (HoldKeyboard).
    std::unique_ptr<GtkKeyboardHold> keyboard_;
    // The keep-above state last given to the desktop.
    bool above_ = false;
    // Holds the front of the desktop while asked to (HoldFront).
    std::unique_ptr<GtkFrontKeeper> front_;
    // The pending idle call that hands the desktop's changes to the window (0: none).
    guint desktop_source_ = 0;
    // Whether the desktop had the window minimised when it was last followed.
    bool desktop_iconified_ = false;
    // See NotePush and FollowDesktop.
    std::deque<RECT> pushed_;
    std::optional<RECT> refused_;
    bool placement_checked_ = false;
    // The desktop blends the window's transparent pixels with what lies behind.
    bool blended_ = false;
    // The shape last given to the window (see UpdateShape); nullptr while it has none.
    cairo_region_t* shape_ = nullptr;
    // The pending idle call that gives the window its shape (0: none).
    guint shape_source_ = 0;
    DoubleClickTracker clicks_ = DesktopClickTracker();
    int cursor_ = -1;
    std::wstring tooltip_;
};

class GtkMessageBox : public IMessageBoxProvider {
public:
    int Show(HWND, const std::wstring& text, const std::wstring& caption, UINT type) override {
        const UINT icon = type & 0xF0u;
        const GtkMessageType kind = icon == MB_ICONERROR         ? GTK_MESSAGE_ERROR
                                    : icon == MB_ICONWARNING     ? GTK_MESSAGE_WARNING
                                    : icon == MB_ICONINFORMATION ? GTK_MESSAGE_INFO
                                                                 : GTK_MESSAGE_OTHER;
        const UINT buttons = type & 0xFu;
        GtkButtonsType set = buttons == MB_OKCANCEL ? GTK_BUTTONS_OK_CANCEL
                             : buttons == MB_YESNO  ? GTK_BUTTONS_YES_NO
                                                    : GTK_BUTTONS_OK;
        GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, kind, set, "%s",
                                                   ToUtf8(text).c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), ToUtf8(caption).c_str());
        gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
        gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
        open_.push_back(dialog);
        const int response = gtk_dialog_run(GTK_DIALOG(dialog));
        std::erase(open_, dialog);
        gtk_widget_destroy(dialog);
        switch (response) {
        case GTK_RESPONSE_NONE:
            // Dismissed by the program (or destroyed under the run): nobody answered.
            return 0;
        case GTK_RESPONSE_OK:
            return IDOK;
        case GTK_RESPONSE_YES:
            return IDYES;
        case GTK_RESPONSE_NO:
            return IDNO;
        default:
            return buttons == MB_OK ? IDOK : buttons == MB_YESNO ? IDNO : IDCANCEL;
        }
    }

    void DismissAll() override {
        // A response only asks the dialog's run to end; the run takes it off the list later.
        for (GtkWidget* dialog : open_) {
            gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_NONE);
        }
    }

private:
    // The dialogs whose run is under way, innermost last. UI thread only.
    std::vector<GtkWidget*> open_;
};

} // namespace

bool InstallGtkWindowHosts() {
    if (!gtk_init_check(nullptr, nullptr)) {
        return false;
    }
    InstallWindowHostFactory([](HWND hwnd, IHostClient* client) -> std::unique_ptr<IWindowHost> {
        return std::make_unique<GtkWindowHost>(hwnd, client);
    });
    InstallMessageBoxProvider(std::make_unique<GtkMessageBox>());
    InstallKeyboardStandIn(&GtkKeyboardHold::HoldInRoot);
    InstallKeyboardTakenCheck(&GtkKeyboardHold::TakenByAnotherProgram);
    InstallKeyboardDevicesTakenCheck(&GtkKeyboardHold::DevicesSetApart);
    InstallPointerTakenCheck(&GtkPointerHold::TakenByAnotherProgram);
    return true;
}

} // namespace dui
