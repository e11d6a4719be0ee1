#pragma once

// Reading a face or capture result as the page gets it, for the tests and the capture bench.

#include <cstddef>
#include <string>

namespace qs::test {

// The value of one member of a result's JSON text, as written.
inline std::string Member(const std::string& json, const std::string& name) {
    const std::string key = "\"" + name + "\":";
    const size_t at = json.find(key);
    if (at == std::string::npos) {
        return "";
    }
    const size_t start = at + key.size();
    const size_t end =
        json.find_first_of(",}", json[start] == '"' ? json.find('"', start + 1) : start);
    return json.substr(start, end - start);
}

} // namespace qs::test
