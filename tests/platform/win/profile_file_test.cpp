/*
 * Checks the profile-file functions against Windows profile rules, using a settings.ini kept in a
 * per-test folder. Reads are tested for case-blind section and key names, trimmed or quoted
 * values, first-match-wins lookup, cutting to a buffer size and leading-integer parsing. Writes
 * are tested for in-place edits that keep comments, order and the file's own line ends. Each test
 * writes raw bytes through the fixture, calls the narrow or wide overloads, and reads the bytes
 * back to compare them exactly. Writes that would bring in new lines, keys or sections are refused
 * and leave the file as it was.
 */
#include "platform/win/profile_file.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/scoped_test_folders.h"

namespace {

using qs::win::GetProfileInt;
using qs::win::GetProfileString;
using qs::win::WriteProfileString;

// Every helper names the same settings.ini under the fixture's scoped folder, so each test starts
// with no file, and the narrow and wide paths reach one file.
class ProfileFileTest : public ::testing::Test {
protected:
    std::string Path() const { return (folders_.Root() / "settings.ini").string(); }
    std::wstring WidePath() const { return (folders_.Root() / "settings.ini").wstring(); }
    void Write(const std::string& bytes) { ScopedTestFolders::WriteFile(Path(), bytes); }
    std::string Read() const { return ScopedTestFolders::ReadFile(Path()); }

    ScopedTestFolders folders_;
};

TEST_F(ProfileFileTest, ReadsWithWindowsProfileRules) {
    // The first three bytes are a UTF-8 byte order mark, so the first line must still parse as a
    // comment. The mix of CRLF and bare LF endings checks that both split lines.
    Write("\xEF\xBB\xBF; comment=not a key\r\n"
          "[First]\r\n"
          "  Name  =  spaced value  \r\n"
          "quoted=\"  kept blanks \"\r\n"
          "single='x'\r\n"
          "half=\"open\r\n"
          "empty=\r\n"
          "dup=first\r\n"
          "dup=second\r\n"
          "chinese=微软拼音\n"
          "[ Second ]\n"
          "name=other\n"
          "[first]\n"
          "late=ignored\n");
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    };
    // Lookups ignore case in sections and keys. Blanks around names and values are trimmed unless
    // the value is quoted, and a single pair of quotes is stripped while an unclosed one stays.
    // The first duplicate key wins. A later header for the same section is not merged, so "late"
    // falls back to the default. A ';' line never counts as a key.
    const Case cases[] = {
        {"First", "Name", "spaced value"},
        {"FIRST", "name", "spaced value"},
        {"first", "quoted", "  kept blanks "},
        {"First", "single", "x"},
        {"First", "half", "\"open"},
        {"First", "empty", ""},
        {"First", "dup", "first"},
        {"First", "chinese", "微软拼音"},
        {"second", "NAME", "other"},
        {"First", "late", "default"},
        {"First", "missing", "default"},
        {"Missing", "name", "default"},
        {"First", "; comment", "default"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetProfileString(c.section, c.key, "default", 4096, Path()), c.expected)
            << c.section << "/" << c.key;
    }
    // The wide overload reads the same UTF-8 bytes and hands back the value as a wide string.
    EXPECT_EQ(GetProfileString(L"first", L"chinese", L"", 4096, WidePath()), L"微软拼音");
    // A file that does not exist yields the default rather than a failure.
    EXPECT_EQ(GetProfileString("x", "y", "fallback", 4096, Path() + ".missing"), "fallback");
}

TEST_F(ProfileFileTest, CutsValuesToTheBuffer) {
    Write("[s]\nk=abcdef\nc=微软拼音\n");
    // The size counts a terminator, so 4 leaves room for the 3 characters "abc", and the wide 3
    // for two wide characters. Each of these characters is 3 UTF-8 bytes, so a narrow size of 5
    // leaves 4 bytes, room for only one whole character.
    EXPECT_EQ(GetProfileString("s", "k", "", 4, Path()), "abc");
    EXPECT_EQ(GetProfileString(L"s", L"c", L"", 3, WidePath()), L"微软");
    EXPECT_EQ(GetProfileString("s", "k", "", 0, Path()), "");
    // The default is cut by the same rule: a size of 5 keeps 4 characters.
    EXPECT_EQ(GetProfileString("s", "missing", "long default", 5, Path()), "long");
    // A narrow cut never splits a character.
    EXPECT_EQ(GetProfileString("s", "c", "", 5, Path()), "微");
}

TEST_F(ProfileFileTest, ReadsSignedLeadingIntegers) {
    // Values are trimmed and unquoted first, then an optional sign and leading digits are read.
    // "12ab" gives 12 and "abc" gives 0, but an empty or missing value gives the default 99. The
    // section "N" finds "[n]" because names ignore case.
    Write("[n]\na=12\nb=-3\nc= 7 \nd=12ab\ne=abc\nf=\ng=+4\nh=\"5\"\n");
    const std::pair<const wchar_t*, int> cases[] = {
        {L"a", 12}, {L"b", -3}, {L"c", 7}, {L"d", 12},       {L"e", 0},
        {L"f", 99}, {L"g", 4},  {L"h", 5}, {L"missing", 99},
    };
    for (const auto& [key, expected] : cases) {
        EXPECT_EQ(GetProfileInt(L"N", key, 99, WidePath()), expected) << key;
    }
}

TEST_F(ProfileFileTest, WritesInPlaceKeepingEverythingElse) {
    Write("; top comment\r\n[A]\r\nKey = old\r\nother=1\r\n\r\n[B]\r\nx=y\r\n");
    EXPECT_TRUE(WriteProfileString("a", "key", "new", Path()));
    EXPECT_TRUE(WriteProfileString("A", "added", "2", Path()));
    EXPECT_TRUE(WriteProfileString("C", "fresh", "3", Path()));
    // The matched key keeps its stored spelling but loses its blanks ("Key=new"). A new key goes
    // after the section's last key, before the blank line. A new section is appended at the end
    // with the file's CRLF endings.
    EXPECT_EQ(Read(), "; top comment\r\n[A]\r\nKey=new\r\nother=1\r\nadded=2\r\n\r\n"
                      "[B]\r\nx=y\r\n[C]\r\nfresh=3\r\n");
    EXPECT_EQ(GetProfileString("A", "KEY", "", 100, Path()), "new");
}

TEST_F(ProfileFileTest, CreatesFilesAndKeepsLineEndsOfTheFile) {
    // A new file is written with CRLF endings.
    EXPECT_TRUE(WriteProfileString(L"S", L"k", L"微软", WidePath()));
    EXPECT_EQ(Read(), "[S]\r\nk=微软\r\n");
    Write("[S]\nk=1");
    EXPECT_TRUE(WriteProfileString("S", "j", "2", Path()));
    EXPECT_TRUE(WriteProfileString("T", "k", "3", Path()));
    // An LF file stays LF, and its missing final line end is added before anything is appended.
    EXPECT_EQ(Read(), "[S]\nk=1\nj=2\n[T]\nk=3\n");
    // No folder is made, and nothing leaves temporary files behind.
    EXPECT_FALSE(WriteProfileString("S", "k", "v", (folders_.Root() / "no/such.ini").string()));
    for (const auto& entry : std::filesystem::directory_iterator(folders_.Root())) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos);
    }
}

TEST_F(ProfileFileTest, RefusesLineBreaksThatWouldAddKeys) {
    Write("[S]\nk=1\n");
    // A line break in a value, a '=' in a key or a ']' in a section name is refused before
    // anything is written, so the file keeps its bytes.
    EXPECT_FALSE(WriteProfileString("S", "k", "2\n[IS_QV]\nfield=0", Path()));
    EXPECT_FALSE(WriteProfileString("S", "a=b", "2", Path()));
    EXPECT_FALSE(WriteProfileString("S]x", "k", "2", Path()));
    EXPECT_EQ(Read(), "[S]\nk=1\n");
}

TEST_F(ProfileFileTest, SectionsCanBeMadeEmpty) {
    EXPECT_FALSE(qs::win::ProfileSectionExists("Key\\Path", Path()));
    EXPECT_TRUE(qs::win::CreateProfileSection("Key\\Path", Path()));
    // Creating an existing section in other case succeeds without adding a header, so the file
    // keeps only the first spelling.
    EXPECT_TRUE(qs::win::CreateProfileSection("key\\path", Path()));
    EXPECT_TRUE(qs::win::ProfileSectionExists("KEY\\PATH", Path()));
    EXPECT_EQ(Read(), "[Key\\Path]\r\n");
}

} // namespace
