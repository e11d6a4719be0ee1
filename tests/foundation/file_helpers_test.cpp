/*
 * Checks the folder and file helpers on real folders under a scoped test root. The tests cover
 * where the program and data folders come from (an environment seam, the executable's link,
 * XDG_DATA_HOME or HOME), and that the data folder and its logs are left to the owner alone. They
 * also cover how a wide path is turned into a tree of folders, the existence and content tests,
 * and how a folder is emptied or removed without ever following a link out of it.
 * ScopedTestFolders gives each test its root and the seams the helpers read, which some tests
 * unset to reach the fallbacks.
 */
#include "foundation/file_helpers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "foundation/log_writer.h"
#include "foundation/text_helpers.h"
#include "tests/support/scoped_test_folders.h"

namespace fs = std::filesystem;

namespace {

// The helpers take wide paths. The expected value goes through the same AnsiToWide conversion of
// the narrow path, so a comparison fails only on what the helper itself returns.
std::wstring Wide(const fs::path& path) {
    return AnsiToWide(path.string());
}

// With the seam set, the folder is the test's program folder. Once QSEXAM_PROGRAM_DIR is unset, it
// is the parent of the /proc/self/exe link. Both forms end in a forward slash.
TEST(FoldersTest, ProgramFolderComesFromTheSeamOrTheExecutable) {
    ScopedTestFolders folders;
    EXPECT_EQ(GetExeFolder(), Wide(folders.Program()) + L"/");
    ::unsetenv("QSEXAM_PROGRAM_DIR");
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(GetExeFolder(), Wide(exe.parent_path()) + L"/");
}

// The folder is removed between two calls. Its return shows that GetDataFolder makes the folder
// again on each call instead of only the first time. The log folder is "log/" under it.
TEST(FoldersTest, DataFolderIsCreatedAtEveryCall) {
    ScopedTestFolders folders;
    EXPECT_EQ(GetDataFolder(), Wide(folders.Data()) + L"/");
    EXPECT_TRUE(fs::is_directory(folders.Data()));
    fs::remove_all(folders.Data());
    GetDataFolder();
    EXPECT_TRUE(fs::is_directory(folders.Data()));
    EXPECT_EQ(GetLogFolder(), Wide(folders.Data()) + L"/log/");
}

// Keeps only the permission bits of the path's status, so the result compares directly with
// combinations of fs::perms values.
fs::perms Mode(const fs::path& path) {
    return fs::status(path).permissions() & fs::perms::mask;
}

// The data folder holds the candidate's logs, photos and screenshots: it is the user's alone,
// whatever file-creation mask the process was started with, also when an earlier version made
// it open to others.
TEST(FoldersTest, DataFolderAndItsLogsAreTheUsersAlone) {
    // Under umask 022 a plainly made folder would be 0755, so 0700 shows the helper sets the mode
    // itself. The folder is then widened to 0755 to stand for one left open to others, and the
    // next call narrows it again. The log folder must be 0700 and each log file 0600.
    ScopedTestFolders folders;
    // umask returns the mask it replaces, and the last line puts it back. A failed EXPECT does not
    // return early, so the restore always runs.
    const mode_t saved = ::umask(022);
    fs::remove_all(folders.Data());
    GetDataFolder();
    EXPECT_EQ(Mode(folders.Data()), fs::perms::owner_all);
    fs::permissions(folders.Data(), fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
    GetDataFolder();
    EXPECT_EQ(Mode(folders.Data()), fs::perms::owner_all);
    WriteLog(L"private.txt", "line\n");
    EXPECT_EQ(Mode(folders.Data() / "log"), fs::perms::owner_all);
    for (const auto& entry : fs::directory_iterator(folders.Data() / "log")) {
        EXPECT_EQ(Mode(entry.path()), fs::perms::owner_read | fs::perms::owner_write)
            << entry.path();
    }
    ::umask(saved);
}

// With the data seam unset, an absolute XDG_DATA_HOME is used. A relative one is passed over for
// HOME/.local/share. Each chosen folder is made on the spot.
TEST(FoldersTest, DataFolderFallsBackToXdgThenHome) {
    ScopedTestFolders folders;
    ::unsetenv("QSEXAM_DATA_DIR");
    ::setenv("XDG_DATA_HOME", (folders.Root() / "xdg").c_str(), 1);
    EXPECT_EQ(GetDataFolder(), Wide(folders.Root() / "xdg") + L"/QSWebExamSystem/");
    EXPECT_TRUE(fs::is_directory(folders.Root() / "xdg" / "QSWebExamSystem"));
    ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
    ::setenv("HOME", (folders.Root() / "home").c_str(), 1);
    EXPECT_EQ(GetDataFolder(), Wide(folders.Root() / "home") + L"/.local/share/QSWebExamSystem/");
    EXPECT_TRUE(fs::is_directory(folders.Root() / "home/.local/share/QSWebExamSystem"));
}

// Only parts followed by a separator are made, so "/c/d" makes c but not d. Backslashes count as
// separators as well as slashes.
TEST(CreateDirectoryTreeTest, CreatesOnlyComponentsFollowedBySeparator) {
    ScopedTestFolders folders;
    const fs::path root = folders.Root();
    CreateDirectoryTree(Wide(root) + L"/a/b/");
    EXPECT_TRUE(fs::is_directory(root / "a/b"));
    CreateDirectoryTree(Wide(root) + L"/c/d");
    EXPECT_TRUE(fs::is_directory(root / "c"));
    EXPECT_FALSE(fs::exists(root / "c/d"));
    CreateDirectoryTree(Wide(root) + L"\\e\\f\\");
    EXPECT_TRUE(fs::is_directory(root / "e/f"));
    // An existing folder and a file in the way are not reported.
    ScopedTestFolders::WriteFile(root / "file", "x");
    CreateDirectoryTree(Wide(root) + L"/a/b/");
    // A plain file named "file" stands where a folder is wanted: nothing is made under it and
    // nothing is reported.
    CreateDirectoryTree(Wide(root) + L"/file/g/");
    EXPECT_FALSE(fs::exists(root / "file/g"));
}

// PathExists holds for a file and a folder but not for an empty path. FileHasContent holds only
// for a file with at least one byte: an empty file, a folder, a missing path and the empty string
// all give false.
TEST(FileTestsTest, ExistenceAndContent) {
    ScopedTestFolders folders;
    const fs::path empty = folders.Root() / "empty.jpg";
    const fs::path full = folders.Root() / "full.jpg";
    ScopedTestFolders::WriteFile(empty, "");
    ScopedTestFolders::WriteFile(full, "x");
    EXPECT_FALSE(PathExists(L""));
    EXPECT_TRUE(PathExists(Wide(empty)));
    EXPECT_TRUE(PathExists(Wide(folders.Root())));
    EXPECT_FALSE(PathExists(Wide(folders.Root() / "missing")));
    EXPECT_FALSE(FileHasContent(""));
    EXPECT_FALSE(FileHasContent(empty.string()));
    EXPECT_TRUE(FileHasContent(full.string()));
    EXPECT_FALSE(FileHasContent((folders.Root() / "missing").string()));
    EXPECT_FALSE(FileHasContent(folders.Root().string()));
}

// The target holds files at three depths and two links pointing to an outside tree. The outside
// files must survive every delete, which is what would break if a delete followed a link.
class DeleteFolderContentsTest : public ::testing::Test {
protected:
    void SetUp() override {
        target_ = folders_.Root() / "target";
        outside_ = folders_.Root() / "outside";
        ScopedTestFolders::WriteFile(target_ / "a.txt", "a");
        ScopedTestFolders::WriteFile(target_ / "sub/b.txt", "b");
        ScopedTestFolders::WriteFile(target_ / "sub/deeper/c.txt", "c");
        ScopedTestFolders::WriteFile(outside_ / "keep.txt", "keep");
        ScopedTestFolders::WriteFile(outside_ / "nested/keep2.txt", "keep2");
        // Links planted inside, to a folder and to a file outside.
        fs::create_directory_symlink(outside_, target_ / "sub/link_to_folder");
        fs::create_symlink(outside_ / "keep.txt", target_ / "link_to_file");
    }

    void ExpectOutsideUntouched() {
        EXPECT_EQ(ScopedTestFolders::ReadFile(outside_ / "keep.txt"), "keep");
        EXPECT_EQ(ScopedTestFolders::ReadFile(outside_ / "nested/keep2.txt"), "keep2");
    }

    ScopedTestFolders folders_;
    fs::path target_;
    fs::path outside_;
};

// With the flag clear, files and links go, but the target and every folder under it stay, now
// empty.
TEST_F(DeleteFolderContentsTest, FlagClearEmptiesButKeepsFolders) {
    DeleteFolderContents(Wide(target_), false);
    EXPECT_TRUE(fs::is_directory(target_));
    EXPECT_TRUE(fs::is_directory(target_ / "sub/deeper"));
    EXPECT_TRUE(fs::is_empty(target_ / "sub/deeper"));
    // symlink_status looks at the link itself; the outside folder it points to still exists, so
    // plain exists() would hold.
    EXPECT_FALSE(fs::exists(fs::symlink_status(target_ / "sub/link_to_folder")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(target_ / "link_to_file")));
    EXPECT_FALSE(fs::exists(target_ / "a.txt"));
    ExpectOutsideUntouched();
}

// With the flag set and a trailing slash, the target itself is removed, yet the files reached only
// through its links stay.
TEST_F(DeleteFolderContentsTest, FlagSetRemovesFolderButNeverFollowsLinks) {
    DeleteFolderContents(Wide(target_) + L"/", true);
    EXPECT_FALSE(fs::exists(fs::symlink_status(target_)));
    ExpectOutsideUntouched();
}

// A folder path that is itself a link is not emptied through the link. With the flag set, only the
// link is removed.
TEST_F(DeleteFolderContentsTest, FolderThatIsALinkIsNotClearedThroughIt) {
    const fs::path link = folders_.Root() / "link_folder";
    fs::create_directory_symlink(outside_, link);
    DeleteFolderContents(Wide(link) + L"/", false);
    EXPECT_TRUE(fs::is_symlink(link));
    ExpectOutsideUntouched();
    DeleteFolderContents(Wide(link), true);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    ExpectOutsideUntouched();
}

// An empty path and a missing folder are both no-ops, and the target's files are left as they
// were.
TEST_F(DeleteFolderContentsTest, EmptyOrMissingFolderDoesNothing) {
    DeleteFolderContents(L"", true);
    DeleteFolderContents(Wide(folders_.Root() / "missing"), true);
    EXPECT_TRUE(fs::exists(target_ / "a.txt"));
}

} // namespace
