#include "net/url_tools.h"

#include "foundation/ascii_case.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>

namespace qs::net {

namespace {

// A name is a secret's when it holds one of these (in any case), or is "enc", the daily request
// signature: "accessToken", "imPwd", "X-Auth-Token", "Set-Cookie", "clientSecret" ...
constexpr const char* kSecretNameParts[] = {"token",  "pwd",           "passwd", "password",
                                            "secret", "authorization", "cookie", "credential"};

bool IsSecretName(const std::string& name) {
    const std::string lower = AsciiLower(name);
    if (lower == "enc") {
        return true;
    }
    return std::any_of(std::begin(kSecretNameParts), std::end(kSecretNameParts),
                       [&](const char* part) { return lower.find(part) != std::string::npos; });
}

// Characters of a parameter or header name.
bool IsNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '.';
}

// Characters of a JSON member name as the secrets are named (no quote, backslash or control).
bool IsKeyChar(char c) {
    return static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\';
}

bool EndsQueryValue(char c) {
    return c == '&' || c == '#' || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n' ||
           c == '"' || c == '\'' || c == ']' || c == ')' || c == ',' || c == '\\';
}

// A header line's value ends with its line: a line break, an escaped one inside a JSON text
// ("\n"), the end of the text it sits in, or the "]" that closes a log field.
bool EndsHeaderValue(char c) {
    return c == '\r' || c == '\n' || c == '\\' || c == '"' || c == ']';
}

// The quote that opens a JSON text at pos: '"', or '\"' inside a text that holds JSON; 0 for
// none.
size_t QuoteAt(const std::string& text, size_t pos) {
    if (text[pos] == '"') {
        return 1;
    }
    return text[pos] == '\\' && pos + 1 < text.size() && text[pos + 1] == '"' ? 2 : 0;
}

// Past an escape inside a JSON text that starts at pos ("\x"; inside JSON written in a JSON text,
// "\\" followed by the escaped character, itself written escaped); pos when none starts there.
size_t SkipEscape(const std::string& text, size_t pos, size_t quoteLength) {
    if (text[pos] != '\\') {
        return pos;
    }
    if (quoteLength == 1) {
        return pos + 2;
    }
    if (pos + 1 >= text.size() || text[pos + 1] != '\\') {
        return pos;
    }
    const size_t next = pos + 2;
    return next < text.size() && text[next] == '\\' ? next + 2 : next + 1;
}

// Where a JSON value that starts at pos ends, its quotes being quoteLength long: after a text's
// closing quote, after the bracket that closes an object or a list, or before the mark that ends
// a number, true, false or null. A value cut off ends with the text.
size_t JsonValueEnd(const std::string& text, size_t pos, size_t quoteLength) {
    const size_t n = text.size();
    if (pos >= n) {
        return n;
    }
    if (QuoteAt(text, pos) == quoteLength) {
        size_t i = pos + quoteLength;
        while (i < n) {
            if (const size_t skipped = SkipEscape(text, i, quoteLength); skipped != i) {
                i = skipped;
                continue;
            }
            if (QuoteAt(text, i) == quoteLength) {
                return i + quoteLength;
            }
            ++i;
        }
        return n;
    }
    if (text[pos] == '{' || text[pos] == '[') {
        int depth = 0;
        bool inText = false;
        size_t i = pos;
        while (i < n) {
            if (const size_t skipped = inText ? SkipEscape(text, i, quoteLength) : i;
                skipped != i) {
                i = skipped;
                continue;
            }
            if (QuoteAt(text, i) == quoteLength) {
                inText = !inText;
                i += quoteLength;
                continue;
            }
            if (!inText && (text[i] == '{' || text[i] == '[')) {
                ++depth;
            } else if (!inText && (text[i] == '}' || text[i] == ']') && --depth == 0) {
                return i + 1;
            }
            ++i;
        }
        return n;
    }
    size_t i = pos;
    while (i < n && text[i] != ',' && text[i] != '}' && text[i] != ']' && text[i] != '\\' &&
           std::isspace(static_cast<unsigned char>(text[i])) == 0) {
        ++i;
    }
    return i;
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
    if (text.empty() || text.size() > 253) {
        return false;
    }
    host = AsciiLower(text);
    size_t labelStart = 0;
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
    const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return scheme + "://" + shown + (port == DefaultPort(scheme) ? "" : ":" + std::to_string(port));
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
        return ParseUrlOrigin(allowed) == origin;
    });
}

bool MayCarryCookies(const std::string& url) {
    const std::optional<UrlOrigin> origin = ParseUrlOrigin(url);
    return origin && (origin->scheme == "https" || origin->IsLoopback());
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
    const size_t n = text.size();
    std::string out;
    out.reserve(n);
    size_t i = 0;
    while (i < n) {
        // A JSON member whose name is a secret's: the whole value goes, whatever its kind.
        if (const size_t quote = QuoteAt(text, i); quote != 0) {
            size_t keyEnd = i + quote;
            while (keyEnd < n && keyEnd - i < 256 && IsKeyChar(text[keyEnd])) {
                ++keyEnd;
            }
            if (keyEnd > i + quote && keyEnd < n && QuoteAt(text, keyEnd) == quote) {
                size_t colon = keyEnd + quote;
                while (colon < n && (text[colon] == ' ' || text[colon] == '\t')) {
                    ++colon;
                }
                if (colon < n && text[colon] == ':' &&
                    IsSecretName(text.substr(i + quote, keyEnd - i - quote))) {
                    size_t value = colon + 1;
                    while (value < n && (text[value] == ' ' || text[value] == '\t')) {
                        ++value;
                    }
                    const std::string quoteText = text.substr(i, quote);
                    out.append(text, i, value - i);
                    out += quoteText + "***" + quoteText;
                    i = JsonValueEnd(text, value, quote);
                    continue;
                }
            }
            out.append(text, i, quote);
            i += quote;
            continue;
        }
        // A parameter ("access_token=...") or a header line ("Set-Cookie: ...") of a secret.
        if (IsNameChar(text[i]) && (i == 0 || !IsNameChar(text[i - 1]))) {
            size_t nameEnd = i;
            while (nameEnd < n && IsNameChar(text[nameEnd])) {
                ++nameEnd;
            }
            out.append(text, i, nameEnd - i);
            // "Name::" is a C++ scope in a log line ("CCookieVisitor::Visit"), no header.
            const bool scope = nameEnd + 1 < n && text[nameEnd] == ':' && text[nameEnd + 1] == ':';
            if (nameEnd < n && (text[nameEnd] == '=' || text[nameEnd] == ':') && !scope &&
                IsSecretName(text.substr(i, nameEnd - i))) {
                const bool header = text[nameEnd] == ':';
                size_t value = nameEnd + 1;
                if (header) {
                    while (value < n && (text[value] == ' ' || text[value] == '\t')) {
                        ++value;
                    }
                }
                size_t valueEnd = value;
                while (valueEnd < n && !(header ? EndsHeaderValue(text[valueEnd])
                                                : EndsQueryValue(text[valueEnd]))) {
                    ++valueEnd;
                }
                out.append(text, nameEnd, value - nameEnd);
                out += "***";
                i = valueEnd;
                continue;
            }
            i = nameEnd;
            continue;
        }
        out += text[i++];
    }
    return out;
}

} // namespace qs::net
