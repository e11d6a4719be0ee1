#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// A fresh program folder and data folder for one test, removed afterwards.
class TestFolders {
public:
    TestFolders() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "qs_proctoring_XXXXXX").string();
        root_ = mkdtemp(pattern.data());
        std::filesystem::create_directories(program());
        std::filesystem::create_directories(data());
        setenv("QSEXAM_PROGRAM_DIR", (program().string() + "/").c_str(), 1);
        setenv("QSEXAM_DATA_DIR", (data().string() + "/").c_str(), 1);
    }
    ~TestFolders() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    std::filesystem::path program() const { return root_ / "program"; }
    std::filesystem::path data() const { return root_ / "data"; }

    // Everything written to a log of that name ("netm.txt"), whatever its day.
    std::string Log(const std::string& name) const {
        std::string text;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(data() / "log", ec)) {
            const std::string file = entry.path().filename().string();
            if (file.size() > name.size() && file.ends_with("_" + name)) {
                text += ReadFile(entry.path());
            }
        }
        return text;
    }

    static std::string ReadFile(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::filesystem::path root_;
};

inline int CountOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}
