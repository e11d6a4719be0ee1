#include "platform/x11/x_error_trap.h"

#include <X11/Xlib.h>
// The extension writers' interface, for the per-connection error hook. It defines min and max
// as macros, which the standard headers below must not see.
#include <X11/Xlibint.h>
#undef min
#undef max

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace qs::x11 {

using WireToError = Bool (*)(Display*, XErrorEvent*, xError*);

struct ErrorTrap::Open {
    Display* display = nullptr;
    std::thread::id thread;
    std::vector<XErrorRecord> errors;
};

namespace {

// A connection whose errors pass the trap's hook first: the per-error-code conversions that
// were there before it, which the hook still runs.
struct HookedConnection {
    std::array<std::atomic<WireToError>, 256> previous{};
};

// The process-wide lock over the open traps and the hooked connections. It is never held while
// an Xlib call is made (Xlib calls the hook with the connection locked).
struct Registry {
    std::mutex lock;
    std::map<Display*, std::unique_ptr<HookedConnection>> connections;
    std::vector<ErrorTrap::Open*> open; // in the order they were opened
};

Registry& TheRegistry() {
    static Registry* registry = new Registry(); // outlives every connection closed at exit
    return *registry;
}

// Called by Xlib for every error of a hooked connection, before the process's handler. False
// keeps the error from that handler.
Bool CatchError(Display* display, XErrorEvent* event, xError* wire) {
    Registry& registry = TheRegistry();
    WireToError previous = nullptr;
    {
        std::lock_guard guard(registry.lock);
        auto it = registry.connections.find(display);
        if (it != registry.connections.end()) {
            previous = it->second->previous[event->error_code & 0xFF].load();
        }
    }
    if (previous != nullptr && previous != &CatchError && !previous(display, event, wire)) {
        return False;
    }
    std::lock_guard guard(registry.lock);
    ErrorTrap::Open* taker = nullptr;
    const std::thread::id self = std::this_thread::get_id();
    for (auto it = registry.open.rbegin(); it != registry.open.rend(); ++it) {
        if ((*it)->display != display) {
            continue;
        }
        if ((*it)->thread == self) {
            taker = *it;
            break;
        }
        if (taker == nullptr) {
            taker = *it;
        }
    }
    if (taker == nullptr) {
        return True;
    }
    XErrorRecord record;
    record.serial = event->serial;
    record.resource = event->resourceid;
    record.errorCode = event->error_code;
    record.requestCode = event->request_code;
    record.minorCode = event->minor_code;
    taker->errors.push_back(record);
    return False;
}

int ForgetConnection(Display* display, XExtCodes*) {
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.lock);
    registry.connections.erase(display);
    return 0;
}

void HookConnection(Display* display) {
    Registry& registry = TheRegistry();
    HookedConnection* hooked = nullptr;
    {
        std::lock_guard guard(registry.lock);
        auto& slot = registry.connections[display];
        if (slot) {
            return;
        }
        slot = std::make_unique<HookedConnection>();
        hooked = slot.get();
    }
    // Error code 0 is no error.
    for (int code = 1; code < 256; ++code) {
        const WireToError previous = XESetWireToError(display, code, &CatchError);
        if (previous != &CatchError) {
            hooked->previous[code].store(previous);
        }
    }
    // The connection's record goes with the connection: a new one at the same address is
    // hooked again.
    if (XExtCodes* codes = XAddExtension(display); codes != nullptr) {
        XESetCloseDisplay(display, codes->extension, &ForgetConnection);
    }
}

} // namespace

void InitThreads() {
    static const bool initialised = XInitThreads() != 0;
    (void)initialised;
}

ErrorTrap::ErrorTrap(Display* display) : display_(display), open_(new Open()) {
    open_->display = display;
    open_->thread = std::this_thread::get_id();
    HookConnection(display);
    // Errors of earlier requests are not this trap's.
    XSync(display, False);
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.lock);
    registry.open.push_back(open_);
}

ErrorTrap::~ErrorTrap() {
    XSync(display_, False);
    Registry& registry = TheRegistry();
    {
        std::lock_guard guard(registry.lock);
        std::erase(registry.open, open_);
    }
    delete open_;
}

std::vector<XErrorRecord> ErrorTrap::Errors() {
    XSync(display_, False);
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.lock);
    return open_->errors;
}

std::vector<XErrorRecord> ErrorTrap::ErrorsSince(unsigned long serial) {
    std::vector<XErrorRecord> errors = Errors();
    std::erase_if(errors, [serial](const XErrorRecord& error) { return error.serial < serial; });
    return errors;
}

} // namespace qs::x11
