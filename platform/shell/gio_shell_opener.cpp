#include "platform/shell/gio_shell_opener.h"

#include <gio/gio.h>

#include <memory>

namespace qs::platform {

namespace {

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

} // namespace

bool GioShellOpener::OpenUri(const std::string& uri, std::string& error) {
    GError* raw_error = nullptr;
    // No launch context: the handler gets the default environment and the
    // desktop's own start-up notification, if it has one.
    const gboolean opened = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw_error);
    ErrorPtr failure(raw_error);
    if (opened) {
        error.clear();
        return true;
    }
    error = failure ? failure->message : "no application handles this address";
    return false;
}

} // namespace qs::platform
