#include "tests/support/foreign_program.h"

#include "platform/x11/x_error_trap.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <vector>

namespace qs::test {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kSample = 4ms;
constexpr auto kAskEvery = 100ms;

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

long long Ms(Clock::duration duration) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

bool Viewable(Display* display, Window window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, window, &attributes) != 0 &&
           attributes.map_state == IsViewable;
}

void SendRootMessage(Display* display, Window window, const char* type, long l0, long l1 = 0,
                     long l2 = 0, long l3 = 0) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, type, False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = l0;
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    XSendEvent(display, DefaultRootWindow(display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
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
        Window own = None;
        if (kind_ == Kind::Unmapper) {
            XUnmapWindow(display, window_);
        } else {
            XSetWindowAttributes attributes{};
            attributes.override_redirect = kind_ == Kind::Unmanaged ? True : False;
            attributes.background_pixel = 0xFF4040;
            own = XCreateWindow(display, root, 0, 0, static_cast<unsigned>(width),
                                static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                                CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
            XStoreName(display, own, "foreign");
            if (kind_ == Kind::Rival) {
                // Full screen and above from the start, as the manager reads them when it maps it.
                const Atom states[] = {XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False),
                                       XInternAtom(display, "_NET_WM_STATE_ABOVE", False)};
                XChangeProperty(display, own, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM,
                                32, PropModeReplace, reinterpret_cast<const unsigned char*>(states),
                                2);
            }
            XMapRaised(display, own);
        }
        XSync(display, False);

        const auto start = Clock::now();
        auto next_ask = start;
        auto last_sample = start;
        Clock::duration stretch{};
        Clock::duration covered_total{};
        while (!stop.stop_requested() && Clock::now() - start < duration_) {
            const auto now = Clock::now();
            if (own != None && now >= next_ask) {
                next_ask = now + kAskEvery;
                if (kind_ == Kind::Rival) {
                    SendRootMessage(
                        display, own, "_NET_WM_STATE", 1,
                        static_cast<long>(XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False)),
                        static_cast<long>(XInternAtom(display, "_NET_WM_STATE_ABOVE", False)), 2);
                    SendRootMessage(display, own, "_NET_ACTIVE_WINDOW", 2, CurrentTime, None);
                }
                XRaiseWindow(display, own);
                if (kind_ == Kind::Unmanaged && Viewable(display, own) &&
                    XGrabPointer(display, own, False, ButtonPressMask, GrabModeAsync, GrabModeAsync,
                                 None, None, CurrentTime) == GrabSuccess) {
                    ++outcome_.pointer_grabs;
                }
                XSync(display, False);
            }
            // Who stands over whom on the screen now.
            const std::vector<Window> order = RootChildren(display);
            const Window window_top = TopLevelOf(display, window_);
            const auto window_at = std::find(order.begin(), order.end(), window_top);
            const bool gone = window_at == order.end() || !Viewable(display, window_);
            bool covered = gone;
            if (!covered && own != None) {
                const Window own_top = TopLevelOf(display, own);
                const auto own_at = std::find(order.begin(), order.end(), own_top);
                covered = own_at != order.end() && own_at > window_at && Viewable(display, own);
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
                    outcome_.stretches += "+" + std::to_string(Ms(stretch));
                }
                stretch = {};
            }
            last_sample = sampled;
            std::this_thread::sleep_for(kSample);
        }
        outcome_.covered = std::chrono::duration_cast<std::chrono::milliseconds>(covered_total);
        outcome_.shown_at_end = Viewable(display, window_);
        if (own != None) {
            XDestroyWindow(display, own);
        }
        XSync(display, False);
    }
    XCloseDisplay(display);
}

} // namespace qs::test
