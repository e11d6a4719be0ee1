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

} // namespace qs::display
