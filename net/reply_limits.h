#pragma once

#include <cstddef>
#include <string>

namespace qs::net {

// The platform's replies (JSON texts, the update record) are a few kilobytes;
// a larger one is refused while it arrives instead of being held in memory.
inline constexpr std::size_t kMaxServiceReplyBytes = 4 * 1024 * 1024;

// How much of a reply a log line carries.
inline constexpr std::size_t kMaxLoggedReplyBytes = 2048;

// The text itself when it fits, else its first bytes (never cutting a UTF-8
// character) followed by "...(N bytes)".
std::string LogPrefix(const std::string& text, std::size_t maxBytes = kMaxLoggedReplyBytes);

} // namespace qs::net
