#pragma once

#include <string>
#include <vector>

namespace qs::net {

// The host of an absolute URL in lower case, without user info, port or
// brackets; empty when the text has no "scheme://host".
std::string UrlHost(const std::string& url);

// Whether the URL's host is one of the given hosts (compared without case).
bool UrlHostIsOneOf(const std::string& url, const std::vector<std::string>& hosts);

// "scheme://host:port" of an http or https URL, in lower case and with the
// scheme's default port written out; empty for anything else. Two URLs of
// the same origin may share cookies and redirect to each other.
std::string UrlOrigin(const std::string& url);

// Whether the URL's origin is one of the origins (each given as a URL).
bool UrlOriginIsOneOf(const std::string& url, const std::vector<std::string>& origins);

// Whether session cookies may travel to this URL: https, or plain http only
// to this PC's own loopback addresses, where nobody else can read them.
bool MayCarryCookies(const std::string& url);

// Percent-encodes every byte outside RFC 3986's unreserved set, so a value
// taken from outside cannot add parameters or change the path of a URL.
std::string PercentEncode(const std::string& value);

// Hides the values of secrets in a text bound for a log file: query
// parameters and JSON string members named _token, token, signToken,
// password, pwd, passwd, cookie or enc (the daily request signature) become
// "***".
std::string RedactSecrets(const std::string& text);

} // namespace qs::net
