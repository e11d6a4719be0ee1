#pragma once

#include "tests/support/scoped_test_folders.h"

#include <filesystem>
#include <string>

// The shared test folders, with the data folder made up front and the logs readable by name.
class TestFolders : public ScopedTestFolders {
public:
    TestFolders() { std::filesystem::create_directories(Data()); }

    std::filesystem::path program() const { return Program(); }
    std::filesystem::path data() const { return Data(); }

    // Everything written to a log of that name ("netm.txt"), whatever its day.
    std::string Log(const std::string& name) const {
        std::string text;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(Data() / "log", ec)) {
            const std::string file = entry.path().filename().string();
            if (file.size() > name.size() && file.ends_with("_" + name)) {
                text += ReadFile(entry.path());
            }
        }
        return text;
    }
};

inline int CountOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}
