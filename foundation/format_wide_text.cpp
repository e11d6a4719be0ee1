/*
 * Empties the buffer first, so a null format also leaves it empty; vswprintf's negative answer,
 * which covers a text too long for the buffer, empties it again.
 */
#include "foundation/format_wide_text.h"

#include <cstdarg>
#include <cwchar>

int FormatWideText(wchar_t (&buffer)[kFormatWideTextChars], const wchar_t* format, ...) {
    buffer[0] = L'\0';
    if (format == nullptr) {
        return -1;
    }
    va_list args;
    va_start(args, format);
    const int written = std::vswprintf(buffer, kFormatWideTextChars, format, args);
    va_end(args);
    if (written < 0) {
        buffer[0] = L'\0';
        return -1;
    }
    return written;
}
