/*
 * Saves and loads output layouts and user-defined monitors as text files with one
 * whitespace-separated record per line under a header line. Saving builds the whole text in memory
 * and hands it to ReplaceFileContents. Loading passes each line to a ReadRecordLines callback,
 * which reads the fields in the order they were written. The callback drops records that fail to
 * parse or fail the range checks. Names containing whitespace are never written, and monitor
 * output lists also reserve the comma.
 */
#include "platform/display/display_layout_file.h"

#include "platform/files/record_lines.h"
#include "platform/files/replace_file.h"

#include <sstream>

namespace qs::display {
namespace {

constexpr char kHeader[] = "# qsexam display layout v1";
constexpr char kMonitorHeader[] = "# qsexam user monitors v1";

// Rejects names that would break the format: whitespace would split the record, and a comma would
// split a monitor's output list.
bool Blank(const std::string& name) {
    return name.empty() || name.find_first_of(" \t\r\n,") != std::string::npos;
}

// Only the four Rotation values pass, since the loaded integer is cast straight to Rotation.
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
        // Example line "HDMI-1 1 1 0 1920 1080 60000 0 0 90": active, primary, mode id 0 (unknown,
        // so matching falls to size), 1920x1080 at 60000 mHz, at the origin, turned 90 degrees.
        out << output.name << ' ' << (output.active ? 1 : 0) << ' ' << (output.primary ? 1 : 0)
            << ' ' << output.mode.id << ' ' << output.mode.width << ' ' << output.mode.height << ' '
            << output.mode.refresh_mhz << ' ' << output.x << ' ' << output.y << ' '
            << static_cast<int>(output.rotation) << '\n';
    }
    return qs::files::ReplaceFileContents(path, out.str(), error);
}

bool LoadLayoutFile(const std::string& path, std::vector<OutputLayout>& layout) {
    layout.clear();
    qs::files::ReadRecordLines(path, [&](std::istringstream& fields) {
        OutputLayout output;
        int active = 0;
        int primary = 0;
        int rotation = 0;
        // A short or non-numeric line fails the extraction and is dropped, as is a negative width
        // or height; a zero size is accepted.
        if (!(fields >> output.name >> active >> primary >> output.mode.id >> output.mode.width >>
              output.mode.height >> output.mode.refresh_mhz >> output.x >> output.y >> rotation) ||
            !ValidRotation(rotation) || output.mode.width < 0 || output.mode.height < 0) {
            return;
        }
        // The file does not record connected, so every loaded output is taken as connected.
        output.connected = true;
        output.active = active != 0;
        output.primary = primary != 0;
        output.rotation = static_cast<Rotation>(rotation);
        layout.push_back(std::move(output));
    });
    // An empty result counts as failure, whether the file was missing or every line was dropped.
    return !layout.empty();
}

bool SaveMonitorFile(const std::string& path, const std::vector<MonitorInfo>& monitors,
                     std::string& error) {
    std::ostringstream out;
    out << kMonitorHeader << '\n';
    for (const auto& monitor : monitors) {
        // A monitor with an unusable name is left out entirely, while unusable output names are
        // only dropped from its list.
        if (Blank(monitor.name)) {
            continue;
        }
        std::string outputs;
        for (const std::string& output : monitor.outputs) {
            if (!Blank(output)) {
                outputs += (outputs.empty() ? "" : ",") + output;
            }
        }
        // The output list is comma-joined and written as "-" when empty, so every record has nine
        // fields.
        out << monitor.name << ' ' << (monitor.primary ? 1 : 0) << ' ' << monitor.rect.x << ' '
            << monitor.rect.y << ' ' << monitor.rect.width << ' ' << monitor.rect.height << ' '
            << monitor.width_mm << ' ' << monitor.height_mm << ' '
            << (outputs.empty() ? "-" : outputs) << '\n';
    }
    return qs::files::ReplaceFileContents(path, out.str(), error);
}

bool LoadMonitorFile(const std::string& path, std::vector<MonitorInfo>& monitors) {
    monitors.clear();
    qs::files::ReadRecordLines(path, [&](std::istringstream& fields) {
        MonitorInfo monitor;
        int primary = 0;
        std::string outputs;
        if (!(fields >> monitor.name >> primary >> monitor.rect.x >> monitor.rect.y >>
              monitor.rect.width >> monitor.rect.height >> monitor.width_mm >> monitor.height_mm >>
              outputs) ||
            monitor.rect.width <= 0 || monitor.rect.height <= 0) {
            return;
        }
        monitor.primary = primary != 0;
        // Every loaded monitor is marked user-defined, not automatic.
        monitor.automatic = false;
        if (outputs != "-") {
            std::istringstream names(outputs);
            // Empty names between doubled commas are skipped.
            for (std::string name; std::getline(names, name, ',');) {
                if (!name.empty()) {
                    monitor.outputs.push_back(name);
                }
            }
        }
        monitors.push_back(std::move(monitor));
    });
    return !monitors.empty();
}

} // namespace qs::display
