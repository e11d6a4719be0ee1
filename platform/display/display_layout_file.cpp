#include "platform/display/display_layout_file.h"

#include "platform/files/replace_file.h"

#include <fstream>
#include <sstream>

namespace qs::display {
namespace {

constexpr char kHeader[] = "# qsexam display layout v1";

bool ValidRotation(int degrees) {
    return degrees == 0 || degrees == 90 || degrees == 180 || degrees == 270;
}

} // namespace

bool SaveLayoutFile(const std::string& path, const std::vector<OutputLayout>& layout,
                    std::string& error) {
    std::ostringstream out;
    out << kHeader << '\n';
    for (const auto& output : layout) {
        // Output names carry no blanks; a name that does is not ours to keep.
        if (output.name.empty() || output.name.find_first_of(" \t\r\n") != std::string::npos) {
            continue;
        }
        out << output.name << ' ' << (output.active ? 1 : 0) << ' ' << (output.primary ? 1 : 0)
            << ' ' << output.mode.id << ' ' << output.mode.width << ' ' << output.mode.height << ' '
            << output.mode.refresh_mhz << ' ' << output.x << ' ' << output.y << ' '
            << static_cast<int>(output.rotation) << '\n';
    }
    return qs::files::ReplaceFileContents(path, out.str(), error);
}

bool LoadLayoutFile(const std::string& path, std::vector<OutputLayout>& layout) {
    layout.clear();
    std::ifstream in(path);
    if (!in) {
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        OutputLayout output;
        int active = 0;
        int primary = 0;
        int rotation = 0;
        if (!(fields >> output.name >> active >> primary >> output.mode.id >> output.mode.width >>
              output.mode.height >> output.mode.refresh_mhz >> output.x >> output.y >> rotation) ||
            !ValidRotation(rotation) || output.mode.width < 0 || output.mode.height < 0) {
            continue;
        }
        output.connected = true;
        output.active = active != 0;
        output.primary = primary != 0;
        output.rotation = static_cast<Rotation>(rotation);
        layout.push_back(std::move(output));
    }
    return !layout.empty();
}

} // namespace qs::display
