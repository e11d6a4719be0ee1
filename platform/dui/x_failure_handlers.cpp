#include "platform/dui/x_failure_handlers.h"

#include "platform/dui/x_error_report.h"

#include <gdk/gdkx.h>

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace dui {

namespace {

struct Handlers {
    std::mutex lock;
    std::function<void(const std::string&, const std::string&)> report;
    std::function<void(const std::string&)> lost;
    // Extension requests' major codes and their extensions' names, read at installation (the
    // handler may make no request).
    std::map<int, std::string> extensions;
    bool installed = false;
};

Handlers& TheHandlers() {
    static Handlers* handlers = new Handlers(); // outlives every connection closed at exit
    return *handlers;
}

std::atomic<bool> g_ending{false};

// The toolkit's traps. Opening one puts the toolkit's handler in place (through
// XSetErrorHandler) until the last one closes; the handler then ends the program on any error
// that none of its traps covers, also on an error of a request made before the trap opened that
// only arrives while it is open. So the toolkit's handler is put in place wrapped: errors of
// requests made before the trap opened (and of other connections) are this program's; the rest
// are the toolkit's.
std::atomic<bool> g_installed{false};
std::atomic<XErrorHandler> g_toolkit_handler{nullptr};
std::atomic<Display*> g_toolkit_display{nullptr};
// The first request of the toolkit's trap that is open now.
std::atomic<unsigned long> g_trap_floor{0};
std::atomic<bool> g_trap_open{false};

using SetErrorHandler = XErrorHandler (*)(XErrorHandler);

SetErrorHandler RealSetErrorHandler() {
    static const auto real =
        reinterpret_cast<SetErrorHandler>(::dlsym(RTLD_NEXT, "XSetErrorHandler"));
    return real;
}

int OnXError(Display* display, XErrorEvent* error);

int OnToolkitTrapError(Display* display, XErrorEvent* error) {
    const XErrorHandler toolkit = g_toolkit_handler.load();
    // Serials wrap around: "before" is a difference that is negative as a signed number.
    const bool before_trap = static_cast<long>(error->serial - g_trap_floor.load()) < 0;
    if (display != g_toolkit_display.load() || before_trap || toolkit == nullptr) {
        return OnXError(display, error);
    }
    return toolkit(display, error);
}

std::string RequestName(Display* display, const Handlers& handlers, int major, int minor) {
    char text[128] = {};
    if (major < 128) {
        const std::string number = std::to_string(major);
        XGetErrorDatabaseText(display, "XRequest", number.c_str(), number.c_str(), text,
                              sizeof text);
        return text;
    }
    const auto it = handlers.extensions.find(major);
    const std::string name = it != handlers.extensions.end() ? it->second : std::to_string(major);
    return name + "." + std::to_string(minor);
}

int OnXError(Display* display, XErrorEvent* error) {
    Handlers& handlers = TheHandlers();
    std::function<void(const std::string&, const std::string&)> report;
    XErrorReport text;
    {
        std::lock_guard guard(handlers.lock);
        char name[128] = {};
        XGetErrorText(display, error->error_code, name, sizeof name);
        text = DescribeXError(
            name, RequestName(display, handlers, error->request_code, error->minor_code),
            error->resourceid, error->serial);
        report = handlers.report;
    }
    if (report) {
        report(text.kind, text.line);
    } else {
        std::fprintf(stderr, "%s\n", text.line.c_str());
    }
    return 0;
}

int OnXIoError(Display* display) {
    const int lost_errno = errno;
    if (g_ending.exchange(true)) {
        // Another thread is ending the program.
        for (;;) {
            ::pause();
        }
    }
    const char* name = display != nullptr ? DisplayString(display) : "";
    std::string line = "the connection to the X server \"" + std::string(name) + "\" was lost";
    if (lost_errno != 0 && lost_errno != EAGAIN) {
        line += " (" + std::string(std::strerror(lost_errno)) + ")";
    }
    line += ": killed by another program, or the server ended";
    std::function<void(const std::string&)> lost;
    {
        Handlers& handlers = TheHandlers();
        std::lock_guard guard(handlers.lock);
        lost = handlers.lost;
    }
    if (lost) {
        lost(line);
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    ::_exit(1);
}

} // namespace

void InstallXFailureHandlers() {
    Handlers& handlers = TheHandlers();
    {
        std::lock_guard guard(handlers.lock);
        if (handlers.installed) {
            return;
        }
        handlers.installed = true;
    }
    // The extensions' request codes, named while requests may still be made.
    if (Display* display = XOpenDisplay(nullptr); display != nullptr) {
        int count = 0;
        char** names = XListExtensions(display, &count);
        for (int i = 0; i < count && names != nullptr; ++i) {
            int major = 0;
            int event = 0;
            int error = 0;
            if (XQueryExtension(display, names[i], &major, &event, &error) != 0) {
                std::lock_guard guard(handlers.lock);
                handlers.extensions[major] = names[i];
            }
        }
        if (names != nullptr) {
            XFreeExtensionList(names);
        }
        XCloseDisplay(display);
    }
    if (GdkDisplay* gdk_display = gdk_display_get_default();
        gdk_display != nullptr && GDK_IS_X11_DISPLAY(gdk_display)) {
        g_toolkit_display = GDK_DISPLAY_XDISPLAY(gdk_display);
    }
    const SetErrorHandler set = RealSetErrorHandler();
    if (set == nullptr) {
        return;
    }
    g_toolkit_handler = set(&OnXError);
    g_installed = true;
    XSetIOErrorHandler(&OnXIoError);
}

void SetXErrorReport(std::function<void(const std::string&, const std::string&)> report) {
    Handlers& handlers = TheHandlers();
    std::lock_guard guard(handlers.lock);
    handlers.report = std::move(report);
}

void SetXConnectionLost(std::function<void(const std::string&)> lost) {
    Handlers& handlers = TheHandlers();
    std::lock_guard guard(handlers.lock);
    handlers.lost = std::move(lost);
}

} // namespace dui

// Every change of the process's error handler passes here (the toolkit's included: a program's
// own definition comes before the library's), so that the toolkit's traps are seen opening.
extern "C" XErrorHandler XSetErrorHandler(XErrorHandler handler) {
    using namespace dui;
    const SetErrorHandler set = RealSetErrorHandler();
    const XErrorHandler toolkit = g_toolkit_handler.load();
    XErrorHandler previous = nullptr;
    if (g_installed.load() && handler != nullptr && handler == toolkit) {
        // A trap of the toolkit opens (its first request is the next one), or another one
        // within it.
        if (!g_trap_open.exchange(true)) {
            if (Display* display = g_toolkit_display.load(); display != nullptr) {
                g_trap_floor = XNextRequest(display);
            }
        }
        previous = set(&OnToolkitTrapError);
    } else {
        g_trap_open = false;
        previous = set(handler);
    }
    // The toolkit checks that its own handler is the one it replaces.
    return previous == &OnToolkitTrapError ? toolkit : previous;
}
