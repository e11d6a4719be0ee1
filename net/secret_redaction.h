#pragma once

#include <string>

namespace qs::net {

// Hides the values of secrets in a text bound for a log file. A secret's name
// holds "token", "pwd", "passwd", "password", "secret", "authorization",
// "cookie" or "credential" in any case, or is "enc" (the daily request
// signature). Its whole value becomes "***" (a text's quotes stay) where it is
// a JSON member (of any kind, also in JSON written inside a JSON text), a
// script's member or assignment (name in single quotes or none, blanks,
// comments and escapes around it: {'token':'t'}, {imPwd:[...]},
// token = "t", obj["token"] = "t"), a parameter ("access_token=...", also
// percent-encoded inside another address or escaped in a JSON text) or a
// header line ("Set-Cookie: ...", "Authorization: Bearer ..."). A list after
// a name without quotes keeps its closing bracket, as a log field
// ("tokens:[3]") does.
std::string RedactSecrets(const std::string& text);

} // namespace qs::net
