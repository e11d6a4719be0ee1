#pragma once

#include <string>
#include <vector>

namespace qs::net {

// The host of an absolute URL in lower case, without user info, port or
// brackets; empty when the text has no "scheme://host".
std::string UrlHost(const std::string& url);

// Whether the URL's host is one of the given hosts (compared without case).
bool UrlHostIsOneOf(const std::string& url, const std::vector<std::string>& hosts);

// Percent-encodes every byte outside RFC 3986's unreserved set, so a value
// taken from outside cannot add parameters or change the path of a URL.
std::string PercentEncode(const std::string& value);

// Hides the values of secrets in a text bound for a log file: query
// parameters and JSON string members named _token, token, password, pwd,
// passwd or cookie become "***".
std::string RedactSecrets(const std::string& text);

} // namespace qs::net
