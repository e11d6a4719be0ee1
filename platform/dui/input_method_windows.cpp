#include "platform/dui/input_method_windows.h"

#include "platform/dui/input_method_program.h"

#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>

#include <memory>
#include <optional>

namespace dui {

namespace {

// The client ids the X server answered, freed as Xlib wants them freed.
class ClientIds {
public:
    ClientIds(long count, XResClientIdValue* ids) : count_(count), ids_(ids) {}
    ~ClientIds() {
        if (ids_ != nullptr) {
            XResClientIdsDestroy(count_, ids_);
        }
    }
    ClientIds(const ClientIds&) = delete;
    ClientIds& operator=(const ClientIds&) = delete;

    std::optional<pid_t> FirstPid() const {
        for (long i = 0; i < count_; ++i) {
            if (const pid_t pid = XResGetClientPid(&ids_[i]); pid > 0) {
                return pid;
            }
        }
        return std::nullopt;
    }

private:
    long count_;
    XResClientIdValue* ids_;
};

// Xlib keeps the extension's presence per connection after the first question; a server
// older than 1.2 answers the query below with an error, which the caller's trap takes.
bool HasClientIds(Display* display) {
    int event_base = 0;
    int error_base = 0;
    return XResQueryExtension(display, &event_base, &error_base) != 0;
}

// The process of the X connection that made the window.
std::optional<pid_t> OwningProcess(Display* display, Window window) {
    if (!HasClientIds(display)) {
        return std::nullopt;
    }
    // The server takes the window's id for the client whose id range holds it.
    XResClientIdSpec wanted{};
    wanted.client = window;
    wanted.mask = XRES_CLIENT_ID_PID_MASK;
    long count = 0;
    XResClientIdValue* ids = nullptr;
    if (XResQueryClientIds(display, 1, &wanted, &count, &ids) != Success) {
        return std::nullopt;
    }
    return ClientIds(count, ids).FirstPid();
}

} // namespace

bool IsAllowedInputMethodWindow(::_XDisplay* display, unsigned long window) {
    if (display == nullptr || window == None) {
        return false;
    }
    const auto pid = OwningProcess(display, window);
    if (!pid) {
        return false;
    }
    const auto facts = ReadProgramFacts(*pid);
    return facts && IsInputMethodFrameworkProgram(*facts);
}

} // namespace dui
