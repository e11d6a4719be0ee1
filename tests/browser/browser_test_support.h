#pragma once

// Shared set-up of the browser tests: fresh program and data folders, the
// fake engine installed, and reading back the day's log files.

#include "platform/cef/fake_engine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class BrowserTestFolders {
public:
    BrowserTestFolders() {
        char pattern[] = "/tmp/qs_browser_test_XXXXXX";
        root_ = mkdtemp(pattern);
        std::filesystem::create_directories(root_ / "program");
        std::filesystem::create_directories(root_ / "data");
        setenv("QSEXAM_PROGRAM_DIR", (root_ / "program").c_str(), 1);
        setenv("QSEXAM_DATA_DIR", (root_ / "data").c_str(), 1);
    }
    ~BrowserTestFolders() {
        std::error_code error;
        std::filesystem::remove_all(root_, error);
    }

    void WriteProgramFile(const std::string& name, const std::string& text) const {
        std::ofstream(root_ / "program" / name) << text;
    }

    // Everything written to the named log today (the day's file ends in _name).
    std::string ReadLog(const std::string& name) const {
        std::string all;
        const auto folder = root_ / "data" / "log";
        if (!std::filesystem::exists(folder)) {
            return all;
        }
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string file = entry.path().filename().string();
            if (file.size() > name.size() && file.ends_with("_" + name)) {
                std::ifstream in(entry.path(), std::ios::binary);
                std::stringstream text;
                text << in.rdbuf();
                all += text.str();
            }
        }
        return all;
    }

    std::filesystem::path Root() const { return root_; }

private:
    std::filesystem::path root_;
};

inline int CountOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// How many times a logged line stands for: each line that holds part counts once, or as many
// times as its "(repeated N times" says.
inline int CallsLogged(const std::string& log, const std::string& part) {
    int calls = 0;
    for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) {
        const size_t line_end = log.find('\n', at);
        const std::string line =
            log.substr(at, line_end == std::string::npos ? line_end : line_end - at);
        const size_t repeated = line.find(" (repeated ");
        calls += repeated == std::string::npos ? 1 : std::stoi(line.substr(repeated + 11));
    }
    return calls;
}
