#include "foundation/file_digest.h"

#include "tests/support/scoped_test_folders.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

// Files of known SHA-256 (FIPS 180-2's "abc", the empty file, and one longer than a read
// block), and a file that is not there.
TEST(FileDigestTest, DigestsAFilesBytesAndFailsForAMissingFile) {
    ScopedTestFolders folders;
    struct Case {
        std::string content;
        const char* digest;
    };
    const Case cases[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {std::string(200000, 'a'),
         "2287d207f24a941ff3b56c04c8a25ad56b63e3023207b3bb5b4ac0c9869d74be"},
    };
    for (const Case& c : cases) {
        const std::string path = (folders.Root() / "image.jpg").string();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
        std::string digest, error;
        EXPECT_TRUE(FileSha256(path, digest, error)) << error;
        EXPECT_EQ(digest, c.digest) << c.content.size();
        EXPECT_TRUE(error.empty());
        // The same file read whole, and the digest of those bytes in memory.
        std::string bytes;
        EXPECT_TRUE(ReadFileBytes(path, bytes, error)) << error;
        EXPECT_TRUE(bytes == c.content) << c.content.size();
        std::string ofBytes;
        EXPECT_TRUE(BytesSha256(bytes, ofBytes, error)) << error;
        EXPECT_EQ(ofBytes, c.digest) << c.content.size();
    }
    std::string digest = "old", error;
    EXPECT_FALSE(FileSha256((folders.Root() / "gone.jpg").string(), digest, error));
    EXPECT_TRUE(digest.empty());
    EXPECT_NE(error.find("cannot open the file"), std::string::npos) << error;
    std::string bytes = "old";
    EXPECT_FALSE(ReadFileBytes((folders.Root() / "gone.jpg").string(), bytes, error));
    EXPECT_TRUE(bytes.empty());
    EXPECT_NE(error.find("cannot open the file"), std::string::npos) << error;
}

} // namespace
