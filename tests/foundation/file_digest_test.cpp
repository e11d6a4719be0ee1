#include "foundation/file_digest.h"

#include "tests/support/scoped_test_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

namespace {

using namespace std::chrono_literals;

constexpr size_t kBound = 1024 * 1024;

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
        EXPECT_TRUE(FileSha256(path, kBound, digest, error)) << error;
        EXPECT_EQ(digest, c.digest) << c.content.size();
        EXPECT_TRUE(error.empty());
        // The same file read whole, and the digest of those bytes in memory.
        std::string bytes;
        EXPECT_TRUE(ReadFileBytes(path, kBound, bytes, error)) << error;
        EXPECT_TRUE(bytes == c.content) << c.content.size();
        std::string ofBytes;
        EXPECT_TRUE(BytesSha256(bytes, ofBytes, error)) << error;
        EXPECT_EQ(ofBytes, c.digest) << c.content.size();
    }
    std::string digest = "old", error;
    EXPECT_FALSE(FileSha256((folders.Root() / "gone.jpg").string(), kBound, digest, error));
    EXPECT_TRUE(digest.empty());
    EXPECT_NE(error.find("cannot open the file"), std::string::npos) << error;
    std::string bytes = "old";
    EXPECT_FALSE(ReadFileBytes((folders.Root() / "gone.jpg").string(), kBound, bytes, error));
    EXPECT_TRUE(bytes.empty());
    EXPECT_NE(error.find("cannot open the file"), std::string::npos) << error;
}

// What the candidate may put in the place of a copy the program made: each is refused at once,
// from the descriptor the reader opened, and nothing of it is read.
TEST(FileDigestTest, ReadsOnlyARegularFileOfItsOwnUserWithinTheBoundAndNeverWaits) {
    ScopedTestFolders folders;
    const std::filesystem::path root = folders.Root();
    const std::filesystem::path picture = root / "picture.jpg";
    std::ofstream(picture) << "a picture of someone else";
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> make;
        const char* error; // empty: read
    };
    const Case cases[] = {
        {"the program's own file", [](const std::string& path) { std::ofstream(path) << "jpeg"; },
         ""},
        // Opened for reading without a writer, a FIFO holds its reader until one comes.
        {"a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         "not a regular file"},
        {"a link to an endless device",
         [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); },
         "it is a link"},
        {"a link to another picture",
         [&](const std::string& path) { std::filesystem::create_symlink(picture, path); },
         "it is a link"},
        {"a folder", [](const std::string& path) { std::filesystem::create_directory(path); },
         "not a regular file"},
        {"a file larger than an image may be",
         [](const std::string& path) { std::ofstream(path) << std::string(kBound + 1, 'x'); },
         "larger than an image may be"},
        // Only a process that may give a file away (root) can make one of another user.
        {"another user's file",
         [](const std::string& path) {
             std::ofstream(path) << "jpeg";
             if (::geteuid() == 0) {
                 ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
             }
         },
         ::geteuid() == 0 ? "not the program's own file" : ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (root / (std::string(c.name) + ".jpg")).string();
        c.make(path);
        for (bool digest : {true, false}) {
            SCOPED_TRACE(digest ? "digest" : "bytes");
            auto read = std::async(std::launch::async, [&] {
                std::string out, error;
                const bool ok = digest ? FileSha256(path, kBound, out, error)
                                       : ReadFileBytes(path, kBound, out, error);
                return std::make_pair(ok, error);
            });
            if (read.wait_for(10s) != std::future_status::ready) {
                // A reader held by the FIFO is let go, so that the test ends and says so.
                const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
                if (writer >= 0) {
                    ::close(writer);
                }
                ADD_FAILURE() << "the read waited on what stands at the path";
                if (read.wait_for(2s) != std::future_status::ready) {
                    // A read of an endless device never returns: the test ends here.
                    std::fflush(stdout);
                    std::_Exit(1);
                }
            }
            const auto [ok, error] = read.get();
            if (*c.error == '\0') {
                EXPECT_TRUE(ok) << error;
            } else {
                EXPECT_FALSE(ok);
                EXPECT_NE(error.find(c.error), std::string::npos) << error;
            }
        }
    }
}

} // namespace
