/*
 * Converts between wide strings and UTF-8 through GLib, and parses the attribute value forms of
 * layout files: comma-separated lengths, hex colours, booleans and integers. Numbers that cannot
 * be read become 0, so a bad value never throws. MarkupToPango rewrites the kit's small text
 * markup into Pango markup and escapes everything else.
 */
#include "platform/dui/dui_text.h"

#include <glib.h>

#include <algorithm>
#include <cwctype>
#include <vector>

namespace dui {

std::string ToUtf8(const std::wstring& text) {
    // The wide string is read as UCS-4 code points. If GLib refuses the text (a value that is not
    // a valid code point), it answers null and the result is empty.
    gchar* utf8 = g_ucs4_to_utf8(reinterpret_cast<const gunichar*>(text.c_str()),
                                 static_cast<glong>(text.size()), nullptr, nullptr, nullptr);
    std::string result = utf8 != nullptr ? utf8 : "";
    g_free(utf8);
    return result;
}

std::wstring FromUtf8(const std::string& text) {
    glong count = 0;
    // Invalid UTF-8 makes GLib answer null, and the result is empty rather than partly converted.
    gunichar* ucs4 =
        g_utf8_to_ucs4(text.data(), static_cast<glong>(text.size()), nullptr, &count, nullptr);
    std::wstring result;
    if (ucs4 != nullptr) {
        result.assign(reinterpret_cast<const wchar_t*>(ucs4), static_cast<std::size_t>(count));
    }
    g_free(ucs4);
    return result;
}

namespace {

// Every comma-separated part gives one number. For "10,,30," the parts are "10", "", "30" and "",
// giving 10, 0, 30 and 0, and an empty value gives a single 0. std::stol skips leading space and
// stops at the first non-digit, so "12px" is 12. A part that is not a number, or is too large for
// long, throws and becomes 0 rather than the limit.
std::vector<long> ParseNumbers(const std::wstring& value) {
    std::vector<long> numbers;
    std::size_t i = 0;
    // The <= bound lets the part after the last comma, even an empty one, be read. Setting i past
    // the end after the final part ends the loop.
    while (i <= value.size()) {
        std::size_t end = value.find(L',', i);
        if (end == std::wstring::npos) {
            end = value.size();
        }
        const std::wstring part = value.substr(i, end - i);
        try {
            numbers.push_back(
                part.empty() ? 0
                             : std::clamp(std::stol(part), -kMaxLayoutLength, kMaxLayoutLength));
        } catch (const std::exception&) {
            numbers.push_back(0);
        }
        i = end + 1;
    }
    return numbers;
}

} // namespace

RECT ParseRect(const std::wstring& value) {
    auto n = ParseNumbers(value);
    n.resize(4, 0);
    return {n[0], n[1], n[2], n[3]};
}

SIZE ParseSize(const std::wstring& value) {
    auto n = ParseNumbers(value);
    n.resize(2, 0);
    return {n[0], n[1]};
}

std::uint32_t ParseColor(const std::wstring& value) {
    std::wstring hex = value;
    if (!hex.empty() && hex[0] == L'#') {
        hex.erase(0, 1);
    }
    // Any length other than 6 or 8 hex digits, or any non-hex digit, gives 0 before std::stoul
    // runs, so stoul never throws here.
    if (hex.size() != 6 && hex.size() != 8) {
        return 0;
    }
    for (wchar_t c : hex) {
        if (!std::iswxdigit(c)) {
            return 0;
        }
    }
    std::uint32_t color = static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16));
    // Six digits have no alpha, so the colour is made opaque. "#333333" becomes 0xFF333333, the
    // same as "#FF333333".
    if (hex.size() == 6) {
        color |= 0xFF000000u;
    }
    return color;
}

bool ParseBool(const std::wstring& value) {
    return value == L"true" || value == L"1" || value == L"TRUE" || value == L"True";
}

int ParseLength(const std::wstring& value) {
    return static_cast<int>(
        std::clamp(static_cast<long>(ParseInt(value)), -kMaxLayoutLength, kMaxLayoutLength));
}

// std::stoi throws on non-numbers and on values outside int, and both become 0.
int ParseInt(const std::wstring& value) {
    try {
        return std::stoi(value);
    } catch (const std::exception&) {
        return 0;
    }
}

// Each opening tag pushes the Pango tag it wrote. Any closing tag closes whichever tag was opened
// last, whatever its letter, and a closing tag with nothing open is dropped. Tags still open at
// the end are closed in reverse order, so the output is always balanced.
std::string MarkupToPango(const std::wstring& text) {
    std::string out;
    std::vector<std::string> open;
    std::size_t i = 0;
    auto escape = [&](const std::wstring& plain) {
        gchar* escaped = g_markup_escape_text(ToUtf8(plain).c_str(), -1);
        out += escaped;
        g_free(escaped);
    };
    while (i < text.size()) {
        if (text[i] == L'<') {
            const std::size_t close = text.find(L'>', i);
            if (close != std::wstring::npos) {
                const std::wstring tag = text.substr(i + 1, close - i - 1);
                bool known = true;
                // "<c #FF0000>" gives ParseColor 0xFFFF0000, and the low 24 bits are written as
                // <span foreground="#FF0000">. A colour that cannot be read gives 0, which is
                // black.
                if (tag.size() >= 3 && tag[0] == L'c' && tag[1] == L' ') {
                    const std::uint32_t color = ParseColor(tag.substr(2));
                    char buffer[32];
                    std::snprintf(buffer, sizeof buffer, "<span foreground=\"#%06X\">",
                                  color & 0xFFFFFFu);
                    out += buffer;
                    open.push_back("span");
                } else if (tag.size() >= 2 && tag[0] == L'f' && tag[1] == L' ') {
                    out += "<span>";
                    open.push_back("span");
                } else if (tag == L"b" || tag == L"i" || tag == L"u") {
                    out += '<';
                    out += ToUtf8(tag);
                    out += '>';
                    open.push_back(ToUtf8(tag));
                } else if (tag == L"n") {
                    out += "\n";
                } else if (!tag.empty() && tag[0] == L'/' &&
                           (tag == L"/c" || tag == L"/f" || tag == L"/b" || tag == L"/i" ||
                            tag == L"/u")) {
                    if (!open.empty()) {
                        out += "</" + open.back() + ">";
                        open.pop_back();
                    }
                } else {
                    // An unknown tag, or a '<' with no '>', is not markup. It falls through and is
                    // escaped as text.
                    known = false;
                }
                if (known) {
                    i = close + 1;
                    continue;
                }
            }
        }
        // The search starts at i + 1 so that a '<' that was not taken as a tag is escaped along
        // with the text after it, up to the next '<'.
        std::size_t next = text.find(L'<', i + 1);
        if (next == std::wstring::npos) {
            next = text.size();
        }
        escape(text.substr(i, next - i));
        i = next;
    }
    while (!open.empty()) {
        out += "</" + open.back() + ">";
        open.pop_back();
    }
    return out;
}

} // namespace dui
