#pragma once

#include "platform/display/display_backend.h"

#include <string>
#include <vector>

namespace qs::display {

// A layout kept in a file so that it survives the program: one line per output with its name,
// whether it is active and primary, its mode (id, width, height, refresh), position and
// rotation. The file is written to a temporary name and renamed, so a crash while writing
// leaves the old file or the new one, never half of one.
bool SaveLayoutFile(const std::string& path, const std::vector<OutputLayout>& layout,
                    std::string& error);
// False when the file is missing or holds no valid line; lines that cannot be read are skipped.
bool LoadLayoutFile(const std::string& path, std::vector<OutputLayout>& layout);

// The monitors a user defined, kept the same way so that they can be defined again: one line
// per monitor with its name, whether it is primary, its rectangle, its size in millimetres and
// the outputs it shows (comma-separated, "-" for none).
bool SaveMonitorFile(const std::string& path, const std::vector<MonitorInfo>& monitors,
                     std::string& error);
bool LoadMonitorFile(const std::string& path, std::vector<MonitorInfo>& monitors);

} // namespace qs::display
