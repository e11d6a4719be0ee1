/*
 * Checks that AsciiLower and AsciiUpper change only the letters A to Z and a to z. Empty input,
 * the punctuation next to the letter ranges, an embedded zero byte and bytes above 127 must all
 * pass through unchanged.
 */
#include "foundation/ascii_case.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One input with the exact result expected from each of the two functions.
struct CaseRow {
    std::string input;
    std::string lower;
    std::string upper;
};

TEST(AsciiCaseTest, ChangesOnlyAsciiLettersAndKeepsEveryOtherByte) {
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
        // Streaming the input names the failing row, since the loop itself leaves no trace of
        // which row it was on.
        EXPECT_EQ(AsciiLower(row.input), row.lower) << row.input;
        EXPECT_EQ(AsciiUpper(row.input), row.upper) << row.input;
    }
}

} // namespace
