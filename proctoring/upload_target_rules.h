#pragma once

#include <string>
#include <vector>

// Which addresses the exam pages may name for the client's uploads and
// signatures. A page's upload address receives the candidate's photos, so it
// is accepted only on the platform's own hosts: the hosts of the service
// origins of "services.ini", the mirror site of "config.ini" and the extra
// hosts listed in "services.ini" [services] upload_hosts (comma-separated).
namespace qs::proctoring {

// "scheme://host[:port]" of an http or https address, lower case, default
// ports dropped; empty for anything else.
std::string OriginOf(const std::string& url);

// Whether the address is http or https on one of the platform's upload hosts.
bool IsPlatformUploadUrl(const std::string& url);

// The exam site's origins: the exam platform's configured origin and, when
// set, the mirror site's.
std::vector<std::string> DefaultExamOrigins();

// Whether "config.ini" IS_QV may switch the face libraries off: only when the
// deployment's "services.ini" [face] liveness_optional is 1.
bool LivenessMayBeSwitchedOff();

} // namespace qs::proctoring
