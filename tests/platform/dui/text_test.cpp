/*
 * Checks the text helpers: translation of the window text markup into Pango markup, parsing of
 * attribute values, and round trips between wide strings and UTF-8.
 */
#include "platform/dui/dui_text.h"

#include <gtest/gtest.h>

namespace {

TEST(DuiText, TurnsColourMarkupIntoEscapedPangoMarkup) {
    struct Case {
        const wchar_t* in;
        const char* out;
    };
    // Unknown tags and bare special characters are escaped, a stray closing tag is dropped, and an
    // unclosed colour span is closed at the end. The f tag becomes a plain span and n becomes a
    // newline.
    const Case table[] = {
        {L"plain", "plain"},
        {L"<c #FF6D6D>网络</c>、<c #FD8737>摄像头</c>",
         "<span foreground=\"#FF6D6D\">网络</span>、<span foreground=\"#FD8737\">摄像头</span>"},
        {L"<f 0><b>x</b></f>", "<span><b>x</b></span>"},
        {L"a<n>b", "a\nb"},
        {L"<script>&\"", "&lt;script&gt;&amp;&quot;"},
        {L"<c #123456>open", "<span foreground=\"#123456\">open</span>"},
        {L"stray </b> close", "stray  close"},
        {L"1 < 2", "1 &lt; 2"},
    };
    for (const Case& c : table) {
        EXPECT_EQ(dui::MarkupToPango(c.in), c.out) << dui::ToUtf8(c.in);
    }
}

TEST(DuiText, ParsesAttributeValues) {
    EXPECT_EQ(dui::ParseColor(L"#FF333333"), 0xFF333333u);
    // Six hex digits get full alpha added; bad digits or an empty string give 0.
    EXPECT_EQ(dui::ParseColor(L"#333333"), 0xFF333333u);
    EXPECT_EQ(dui::ParseColor(L"#GG333333"), 0u);
    EXPECT_EQ(dui::ParseColor(L""), 0u);
    // Fields missing from a rect read as 0, and a non-number in a size still leaves the other
    // field readable.
    const RECT r = dui::ParseRect(L"1,2,3");
    EXPECT_EQ(r.left, 1);
    EXPECT_EQ(r.right, 3);
    EXPECT_EQ(r.bottom, 0);
    EXPECT_EQ(dui::ParseSize(L"x,7").cy, 7);
    EXPECT_TRUE(dui::ParseBool(L"true"));
    // Only true counts as true, not yes.
    EXPECT_FALSE(dui::ParseBool(L"yes"));
    EXPECT_EQ(dui::FromUtf8(dui::ToUtf8(L"正在打开摄像头")), L"正在打开摄像头");
}

} // namespace
