/*
 * Parses and formats the origins of http and https addresses and answers questions built on them.
 * ParseUrlOrigin splits off the scheme, authority and port, normalizes the host through
 * ReadDomainName or ReadIpv6Literal, and fills in the default port. OriginText, UrlOriginIsOneOf
 * and MayCarryCookies all go through it, so an address it refuses fails each of them. UrlHost is a
 * looser reader for display, and PercentEncode stands apart from the rest.
 */
#include "net/url_tools.h"

#include "foundation/ascii_case.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>

namespace qs::net {

std::string UrlHost(const std::string& url) {
    size_t scheme = url.find("://");
    if (scheme == std::string::npos) {
        return {};
    }
    size_t start = scheme + 3;
    size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? end : end - start);
    size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        authority = authority.substr(at + 1);
    }
    std::string host;
    if (!authority.empty() && authority.front() == '[') {
        size_t close = authority.find(']');
        if (close == std::string::npos) {
            return {};
        }
        host = authority.substr(1, close - 1);
    } else {
        host = authority.substr(0, authority.find(':'));
    }
    return AsciiLower(host);
}

namespace {

int DefaultPort(const std::string& scheme) {
    return scheme == "https" ? 443 : 80;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A host name made of non-empty labels of letters, digits, "-" and "_" ("_" appears in
// some private networks' names); lower case on return.
bool ReadDomainName(const std::string& text, std::string& host) {
    // 253 and 63 are the DNS limits on a whole name and on one label.
    if (text.empty() || text.size() > 253) {
        return false;
    }
    host = AsciiLower(text);
    size_t labelStart = 0;
    // Using <= runs one more pass after a trailing dot, so "a.b." ends with an empty label and is
    // refused, as are leading and doubled dots.
    while (labelStart <= host.size()) {
        size_t dot = host.find('.', labelStart);
        if (dot == std::string::npos) {
            dot = host.size();
        }
        const std::string label = host.substr(labelStart, dot - labelStart);
        if (label.empty() || label.size() > 63) {
            return false;
        }
        for (char c : label) {
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) {
                return false;
            }
        }
        labelStart = dot + 1;
    }
    // A last label that is a number makes browsers read the whole host as an IPv4 address
    // ("127.1", "0x7f.0.0.1", "2130706433"); only the plain dotted form is taken.
    const std::string last =
        host.substr(host.rfind('.') == std::string::npos ? 0 : host.rfind('.') + 1);
    const bool numeric = std::all_of(last.begin(), last.end(), IsDigit) ||
                         (last.size() > 2 && last[0] == '0' && last[1] == 'x' &&
                          std::all_of(last.begin() + 2, last.end(), [](char c) {
                              return std::isxdigit(static_cast<unsigned char>(c)) != 0;
                          }));
    if (!numeric) {
        return true;
    }
    in_addr address{};
    char canonical[INET_ADDRSTRLEN] = {};
    return inet_pton(AF_INET, host.c_str(), &address) == 1 &&
           inet_ntop(AF_INET, &address, canonical, sizeof canonical) != nullptr &&
           host == canonical;
}

// Rewrites the address in inet_ntop's form, so "[0:0::1]" and "[::1]" both become the host "::1"
// and compare equal as origins.
bool ReadIpv6Literal(const std::string& text, std::string& host) {
    in6_addr address{};
    char canonical[INET6_ADDRSTRLEN] = {};
    if (inet_pton(AF_INET6, text.c_str(), &address) != 1 ||
        inet_ntop(AF_INET6, &address, canonical, sizeof canonical) == nullptr) {
        return false; // also a zone ("%25eth0"), which inet_pton does not take
    }
    host = canonical;
    return true;
}

} // namespace

std::string UrlOrigin::Text() const {
    std::string text = scheme + "://";
    if (host.find(':') != std::string::npos) {
        text += '[';
        text += host;
        text += ']';
    } else {
        text += host;
    }
    if (port != DefaultPort(scheme)) {
        text += ':';
        text += std::to_string(port);
    }
    return text;
}

bool UrlOrigin::IsLoopback() const {
    in_addr address{};
    if (inet_pton(AF_INET, host.c_str(), &address) == 1) {
        return (ntohl(address.s_addr) >> 24) == 127;
    }
    return host == "localhost" || host == "::1";
}

std::optional<UrlOrigin> ParseUrlOrigin(const std::string& url) {
    const size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos) {
        return std::nullopt;
    }
    UrlOrigin origin;
    origin.scheme = AsciiLower(url.substr(0, schemeEnd));
    if (origin.scheme != "http" && origin.scheme != "https") {
        return std::nullopt;
    }
    // Browsers drop tabs and line breaks anywhere in an address and read "\" as "/" before
    // the query; libcurl does neither. Such an address is refused whole.
    for (unsigned char c : url) {
        if (c <= 0x20 || c == 0x7F) {
            return std::nullopt;
        }
    }
    const size_t start = schemeEnd + 3;
    const size_t end = url.find_first_of("/?#", start);
    // A backslash after "?" or "#" is left alone; only the part before them is checked.
    const std::string beforeQuery = url.substr(0, url.find_first_of("?#"));
    if (beforeQuery.find('\\') != std::string::npos) {
        return std::nullopt;
    }
    const std::string authority = url.substr(start, end == std::string::npos ? end : end - start);
    if (authority.find('@') != std::string::npos) {
        return std::nullopt;
    }
    std::string hostText = authority;
    std::string portText;
    bool hasPort = false;
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos ||
            !ReadIpv6Literal(authority.substr(1, close - 1), origin.host)) {
            return std::nullopt;
        }
        const std::string rest = authority.substr(close + 1);
        // After "]" only nothing or ":port" may follow; "[::1]x" is refused.
        if (!rest.empty()) {
            if (rest.front() != ':') {
                return std::nullopt;
            }
            hasPort = true;
            portText = rest.substr(1);
        }
    } else {
        const size_t colon = authority.find(':');
        if (colon != std::string::npos) {
            hasPort = true;
            portText = authority.substr(colon + 1);
            hostText = authority.substr(0, colon);
        }
        if (!ReadDomainName(hostText, origin.host)) {
            return std::nullopt;
        }
    }
    origin.port = DefaultPort(origin.scheme);
    if (hasPort && !portText.empty()) {
        // At most five digits keeps stoi within int; the range check then refuses 0 and 65536 to
        // 99999.
        if (portText.size() > 5 || !std::all_of(portText.begin(), portText.end(), IsDigit)) {
            return std::nullopt;
        }
        origin.port = std::stoi(portText);
        if (origin.port < 1 || origin.port > 65535) {
            return std::nullopt;
        }
    }
    return origin;
}

std::string OriginText(const std::string& url) {
    const std::optional<UrlOrigin> origin = ParseUrlOrigin(url);
    return origin ? origin->Text() : std::string();
}

bool UrlOriginIsOneOf(const std::string& url, const std::vector<std::string>& origins) {
    const std::optional<UrlOrigin> origin = ParseUrlOrigin(url);
    if (!origin) {
        return false;
    }
    return std::any_of(origins.begin(), origins.end(), [&](const std::string& allowed) {
        // Each allowed entry is parsed anew and compared field by field; a refused entry is
        // nullopt, which never equals the present origin, so it matches nothing.
        return ParseUrlOrigin(allowed) == origin;
    });
}

bool MayCarryCookies(const std::string& url) {
    const std::optional<UrlOrigin> origin = ParseUrlOrigin(url);
    // Plain http is allowed only toward loopback; a refused address may carry nothing.
    return origin && (origin->scheme == "https" || origin->IsLoopback());
}

// Each byte is encoded on its own, so "a b/c" gives "a%20b%2Fc".
std::string PercentEncode(const std::string& value) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : value) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

} // namespace qs::net
