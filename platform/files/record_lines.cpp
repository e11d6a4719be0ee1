/*
 * Opens the file and hands each line that is not empty and does not start with '#' to the callback
 * as a fresh field stream.
 */
#include "platform/files/record_lines.h"

#include <fstream>

namespace qs::files {

bool ReadRecordLines(const std::string& path,
                     const std::function<void(std::istringstream& fields)>& read_line) {
    std::ifstream in(path);
    if (!in) {
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        // A line of only spaces is not empty, so it reaches the reader.
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        read_line(fields);
    }
    return true;
}

} // namespace qs::files
