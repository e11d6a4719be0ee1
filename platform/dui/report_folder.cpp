/*
 * Passes lines to an optional callback; ReportOnce folds repeats per key by the time a line of
 * that key was last written.
 */
#include "platform/dui/report_folder.h"

namespace dui {

void ReportFolder::Report(const std::string& line) const {
    if (report_) {
        report_(line);
    }
}

void ReportFolder::ReportOnce(const std::string& key, const std::string& line,
                              std::chrono::steady_clock::duration memory) {
    const auto now = std::chrono::steady_clock::now();
    auto [it, added] = reported_.try_emplace(key, now);
    // With 5 s memory, a repeat at 2 s is dropped and one at 6 s is written.
    if (!added && now - it->second < memory) {
        return;
    }
    it->second = now;
    Report(line);
}

} // namespace dui
