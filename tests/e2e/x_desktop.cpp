/*
 * Gives the end-to-end tests their own Xlib view of the desktop and ways to act on it. XDesktop
 * lists a process's viewable top-level windows by walking down from each child of the root to the
 * window that carries _NET_WM_PID, reads pixels from the root window, fakes clicks and wheel
 * notches through XTest, and polls for windows being mapped. ForeignKeyboardGrab,
 * ForeignPointerGrab and ForeignDeviceGrab each open a separate display connection and hold their
 * grab for as long as the object lives, so destroying the object is what frees the keyboard,
 * pointer or devices. XDesktop's shown methods return empty, false or nothing when the display
 * could not be opened.
 */
#include "tests/e2e/x_desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <thread>

namespace qs::test {

namespace {

std::optional<unsigned long> WindowPid(Display* display, Window window) {
    // Interning with only_if_exists set gives None when no client has ever set _NET_WM_PID; no
    // window can then carry the property, so there is nothing to read.
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
    if (pid_atom == None) {
        return std::nullopt;
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::optional<unsigned long> pid;
    // Only one CARDINAL item of format 32 is accepted. Xlib hands back format-32 data as an array
    // of long, which is why the value is read as unsigned long.
    if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr && count == 1 && format == 32) {
        pid = *reinterpret_cast<unsigned long*>(data);
    }
    // The reply buffer is freed even when the type, format or count checks failed.
    if (data != nullptr) {
        XFree(data);
    }
    return pid;
}

std::string WindowTitle(Display* display, Window window) {
    XTextProperty property{};
    std::string title;
    // Exactly nitems bytes are copied, so the title does not depend on a terminating byte; an
    // unset _NET_WM_NAME yields an empty title.
    const Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
    if (XGetTextProperty(display, window, &property, net_name) != 0 && property.value != nullptr) {
        title.assign(reinterpret_cast<char*>(property.value), property.nitems);
        XFree(property.value);
    }
    return title;
}

// The program's window at or inside a top-level window: under a window manager the root's children
// are the manager's frames, with the program's window one or two levels inside.
Window ClientWithPid(Display* display, Window window, int depth) {
    if (WindowPid(display, window)) {
        return window;
    }
    // Depth bounds the walk: WindowsOf passes 3, so a root child and the three levels below it are
    // checked, and the deepest level is looked at but not descended into.
    if (depth == 0) {
        return None;
    }
    Window root_return = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    Window found = None;
    if (XQueryTree(display, window, &root_return, &parent, &children, &count) != 0) {
        // Depth-first; the search stops at the first child subtree that holds a window with a pid.
        for (unsigned int i = 0; i < count && found == None; ++i) {
            found = ClientWithPid(display, children[i], depth - 1);
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

// The program's windows come and go while the test looks at them: a window that is gone by the
// time its property or picture is asked for is no error of the test. Xlib's default handler would
// end the whole test process (leaving the program under test behind).
int IgnoreXError(Display*, XErrorEvent*) {
    return 0;
}

} // namespace

XDesktop::XDesktop() : display_(XOpenDisplay(nullptr)) {
    // The handler is process-wide, so it also covers the grab objects' connections, and every X
    // error they cause is ignored rather than ending the test process.
    XSetErrorHandler(&IgnoreXError);
}

XDesktop::~XDesktop() {
    if (display_ != nullptr) {
        XCloseDisplay(display_);
    }
}

// Both the root child and the client found inside it must be viewable. Windows come back in the
// root's stacking order, bottom first.
std::vector<ShownWindow> XDesktop::WindowsOf(pid_t pid) const {
    std::vector<ShownWindow> shown;
    if (display_ == nullptr) {
        return shown;
    }
    Display* display = display_;
    const Window root = DefaultRootWindow(display);
    Window root_return = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, root, &root_return, &parent, &children, &count) == 0) {
        return shown;
    }
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, children[i], &attributes) == 0 ||
            attributes.map_state != IsViewable) {
            continue;
        }
        const Window client = ClientWithPid(display, children[i], 3);
        const auto owner = client == None ? std::nullopt : WindowPid(display, client);
        if (!owner || *owner != static_cast<unsigned long>(pid) ||
            XGetWindowAttributes(display, client, &attributes) == 0 ||
            attributes.map_state != IsViewable) {
            continue;
        }
        int x = 0;
        int y = 0;
        Window child = 0;
        // The client's origin is translated into root coordinates, so x and y lie inside the
        // manager's frame decorations rather than at the frame's corner.
        XTranslateCoordinates(display, client, root, 0, 0, &x, &y, &child);
        shown.push_back(
            {client, x, y, attributes.width, attributes.height, WindowTitle(display, client)});
    }
    if (children != nullptr) {
        XFree(children);
    }
    return shown;
}

std::optional<ShownWindow>
XDesktop::WaitForWindow(pid_t pid, const std::function<bool(const ShownWindow&)>& wanted,
                        std::chrono::milliseconds timeout) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    // A do-while makes at least one look even with a zero timeout. The first matching window in
    // stacking order is returned, and the list is polled every 50 ms.
    do {
        for (const ShownWindow& window : WindowsOf(pid)) {
            if (wanted(window)) {
                return window;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < until);
    return std::nullopt;
}

std::optional<unsigned int> XDesktop::PixelAt(int x, int y) const {
    if (display_ == nullptr) {
        return std::nullopt;
    }
    const Window root = DefaultRootWindow(display_);
    XImage* image = XGetImage(display_, root, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) {
        return std::nullopt;
    }
    const unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    // Only the low 24 bits are kept, so any bits above them on a deeper visual never enter
    // comparisons.
    return static_cast<unsigned int>(pixel & 0xFFFFFFu);
}

// Pixels are returned row by row: the pixel at (column, row) sits at index row * width + column,
// so in a 3-wide rectangle (2, 1) is index 5. A rectangle with a negative origin or an empty size
// yields an empty vector.
std::vector<unsigned int> XDesktop::PixelsIn(int x, int y, int width, int height) const {
    std::vector<unsigned int> pixels;
    if (display_ == nullptr || x < 0 || y < 0 || width <= 0 || height <= 0) {
        return pixels;
    }
    // The server refuses a rectangle past the screen's edges.
    const int screen = DefaultScreen(display_);
    if (x + width > DisplayWidth(display_, screen) ||
        y + height > DisplayHeight(display_, screen)) {
        return pixels;
    }
    XImage* image =
        XGetImage(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned int>(width),
                  static_cast<unsigned int>(height), AllPlanes, ZPixmap);
    if (image == nullptr) {
        return pixels;
    }
    pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            pixels.push_back(static_cast<unsigned int>(XGetPixel(image, column, row) & 0xFFFFFFu));
        }
    }
    XDestroyImage(image);
    return pixels;
}

void XDesktop::Click(int x, int y) const {
    if (display_ == nullptr) {
        return;
    }
    // Screen -1 lets XTest move the pointer on the current screen. Each XSync puts the faked event
    // on the server before the next pause.
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XSync(display_, False);
    // A motion first, so that the window sees the pointer over the button before the press, as
    // it does with a real mouse (its hot state and the press's target follow the motion).
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XSync(display_, False);
    // Press and release stay 30 ms apart, so they reach the window as two separate events.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
}

// This must be called before the window is mapped, or WaitForMapEvent cannot see the MapNotify.
// XSelectInput replaces this connection's earlier mask on that window.
void XDesktop::WatchMapping(unsigned long window) {
    if (display_ == nullptr) {
        return;
    }
    XSelectInput(display_, window, StructureNotifyMask);
    XSync(display_, False);
}

bool XDesktop::WaitForMapEvent(unsigned long window, std::chrono::milliseconds timeout) {
    if (display_ == nullptr) {
        return false;
    }
    const auto until = std::chrono::steady_clock::now() + timeout;
    XEvent event;
    // XCheckTypedWindowEvent does not block and removes the event it returns, so each MapNotify
    // satisfies one wait only. The queue is polled every 20 ms until the timeout.
    while (!XCheckTypedWindowEvent(display_, window, MapNotify, &event)) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace qs::test

namespace qs::test {

void XDesktop::Wheel(int x, int y, int notches) const {
    if (display_ == nullptr) {
        return;
    }
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    // Positive notches press button 5 and negative ones button 4: for example, -3 gives three
    // press/release pairs of button 4. Zero notches only moves the pointer.
    const unsigned int button = notches > 0 ? 5 : 4;
    for (int i = 0; i < (notches > 0 ? notches : -notches); ++i) {
        XTestFakeButtonEvent(display_, button, True, CurrentTime);
        XTestFakeButtonEvent(display_, button, False, CurrentTime);
    }
    XSync(display_, False);
}

} // namespace qs::test

namespace qs::test {

unsigned long XDesktop::MakePanel() {
    if (display_ == nullptr) {
        return 0;
    }
    const Window root = DefaultRootWindow(display_);
    // A 200 × 30 window with no border at the top-left corner. Its dock type is set before the
    // map, so the manager sees it as a panel from the start.
    const Window panel = XCreateSimpleWindow(display_, root, 0, 0, 200, 30, 0, 0, 0x333333);
    const Atom type = XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False);
    const Atom dock = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_DOCK", False);
    XChangeProperty(display_, panel, type, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&dock), 1);
    XMapWindow(display_, panel);
    XSync(display_, False);
    // The wait's result is dropped: the panel's id is returned even if it was not mapped within 5
    // s.
    WaitForMapped(panel, true, std::chrono::seconds(5));
    return panel;
}

bool XDesktop::IsMapped(unsigned long window) const {
    XWindowAttributes attributes{};
    // IsUnviewable counts as mapped here (the window is mapped but an ancestor is not), unlike the
    // IsViewable test in WindowsOf.
    return display_ != nullptr && XGetWindowAttributes(display_, window, &attributes) != 0 &&
           attributes.map_state != IsUnmapped;
}

bool XDesktop::WaitForMapped(unsigned long window, bool mapped,
                             std::chrono::milliseconds timeout) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (IsMapped(window) != mapped) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

ForeignKeyboardGrab::ForeignKeyboardGrab() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) {
        return;
    }
    // The grab is made on the root from this object's own connection with owner_events False.
    // held_ is false when another client already holds the keyboard.
    held_ = XGrabKeyboard(display_, DefaultRootWindow(display_), False, GrabModeAsync,
                          GrabModeAsync, CurrentTime) == GrabSuccess;
    XSync(display_, False);
}

ForeignKeyboardGrab::~ForeignKeyboardGrab() {
    if (display_ != nullptr) {
        XUngrabKeyboard(display_, CurrentTime);
        XCloseDisplay(display_);
    }
}

ForeignPointerGrab::ForeignPointerGrab(unsigned long unmap_first)
    : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) {
        return;
    }
    // The unmap comes first because X ends a grab whose window stops being viewable. The exam
    // window's pointer grab is therefore gone when this connection asks for its own, and the unmap
    // goes to the server with the grab's round trip.
    XUnmapWindow(display_, unmap_first);
    held_ = XGrabPointer(display_, DefaultRootWindow(display_), False,
                         ButtonPressMask | ButtonReleaseMask, GrabModeAsync, GrabModeAsync, None,
                         None, CurrentTime) == GrabSuccess;
    XSync(display_, False);
}

ForeignPointerGrab::~ForeignPointerGrab() {
    if (display_ != nullptr) {
        XUngrabPointer(display_, CurrentTime);
        XCloseDisplay(display_);
    }
}

ForeignDeviceGrab::ForeignDeviceGrab() : display_(XOpenDisplay(nullptr)) {
    int event = 0;
    int error = 0;
    // The extension's major opcode is kept in opcode_ so that KeysRead can recognise XInput2
    // events among the generic ones.
    if (display_ == nullptr ||
        !XQueryExtension(display_, "XInputExtension", &opcode_, &event, &error)) {
        return;
    }
    int major = 2;
    int minor = 2;
    // XI2 requests need the client to announce its version first; 2.2 is asked for here.
    if (XIQueryVersion(display_, &major, &minor) != Success) {
        return;
    }
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &count);
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_KeyPress);
    XISetMask(bits, XI_KeyRelease);
    held_ = true;
    // Only slave keyboards are grabbed, each asking for its key presses and releases. held_ stays
    // true only if every grab succeeded, and each id is recorded either way, so the destructor
    // ungrabs all of them.
    for (int i = 0; devices != nullptr && i < count; ++i) {
        if (devices[i].use != XISlaveKeyboard) {
            continue;
        }
        XIEventMask mask{devices[i].deviceid, sizeof bits, bits};
        const int status =
            XIGrabDevice(display_, devices[i].deviceid, DefaultRootWindow(display_), CurrentTime,
                         None, XIGrabModeAsync, XIGrabModeAsync, False, &mask);
        held_ = held_ && status == GrabSuccess;
        devices_.push_back(devices[i].deviceid);
    }
    if (devices != nullptr) {
        XIFreeDeviceInfo(devices);
    }
    XSync(display_, False);
}

ForeignDeviceGrab::~ForeignDeviceGrab() {
    if (display_ != nullptr) {
        for (int device : devices_) {
            XIUngrabDevice(display_, device, CurrentTime);
        }
        XCloseDisplay(display_);
    }
}

// The count grows across calls: it is every XI key press this connection has received since
// construction. XSync first brings events the server has already sent into the queue, and releases
// are drained without being counted, so PressKeys("a") adds one.
int ForeignDeviceGrab::KeysRead() {
    if (display_ == nullptr) {
        return keys_;
    }
    XSync(display_, False);
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == GenericEvent && event.xcookie.extension == opcode_ &&
            XGetEventData(display_, &event.xcookie)) {
            keys_ += event.xcookie.evtype == XI_KeyPress ? 1 : 0;
            XFreeEventData(display_, &event.xcookie);
        }
    }
    return keys_;
}

} // namespace qs::test
