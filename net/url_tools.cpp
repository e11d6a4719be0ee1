#include "net/url_tools.h"

#include "foundation/ascii_case.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <string_view>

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

bool IsHexDigit(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

int HexValue(char c) {
    return c >= '0' && c <= '9' ? c - '0'
                                : (std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
}

// "%XX" at pos.
bool IsPercentEscape(const std::string& text, size_t pos) {
    return pos + 2 < text.size() && text[pos] == '%' && IsHexDigit(text[pos + 1]) &&
           IsHexDigit(text[pos + 2]);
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

// JSON written inside a JSON text has each of its quotes escaped, and JSON inside that again:
// a quote of the first level is '"', of the second '\"', of the third '\\\"', of the k-th
// 2^(k-1) - 1 backslashes and '"'. A quote's length (1, 2, 4, 8 ...) names its level here.
// Inside a text of quote length q, an escape ("\n", "\u0070") starts with q backslashes, an
// escaped backslash is 2q of them and an escaped quote is the next level's quote; the JSON
// around the text writes its own blanks between tokens as escapes of half that length.

// The number of backslashes from pos on, counting at most limit.
size_t BackslashRun(const std::string& text, size_t pos, size_t limit = std::string::npos) {
    size_t end = pos;
    while (end < text.size() && text[end] == '\\' && end - pos < limit) {
        ++end;
    }
    return end - pos;
}

// Whether run backslashes followed by '"' close a text of quote length q: the backslashes are
// escaped backslashes of that text (2q each) and the quote's own q - 1.
bool ClosesText(size_t run, size_t q) {
    return run % (2 * q) == q - 1;
}

// Past the blanks between JSON tokens at pos, for JSON whose quotes are q long.
size_t SkipJsonSpace(const std::string& text, size_t pos, size_t q) {
    const size_t n = text.size();
    while (pos < n) {
        const char c = text[pos];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++pos;
            continue;
        }
        if (q > 1 && c == '\\') {
            const size_t run = BackslashRun(text, pos, q);
            const size_t next = pos + run;
            if (run == q / 2 && next < n &&
                (text[next] == 'n' || text[next] == 'r' || text[next] == 't')) {
                pos = next + 1;
                continue;
            }
        }
        break;
    }
    return pos;
}

// Reads the member name whose opening quote (q long) ends at pos, undoing its escapes, up to
// its closing quote. Returns where that closing quote starts, or npos when no plain name closes
// there (the name is then no secret's).
size_t ReadMemberName(const std::string& text, size_t pos, size_t q, std::string& name) {
    constexpr size_t kLongestName = 256;
    const size_t n = text.size();
    const size_t start = pos;
    while (pos < n && pos - start < kLongestName) {
        const char c = text[pos];
        if (c == '"' && q == 1) {
            return name.empty() ? std::string::npos : pos;
        }
        if (c != '\\') {
            if (static_cast<unsigned char>(c) < 0x20 || c == '"') {
                return std::string::npos;
            }
            name += c;
            ++pos;
            continue;
        }
        const size_t run = BackslashRun(text, pos, 2 * q);
        const size_t next = pos + run;
        if (next >= n) {
            return std::string::npos;
        }
        if (text[next] == '"' && run == q - 1) {
            return name.empty() ? std::string::npos : pos;
        }
        if (run == 2 * q) {
            name += '\\';
            pos = next;
        } else if (run == 2 * q - 1 && text[next] == '"') {
            name += '"';
            pos = next + 1;
        } else if (run == q && text[next] == 'u' && next + 4 < n && IsHexDigit(text[next + 1]) &&
                   IsHexDigit(text[next + 2]) && IsHexDigit(text[next + 3]) &&
                   IsHexDigit(text[next + 4])) {
            int code = 0;
            for (size_t k = next + 1; k <= next + 4; ++k) {
                code = code * 16 + HexValue(text[k]);
            }
            // The secrets' names are ASCII; any other character only has to stay one.
            name += code < 0x80 ? static_cast<char>(code) : '?';
            pos = next + 5;
        } else if (run == q && std::string_view("/bfnrt").find(text[next]) != std::string::npos) {
            name += text[next] == '/' ? '/' : ' ';
            pos = next + 1;
        } else {
            return std::string::npos;
        }
    }
    return std::string::npos;
}

// Where a JSON value that starts at pos ends, its quotes being q long: after a text's closing
// quote, after the bracket that closes an object or a list, or before the mark that ends a
// number, true, false or null. A value cut off ends with the text.
size_t JsonValueEnd(const std::string& text, size_t pos, size_t q) {
    const size_t n = text.size();
    if (pos >= n) {
        return n;
    }
    const bool opensText =
        BackslashRun(text, pos, q) == q - 1 && pos + q - 1 < n && text[pos + q - 1] == '"';
    if (opensText || text[pos] == '{' || text[pos] == '[') {
        // In a text everything but its closing quote is content; in an object or a list the
        // quotes of this level open and close its texts, and brackets outside them nest.
        int depth = 0;
        bool inText = false;
        size_t i = pos;
        while (i < n) {
            if (text[i] == '\\' || text[i] == '"') {
                const size_t run = BackslashRun(text, i);
                const size_t next = i + run;
                if (next < n && text[next] == '"') {
                    if (ClosesText(run, q)) {
                        inText = !inText;
                        if (opensText && !inText) {
                            return next + 1;
                        }
                    }
                    i = next + 1;
                } else {
                    i = next;
                }
                continue;
            }
            if (!opensText && !inText) {
                if (text[i] == '{' || text[i] == '[') {
                    ++depth;
                } else if ((text[i] == '}' || text[i] == ']') && --depth == 0) {
                    return i + 1;
                }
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

// Where a value that a script writes after a member name without quotes ({token:"t"},
// {token:'t'}, {token:{...}}) or after a parameter name (token="t") ends, when one opens at
// pos: after its closing quote or brace. mark gets the quote that keeps the redacted value a
// text of the same kind (empty for an object). npos when no such value opens there; a "[" is
// left to the header rule, since a log line's fields are written "name:[value]".
size_t ScriptValueEnd(const std::string& text, size_t pos, std::string& mark) {
    const size_t n = text.size();
    if (pos >= n) {
        return std::string::npos;
    }
    if (text[pos] == '\'') {
        const size_t close = text.find('\'', pos + 1);
        mark = "'";
        return close == std::string::npos ? n : close + 1;
    }
    if (text[pos] == '{') {
        mark.clear();
        return JsonValueEnd(text, pos, 1);
    }
    // A quote of any level (JSON inside a text escapes it): 2^k - 1 backslashes and '"'.
    const size_t run = BackslashRun(text, pos);
    if (pos + run < n && text[pos + run] == '"' && ((run + 1) & run) == 0) {
        mark = text.substr(pos, run + 1);
        return JsonValueEnd(text, pos, run + 1);
    }
    return std::string::npos;
}

// The parameter or header name from pos on, its "%XX" escapes undone; end gets where it ends.
std::string ReadParameterName(const std::string& text, size_t pos, size_t& end) {
    std::string name;
    end = pos;
    while (end < text.size()) {
        if (IsNameChar(text[end])) {
            name += text[end++];
        } else if (IsPercentEscape(text, end)) {
            name += static_cast<char>(HexValue(text[end + 1]) * 16 + HexValue(text[end + 2]));
            end += 3;
        } else {
            break;
        }
    }
    return name;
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
        if (text[i] == '"' || text[i] == '\\') {
            const size_t run = BackslashRun(text, i);
            if (i + run >= n || text[i + run] != '"') {
                out.append(text, i, run);
                i += run;
                continue;
            }
            // The quote's level is the lowest one the backslashes fit; those before its own are
            // escaped backslashes of the text around it.
            const size_t q = (run + 1) & ~run;
            const size_t quote = i + run + 1 - q;
            out.append(text, i, quote - i);
            std::string name;
            const size_t nameEnd = ReadMemberName(text, quote + q, q, name);
            if (nameEnd != std::string::npos) {
                const size_t colon = SkipJsonSpace(text, nameEnd + q, q);
                if (colon < n && text[colon] == ':' && IsSecretName(name)) {
                    const size_t value = SkipJsonSpace(text, colon + 1, q);
                    const std::string quoteText = text.substr(quote, q);
                    out.append(text, quote, value - quote);
                    out += quoteText + "***" + quoteText;
                    i = JsonValueEnd(text, value, q);
                    continue;
                }
            }
            out.append(text, quote, q);
            i = quote + q;
            continue;
        }
        // A parameter ("access_token=...") or a header line ("Set-Cookie: ...") of a secret.
        if ((IsNameChar(text[i]) || IsPercentEscape(text, i)) &&
            (i == 0 || !IsNameChar(text[i - 1]))) {
            size_t nameEnd = i;
            const std::string name = ReadParameterName(text, i, nameEnd);
            out.append(text, i, nameEnd - i);
            // "Name::" is a C++ scope in a log line ("CCookieVisitor::Visit"), no header.
            const bool scope = nameEnd + 1 < n && text[nameEnd] == ':' && text[nameEnd + 1] == ':';
            // A script's member without quotes ({token:"t"}, {token : 't'}) or a parameter
            // (?token="t"): its whole value goes, quoted or braced, and no more. Only where
            // a member or a parameter starts, so that words of a message ("bad token:") keep
            // to the header rule.
            size_t before = i;
            while (before > 0 && (text[before - 1] == ' ' || text[before - 1] == '\t')) {
                --before;
            }
            const char opener = before == 0 ? '\0' : text[before - 1];
            if (!scope && IsSecretName(name)) {
                size_t colon = nameEnd;
                while (colon < n && (text[colon] == ' ' || text[colon] == '\t')) {
                    ++colon;
                }
                const bool member =
                    colon < n && text[colon] == ':' && (opener == '{' || opener == ',');
                const bool parameter = colon == nameEnd && colon < n && text[colon] == '=' &&
                                       (opener == '\0' || opener == '?' || opener == '&');
                if (member || parameter) {
                    size_t value = colon + 1;
                    while (value < n && (text[value] == ' ' || text[value] == '\t')) {
                        ++value;
                    }
                    std::string mark;
                    const size_t valueEnd = ScriptValueEnd(text, value, mark);
                    if (valueEnd != std::string::npos) {
                        out.append(text, nameEnd, value - nameEnd);
                        out += mark + "***" + mark;
                        i = valueEnd;
                        continue;
                    }
                }
            }
            if (nameEnd < n && (text[nameEnd] == '=' || text[nameEnd] == ':') && !scope &&
                IsSecretName(name)) {
                const bool header = text[nameEnd] == ':';
                size_t value = nameEnd + 1;
                if (header) {
                    while (value < n && (text[value] == ' ' || text[value] == '\t')) {
                        ++value;
                    }
                    // A value folded onto the next line, which starts with a blank.
                    const size_t lineEnd = text.compare(value, 2, "\r\n") == 0 ? value + 2
                                           : value < n && text[value] == '\n'  ? value + 1
                                                                               : value;
                    if (lineEnd != value && lineEnd < n &&
                        (text[lineEnd] == ' ' || text[lineEnd] == '\t')) {
                        value = lineEnd;
                        while (value < n && (text[value] == ' ' || text[value] == '\t')) {
                            ++value;
                        }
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
