#pragma once

#include <string>

// printf-style formatting into standard strings. A null format, an empty
// result or a formatting error gives an empty text; there is no length limit.
// Wide formats follow the C library's rules: "%ls" for a wide text argument,
// "%s" for a narrow one. Narrow text crossing widths ("%s" in a wide format,
// "%ls" in a narrow one) is UTF-8 whatever the process locale.
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::wstring FormatWideString(const wchar_t* format, ...);

// Conversions between the text encodings in use. Narrow "ANSI" text is the
// locale's code page, which is UTF-8 here; wide text is std::wstring. A null
// pointer gives an empty result and every result stops at the first NUL of
// its input. Invalid UTF-8 sequences become U+FFFD.
std::string WideToAnsi(const wchar_t* text);
std::wstring AnsiToWide(const char* text);
std::wstring Utf8ToWide(const char* text);
std::string WideToUtf8(const wchar_t* text);
std::string Utf8ToAnsi(const char* text);
std::string AnsiToUtf8(const char* text);

// Convenience forms for standard strings; they stop at the first NUL too.
std::string WideToAnsi(const std::wstring& text);
std::wstring AnsiToWide(const std::string& text);
std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);
std::string Utf8ToAnsi(const std::string& text);
std::string AnsiToUtf8(const std::string& text);

// Replaces every occurrence of search by replacement, left to right, never
// searching inserted text again. Nothing happens when search is empty or
// equals replacement.
void ReplaceAll(std::string& text, const std::string& search, const std::string& replacement);
void ReplaceAll(std::wstring& text, const std::wstring& search, const std::wstring& replacement);
