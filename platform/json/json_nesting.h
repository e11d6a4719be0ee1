#pragma once

#include <string_view>

namespace qs::json {

// Whether arrays and objects in the text nest deeper than max_depth, brackets inside strings
// not counted. A JSON parser and the release of its document recurse once per level, so a text
// of "[[[[..." from outside would end the program by stack overflow: readers of outside JSON
// refuse such a text before they parse it. Real texts nest a handful of levels.
inline bool NestsDeeperThan(std::string_view text, int max_depth) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth) {
                return true;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

} // namespace qs::json
