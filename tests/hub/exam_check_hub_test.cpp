/*
 * Drives the exam hub with a check controller that logs its calls. The check window is opened by a
 * WM_OPEN_WINDOW posted to the hub. A whole run's reports then come from a second thread through
 * the hub's ExamCheckLink, and pumped messages deliver them on the test thread. Calls() is the log
 * shared by the controller and the window openers. Each test reads it after clearing it to isolate
 * the calls of one step.
 */
#include "hub_test_support.h"

#include "hub/exam_check_link.h"
#include "platform/dui/containers.h"
#include "ui/exam_check_ui.h"

namespace hubtest {
namespace {

using testing::ElementsAre;

// The check controller as the hub sees it, recording what the hub asks.
class RecordingCheck : public FakeCheck {
public:
    // Returning true lets the hub treat the run as started.
    bool StartCheck() override {
        Calls().push_back("check.StartCheck");
        return true;
    }
    void StopCheck() override { Calls().push_back("check.StopCheck"); }
    std::vector<std::string> GetCameraNames() override { return {"USB Camera"}; }
};

class ExamCheckHubTest : public HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        HubControllers controllers = FakeControllers();
        controllers.check = std::make_unique<RecordingCheck>();
        // The hub takes ownership of the controllers, including the recording check.
        hub_ = std::make_unique<CQSWebExamSystemDlg>(std::move(controllers), Environment());
        hub_->SetAppDelegate(&app_);
        hub_->SetWindowOpener(WND_WEB_BROWSER, &OpenStandInWindow<WND_WEB_BROWSER>);
        ASSERT_TRUE(hub_->Create());
    }
    void TearDown() override {
        // The hub and its windows go before the shared fixture is torn down.
        hub_.reset();
        HubTest::TearDown();
    }
    HWND OpenCheckWindow() {
        // There are two pumps: messages that the first pass posts while handling the open, such as
        // the window's own start, need a second pass.
        PostMessage(hub_->GetSafeHwnd(), WM_OPEN_WINDOW, WND_EXAM_CHECK, 0);
        PumpPendingMessages();
        PumpPendingMessages();
        return hub_->Windows().Handle(WND_EXAM_CHECK);
    }
    // The controller's reports of a whole run, from another thread as the run thread gives them.
    void Report(int failed_item, int result, std::wstring summary) {
        CExamCheckControllerDelegate* link = hub_->ExamCheckLink();
        std::thread run([&] {
            link->OnCheckItemResult(0, -1, 0, L"");
            for (int item = 0; item < 10; ++item) {
                link->OnCheckItemResult(item, item < 9 ? item + 1 : -1, item == failed_item ? 3 : 1,
                                        L"t");
            }
            link->OnLoginUrl(L"https://exam.test/login");
            link->OnCheckFinished(result, result == 1 ? 0 : 1, summary);
        });
        // Joining before the pump queues every report first. This also keeps the by-reference
        // captures alive.
        run.join();
        PumpPendingMessages();
    }

    std::unique_ptr<CQSWebExamSystemDlg> hub_;
};

TEST_F(ExamCheckHubTest, OpensTheCheckWindowWhichStartsARunAndShowsItsReports) {
    const HWND hwnd = OpenCheckWindow();
    ASSERT_NE(hwnd, nullptr);
    EXPECT_EQ(GetClassNameW(hwnd), L"ExamCheckUI");
    // Centred on the screen, shown and active.
    RECT rect{};
    GetWindowRect(hwnd, &rect);
    const int screen_width = GetSystemMetrics(SM_CXSCREEN);
    const int screen_height = GetSystemMetrics(SM_CYSCREEN);
    EXPECT_GT(rect.right - rect.left, 0);
    // The window is centred: a 1920-pixel screen and an 800-pixel window give a left edge of 560.
    EXPECT_EQ(rect.left, (screen_width - (rect.right - rect.left)) / 2);
    EXPECT_EQ(rect.top, (screen_height - (rect.bottom - rect.top)) / 2);
    EXPECT_TRUE(IsWindowVisible(hwnd));
    EXPECT_EQ(GetActiveWindow(), hwnd);
    EXPECT_TRUE(Contains(Calls(), "check.StartCheck"));
    Report(-1, 1, L"");
    auto* window = hub_->Windows().GetAs<CExamCheckUI>(WND_EXAM_CHECK);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(ControlOf(hwnd, L"title_label")->GetText(), L"检测通过");
    EXPECT_EQ(hub_->GetLoginUrl(), L"https://exam.test/login");

    // Starting the exam opens the browser with the login address and closes the check window.
    Calls().clear();
    ASSERT_TRUE(ClickControl(hwnd, L"startExamBtn"));
    PumpPendingMessages();
    PumpPendingMessages();
    EXPECT_TRUE(Contains(Calls(), "open 1014 https://exam.test/login"));
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_FALSE(hub_->Windows().Exists(WND_EXAM_CHECK));
}

// After a failed run nothing starts the exam, not even a start asked of the hub directly.
TEST_F(ExamCheckHubTest, AFailedRunNeverStartsTheExam) {
    const HWND hwnd = OpenCheckWindow();
    ASSERT_NE(hwnd, nullptr);
    Report(4, 3, L"<f 0><c #FF6D6D>客户端文件检测</c></f>");
    Calls().clear();
    // After a failure the start button is hidden, so the click finds nothing to press.
    EXPECT_FALSE(ClickControl(hwnd, L"startExamBtn")) << "hidden";
    // A start asked of the link directly is refused as well.
    hub_->ExamCheckLink()->OnStartExam(true);
    PumpPendingMessages();
    EXPECT_FALSE(Contains(Calls(), "open 1014 https://exam.test/login"));
    EXPECT_TRUE(IsWindow(hwnd));

    // Checking again asks for a new run; its pass lets the exam start.
    ASSERT_TRUE(ClickControl(hwnd, L"againCheckBtn"));
    PumpPendingMessages();
    EXPECT_TRUE(Contains(Calls(), "check.StartCheck"));
    Report(-1, 1, L"");
    ASSERT_TRUE(ClickControl(hwnd, L"startExamBtn"));
    PumpPendingMessages();
    PumpPendingMessages();
    EXPECT_TRUE(Contains(Calls(), "open 1014 https://exam.test/login"));
}

TEST_F(ExamCheckHubTest, ClosingTheWindowStopsTheRunAndQuits) {
    const HWND hwnd = OpenCheckWindow();
    ASSERT_NE(hwnd, nullptr);
    Calls().clear();
    ASSERT_TRUE(ClickControl(hwnd, L"checkCloseBtn"));
    PumpPendingMessages();
    PumpPendingMessages();
    // Closing asks the controller to stop before anything else is logged.
    EXPECT_EQ(Calls().front(), "check.StopCheck");
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_FALSE(IsWindow(hub_->GetSafeHwnd())) << "the hub ends with it";
}

} // namespace
} // namespace hubtest
