#pragma once

// Reads the zip packages that reach the simulated log service, so tests can
// check which files the client packed.

#include <optional>
#include <string>
#include <vector>

namespace platform_sim {

struct ZipEntry {
    std::string name;    // as stored, "/" between folders; a folder ends in "/"
    std::string content; // the unpacked bytes (empty for a folder)
};

// Every entry of a zip held in memory, in the archive's order; nothing when
// the bytes are not a zip or an entry cannot be unpacked.
std::optional<std::vector<ZipEntry>> UnpackZip(const std::string& bytes);

} // namespace platform_sim
