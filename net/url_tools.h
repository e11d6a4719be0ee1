#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qs::net {

// The origin of an http or https address: the scheme, the host and the port that decide who
// receives what is sent there. Two addresses of one origin may share cookies and redirect to each
// other; every check of "the same site" in the program compares these three.
struct UrlOrigin {
    std::string scheme; // "http" or "https"
    std::string host;   // lower case; an IPv6 address in its short form, without brackets
    int port = 0;       // the scheme's default port when the address gives none

    bool operator==(const UrlOrigin&) const = default;
    // "scheme://host" with ":port" only when it is not the scheme's default ("[...]" around an
    // IPv6 address), as browsers write an origin.
    std::string Text() const;
    // The host is this PC's own loopback (127.0.0.0/8, ::1, "localhost"), which nobody else
    // can listen on.
    bool IsLoopback() const;
};

// Reads the origin of an absolute http or https address. Refused (none) is anything a browser,
// libcurl and this reader might take for different hosts: user information ("user@"), a
// backslash, blanks or control characters, percent signs or non-ASCII bytes in the host (an
// international name must come in its "xn--" form), empty labels, a host that ends in a number
// but is no plain dotted IPv4 address ("2130706433", "0x7f.1"), an IPv6 zone, and a port that
// is not a number from 1 to 65535.
std::optional<UrlOrigin> ParseUrlOrigin(const std::string& url);

// The origin's text (UrlOrigin::Text) of an address; empty when ParseUrlOrigin refuses it.
std::string OriginText(const std::string& url);

// Whether the address's origin is one of the origins (each given as an address); false when
// either side is refused.
bool UrlOriginIsOneOf(const std::string& url, const std::vector<std::string>& origins);

// The host of an absolute URL in lower case, without user info, port or
// brackets; empty when the text has no "scheme://host". For display only:
// checks compare whole origins (ParseUrlOrigin).
std::string UrlHost(const std::string& url);

// Whether session cookies and other private data may travel to this URL:
// https, or plain http only to this PC's own loopback addresses, where
// nobody else can read them.
bool MayCarryCookies(const std::string& url);

// Percent-encodes every byte outside RFC 3986's unreserved set, so a value
// taken from outside cannot add parameters or change the path of a URL.
std::string PercentEncode(const std::string& value);

} // namespace qs::net
