/*
 * Checks that FormatWideText writes into a fixed buffer and returns the written length. Text that
 * does not fit, or a null format, gives -1.
 */
#include "foundation/format_wide_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FormatWideText, FormatsOrRefusesWhatDoesNotFit) {
    wchar_t buffer[kFormatWideTextChars];
    EXPECT_EQ(FormatWideText(buffer, L"\\StringFileInfo\\%04x%04x\\FileDescription", 0x0804, 0x4b0),
              40);
    EXPECT_STREQ(buffer, L"\\StringFileInfo\\080404b0\\FileDescription");
    EXPECT_EQ(FormatWideText(buffer, L"%ls-%d", L"名称", 7), 4);
    EXPECT_STREQ(buffer, L"名称-7");
    // 199 characters plus the terminator fit the buffer. At 200 the result is -1 and the buffer is
    // left empty.
    const std::wstring fits(199, L'x');
    EXPECT_EQ(FormatWideText(buffer, L"%ls", fits.c_str()), 199);
    const std::wstring too_long(200, L'x');
    EXPECT_EQ(FormatWideText(buffer, L"%ls", too_long.c_str()), -1);
    EXPECT_STREQ(buffer, L"");
    EXPECT_EQ(FormatWideText(buffer, nullptr), -1);
}

} // namespace
