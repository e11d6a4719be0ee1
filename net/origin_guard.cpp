/*
 * Ties a libcurl easy handle to the origin of its first address. A prerequest callback, given this
 * guard as its data, compares each request's effective address with that origin, and on a mismatch
 * records why and aborts the transfer.
 */
#include "net/origin_guard.h"

#include <curl/curl.h>

namespace qs::net {

OriginGuard::OriginGuard(void* curlHandle, const std::string& url)
    : handle_(curlHandle), origin_(ParseUrlOrigin(url)) {
    curl_easy_setopt(handle_, CURLOPT_PREREQFUNCTION, &OriginGuard::BeforeRequest);
    curl_easy_setopt(handle_, CURLOPT_PREREQDATA, this);
}

int OriginGuard::BeforeRequest(void* data, char*, char*, int, int) {
    auto* guard = static_cast<OriginGuard*>(data);
    char* url = nullptr;
    if (curl_easy_getinfo(guard->handle_, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK ||
        url == nullptr) {
        guard->refusal_ = "request address unknown";
        return CURL_PREREQFUNC_ABORT;
    }
    const std::optional<UrlOrigin> origin = ParseUrlOrigin(url);
    // An unparseable starting address leaves origin_ empty, so even the first request is refused.
    if (!guard->origin_ || origin != guard->origin_) {
        guard->refusal_ = "redirect to another origin refused: " +
                          (origin ? origin->Text() : std::string("(not an http address)"));
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

} // namespace qs::net
