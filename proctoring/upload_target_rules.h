#pragma once

#include <string>
#include <vector>

// Which addresses the exam pages may name for the client's uploads and
// signatures. A page's upload address receives the candidate's photos, so it
// is accepted only on the platform's own origins (scheme, host and port): the
// service origins of "services.ini", the mirror site of "config.ini" and the
// extra origins listed in "services.ini" [services] upload_hosts
// (comma-separated origins; a bare host name stands for https on its default
// port), and only over https unless it is this PC's loopback.
namespace qs::proctoring {

// "scheme://host[:port]" of an http or https address, lower case, default
// ports dropped; empty for anything else (qs::net::OriginText).
std::string OriginOf(const std::string& url);

// Whether the address is on one of the platform's upload origins, over https
// or to this PC's loopback.
bool IsPlatformUploadUrl(const std::string& url);

// The exam site's origins: the exam platform's configured origin and, when
// set, the mirror site's.
std::vector<std::string> DefaultExamOrigins();

// Whether "config.ini" IS_QV may switch the face libraries off: only when the
// deployment's "services.ini" [face] liveness_optional is 1.
bool LivenessMayBeSwitchedOff();

} // namespace qs::proctoring
