#pragma once

#include <cstddef>

inline constexpr std::size_t kFormatWideTextChars = 200;

// Formats into the caller's buffer of 200 wide characters. A result that does not fit (with
// its terminating NUL) is a format error, not a shortened text: the answer is then -1 and the
// buffer holds an empty text. Otherwise the number of characters written. Wide text
// arguments are "%ls" here, as the C library takes them.
int FormatWideText(wchar_t (&buffer)[kFormatWideTextChars], const wchar_t* format, ...);
