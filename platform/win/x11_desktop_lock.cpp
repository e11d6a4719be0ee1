#include "platform/win/desktop_lock.h"

#include "platform/win/desktop_lock_state.h"
#include "platform/x11/window_property.h"
#include "platform/x11/x_error_trap.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

namespace qs::win {

namespace {

// Foreign windows may vanish between a query and the next request: their errors are expected.
using ErrorTrap = qs::x11::ErrorTrap;

class X11DesktopLock : public DesktopLock {
public:
    X11DesktopLock(Display* display, std::string state_file)
        : display_(display), state_file_(std::move(state_file)) {
        window_type_ = Intern("_NET_WM_WINDOW_TYPE");
        dock_ = Intern("_NET_WM_WINDOW_TYPE_DOCK");
        net_wm_name_ = Intern("_NET_WM_NAME");
        net_wm_state_ = Intern("_NET_WM_STATE");
        net_wm_desktop_ = Intern("_NET_WM_DESKTOP");
        utf8_ = Intern("UTF8_STRING");
        client_list_ = Intern("_NET_CLIENT_LIST");
        close_window_ = Intern("_NET_CLOSE_WINDOW");
        wm_protocols_ = Intern("WM_PROTOCOLS");
        delete_window_ = Intern("WM_DELETE_WINDOW");
        work_area_ = Intern("_NET_WORKAREA");
    }
    ~X11DesktopLock() override {
        ShowPanels();
        XCloseDisplay(display_);
    }

    PanelsHidden HidePanels() override {
        const bool already = !hidden_.panels.empty();
        ErrorTrap trap(display_);
        // Already hidden: what they were is kept and stays kept; a panel shown since (one the
        // desktop made for a new monitor, or a panel started again) joins them.
        KeptDesktopLock state = hidden_;
        const std::size_t kept_before = state.panels.size();
        if (!already) {
            state.display = DisplayName();
            state.workArea = ReadWorkArea();
        }
        for (Window window : TopLevelWindows()) {
            if (!IsDock(window) || !IsMapped(window)) {
                continue;
            }
            if (std::any_of(hidden_.panels.begin(), hidden_.panels.end(),
                            [window](const KeptPanel& kept) { return kept.window == window; })) {
                // A hidden panel its program showed again (some do at a change of the
                // monitors): hidden again, its way back already kept.
                XUnmapWindow(display_, window);
                continue;
            }
            KeptPanel panel;
            panel.window = window;
            panel.windowClass = WindowClass(window);
            panel.desktop = ReadCardinal(window, net_wm_desktop_).value_or(-1);
            panel.states = AtomNames(ReadAtoms(window, net_wm_state_));
            state.panels.push_back(std::move(panel));
        }
        if (state.panels.empty()) {
            return PanelsHidden::NoPanel;
        }
        if (state.panels.size() == kept_before) {
            XFlush(display_);
            return PanelsHidden::Hidden;
        }
        // The way back is kept before anything changes; without it nothing is hidden.
        std::string error;
        if (!SaveDesktopLockState(state_file_, state, error)) {
            return already ? PanelsHidden::Hidden : PanelsHidden::NotKept;
        }
        // A plain unmap: the window manager lets the panel go, and takes it back with the
        // states it is given again when it is mapped.
        for (std::size_t i = kept_before; i < state.panels.size(); ++i) {
            XUnmapWindow(display_, state.panels[i].window);
        }
        XFlush(display_);
        hidden_ = std::move(state);
        return PanelsHidden::Hidden;
    }

    void ShowPanels() override {
        if (hidden_.panels.empty()) {
            return;
        }
        PutBack(hidden_);
        hidden_ = KeptDesktopLock();
        std::remove(state_file_.c_str());
    }

    int RestoreLeftBehind() override {
        KeptDesktopLock kept;
        if (!LoadDesktopLockState(state_file_, kept)) {
            std::remove(state_file_.c_str());
            return 0;
        }
        if (kept.display != DisplayName()) {
            // Kept on another display: its panels are put back when the program starts there.
            return -1;
        }
        const int shown = PutBack(kept);
        std::remove(state_file_.c_str());
        return shown;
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
    Atom Intern(const char* name) { return XInternAtom(display_, name, False); }

    std::string DisplayName() const {
        const char* name = DisplayString(display_);
        return name != nullptr ? name : "";
    }

    // Maps the kept panels that are still there, still the same windows and still hidden, each
    // with the states it had; then the work area they left. Answers how many came back.
    int PutBack(const KeptDesktopLock& kept) {
        ErrorTrap trap(display_);
        int shown = 0;
        for (const KeptPanel& panel : kept.panels) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(display_, panel.window, &attributes) ||
                attributes.map_state != IsUnmapped ||
                WindowClass(panel.window) != panel.windowClass || !IsDock(panel.window)) {
                continue;
            }
            // A manager drops these when a window is withdrawn and reads them when it is mapped
            // again.
            std::vector<Atom> states;
            for (const std::string& name : panel.states) {
                states.push_back(Intern(name.c_str()));
            }
            XChangeProperty(display_, panel.window, net_wm_state_, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(states.data()),
                            static_cast<int>(states.size()));
            if (panel.desktop >= 0) {
                const unsigned long desktop = static_cast<unsigned long>(panel.desktop);
                XChangeProperty(display_, panel.window, net_wm_desktop_, XA_CARDINAL, 32,
                                PropModeReplace, reinterpret_cast<const unsigned char*>(&desktop),
                                1);
            }
            XMapWindow(display_, panel.window);
            ++shown;
        }
        // The work area the panels gave before the lock, once: a window manager that keeps it
        // recomputes it from the panels' struts anyway.
        if (!kept.workArea.empty()) {
            XChangeProperty(display_, DefaultRootWindow(display_), work_area_, XA_CARDINAL, 32,
                            PropModeReplace,
                            reinterpret_cast<const unsigned char*>(kept.workArea.data()),
                            static_cast<int>(kept.workArea.size()));
        }
        XFlush(display_);
        return shown;
    }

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

    // A 32-bit list property of the given type; empty when the window has none.
    std::vector<unsigned long> ListProperty(Window window, Atom property, Atom type_wanted) {
        return qs::x11::ReadListProperty(display_, window, property, type_wanted);
    }

    std::vector<Window> WindowListProperty(Window window, Atom property) {
        return ListProperty(window, property, XA_WINDOW);
    }

    std::vector<Atom> ReadAtoms(Window window, Atom property) {
        return ListProperty(window, property, XA_ATOM);
    }

    std::optional<long> ReadCardinal(Window window, Atom property) {
        const std::vector<unsigned long> values = ListProperty(window, property, XA_CARDINAL);
        if (values.empty()) {
            return std::nullopt;
        }
        // Xlib widens a 32-bit value with its sign: 0xFFFFFFFF (every workspace) is kept as is.
        return static_cast<long>(values.front() & 0xFFFFFFFFul);
    }

    std::vector<std::string> AtomNames(const std::vector<Atom>& atoms) {
        std::vector<std::string> names;
        for (Atom atom : atoms) {
            if (char* name = XGetAtomName(display_, atom); name != nullptr) {
                names.emplace_back(name);
                XFree(name);
            }
        }
        return names;
    }

    bool IsDock(Window window) {
        const std::vector<Atom> types = ReadAtoms(window, window_type_);
        return std::find(types.begin(), types.end(), dock_) != types.end();
    }

    bool IsMapped(Window window) {
        XWindowAttributes attributes;
        return XGetWindowAttributes(display_, window, &attributes) &&
               attributes.map_state == IsViewable;
    }

    std::string WindowClass(Window window) {
        XClassHint hint{};
        std::string text;
        if (XGetClassHint(display_, window, &hint)) {
            text = std::string(hint.res_name != nullptr ? hint.res_name : "") + " " +
                   (hint.res_class != nullptr ? hint.res_class : "");
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
        return text;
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
            if (!title.empty()) {
                return title;
            }
        }
        // WM_NAME in whatever encoding the window gave it (STRING, COMPOUND_TEXT, UTF8_STRING):
        // a program running in a Chinese locale names itself in COMPOUND_TEXT.
        XTextProperty name{};
        if (!XGetWMName(display_, window, &name) || name.value == nullptr) {
            return title;
        }
        char** list = nullptr;
        int parts = 0;
        if (Xutf8TextPropertyToTextList(display_, &name, &list, &parts) >= Success &&
            list != nullptr) {
            for (int i = 0; i < parts; ++i) {
                title += list[i];
            }
            XFreeStringList(list);
        }
        XFree(name.value);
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

    std::vector<long> ReadWorkArea() {
        std::vector<long> values;
        for (unsigned long value :
             ListProperty(DefaultRootWindow(display_), work_area_, XA_CARDINAL)) {
            values.push_back(static_cast<long>(value));
        }
        return values;
    }

    Display* display_;
    std::string state_file_;
    Atom window_type_;
    Atom dock_;
    Atom net_wm_name_;
    Atom net_wm_state_;
    Atom net_wm_desktop_;
    Atom utf8_;
    Atom client_list_;
    Atom close_window_;
    Atom wm_protocols_;
    Atom delete_window_;
    Atom work_area_;
    KeptDesktopLock hidden_;
};

} // namespace

std::unique_ptr<DesktopLock> CreateX11DesktopLock(const std::string& state_file) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return nullptr;
    }
    return std::make_unique<X11DesktopLock>(display, state_file);
}

} // namespace qs::win
