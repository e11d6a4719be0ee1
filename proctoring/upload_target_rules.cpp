#include "proctoring/upload_target_rules.h"

#include "foundation/file_helpers.h"
#include "foundation/public_function.h"
#include "foundation/text_helpers.h"
#include "net/net_settings.h"
#include "net/url_tools.h"
#include "platform/win/profile_file.h"

#include <algorithm>
#include <cctype>

namespace qs::proctoring {

namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return std::string();
    }
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::vector<std::string> ExtraUploadHosts() {
    const std::string file = WideToAnsi(GetExeFolder()) + "services.ini";
    const std::string list = qs::win::GetProfileString("services", "upload_hosts", "", 4096, file);
    std::vector<std::string> hosts;
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) {
            comma = list.size();
        }
        std::string host = Lower(Trim(list.substr(start, comma - start)));
        if (!host.empty()) {
            hosts.push_back(host);
        }
        start = comma + 1;
    }
    return hosts;
}

} // namespace

std::string OriginOf(const std::string& url) {
    const size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos) {
        return std::string();
    }
    const std::string scheme = Lower(url.substr(0, schemeEnd));
    if (scheme != "http" && scheme != "https") {
        return std::string();
    }
    const std::string host = qs::net::UrlHost(url);
    if (host.empty()) {
        return std::string();
    }
    // The port, when given, follows the authority's last colon (after any
    // user info and outside an IPv6 literal's brackets).
    const size_t authorityStart = schemeEnd + 3;
    size_t authorityEnd = url.find_first_of("/?#", authorityStart);
    if (authorityEnd == std::string::npos) {
        authorityEnd = url.size();
    }
    std::string authority = url.substr(authorityStart, authorityEnd - authorityStart);
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        authority = authority.substr(at + 1);
    }
    std::string port;
    const size_t colon = authority.rfind(':');
    const size_t bracket = authority.rfind(']');
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
        port = authority.substr(colon + 1);
    }
    if ((scheme == "http" && port == "80") || (scheme == "https" && port == "443")) {
        port.clear();
    }
    const std::string shownHost = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return scheme + "://" + shownHost + (port.empty() ? "" : ":" + port);
}

bool IsPlatformUploadUrl(const std::string& url) {
    if (OriginOf(url).empty()) {
        return false;
    }
    std::vector<std::string> hosts = qs::net::GetCookieHosts();
    std::vector<std::string> extra = ExtraUploadHosts();
    hosts.insert(hosts.end(), extra.begin(), extra.end());
    return qs::net::UrlHostIsOneOf(url, hosts);
}

bool LivenessMayBeSwitchedOff() {
    const std::string file = WideToAnsi(GetExeFolder()) + "services.ini";
    return qs::win::GetProfileString("face", "liveness_optional", "0", 16, file) == "1";
}

std::vector<std::string> DefaultExamOrigins() {
    std::vector<std::string> origins;
    for (const std::string& url :
         {qs::net::GetServiceOrigins().examPlatform, CPublicFunction::GetMirrorDomainUrl()}) {
        std::string origin = OriginOf(url);
        if (!origin.empty()) {
            origins.push_back(origin);
        }
    }
    return origins;
}

} // namespace qs::proctoring
