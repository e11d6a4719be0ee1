#pragma once

// Where the front keeper writes what it did about other programs, one line each. A program that
// repeats the same change every few milliseconds must leave one line, not hundreds: lines under a
// key are folded for a while after the last one was written.

#include <chrono>
#include <functional>
#include <map>
#include <string>

namespace dui {

class ReportFolder {
public:
    // Nothing is written without a report.
    void SetReport(std::function<void(const std::string&)> report) { report_ = std::move(report); }
    void Report(const std::string& line) const;
    // Writes the line unless a line of the same key was written within `memory`.
    void ReportOnce(const std::string& key, const std::string& line,
                    std::chrono::steady_clock::duration memory);
    // Forgets which lines were written (the keeper stopped holding the front).
    void Forget() { reported_.clear(); }

private:
    std::function<void(const std::string&)> report_;
    // What was written lately under each key, and when.
    std::map<std::string, std::chrono::steady_clock::time_point> reported_;
};

} // namespace dui
