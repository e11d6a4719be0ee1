/*
 * Decides which upload addresses an exam page may name, and reads two deployment settings from
 * "services.ini" in the executable's folder. The file is read again on every call, so edits to it
 * take effect without a restart. IsPlatformUploadUrl first checks the scheme, then adds the
 * upload_hosts entries to the origins that qs::net::GetCookieOrigins returns and matches the URL
 * against that combined list. DefaultExamOrigins keeps only the configured addresses that OriginOf
 * can turn into an origin.
 */
#include "proctoring/upload_target_rules.h"

#include "foundation/file_helpers.h"
#include "foundation/public_function.h"
#include "foundation/text_helpers.h"
#include "net/net_settings.h"
#include "net/url_tools.h"
#include "platform/win/profile_file.h"

#include <optional>

namespace qs::proctoring {

namespace {

// Strips only spaces and tabs from both ends. Text made only of those characters comes back empty,
// and the caller then skips that entry.
std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return std::string();
    }
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The extra upload origins of "services.ini" [services] upload_hosts: origins
// ("https://files.example.org:8443") or bare host names, which stand for https
// on its default port.
std::vector<std::string> ExtraUploadOrigins() {
    const std::string file = WideToAnsi(GetExeFolder()) + "services.ini";
    const std::string list = qs::win::GetProfileString("services", "upload_hosts", "", 4096, file);
    std::vector<std::string> origins;
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) {
            comma = list.size();
        }
        const std::string entry = Trim(list.substr(start, comma - start));
        if (!entry.empty()) {
            origins.push_back(entry.find("://") == std::string::npos ? "https://" + entry : entry);
        }
        start = comma + 1;
    }
    return origins;
}

} // namespace

std::string OriginOf(const std::string& url) {
    return qs::net::OriginText(url);
}

bool IsPlatformUploadUrl(const std::string& url) {
    const std::optional<qs::net::UrlOrigin> origin = qs::net::ParseUrlOrigin(url);
    // A bad scheme is rejected before the settings file is read. Loopback is allowed over plain
    // http.
    if (!origin || (origin->scheme != "https" && !origin->IsLoopback())) {
        return false;
    }
    std::vector<std::string> origins = qs::net::GetCookieOrigins();
    const std::vector<std::string> extra = ExtraUploadOrigins();
    origins.insert(origins.end(), extra.begin(), extra.end());
    return qs::net::UrlOriginIsOneOf(url, origins);
}

bool LivenessMayBeSwitchedOff() {
    const std::string file = WideToAnsi(GetExeFolder()) + "services.ini";
    // Only the exact text "1" allows it. A missing key reads as "0".
    return qs::win::GetProfileString("face", "liveness_optional", "0", 16, file) == "1";
}

std::vector<std::string> DefaultExamOrigins() {
    std::vector<std::string> origins;
    for (const std::string& url :
         {qs::net::GetServiceOrigins().examPlatform, CPublicFunction::GetMirrorDomainUrl()}) {
        // An address that is unset or not http or https gives an empty origin and is left out, so
        // the list can hold zero, one or two origins.
        std::string origin = OriginOf(url);
        if (!origin.empty()) {
            origins.push_back(origin);
        }
    }
    return origins;
}

} // namespace qs::proctoring
