#pragma once

// Shared set-up of the fuzz targets.

#include <cstddef>
#include <cstdint>
#include <string>

namespace qs::fuzz {

// A folder of this process under the system's temporary folder, made once;
// the data folder points there too, so that nothing a target logs reaches the
// user's folders.
const std::string& ScratchFolder();

// The input as text.
inline std::string Text(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

} // namespace qs::fuzz
