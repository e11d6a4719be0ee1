/*
 * Tests the update prompt window and the wide formatting helper it uses for its layout text.
 * OpenPrompt creates the prompt on the heap the way the hub would, with a ClosedRecorder as owner,
 * and deletes it when the recorder gets the window-closed report. RecordingAnswers collects
 * delegate answers and notes whether that report had already arrived. The tests cover the texts
 * and markup shown, the window's size and key handling, which buttons answer and when, and how the
 * read-only content box handles presses and the wheel.
 */
#include "ui_test_support.h"

#include "platform/dui/dui_text.h"
#include "platform/win/virtual_keys.h"
#include "qs_version.h"
#include "ui/read_only_rich_edit_ui.h"
#include "ui/update_version_ui.h"

#include <gmock/gmock.h>

namespace {

using testing::HasSubstr;
using UpdateVersionUiTest = UiTest;

class RecordingAnswers : public CUpdateVersionUIDelegate {
public:
    explicit RecordingAnswers(ClosedRecorder& hub) : hub_(hub) {}
    // Pushes each answer and records whether the hub had already been told the window closed.
    void OnUpdateAnswer(int update) override {
        answers.push_back(update);
        closed_before_answer.push_back(!hub_.closed.empty());
    }
    std::vector<int> answers;
    std::vector<bool> closed_before_answer;

private:
    ClosedRecorder& hub_;
};

// Opens the prompt as the hub does; the hub deletes it when it reports its closing.
CUpdateVersionUI* OpenPrompt(ClosedRecorder& hub, CUpdateVersionUIDelegate* delegate,
                             const std::wstring& version, const std::wstring& content) {
    // The prompt is set up before CreateAndShow, so its version, content and delegate are already
    // in place when the layout is built.
    auto* prompt = new CUpdateVersionUI;
    prompt->SetDelegate(delegate);
    prompt->SetNewVersion(version);
    prompt->SetUpdateContent(content);
    // Deleting on the closed report ties the prompt object's lifetime to its window, as the hub
    // does.
    hub.on_closed = [prompt](int) { delete prompt; };
    if (prompt->CreateAndShow(WND_UPDATE_VERSION, L"UpdateVersionUI", L"VersionUpdate.xml", nullptr,
                              L"", hub.hwnd()) == nullptr) {
        return nullptr;
    }
    // Layout is forced so that control positions are valid for the clicks and hit tests that
    // follow.
    prompt->GetPaintManager().LayoutNow();
    return prompt;
}

TEST(UpdateVersionTextTest, FormatsTheLayoutTextLikeAWidePrintf) {
    // Only the first %s is replaced; a second one stays literal, %% becomes a single %, and a lone
    // trailing % or an empty format is left as it is.
    const std::pair<const wchar_t*, const wchar_t*> table[] = {
        {L"版本<c #0080FF>V%s</c>优化更新内容:", L"版本<c #0080FF>V4.3.0.1</c>优化更新内容:"},
        {L"%s and %s", L"4.3.0.1 and %s"},
        {L"100%% %s", L"100% 4.3.0.1"},
        {L"no placeholder", L"no placeholder"},
        {L"ends in %", L"ends in %"},
        {L"", L""},
    };
    for (const auto& [format, expected] : table) {
        EXPECT_EQ(FormatLayoutText(format, L"4.3.0.1"), expected) << dui::ToUtf8(format);
    }
}

TEST_F(UpdateVersionUiTest, ShowsTheRunningAndTheOfferedVersionWithTheChanges) {
    ClosedRecorder hub;
    RecordingAnswers answers(hub);
    CUpdateVersionUI* prompt =
        OpenPrompt(hub, &answers, L"4.3.0.1", L"1.修复了若干问题\n2.提升了稳定性");
    ASSERT_NE(prompt, nullptr);
    const HWND hwnd = *prompt;

    const std::wstring hint = ControlOf(hwnd, L"hint_label")->GetText();
    // The hint shows the running build's version, QS_VERSION_WTEXT, while the title shows the
    // offered one.
    EXPECT_EQ(hint, std::wstring(L"您好,当前考试客户端版本信息为<c #0080FF>V") + QS_VERSION_WTEXT +
                        L"</c>,<c #FF0000>检查到有新版本,请选择是否更新</c>");
    const std::wstring title = ControlOf(hwnd, L"title_label")->GetText();
    EXPECT_EQ(title, L"版本<c #0080FF>V4.3.0.1</c>优化更新内容:");
    // The markup applies: the version in blue, the sentence in red.
    EXPECT_EQ(dui::MarkupToPango(title),
              "版本<span foreground=\"#0080FF\">V4.3.0.1</span>优化更新内容:");
    EXPECT_THAT(dui::MarkupToPango(hint),
                HasSubstr("<span foreground=\"#FF0000\">检查到有新版本,请选择是否更新</span>"));
    EXPECT_EQ(ControlOf(hwnd, L"content_redit")->GetText(), L"1.修复了若干问题\n2.提升了稳定性");
    EXPECT_EQ(ControlOf(hwnd, L"content_redit")->GetClass(), L"RichEditUI");
    EXPECT_EQ(ControlOf(hwnd, L"cancale_btn")->GetText(), L"取消");
    EXPECT_EQ(ControlOf(hwnd, L"update_btn")->GetText(), L"更新");

    // A second run finds no placeholder left.
    prompt->SetUpdateTexts();
    // The texts were formatted once at creation, so running the step again must leave them
    // unchanged.
    EXPECT_EQ(ControlOf(hwnd, L"title_label")->GetText(), title);
    EXPECT_EQ(ControlOf(hwnd, L"hint_label")->GetText(), hint);

    RECT rect;
    GetWindowRect(hwnd, &rect);
    EXPECT_EQ(rect.right - rect.left, 700);
    EXPECT_EQ(rect.bottom - rect.top, 400);
    // (1280 - 700) / 2 gives a left edge of 290.
    EXPECT_EQ(rect.left, (1280 - 700) / 2) << "centred";
    EXPECT_TRUE(dui::RenderWindowToPng(hwnd, (data_dir_ / "prompt.png").string()));

    // Escape, Enter and Alt+F4 neither confirm nor cancel; hiding is allowed.
    dui::DeliverKey(hwnd, VK_ESCAPE, false);
    dui::DeliverKey(hwnd, VK_RETURN, false);
    dui::DeliverKey(hwnd, VK_F4, true);
    PumpPendingMessages();
    EXPECT_TRUE(IsWindow(hwnd));
    EXPECT_TRUE(answers.answers.empty());
    ShowWindow(hwnd, SW_HIDE);
    EXPECT_FALSE(IsWindowVisible(hwnd));

    // Closing in any other way gives no answer.
    PostMessage(hwnd, WM_CLOSE, 0, 0);
    PumpPendingMessages();
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(hub.closed, std::vector<int>{WND_UPDATE_VERSION});
    EXPECT_TRUE(answers.answers.empty());
}

// Cancel answers 0 and update answers 1, each exactly once; without a delegate, nothing is
// recorded. Either way the window closes and the hub hears of it once.
TEST_F(UpdateVersionUiTest, EachButtonAnswersOnceAndThenCloses) {
    struct Case {
        const wchar_t* button;
        bool with_delegate;
        std::vector<int> answers;
    };
    const Case cases[] = {
        {L"cancale_btn", true, {0}},
        {L"update_btn", true, {1}},
        {L"update_btn", false, {}},
        {L"cancale_btn", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(dui::ToUtf8(c.button) + (c.with_delegate ? " with delegate" : " alone"));
        ClosedRecorder hub;
        RecordingAnswers answers(hub);
        CUpdateVersionUI* prompt =
            OpenPrompt(hub, c.with_delegate ? &answers : nullptr, L"4.3.0.1", L"");
        ASSERT_NE(prompt, nullptr);
        const HWND hwnd = *prompt;
        EXPECT_EQ(ControlOf(hwnd, L"content_redit")->GetText(), L"");
        EXPECT_TRUE(ClickControl(hwnd, c.button));
        PumpPendingMessages();
        EXPECT_EQ(answers.answers, c.answers);
        // Every entry is false, so each answer reached the delegate before the hub's closed
        // report.
        EXPECT_EQ(answers.closed_before_answer, std::vector<bool>(c.answers.size(), false));
        EXPECT_FALSE(IsWindow(hwnd));
        EXPECT_EQ(hub.closed, std::vector<int>{WND_UPDATE_VERSION});
    }
}

TEST_F(UpdateVersionUiTest, PressesOnTheContentBoxGoNoFurtherButTheWheelScrollsIt) {
    ClosedRecorder hub;
    std::wstring content;
    // Sixty lines overflow the box, so it gets a non-zero scroll range for the wheel checks.
    for (int i = 1; i <= 60; ++i) {
        content += L"第" + std::to_wstring(i) + L"条:修复了若干问题\n";
    }
    CUpdateVersionUI* prompt = OpenPrompt(hub, nullptr, L"4.3.0.1", content);
    ASSERT_NE(prompt, nullptr);
    const HWND hwnd = *prompt;
    auto* box = dynamic_cast<CReadOnlyRichEditUI*>(ControlOf(hwnd, L"content_redit"));
    ASSERT_NE(box, nullptr);
    const RECT pos = box->GetPos();
    ASSERT_GT(box->GetScrollRange(), 0);

    // Inside the box, its scroll bar at the right edge included, the press is answered here;
    // elsewhere it goes on to the kit.
    const POINT inside[] = {CentreOf(box), {pos.right - 2, pos.top + 10}, {pos.left, pos.top}};
    for (POINT p : inside) {
        // A return of 1 means the window handled the press itself, including on the scroll bar and
        // the box's top-left corner.
        EXPECT_EQ(SendMessage(hwnd, WM_LBUTTONDOWN, 0, MAKELPARAM(p.x, p.y)), 1)
            << p.x << "," << p.y;
    }
    const POINT outside{pos.left + 5, pos.top - 5};
    EXPECT_EQ(SendMessage(hwnd, WM_LBUTTONDOWN, 0, MAKELPARAM(outside.x, outside.y)), 0);
    EXPECT_EQ(box->GetScrollPos(), 0);

    RECT window;
    GetWindowRect(hwnd, &window);
    auto wheel = [&](POINT client, int delta) {
        // WM_MOUSEWHEEL carries screen coordinates, so the window's origin is added to the client
        // point.
        const LPARAM screen = MAKELPARAM(static_cast<int>(window.left + client.x),
                                         static_cast<int>(window.top + client.y));
        SendMessage(hwnd, WM_MOUSEWHEEL,
                    static_cast<WPARAM>(static_cast<unsigned short>(delta)) << 16, screen);
    };
    wheel(CentreOf(box), -120);
    const int one_notch = box->GetScrollPos();
    EXPECT_GT(one_notch, 0);
    wheel(outside, -120);
    EXPECT_EQ(box->GetScrollPos(), one_notch) << "the wheel elsewhere leaves it alone";
    // A hundred notches in either direction is clamped to the range's end and start.
    wheel(CentreOf(box), -120 * 100);
    EXPECT_EQ(box->GetScrollPos(), box->GetScrollRange()) << "never past the end";
    wheel(CentreOf(box), 120 * 100);
    EXPECT_EQ(box->GetScrollPos(), 0);
    EXPECT_TRUE(dui::RenderWindowToPng(hwnd, (data_dir_ / "scrolled.png").string()));
    DestroyWindow(hwnd);
    PumpPendingMessages();
}

TEST_F(UpdateVersionUiTest, AVersionCannotBringMarkupIntoTheTitle) {
    ClosedRecorder hub;
    // The version carries markup-like characters, and the title below shows them with '<' and '>'
    // removed, so "4.3</c><c #FF0000>9" becomes "4.3/cc #FF00009" inside the blue span.
    CUpdateVersionUI* prompt = OpenPrompt(hub, nullptr, L"4.3</c><c #FF0000>9", L"<b>x</b>");
    ASSERT_NE(prompt, nullptr);
    const HWND hwnd = *prompt;
    EXPECT_EQ(ControlOf(hwnd, L"title_label")->GetText(),
              L"版本<c #0080FF>V4.3/cc #FF00009</c>优化更新内容:");
    // The content box shows plain text as it came.
    EXPECT_EQ(ControlOf(hwnd, L"content_redit")->GetText(), L"<b>x</b>");
    DestroyWindow(hwnd);
    PumpPendingMessages();
}

} // namespace
