#pragma once

#include <string>
#include <string_view>

// Conversions between the narrow code page (UTF-8 on this system) and wide
// text, in place of MultiByteToWideChar and WideCharToMultiByte. Invalid
// UTF-8 bytes and wide values that are not Unicode scalar values become
// U+FFFD; nothing stops at a NUL (callers cut their input first).
namespace qs::win {

std::wstring MultiByteToWide(std::string_view text);
std::string WideToMultiByte(std::wstring_view text);

} // namespace qs::win
