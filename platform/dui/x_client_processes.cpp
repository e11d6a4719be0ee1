#include "platform/dui/x_client_processes.h"

#include "platform/dui/x_client_ids.h"

#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>

namespace dui {

XClientProcesses::XClientProcesses(::_XDisplay* display) : display_(display) {
    int event_base = 0;
    int error_base = 0;
    // Xlib keeps the extension's presence per connection after the first question; a server
    // older than 1.2 answers the query below with an error, which the caller's trap takes.
    if (display == nullptr || XResQueryExtension(display, &event_base, &error_base) == 0) {
        return;
    }
    // A client of 0 asks for every client.
    XResClientIdSpec every{};
    every.client = 0;
    every.mask = XRES_CLIENT_ID_PID_MASK;
    long count = 0;
    XResClientIdValue* ids = nullptr;
    if (XResQueryClientIds(display, 1, &every, &count, &ids) != Success) {
        return;
    }
    for (long i = 0; i < count; ++i) {
        const pid_t pid = XResGetClientPid(&ids[i]);
        // Each answer names its client first, then the value asked for.
        const auto& [asked, length, value] = ids[i];
        clients_[asked.client] = pid > 0 ? pid : 0;
    }
    if (ids != nullptr) {
        XResClientIdsDestroy(count, ids);
    }
    known_ = true;
}

std::optional<pid_t> XClientProcesses::ProcessOf(unsigned long window) const {
    const auto it = clients_.find(ClientBaseOf(display_, window));
    if (it == clients_.end() || it->second <= 0) {
        return std::nullopt;
    }
    return it->second;
}

int XClientProcesses::ConnectionsOf(pid_t pid) const {
    int count = 0;
    for (const auto& [base, process] : clients_) {
        count += process == pid ? 1 : 0;
    }
    return count;
}

bool XClientProcesses::Connected(unsigned long client_base) const {
    return clients_.count(client_base) != 0;
}

} // namespace dui
