/*
 * Shows the exam check window on the X display, feeds it posted item results and a summary as a
 * check run would, and samples the screen. The progress area must show teal while items run and
 * red after a failed summary. The start button must stay hidden and refuse a click, and checking
 * again must ask the delegate for a second run. The hub's close callback deletes the window.
 */
#include "display_test_support.h"

#include "ui/exam_check_ui.h"

namespace {

bool Teal(Rgb p) {
    return p.r < 60 && p.g > 140 && p.b > 130;
}
bool Red(Rgb p) {
    return p.r > 220 && p.g < 140 && p.b < 140;
}

class RecordingDelegate : public CExamCheckUIDelegate {
public:
    void OnStartExam(bool start) override { calls.push_back(start ? "start" : "quit"); }
    void OnCheckRun(bool run) override { calls.push_back(run ? "run" : "stop"); }
    std::vector<std::string> calls;
};

class ExamCheckDisplayTest : public DisplayUiTest {
protected:
    // Wraps a CheckItemResult with the given index, next item and status in WM_CHECK_ITEM_RESULT.
    void Post(HWND hwnd, int index, int next, int status) {
        PostRecord(hwnd, WM_CHECK_ITEM_RESULT, 0,
                   std::make_unique<CheckItemResult>(CheckItemResult{index, next, status, L"x"}));
    }
};

// On the X display: the window while its checks run and after a failed run; the start button
// stays hidden and inert, and checking again starts over.
TEST_F(ExamCheckDisplayTest, ShowsARunningAndAFailedCheckOnScreen) {
    ClosedRecorder hub;
    RecordingDelegate delegate;
    auto* window = new CExamCheckUI;
    window->SetDelegate(&delegate);
    window->SetConfirm([](const std::wstring&, HWND) { return 2; });
    // The hub deletes the window when it reports the close, so the test never deletes it itself.
    hub.on_closed = [window](int) { delete window; };
    const HWND hwnd = window->CreateAndShow(WND_EXAM_CHECK, L"ExamCheckUI",
                                            L"check/ExamCheckUI.xml", nullptr, L"", hub.hwnd());
    ASSERT_NE(hwnd, nullptr);
    PumpMessagesFor(300);
    // Opening the window already asks the delegate for the first run.
    EXPECT_EQ(delegate.calls, std::vector<std::string>{"run"});

    // Status 0 with next -1 marks item 0 as running; the loop then passes items 0 to 3, which is 4
    // of 10 and gives the 40 asserted below.
    Post(hwnd, 0, -1, 0);
    for (int item = 0; item < 4; ++item) {
        Post(hwnd, item, item + 1, 1);
    }
    dui::CPaintManagerUI::FromWindow(hwnd)->LayoutNow();
    const RECT progress = ControlOf(hwnd, L"progress_label")->GetPos();
    cairo_surface_t* running =
        Snapshot(hwnd, [&](cairo_surface_t* png) { return Share(png, progress, Teal) > 0.03; });
    ASSERT_NE(running, nullptr);
    EXPECT_GT(Share(running, progress, Teal), 0.03) << "the progress ring and number";
    cairo_surface_destroy(running);
    EXPECT_EQ(ControlOf(hwnd, L"progress_label")->GetText(), L"<f 3>40</f><f 1>%</f>");

    for (int item = 4; item < 10; ++item) {
        // Item 4 gets status 3 and the rest pass; item 9's next of -1 ends the run.
        Post(hwnd, item, item < 9 ? item + 1 : -1, item == 4 ? 3 : 1);
    }
    // Summary with result 3 and a count of 1, the failed outcome the red check looks for.
    PostRecord(hwnd, WM_CHECK_FINISHED, 0,
               std::make_unique<CheckSummary>(
                   CheckSummary{3, 1, L"<f 0><c #FF6D6D>客户端文件检测</c></f>"}));
    cairo_surface_t* failed =
        Snapshot(hwnd, [&](cairo_surface_t* png) { return Share(png, progress, Red) > 0.03; });
    ASSERT_NE(failed, nullptr);
    EXPECT_GT(Share(failed, progress, Red), 0.03) << "the failed sign in red";
    cairo_surface_destroy(failed);
    EXPECT_FALSE(ControlOf(hwnd, L"startExamBtn")->IsVisible());
    // ClickControl must refuse the hidden button.
    EXPECT_FALSE(ClickControl(hwnd, L"startExamBtn"));
    ASSERT_TRUE(ClickControl(hwnd, L"againCheckBtn"));
    PumpMessagesFor(200);
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"run", "run"}));
    EXPECT_EQ(ControlOf(hwnd, L"title_label")->GetText(), L"正在检测,请稍后...");
    DestroyWindow(hwnd);
    PumpMessagesFor(200);
    // The hub must have seen exactly one close, for this window.
    EXPECT_EQ(hub.closed, std::vector<int>{WND_EXAM_CHECK});
}

} // namespace
