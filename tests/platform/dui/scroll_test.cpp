#include "fixture_window.h"

#include "platform/dui/dialog_builder.h"

#include <string>

namespace {

using ScrollTest = DuiTest;

// Screen point of a client point, as the wheel reports it.
LPARAM ScreenLParam(HWND hwnd, POINT client) {
    ClientToScreen(hwnd, &client);
    return MAKELPARAM(static_cast<int>(client.x), static_cast<int>(client.y));
}

WPARAM WheelWParam(int delta) {
    return static_cast<WPARAM>(static_cast<unsigned short>(delta)) << 16;
}

struct ScrollWindow {
    FixtureWindow window{L"scroll.xml"};
    dui::CContainerUI* column = nullptr;

    void Open() {
        ASSERT_NE(window.CreatePopup(), nullptr);
        SetWindowPos(window, nullptr, 40, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        PumpPendingMessages();
        window.GetPaintManager().LayoutNow();
        column = dynamic_cast<dui::CContainerUI*>(window.Find(L"column"));
        ASSERT_NE(column, nullptr);
    }
};

TEST_F(ScrollTest, ColumnTallerThanItsBoxScrollsByBarWheelAndThumb) {
    ScrollWindow w;
    w.Open();
    dui::CContainerUI* column = w.column;
    // Ten rows of 30 in a box of 100: 200 to scroll, and the bar takes its width from the rows.
    EXPECT_EQ(column->GetScrollRange(), 200);
    dui::CScrollBarUI* bar = column->GetVerticalScrollBar();
    ASSERT_NE(bar, nullptr);
    const RECT box = column->GetPos();
    EXPECT_EQ(bar->GetPos().right, box.right);
    EXPECT_EQ(w.window.Find(L"row0")->GetPos().right, bar->GetPos().left);

    // A wheel notch towards the user over a row scrolls down by one step; hit tests follow.
    const POINT over_rows{50, static_cast<long>(box.top) + 10};
    SendMessage(w.window, WM_MOUSEWHEEL, WheelWParam(-120), ScreenLParam(w.window, over_rows));
    EXPECT_EQ(column->GetScrollPos(), 40);
    EXPECT_EQ(w.window.GetPaintManager().FindControl(over_rows), w.window.Find(L"row1"));
    EXPECT_NE(std::find(w.window.notes.begin(), w.window.notes.end(), L"scroll:column"),
              w.window.notes.end());

    // Far past either end the position stays within the range.
    SendMessage(w.window, WM_MOUSEWHEEL, WheelWParam(-120 * 20), ScreenLParam(w.window, over_rows));
    EXPECT_EQ(column->GetScrollPos(), 200);
    EXPECT_EQ(w.window.GetPaintManager().FindControl(POINT{50, box.bottom - 5}),
              w.window.Find(L"row9"));
    SendMessage(w.window, WM_MOUSEWHEEL, WheelWParam(120 * 20), ScreenLParam(w.window, over_rows));
    EXPECT_EQ(column->GetScrollPos(), 0);

    // A press on the track below the thumb pages down by the box's height.
    const RECT thumb = bar->GetThumbRect();
    EXPECT_EQ(thumb.top, box.top);
    EXPECT_EQ(thumb.bottom - thumb.top, 100 * 100 / 300);
    const long bar_x = (bar->GetPos().left + bar->GetPos().right) / 2;
    dui::DeliverClick(w.window, {bar_x, box.bottom - 2});
    EXPECT_EQ(column->GetScrollPos(), 100);

    // Dragging the thumb moves the content in proportion: the whole travel is the whole range.
    const RECT moved = bar->GetThumbRect();
    const long grab_y = (moved.top + moved.bottom) / 2;
    dui::DeliverMouseDown(w.window, {bar_x, grab_y});
    const long travel = (box.bottom - box.top) - (moved.bottom - moved.top);
    dui::DeliverMouseMove(w.window, {bar_x, grab_y - travel / 2});
    dui::DeliverMouseUp(w.window, {bar_x, grab_y - travel / 2});
    EXPECT_NEAR(column->GetScrollPos(), 0, 3);

    // Rows are painted only inside the box: nothing of them below it.
    column->EnsureVisible(w.window.Find(L"row9"));
    EXPECT_EQ(w.window.Find(L"row9")->GetPos().bottom, box.bottom);
    DestroyWindow(w.window);
}

TEST_F(ScrollTest, ColumnThatFitsShowsNoBarAndIgnoresTheWheel) {
    ScrollWindow w;
    w.Open();
    auto* column = dynamic_cast<dui::CContainerUI*>(w.window.Find(L"short_column"));
    ASSERT_NE(column, nullptr);
    EXPECT_EQ(column->GetScrollRange(), 0);
    EXPECT_EQ(w.window.Find(L"only_row")->GetPos().right, column->GetPos().right);
    const POINT over{20, column->GetPos().top + 5};
    // The turn goes up to the outer column, which does not scroll either.
    SendMessage(w.window, WM_MOUSEWHEEL, WheelWParam(-120), ScreenLParam(w.window, over));
    EXPECT_EQ(column->GetScrollPos(), 0);
    EXPECT_EQ(w.column->GetScrollPos(), 0);
    DestroyWindow(w.window);
}

TEST_F(ScrollTest, LongTextGrowsWithItsWrappedLinesAndScrolls) {
    ScrollWindow w;
    w.Open();
    auto* column = dynamic_cast<dui::CContainerUI*>(w.window.Find(L"text_column"));
    dui::CControlUI* text = w.window.Find(L"long_text");
    ASSERT_NE(column, nullptr);
    ASSERT_NE(text, nullptr);
    text->SetText(L"短");
    w.window.GetPaintManager().LayoutNow();
    EXPECT_EQ(column->GetScrollRange(), 0);
    const long one_line = text->GetHeight();
    EXPECT_GT(one_line, 0);

    std::wstring paragraph;
    for (int i = 0; i < 40; ++i) {
        paragraph += L"考试期间请保持端正坐姿，不要离开座位。";
    }
    text->SetText(paragraph);
    w.window.GetPaintManager().LayoutNow();
    EXPECT_GT(text->GetHeight(), 10 * one_line);
    EXPECT_EQ(column->GetScrollRange(), text->GetHeight() - column->GetHeight());
    column->SetScrollPos(column->GetScrollRange());
    EXPECT_EQ(text->GetPos().bottom, column->GetPos().bottom);
    DestroyWindow(w.window);
}

} // namespace
