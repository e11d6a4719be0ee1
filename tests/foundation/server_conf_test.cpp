/*
 * Tests GetServerUrlFromConf, which reads a file under the program's conf_ini folder and joins its
 * host, optional port and path into a URL, and checks BuildUserAgent's fixed prefix and numeric
 * suffix.
 */
#include "foundation/server_conf.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/scoped_test_folders.h"

namespace {

TEST(ServerConfTest, JoinsHostPortAndPath) {
    struct Case {
        const char* file;
        bool allowMissingPath;
        const wchar_t* expected;
    };
    ScopedTestFolders folders;
    folders.WriteProgramFile("conf_ini/plain.ini",
                             "[URL]\r\nHost=https://exam.example\r\n[PORT]\r\nPort=\r\n"
                             "[PATH]\r\nPath=/exam/index\r\n");
    folders.WriteProgramFile("conf_ini/port.ini", "[URL]\nHost=http://h\n[PORT]\nPort=8080\n"
                                                  "[PATH]\nPath=/p\n");
    folders.WriteProgramFile("conf_ini/nopath.ini", "[url]\nhost = \"http://h\"\n");
    folders.WriteProgramFile("conf_ini/nohost.ini", "[URL]\nHost=\n[PATH]\nPath=/p\n");
    // An empty Port adds no colon. Lowercase section and key names, spaces around '=' and quoted
    // values are still read. A file with no path gives empty text unless allowMissingPath is set,
    // and an empty host or a missing file gives empty text.
    const Case cases[] = {
        {"plain.ini", false, L"https://exam.example/exam/index"},
        {"port.ini", false, L"http://h:8080/p"},
        {"nopath.ini", false, L""},
        {"nopath.ini", true, L"http://h"},
        {"nohost.ini", true, L""},
        {"missing.ini", true, L""},
    };
    for (const Case& c : cases) {
        // File names are widened byte by byte, which is enough for these ASCII names.
        EXPECT_EQ(GetServerUrlFromConf(std::wstring(c.file, c.file + std::strlen(c.file)),
                                       c.allowMissingPath),
                  c.expected)
            << c.file << " " << c.allowMissingPath;
    }
}

TEST(ServerConfTest, UserAgentCarriesVersionAndClientNumber) {
    const std::string agent = BuildUserAgent();
    const std::string prefix = "quillsenExamPc/quillsenExam_4.2.0.25660_windows_pc_201903070050 "
                               "(Windows NT 6.1; Win64; x64)_";
    ASSERT_EQ(agent.substr(0, prefix.size()), prefix);
    const std::string number = agent.substr(prefix.size());
    // Exactly 18 characters follow the prefix, and every one is a digit.
    EXPECT_EQ(number.size(), 18u);
    EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos);
}

} // namespace
