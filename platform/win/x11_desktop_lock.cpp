#include "platform/win/desktop_lock.h"

#include "platform/x11/x_error_trap.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace qs::win {

namespace {

// Foreign windows may vanish between a query and the next request: their errors are expected.
using ErrorTrap = qs::x11::ErrorTrap;

class X11DesktopLock : public DesktopLock {
public:
    explicit X11DesktopLock(Display* display) : display_(display) {
        window_type_ = XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False);
        dock_ = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_DOCK", False);
        net_wm_name_ = XInternAtom(display_, "_NET_WM_NAME", False);
        utf8_ = XInternAtom(display_, "UTF8_STRING", False);
        client_list_ = XInternAtom(display_, "_NET_CLIENT_LIST", False);
        close_window_ = XInternAtom(display_, "_NET_CLOSE_WINDOW", False);
        wm_protocols_ = XInternAtom(display_, "WM_PROTOCOLS", False);
        delete_window_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
        work_area_ = XInternAtom(display_, "_NET_WORKAREA", False);
    }
    ~X11DesktopLock() override {
        ShowPanels();
        XCloseDisplay(display_);
    }

    bool HidePanels() override {
        if (!hidden_.empty()) {
            // Already hidden: the work area was saved when they went and stays saved.
            return true;
        }
        ErrorTrap trap(display_);
        if (!saved_work_area_) {
            saved_work_area_ = ReadWorkArea();
        }
        for (Window window : TopLevelWindows()) {
            if (!IsDock(window) || !IsMapped(window)) {
                continue;
            }
            XLowerWindow(display_, window);
            XUnmapWindow(display_, window);
            // An unmapped client is withdrawn only after a synthetic UnmapNotify to the root.
            XEvent event{};
            event.xunmap.type = UnmapNotify;
            event.xunmap.event = DefaultRootWindow(display_);
            event.xunmap.window = window;
            XSendEvent(display_, DefaultRootWindow(display_), False,
                       SubstructureRedirectMask | SubstructureNotifyMask, &event);
            hidden_.push_back(window);
        }
        XFlush(display_);
        return !hidden_.empty();
    }

    void ShowPanels() override {
        if (hidden_.empty()) {
            return;
        }
        ErrorTrap trap(display_);
        for (Window window : hidden_) {
            XMapWindow(display_, window);
        }
        hidden_.clear();
        // The work area the panels gave before the lock, once: a window manager that keeps it
        // recomputes it from the panels' struts anyway.
        if (saved_work_area_ && !saved_work_area_->empty()) {
            XChangeProperty(display_, DefaultRootWindow(display_), work_area_, XA_CARDINAL, 32,
                            PropModeReplace,
                            reinterpret_cast<const unsigned char*>(saved_work_area_->data()),
                            static_cast<int>(saved_work_area_->size()));
        }
        saved_work_area_.reset();
        XFlush(display_);
    }

    std::string CloseOneWindowTitled(const std::vector<std::string>& titles) override {
        ErrorTrap trap(display_);
        const std::vector<Window> windows = TopLevelWindows();
        for (const std::string& title : titles) {
            for (Window window : windows) {
                // A window already asked to close and hidden does not count again.
                if (!IsMapped(window) || Title(window) != title) {
                    continue;
                }
                XLowerWindow(display_, window);
                XUnmapWindow(display_, window);
                RequestClose(window);
                XFlush(display_);
                return title;
            }
        }
        return {};
    }

private:
    std::vector<Window> TopLevelWindows() {
        // The window manager's client list when there is one; else the root's children (and
        // their children, where a reparenting manager put the clients into frames).
        std::vector<Window> windows = WindowListProperty(DefaultRootWindow(display_), client_list_);
        if (!windows.empty()) {
            return windows;
        }
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) {
            windows.assign(children, children + count);
            XFree(children);
        }
        return windows;
    }

    std::vector<Window> WindowListProperty(Window window, Atom property) {
        std::vector<Window> list;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, window, property, 0, 4096, False, XA_WINDOW, &type,
                               &format, &count, &after, &data) == Success &&
            data != nullptr) {
            if (format == 32) {
                const auto* items = reinterpret_cast<const unsigned long*>(data);
                list.assign(items, items + count);
            }
            XFree(data);
        }
        return list;
    }

    bool IsDock(Window window) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        bool dock = false;
        if (XGetWindowProperty(display_, window, window_type_, 0, 32, False, XA_ATOM, &type,
                               &format, &count, &after, &data) == Success &&
            data != nullptr) {
            if (format == 32) {
                const auto* atoms = reinterpret_cast<const unsigned long*>(data);
                dock = std::find(atoms, atoms + count, dock_) != atoms + count;
            }
            XFree(data);
        }
        return dock;
    }

    bool IsMapped(Window window) {
        XWindowAttributes attributes;
        return XGetWindowAttributes(display_, window, &attributes) &&
               attributes.map_state == IsViewable;
    }

    std::string Title(Window window) {
        std::string title;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, window, net_wm_name_, 0, 1024, False, utf8_, &type,
                               &format, &count, &after, &data) == Success &&
            data != nullptr) {
            title.assign(reinterpret_cast<const char*>(data), count);
            XFree(data);
            return title;
        }
        char* name = nullptr;
        if (XFetchName(display_, window, &name) && name != nullptr) {
            title = name;
            XFree(name);
        }
        return title;
    }

    void RequestClose(Window window) {
        // Through the window manager when there is one, and to the client itself, which
        // closes on WM_DELETE_WINDOW without a manager too.
        XEvent close{};
        close.xclient.type = ClientMessage;
        close.xclient.window = window;
        close.xclient.message_type = close_window_;
        close.xclient.format = 32;
        close.xclient.data.l[0] = CurrentTime;
        close.xclient.data.l[1] = 2; // a pager's request
        XSendEvent(display_, DefaultRootWindow(display_), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &close);
        XEvent remove{};
        remove.xclient.type = ClientMessage;
        remove.xclient.window = window;
        remove.xclient.message_type = wm_protocols_;
        remove.xclient.format = 32;
        remove.xclient.data.l[0] = static_cast<long>(delete_window_);
        remove.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, window, False, NoEventMask, &remove);
    }

    std::optional<std::vector<long>> ReadWorkArea() {
        std::vector<long> values;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, DefaultRootWindow(display_), work_area_, 0, 1024, False,
                               XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
            data != nullptr) {
            if (format == 32) {
                const auto* items = reinterpret_cast<const long*>(data);
                values.assign(items, items + count);
            }
            XFree(data);
        }
        return values;
    }

    Display* display_;
    Atom window_type_;
    Atom dock_;
    Atom net_wm_name_;
    Atom utf8_;
    Atom client_list_;
    Atom close_window_;
    Atom wm_protocols_;
    Atom delete_window_;
    Atom work_area_;
    std::vector<Window> hidden_;
    std::optional<std::vector<long>> saved_work_area_;
};

} // namespace

std::unique_ptr<DesktopLock> CreateX11DesktopLock() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return nullptr;
    }
    return std::make_unique<X11DesktopLock>(display);
}

} // namespace qs::win
