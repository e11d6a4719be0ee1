#pragma once

#include "net/url_tools.h"

#include <optional>
#include <string>

namespace qs::net {

// Keeps a libcurl transfer with the origin (scheme, host and port) it was addressed to: a
// redirect elsewhere would take the session cookies and an uploaded file along, and its answer
// would count as the platform's. libcurl asks before every request it sends, redirects
// included; a refused one ends the transfer, and Refusal says why.
class OriginGuard {
public:
    // Installs the guard on the easy handle (a CURL*); the guard must outlive the transfer.
    OriginGuard(void* curlHandle, const std::string& url);
    OriginGuard(const OriginGuard&) = delete;
    OriginGuard& operator=(const OriginGuard&) = delete;

    // Why a request of the transfer was refused; empty when none was.
    const std::string& Refusal() const { return refusal_; }

private:
    static int BeforeRequest(void* guard, char*, char*, int, int);

    void* handle_;
    std::optional<UrlOrigin> origin_;
    std::string refusal_;
};

} // namespace qs::net
