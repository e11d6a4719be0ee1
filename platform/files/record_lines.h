#pragma once

#include <functional>
#include <sstream>
#include <string>

namespace qs::files {

// Reads a record file the program keeps, a line at a time: blank lines and "#" lines (the
// header, notes) are skipped, and each other line is handed over as fields to read. A line the
// reader cannot use is the reader's to skip. False when the file cannot be opened.
bool ReadRecordLines(const std::string& path,
                     const std::function<void(std::istringstream& fields)>& read_line);

} // namespace qs::files
