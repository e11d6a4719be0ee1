#include "tests/support/foreign_program.h"

#include "platform/x11/root_message.h"
#include "platform/x11/window_tree.h"
#include "platform/x11/x_error_trap.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace qs::test {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kSample = 4ms;
constexpr auto kAskEvery = 100ms;

long long Ms(Clock::duration duration) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

bool Viewable(Display* display, Window window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, window, &attributes) != 0 &&
           attributes.map_state == IsViewable;
}

bool CoversScreen(Display* display, Window window, int width, int height) {
    XWindowAttributes attributes{};
    int x = 0;
    int y = 0;
    Window child = None;
    return XGetWindowAttributes(display, window, &attributes) != 0 &&
           XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y,
                                 &child) != 0 &&
           x <= 0 && y <= 0 && x + attributes.width >= width && y + attributes.height >= height;
}

// Whether `window` hangs somewhere under `ancestor`.
bool IsInside(Display* display, Window window, Window ancestor) {
    Window current = window;
    for (int depth = 0; depth < qs::x11::kDeepestWindowTree; ++depth) {
        const std::optional<qs::x11::TreeLinks> links = qs::x11::LinksOf(display, current);
        if (!links) {
            return false;
        }
        if (links->parent == ancestor) {
            return true;
        }
        if (links->parent == None || links->parent == links->root) {
            return false;
        }
        current = links->parent;
    }
    return false;
}

} // namespace

const char* ForeignProgram::KindName(Kind kind) {
    switch (kind) {
    case Kind::Unmapper:
        return "another program unmaps the exam window";
    case Kind::Unmanaged:
        return "an override-redirect window raises itself every 100 ms and grabs the pointer";
    case Kind::Rival:
        return "a full-screen above window asks for the front as a pager every 100 ms";
    case Kind::Reparenter:
        return "another program reparents the exam window into a 400x300 window of its own";
    case Kind::ChildInside:
        return "another program creates a window inside the exam window";
    case Kind::TerminalInside:
        return "another program's terminal is reparented into the exam window";
    case Kind::OverrideRedirecter:
        return "another program makes the exam window override-redirect, unmaps it, 200x200";
    case Kind::Notifier:
        return "a notification window mapped again 10 ms after each unmap";
    }
    return "";
}

ForeignProgram::ForeignProgram(std::string display_name, Kind kind, unsigned long window,
                               std::chrono::milliseconds duration)
    : display_name_(std::move(display_name)), kind_(kind), window_(window), duration_(duration) {
    thread_ = std::jthread([this](std::stop_token stop) {
        Run(stop);
        done_ = true;
    });
}

ForeignProgram::~ForeignProgram() {
    thread_.request_stop();
}

ForeignProgram::Outcome ForeignProgram::Result() {
    if (thread_.joinable()) {
        thread_.join();
    }
    return outcome_;
}

void ForeignProgram::Run(std::stop_token stop) {
    Display* display = XOpenDisplay(display_name_.c_str());
    if (display == nullptr) {
        return;
    }
    outcome_.connected = true;
    {
        // The windows it looks at may go at any moment: their errors are this connection's own.
        qs::x11::ErrorTrap trap(display);
        const Window root = DefaultRootWindow(display);
        const int width = DisplayWidth(display, DefaultScreen(display));
        const int height = DisplayHeight(display, DefaultScreen(display));
        auto make = [&](Window parent, int x, int y, int w, int h, bool unmanaged) {
            XSetWindowAttributes attributes{};
            attributes.override_redirect = unmanaged ? True : False;
            attributes.background_pixel = 0xFF4040;
            attributes.event_mask = StructureNotifyMask;
            const Window made = XCreateWindow(
                display, parent, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                CopyFromParent, InputOutput, CopyFromParent,
                CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
            XStoreName(display, made, "foreign");
            return made;
        };
        // Waits (a little) until the manager has the window mapped.
        auto wait_viewable = [&](Window window) {
            for (int i = 0; i < 500 && !Viewable(display, window); ++i) {
                std::this_thread::sleep_for(2ms);
            }
        };
        Window own = None;
        switch (kind_) {
        case Kind::Unmapper:
            XUnmapWindow(display, window_);
            break;
        case Kind::Unmanaged:
        case Kind::Rival:
            own = make(root, 0, 0, width, height, kind_ == Kind::Unmanaged);
            if (kind_ == Kind::Rival) {
                // Full screen and above from the start, as the manager reads them when it maps it.
                const Atom states[] = {XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False),
                                       XInternAtom(display, "_NET_WM_STATE_ABOVE", False)};
                XChangeProperty(display, own, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM,
                                32, PropModeReplace, reinterpret_cast<const unsigned char*>(states),
                                2);
            }
            XMapRaised(display, own);
            break;
        case Kind::Reparenter:
            own = make(root, 100, 100, 400, 300, false);
            XMapRaised(display, own);
            XSync(display, False);
            wait_viewable(own);
            XReparentWindow(display, window_, own, 0, 0);
            break;
        case Kind::ChildInside:
            own = make(window_, 0, 0, width, height, false);
            XMapRaised(display, own);
            break;
        case Kind::TerminalInside:
            own = make(root, 200, 200, 640, 400, false);
            XMapRaised(display, own);
            XSync(display, False);
            wait_viewable(own);
            XReparentWindow(display, own, window_, 0, 0);
            XMapRaised(display, own);
            break;
        case Kind::OverrideRedirecter: {
            XSetWindowAttributes change{};
            change.override_redirect = True;
            XChangeWindowAttributes(display, window_, CWOverrideRedirect, &change);
            XUnmapWindow(display, window_);
            XResizeWindow(display, window_, 200, 200);
            break;
        }
        case Kind::Notifier: {
            own = make(root, width - 420, 20, 400, 120, false);
            const Atom type = XInternAtom(display, "_NET_WM_WINDOW_TYPE_NOTIFICATION", False);
            XChangeProperty(display, own, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False),
                            XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&type), 1);
            XMapRaised(display, own);
            break;
        }
        }
        XSync(display, False);

        const auto start = Clock::now();
        auto next_ask = start;
        auto last_sample = start;
        // When the notifier maps its window again; max() while it is not due (a plain time point:
        // GCC 12's optimiser takes an optional one for a read before it is set).
        Clock::time_point remap_at = Clock::time_point::max();
        Clock::duration stretch{};
        Clock::duration covered_total{};
        while (!stop.stop_requested() && Clock::now() - start < duration_) {
            const auto now = Clock::now();
            if (kind_ == Kind::Notifier) {
                // Mapped again 10 ms after each unmap (its own events tell it).
                while (XPending(display) > 0) {
                    XEvent event{};
                    XNextEvent(display, &event);
                    if (event.type == UnmapNotify && event.xunmap.window == own) {
                        remap_at = now + 10ms;
                    }
                }
                if (now >= remap_at) {
                    remap_at = Clock::time_point::max();
                    XMapRaised(display, own);
                    XSync(display, False);
                }
            }
            const bool asks = kind_ == Kind::Rival || kind_ == Kind::Unmanaged;
            if (own != None && asks && now >= next_ask) {
                next_ask = now + kAskEvery;
                if (kind_ == Kind::Rival) {
                    qs::x11::SendRootMessage(
                        display, own, "_NET_WM_STATE", 1,
                        static_cast<long>(XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False)),
                        static_cast<long>(XInternAtom(display, "_NET_WM_STATE_ABOVE", False)), 2);
                    qs::x11::SendRootMessage(display, own, "_NET_ACTIVE_WINDOW", 2, CurrentTime,
                                             None);
                }
                XRaiseWindow(display, own);
                if (kind_ == Kind::Unmanaged && Viewable(display, own) &&
                    XGrabPointer(display, own, False, ButtonPressMask, GrabModeAsync, GrabModeAsync,
                                 None, None, CurrentTime) == GrabSuccess) {
                    ++outcome_.pointer_grabs;
                }
                XSync(display, False);
            }
            // Who stands over whom on the screen now, and whether the window is whole.
            const std::vector<Window> order =
                qs::x11::ChildrenOf(display, DefaultRootWindow(display));
            const Window window_top = qs::x11::TopLevelOf(display, window_);
            const auto window_at = std::find(order.begin(), order.end(), window_top);
            const Window own_top = own == None ? None : qs::x11::TopLevelOf(display, own);
            bool gone = window_at == order.end() || !Viewable(display, window_) ||
                        (own != None && IsInside(display, window_, own)) ||
                        !CoversScreen(display, window_, width, height);
            bool covered = gone;
            if (!covered && own != None && Viewable(display, own)) {
                const auto own_at = std::find(order.begin(), order.end(), own_top);
                // Over its frame, or inside the window itself.
                covered = (own_at != order.end() && own_at > window_at) ||
                          IsInside(display, own, window_);
            }
            const auto sampled = Clock::now();
            if (covered) {
                if (stretch == Clock::duration{}) {
                    outcome_.stretches += std::string(gone ? " gone@" : " under@") +
                                          std::to_string(Ms(last_sample - start));
                }
                stretch += sampled - last_sample;
                covered_total += sampled - last_sample;
                outcome_.longest =
                    std::max(outcome_.longest,
                             std::chrono::duration_cast<std::chrono::milliseconds>(stretch));
            } else {
                if (stretch != Clock::duration{}) {
                    outcome_.stretches += '+';
                    outcome_.stretches += std::to_string(Ms(stretch));
                }
                stretch = {};
            }
            last_sample = sampled;
            std::this_thread::sleep_for(kSample);
        }
        outcome_.covered = std::chrono::duration_cast<std::chrono::milliseconds>(covered_total);
        outcome_.shown_at_end = Viewable(display, window_);
        if (own != None) {
            // The window is never destroyed with it, whatever became of it.
            if (IsInside(display, window_, own)) {
                XReparentWindow(display, window_, root, 0, 0);
            }
            XDestroyWindow(display, own);
        }
        XSync(display, False);
    }
    XCloseDisplay(display);
}

} // namespace qs::test
