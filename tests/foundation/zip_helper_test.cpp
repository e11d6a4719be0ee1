#include "foundation/zip_helper.h"

#include "tests/support/scoped_test_folders.h"

#include <gtest/gtest.h>
#include <minizip/unzip.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;

struct ZipEntry {
    std::string data;
    uLong flags = 0;
};

// Reads the archive back with minizip's own reader: entry name to content.
// Fails the test when the archive cannot be read.
std::map<std::string, ZipEntry> ReadZip(const fs::path& path) {
    std::map<std::string, ZipEntry> entries;
    unzFile zip = unzOpen64(path.c_str());
    if (zip == nullptr) {
        ADD_FAILURE() << "not a zip: " << path;
        return entries;
    }
    for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
        unz_file_info64 info;
        char name[4096];
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) !=
                UNZ_OK ||
            unzOpenCurrentFile(zip) != UNZ_OK) {
            ADD_FAILURE() << "unreadable entry";
            break;
        }
        ZipEntry entry;
        entry.flags = info.flag;
        char buffer[65536];
        int n = 0;
        while ((n = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0) {
            entry.data.append(buffer, size_t(n));
        }
        EXPECT_EQ(n, 0) << "read error in " << name;
        EXPECT_EQ(unzCloseCurrentFile(zip), UNZ_OK) << "CRC mismatch in " << name;
        EXPECT_EQ(info.uncompressed_size, entry.data.size());
        EXPECT_EQ(info.size_file_comment, 0u);
        EXPECT_EQ(info.size_file_extra, 0u);
        entries[name] = entry;
    }
    unzClose(zip);
    return entries;
}

std::map<std::string, std::string> Contents(const std::map<std::string, ZipEntry>& entries) {
    std::map<std::string, std::string> contents;
    for (const auto& [name, entry] : entries) {
        contents[name] = entry.data;
    }
    return contents;
}

// minizip's reader refuses an archive without entries; such a zip must be
// exactly the end-of-archive record.
bool IsEmptyZip(const fs::path& path) {
    return ScopedTestFolders::ReadFile(path) ==
           std::string("PK\x05\x06", 4) + std::string(18, '\0');
}

bool Zip(const fs::path& folder, const fs::path& zip) {
    return CZipHelper::Instance().ZipFolder(folder.wstring(), zip.wstring());
}

TEST(ZipHelperTest, PacksTheFolderTreeWithRelativeNames) {
    ScopedTestFolders folders;
    const fs::path scratch = folders.Root();
    const fs::path folder = scratch / "data";
    fs::create_directories(folder / "sub" / "deeper");
    fs::create_directories(folder / "empty");
    ScopedTestFolders::WriteFile(folder / "a.txt", "alpha");
    ScopedTestFolders::WriteFile(folder / "sub" / "b.txt", "bravo\r\n");
    ScopedTestFolders::WriteFile(folder / "sub" / "deeper" / "c.log", "");
    ScopedTestFolders::WriteFile(folder / "日志.txt", "中文内容");
    // Larger than one read chunk and not compressible, so the streaming loop
    // runs several times and every chunk must land in order.
    std::string big(300 * 1024, '\0');
    std::mt19937 random(7);
    for (char& c : big) {
        c = char(random());
    }
    ScopedTestFolders::WriteFile(folder / "sub" / "big.bin", big);

    const fs::path zip = scratch / "package.zip";
    ASSERT_TRUE(Zip(folder, zip));
    const std::map<std::string, ZipEntry> entries = ReadZip(zip);
    const std::map<std::string, std::string> expected = {
        {"a.txt", "alpha"},         {"empty/", ""},           {"sub/", ""},
        {"sub/b.txt", "bravo\r\n"}, {"sub/big.bin", big},     {"sub/deeper/", ""},
        {"sub/deeper/c.log", ""},   {"日志.txt", "中文内容"},
    };
    EXPECT_EQ(Contents(entries), expected);
    // A name outside ASCII is marked as UTF-8 so that unzip tools show it right.
    EXPECT_NE(entries.at("日志.txt").flags & (1u << 11), 0u);
    EXPECT_EQ(entries.at("a.txt").flags & (1u << 11), 0u);

    // A trailing "/" on the folder changes nothing.
    const fs::path again = scratch / "again.zip";
    ASSERT_TRUE(Zip(folder.string() + "/", again));
    EXPECT_EQ(Contents(ReadZip(again)), expected);
}

TEST(ZipHelperTest, NeverFollowsLinksOrReadsSpecialFiles) {
    ScopedTestFolders folders;
    const fs::path scratch = folders.Root();
    const fs::path outside = scratch / "outside";
    fs::create_directories(outside);
    ScopedTestFolders::WriteFile(outside / "secret.txt", "not for the package");
    const fs::path folder = scratch / "data";
    fs::create_directories(folder / "sub");
    ScopedTestFolders::WriteFile(folder / "kept.txt", "kept");
    fs::create_symlink(outside / "secret.txt", folder / "file-link.txt");
    fs::create_directory_symlink(outside, folder / "dir-link");
    // A link back up the tree would make a walk that follows links run for ever.
    fs::create_directory_symlink(folder, folder / "sub" / "loop");
    fs::create_symlink(scratch / "nowhere", folder / "dangling");
    ASSERT_EQ(mkfifo((folder / "pipe").c_str(), 0600), 0);

    const fs::path zip = scratch / "package.zip";
    ASSERT_TRUE(Zip(folder, zip));
    const std::map<std::string, std::string> expected = {{"kept.txt", "kept"}, {"sub/", ""}};
    EXPECT_EQ(Contents(ReadZip(zip)), expected);
}

TEST(ZipHelperTest, LeavesThePackageOutOfItself) {
    ScopedTestFolders folders;
    const fs::path scratch = folders.Root();
    const fs::path folder = scratch / "data";
    fs::create_directories(folder / "log");
    ScopedTestFolders::WriteFile(folder / "log" / "today.txt", "entry");
    // Spelled differently from the folder walk's paths on purpose.
    const std::string zip = folder.string() + "//log/../package.zip";
    ASSERT_TRUE(Zip(folder, zip));
    const std::map<std::string, std::string> expected = {{"log/", ""}, {"log/today.txt", "entry"}};
    EXPECT_EQ(Contents(ReadZip(folder / "package.zip")), expected);
}

TEST(ZipHelperTest, ReportsFoldersItCannotPack) {
    ScopedTestFolders folders;
    const fs::path scratch = folders.Root();
    // A folder text without any separator names no folder; the zip is still
    // written, empty.
    const fs::path noSeparator = scratch / "a.zip";
    EXPECT_FALSE(Zip("data", noSeparator));
    EXPECT_TRUE(IsEmptyZip(noSeparator));

    const fs::path missing = scratch / "b.zip";
    EXPECT_FALSE(Zip(scratch / "missing", missing));
    EXPECT_TRUE(IsEmptyZip(missing));

    const fs::path empty = scratch / "c.zip";
    EXPECT_FALSE(Zip("", empty));

    // The zip cannot be created: nothing is written.
    EXPECT_FALSE(Zip(scratch, scratch / "no-such-folder" / "d.zip"));
    EXPECT_FALSE(fs::exists(scratch / "no-such-folder"));

    // An empty folder packs into a valid empty zip.
    fs::create_directories(scratch / "nothing");
    const fs::path nothing = scratch / "e.zip";
    EXPECT_TRUE(Zip(scratch / "nothing", nothing));
    EXPECT_TRUE(IsEmptyZip(nothing));
}

} // namespace
