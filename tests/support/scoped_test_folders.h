#pragma once

#include "tests/support/test_paths.h"
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

// A fresh program folder and data folder for one test, announced to the code
// under test through QSEXAM_PROGRAM_DIR and QSEXAM_DATA_DIR, and removed with
// everything in them at the end. Each test runs in its own process under
// CTest, so the environment change stays with the test.
class ScopedTestFolders {
public:
    ScopedTestFolders() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "qsexam_test_XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        program_ = root_ / "program";
        data_ = root_ / "data";
        std::filesystem::create_directories(program_);
        ::setenv("QSEXAM_PROGRAM_DIR", program_.c_str(), 1);
        ::setenv("QSEXAM_DATA_DIR", data_.c_str(), 1);
    }
    ~ScopedTestFolders() {
        ::unsetenv("QSEXAM_PROGRAM_DIR");
        ::unsetenv("QSEXAM_DATA_DIR");
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    ScopedTestFolders(const ScopedTestFolders&) = delete;
    ScopedTestFolders& operator=(const ScopedTestFolders&) = delete;

    const std::filesystem::path& Root() const { return root_; }
    const std::filesystem::path& Program() const { return program_; }
    // Not created: the code under test makes it on first use.
    const std::filesystem::path& Data() const { return data_; }

    // Writes a file below the program folder, making its folders.
    void WriteProgramFile(const std::string& relative, const std::string& bytes) const {
        WriteFile(program_ / relative, bytes);
    }
    // Copies a file of the source tree's resources/program into the program folder.
    void InstallProgramResource(const std::string& name) const {
        std::filesystem::copy_file(qs::test::SourceDir() / "resources/program" / name,
                                   program_ / name,
                                   std::filesystem::copy_options::overwrite_existing);
    }

    static void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    static std::string ReadFile(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path root_;
    std::filesystem::path program_;
    std::filesystem::path data_;
};
