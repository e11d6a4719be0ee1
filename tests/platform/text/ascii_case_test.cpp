/*
 * Table tests for AsciiLower and AsciiUpper on narrow and wide strings: only 'A' to 'Z' and 'a' to
 * 'z' change case, and every other byte or code unit, including embedded zeros, bytes above 0x7F
 * and non-ASCII letters, passes through with the length unchanged.
 */
#include "platform/text/ascii_case.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct CaseRow {
    std::string input;
    std::string lower;
    std::string upper;
};

TEST(AsciiCaseTest, ChangesOnlyAsciiLettersAndKeepsEveryOtherByte) {
    // The row built with an explicit length of 3 checks that the whole std::string is processed,
    // not a C string cut at the zero byte; the last row checks that bytes above 0x7F, negative in
    // a signed char, stay untouched.
    const CaseRow rows[] = {
        {"", "", ""},
        {"HTTPS://Exam.Example.COM:8443/Path", "https://exam.example.com:8443/path",
         "HTTPS://EXAM.EXAMPLE.COM:8443/PATH"},
        {"X-Auth-Token", "x-auth-token", "X-AUTH-TOKEN"},
        {"@[`{", "@[`{", "@[`{"}, // the neighbours of the letter ranges
        {"摄像头 Camera", "摄像头 camera", "摄像头 CAMERA"},
        {std::string("A\0B", 3), std::string("a\0b", 3), std::string("A\0B", 3)},
        {"\xC3\x80\xFF", "\xC3\x80\xFF", "\xC3\x80\xFF"},
    };
    for (const CaseRow& row : rows) {
        EXPECT_EQ(AsciiLower(row.input), row.lower) << row.input;
        EXPECT_EQ(AsciiUpper(row.input), row.upper) << row.input;
    }
}

struct WideCaseRow {
    std::wstring input;
    std::wstring lower;
    std::wstring upper;
};

// Registry key paths and process names are wide; letters outside ASCII (a full-width 'Ａ', an
// accented 'É', Cyrillic) keep their case.
TEST(AsciiCaseTest, FoldsWideTextTheSameWay) {
    const WideCaseRow rows[] = {
        {L"", L"", L""},
        {L"Software\\QSExam\\Camera", L"software\\qsexam\\camera", L"SOFTWARE\\QSEXAM\\CAMERA"},
        {L"@[`{", L"@[`{", L"@[`{"},
        {L"\uFF21\u00C9\u0416 Zz", L"\uFF21\u00C9\u0416 zz", L"\uFF21\u00C9\u0416 ZZ"},
    };
    for (const WideCaseRow& row : rows) {
        EXPECT_EQ(AsciiLower(row.input), row.lower);
        EXPECT_EQ(AsciiUpper(row.input), row.upper);
    }
}

} // namespace
