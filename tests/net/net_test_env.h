/*
 * Gives each test a fresh temporary root holding a program folder for settings files and a data
 * folder for logs. It points QSEXAM_PROGRAM_DIR and QSEXAM_DATA_DIR at them, each with a trailing
 * slash. The constructor installs the source tree's security.ini and an empty services.ini. The
 * destructor removes the whole root. ReadLog joins every file under data/log whose name ends with
 * a given log name.
 */
#pragma once

#include "tests/support/test_paths.h"

// Folders and settings of one test: a fresh program folder (settings files)
// and data folder (logs), pointed to by QSEXAM_PROGRAM_DIR and QSEXAM_DATA_DIR.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace qs::test {

class NetTestFolders {
public:
    NetTestFolders() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qs-net-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, hence the writable pattern.data().
        root_ = mkdtemp(pattern.data());
        program_ = root_ / "program";
        data_ = root_ / "data";
        std::filesystem::create_directories(program_);
        std::filesystem::create_directories(data_);
        // Overwrite is set, so a second instance repoints both variables at its own folders while
        // the first still exists.
        setenv("QSEXAM_PROGRAM_DIR", (program_.string() + "/").c_str(), 1);
        setenv("QSEXAM_DATA_DIR", (data_.string() + "/").c_str(), 1);
        InstallSecurity();
        WriteServices("");
    }
    ~NetTestFolders() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    const std::filesystem::path& Program() const { return program_; }
    const std::filesystem::path& Data() const { return data_; }
    const std::filesystem::path& Root() const { return root_; }

    // The shipped security.ini: the tests use the values the program ships with.
    void InstallSecurity() {
        std::filesystem::copy_file(qs::test::SourceDir() / "resources/program/security.ini",
                                   program_ / "security.ini",
                                   std::filesystem::copy_options::overwrite_existing);
    }

    void WriteServices(const std::string& content) {
        WriteFile(program_ / "services.ini", content);
    }

    static void WriteFile(const std::filesystem::path& path, const std::string& content) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
    }

    // Every day's file of a log, concatenated ("" when none was written).
    std::string ReadLog(const std::string& name) const {
        std::string text;
        std::filesystem::path folder = data_ / "log";
        if (!std::filesystem::exists(folder)) {
            return text;
        }
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            std::string file = entry.path().filename().string();
            // The name must be a strict suffix: a file named exactly operatedb.txt is skipped,
            // while one with any prefix is read. Directory order is unspecified, so the files are
            // joined in no fixed order.
            if (file.size() > name.size() &&
                file.compare(file.size() - name.size(), name.size(), name) == 0) {
                std::ifstream in(entry.path(), std::ios::binary);
                std::stringstream buffer;
                buffer << in.rdbuf();
                text += buffer.str();
            }
        }
        return text;
    }

private:
    std::filesystem::path root_;
    std::filesystem::path program_;
    std::filesystem::path data_;
};

} // namespace qs::test
