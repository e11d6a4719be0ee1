#include "net/url_tools.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>

namespace qs::net {

namespace {

char LowerChar(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), LowerChar);
    return text;
}

constexpr const char* kSecretNames[] = {"_token", "token",  "signtoken", "password",
                                        "pwd",    "passwd", "cookie",    "enc"};

bool MatchesAt(const std::string& text, size_t pos, const std::string& name) {
    if (pos + name.size() > text.size()) {
        return false;
    }
    for (size_t i = 0; i < name.size(); ++i) {
        if (LowerChar(text[pos + i]) != name[i]) {
            return false;
        }
    }
    return true;
}

bool IsQueryBoundary(char c) {
    return c == '?' || c == '&' || c == ';' || c == ' ' || c == '\t' || c == '\n' || c == '\r' ||
           c == '"' || c == '\'' || c == ',' || c == '[' || c == '(';
}

bool EndsQueryValue(char c) {
    return c == '&' || c == '#' || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n' ||
           c == '"' || c == '\'' || c == ']' || c == ')' || c == ',';
}

} // namespace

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
    return Lower(host);
}

std::string UrlOrigin(const std::string& url) {
    const size_t scheme_end = url.find("://");
    if (scheme_end == std::string::npos) {
        return {};
    }
    const std::string scheme = Lower(url.substr(0, scheme_end));
    if (scheme != "http" && scheme != "https") {
        return {};
    }
    const std::string host = UrlHost(url);
    if (host.empty()) {
        return {};
    }
    const size_t start = scheme_end + 3;
    const size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? end : end - start);
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        authority = authority.substr(at + 1);
    }
    const size_t close = authority.rfind(']');
    const size_t colon = authority.rfind(':');
    std::string port;
    if (colon != std::string::npos && (close == std::string::npos || colon > close)) {
        port = authority.substr(colon + 1);
        if (!std::all_of(port.begin(), port.end(),
                         [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
            return {};
        }
        while (port.size() > 1 && port.front() == '0') {
            port.erase(0, 1);
        }
    }
    if (port.empty()) {
        port = scheme == "https" ? "443" : "80";
    }
    const std::string shown_host = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return scheme + "://" + shown_host + ":" + port;
}

bool UrlOriginIsOneOf(const std::string& url, const std::vector<std::string>& origins) {
    const std::string origin = UrlOrigin(url);
    if (origin.empty()) {
        return false;
    }
    return std::any_of(origins.begin(), origins.end(),
                       [&](const std::string& allowed) { return UrlOrigin(allowed) == origin; });
}

bool MayCarryCookies(const std::string& url) {
    const std::string origin = UrlOrigin(url);
    if (origin.rfind("https://", 0) == 0) {
        return true;
    }
    if (origin.rfind("http://", 0) != 0) {
        return false;
    }
    const std::string host = UrlHost(url);
    in_addr address{};
    if (inet_pton(AF_INET, host.c_str(), &address) == 1) {
        return (ntohl(address.s_addr) >> 24) == 127;
    }
    return host == "localhost" || host == "::1";
}

bool UrlHostIsOneOf(const std::string& url, const std::vector<std::string>& hosts) {
    std::string host = UrlHost(url);
    if (host.empty()) {
        return false;
    }
    return std::any_of(hosts.begin(), hosts.end(),
                       [&](const std::string& allowed) { return Lower(allowed) == host; });
}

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

std::string RedactSecrets(const std::string& text) {
    std::string out = text;
    for (const char* name_text : kSecretNames) {
        const std::string name = name_text;
        size_t pos = 0;
        while (pos < out.size()) {
            if (!MatchesAt(out, pos, name)) {
                ++pos;
                continue;
            }
            size_t after = pos + name.size();
            bool json_key =
                pos > 0 && out[pos - 1] == '"' && after < out.size() && out[after] == '"';
            bool query_key = (pos == 0 || IsQueryBoundary(out[pos - 1])) && after < out.size() &&
                             out[after] == '=';
            if (json_key) {
                size_t colon = after + 1;
                while (colon < out.size() && (out[colon] == ' ' || out[colon] == '\t')) {
                    ++colon;
                }
                if (colon < out.size() && out[colon] == ':') {
                    size_t quote = colon + 1;
                    while (quote < out.size() && (out[quote] == ' ' || out[quote] == '\t')) {
                        ++quote;
                    }
                    if (quote < out.size() && out[quote] == '"') {
                        size_t value_end = quote + 1;
                        while (value_end < out.size() && out[value_end] != '"') {
                            value_end += out[value_end] == '\\' ? 2 : 1;
                        }
                        value_end = std::min(value_end, out.size());
                        out.replace(quote + 1, value_end - quote - 1, "***");
                        pos = quote + 4;
                        continue;
                    }
                }
            } else if (query_key) {
                size_t value_end = after + 1;
                while (value_end < out.size() && !EndsQueryValue(out[value_end])) {
                    ++value_end;
                }
                out.replace(after + 1, value_end - after - 1, "***");
                pos = after + 4;
                continue;
            }
            pos = after;
        }
    }
    return out;
}

} // namespace qs::net
