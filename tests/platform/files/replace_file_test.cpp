/*
 * Tests ReplaceFileContents in a fresh temporary folder for each test. The checks are that the
 * bytes arrive whole, including an embedded nul, and that the permissions follow the options or
 * else the creation mask. Neither success nor failure may leave a second name in the folder.
 * Helpers read a file raw, take its permission bits and list the folder.
 */
#include "platform/files/replace_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class ReplaceFileTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "qs-replace-XXXXXX").string();
        // mkdtemp fills in the XXXXXX inside pattern's own buffer and returns it, so each test
        // gets a folder of its own that TearDown removes whole.
        folder_ = mkdtemp(pattern.data());
    }
    void TearDown() override { fs::remove_all(folder_); }

    static std::string Read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static mode_t Mode(const fs::path& path) {
        struct stat st {};
        ::stat(path.c_str(), &st);
        // Drops the file-type bits and keeps the permission, setuid, setgid and sticky bits, so
        // the result compares directly with octal modes like 0640.
        return st.st_mode & 07777;
    }
    // Every name in the folder: a temporary file left behind shows here.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    fs::path folder_;
};

TEST_F(ReplaceFileTest, WritesTheBytesWholeWithThePermissionsAsked) {
    struct Case {
        const char* what;
        mode_t existing; // 0: no file before
        qs::files::ReplaceOptions options;
        mode_t expected;
    };
    const Case cases[] = {
        {"a new file: the creation mask decides", 0, {}, 0600},
        {"an old file replaced: the mask decides again", 0644, {}, 0600},
        {"an old file's permissions kept", 0640, {true, std::nullopt}, 0640},
        {"no old file to keep them from: the mask decides", 0, {true, std::nullopt}, 0600},
        {"permissions set outright", 0600, {false, mode_t{0744}}, 0744},
    };
    // With mask 077 the group and other bits are cleared, which is why every case left to the mask
    // expects 0600; the previous mask is put back after the loop.
    const mode_t saved = ::umask(077);
    for (const Case& c : cases) {
        const fs::path path = folder_ / "kept.txt";
        fs::remove(path);
        if (c.existing != 0) {
            // The old contents are longer than the new ones, so any leftover tail would show up in
            // the Read comparison.
            std::ofstream(path) << "old contents, longer than the new ones\n";
            fs::permissions(path, static_cast<fs::perms>(c.existing));
        }
        // The length is given explicitly so the nul is kept: 9 bytes of "line one\n", 1 nul and 7
        // bytes of "binary\n" make 17.
        const std::string bytes = std::string("line one\n\0binary\n", 17);
        std::string error;
        EXPECT_TRUE(qs::files::ReplaceFileContents(path.string(), bytes, error, c.options))
            << c.what << ": " << error;
        EXPECT_EQ(Read(path), bytes) << c.what;
        EXPECT_EQ(Mode(path), c.expected) << c.what;
        EXPECT_EQ(Names(), std::vector<std::string>{"kept.txt"}) << c.what;
    }
    ::umask(saved);
}

TEST_F(ReplaceFileTest, AFailureLeavesTheOldFileAndNoTemporaryFile) {
    std::string error;
    // No folder to write in.
    EXPECT_FALSE(
        qs::files::ReplaceFileContents((folder_ / "missing/kept.txt").string(), "x", error));
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
    // The path is a folder with something in it: the rename cannot replace it.
    fs::create_directories(folder_ / "taken");
    std::ofstream(folder_ / "taken" / "inside") << "kept";
    error.clear();
    // This failure comes at the final rename rather than at the write, so the error names another
    // stage, and the directory and its file stay as they were.
    EXPECT_FALSE(qs::files::ReplaceFileContents((folder_ / "taken").string(), "x", error));
    EXPECT_NE(error.find("cannot replace"), std::string::npos) << error;
    EXPECT_EQ(Read(folder_ / "taken" / "inside"), "kept");
    EXPECT_EQ(Names(), std::vector<std::string>{"taken"});
}

} // namespace
