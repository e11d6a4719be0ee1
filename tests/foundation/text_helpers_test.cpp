#include "foundation/text_helpers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FormatStringTest, FormatsAndGivesEmptyForNullOrEmpty) {
    EXPECT_EQ(FormatString("fun:[%s],err:[%s]\n", "A::B", "bad"), "fun:[A::B],err:[bad]\n");
    EXPECT_EQ(FormatString(nullptr), "");
    EXPECT_EQ(FormatString("%s", ""), "");
    const std::string longText(10000, 'x');
    EXPECT_EQ(FormatString("<%s>", longText.c_str()), "<" + longText + ">");
}

TEST(FormatStringTest, WideFormatGrowsPastItsFirstBuffer) {
    const std::wstring longText(5000, L'好');
    EXPECT_EQ(FormatWideString(L"%ls|%d", longText.c_str(), 42), longText + L"|42");
    EXPECT_EQ(FormatWideString(L"%s", "narrow"), L"narrow");
    EXPECT_EQ(FormatWideString(nullptr), L"");
    EXPECT_EQ(FormatWideString(L""), L"");
}

TEST(FormatStringTest, TextOfTheOtherWidthIsUtf8WhateverTheProcessLocale) {
    // Tests run in the "C" locale, where the C library alone cannot carry a
    // Chinese text across widths; narrow text is UTF-8 throughout the program.
    EXPECT_EQ(FormatWideString(L"path:[%s]", "日志/微软拼音.txt"), L"path:[日志/微软拼音.txt]");
    EXPECT_EQ(FormatString("path:[%ls]", L"日志/微软拼音.txt"), "path:[日志/微软拼音.txt]");
    // Bytes that are no UTF-8 text are a formatting error: an empty result,
    // not a buffer grown in vain up to its limit.
    EXPECT_EQ(FormatWideString(L"[%s]", "a\xFF"), L"");
    EXPECT_EQ(FormatString("%d", 7), "7");
}

TEST(CodePageTest, ConvertsChineseBothWaysAndNullGivesEmpty) {
    const std::string utf8 = "微软拼音 ok";
    EXPECT_EQ(Utf8ToWide(utf8.c_str()), L"微软拼音 ok");
    EXPECT_EQ(WideToUtf8(L"微软拼音 ok"), utf8);
    EXPECT_EQ(AnsiToWide(utf8), L"微软拼音 ok");
    EXPECT_EQ(WideToAnsi(L"搜狗"), "搜狗");
    EXPECT_EQ(Utf8ToAnsi(utf8), utf8);
    EXPECT_EQ(AnsiToUtf8(utf8), utf8);
    EXPECT_EQ(Utf8ToWide(static_cast<const char*>(nullptr)), L"");
    EXPECT_EQ(WideToUtf8(static_cast<const wchar_t*>(nullptr)), "");
    EXPECT_EQ(Utf8ToAnsi(static_cast<const char*>(nullptr)), "");
    EXPECT_EQ(AnsiToUtf8(static_cast<const char*>(nullptr)), "");
    // A character outside the basic plane survives the round trip.
    EXPECT_EQ(WideToUtf8(Utf8ToWide("\xF0\x9F\x98\x80")), "\xF0\x9F\x98\x80");
}

TEST(CodePageTest, StopsAtFirstNulAndReplacesInvalidBytes) {
    const std::string withNul("ab\0cd", 5);
    EXPECT_EQ(Utf8ToWide(withNul), L"ab");
    EXPECT_EQ(Utf8ToAnsi(withNul), "ab");
    EXPECT_EQ(Utf8ToWide("a\xFF"
                         "b"),
              L"a\uFFFDb");
    // A truncated three-byte sequence and an overlong encoding are not text.
    EXPECT_EQ(Utf8ToWide("\xE5\xBE"), L"\uFFFD\uFFFD");
    EXPECT_EQ(Utf8ToWide("\xC0\xAF"), L"\uFFFD\uFFFD");
    EXPECT_EQ(Utf8ToAnsi("x\xFFy"), "x\xEF\xBF\xBDy");
}

TEST(ReplaceAllTest, ReplacesLeftToRightWithoutRescanning) {
    struct Case {
        std::string text, search, replacement, expected;
    };
    const Case cases[] = {
        {"aaa", "a", "aa", "aaaaaa"},
        {"C:\\a\\b\\", "\\", "/", "C:/a/b/"},
        {"line\r\nnext\r\n", "\r\n", "", "linenext"},
        {"abcabc", "abc", "", ""},
        {"aaaa", "aa", "b", "bb"},
        {"same", "m", "m", "same"},
        {"text", "", "x", "text"},
        {"", "a", "b", ""},
        {"no match", "zz", "y", "no match"},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        ReplaceAll(text, c.search, c.replacement);
        EXPECT_EQ(text, c.expected) << c.text << " / " << c.search;
    }
    std::wstring wide = L"a\\b\\c";
    ReplaceAll(wide, L"\\", L"\\\\");
    EXPECT_EQ(wide, L"a\\\\b\\\\c");
}

} // namespace
