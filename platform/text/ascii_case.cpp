/*
 * Changes only the ASCII letters of a narrow or wide string, using one template that shifts each
 * character in a range by a fixed offset. The string is taken by value and moved through, so the
 * caller's copy is left as it was.
 */
#include "platform/text/ascii_case.h"

#include <utility>

namespace {

// Moves the letters first..last (one ASCII case) onto the other case starting at target.
template <typename Text>
Text Fold(Text text, typename Text::value_type first, typename Text::value_type last,
          typename Text::value_type target) {
    for (auto& c : text) {
        if (c >= first && c <= last) {
            // Worked: 'C' - 'A' + 'a' gives 'c'; a byte above 0x7F lies outside both ranges and
            // stays.
            c = static_cast<typename Text::value_type>(c - first + target);
        }
    }
    return text;
}

} // namespace

std::string AsciiLower(std::string text) {
    return Fold(std::move(text), 'A', 'Z', 'a');
}

std::string AsciiUpper(std::string text) {
    return Fold(std::move(text), 'a', 'z', 'A');
}

std::wstring AsciiLower(std::wstring text) {
    return Fold(std::move(text), L'A', L'Z', L'a');
}

std::wstring AsciiUpper(std::wstring text) {
    return Fold(std::move(text), L'a', L'z', L'A');
}
