/*
 * Tests the exam check window without a real display: its header, rows and buttons as results
 * arrive, when the start button may start the exam, checking again, how close, help and camera
 * requests are routed, and rows for items that are switched off. The fixture gives each test its
 * own program directory, holding a copy of security.ini and named by QSEXAM_PROGRAM_DIR. Open
 * builds the window as the hub does, with a camera list, a confirm hook that records each question
 * and a recording shell opener. Item and Finish post records and pump them, so their effects can
 * be checked on the next line.
 */
#include "ui_test_support.h"
#include "tests/support/test_paths.h"

#include "foundation/public_function.h"
#include "platform/dui/containers.h"
#include "platform/dui/dui_text.h"
#include "qs_version.h"
#include "platform/shell/recording_shell_opener.h"
#include "tests/foundation/cipher_fixtures.h"
#include "ui/exam_check_ui.h"

#include <fstream>

#include <gmock/gmock.h>

#include <memory>

namespace {

using testing::HasSubstr;

class RecordingCheckDelegate : public CExamCheckUIDelegate {
public:
    void OnStartExam(bool start) override { calls.push_back(start ? "start" : "quit"); }
    void OnCheckRun(bool run) override { calls.push_back(run ? "run" : "stop"); }
    void OnCameraTest() override { calls.push_back("camera"); }
    std::vector<std::string> calls;
};

class ExamCheckUiTest : public UiTest {
protected:
    // The environment variable and security.ini are in place before any window opens, and the skip
    // flag cache is reset here and in TearDown.
    void SetUp() override {
        UiTest::SetUp();
        program_dir_ = data_dir_ / "program";
        std::filesystem::create_directories(program_dir_);
        ::setenv("QSEXAM_PROGRAM_DIR", program_dir_.c_str(), 1);
        std::filesystem::copy_file(qs::test::SourceDir() / "resources/program/security.ini",
                                   program_dir_ / "security.ini");
        CPublicFunction::ResetSkipFlagCacheForTesting();
    }
    void TearDown() override {
        // Destroys a window the test left open; the hub's close callback then deletes it.
        if (window_ != nullptr && IsWindow(*window_)) {
            DestroyWindow(*window_);
        }
        UiTest::TearDown();
        ::unsetenv("QSEXAM_PROGRAM_DIR");
        CPublicFunction::ResetSkipFlagCacheForTesting();
    }

    // Opens the window as the hub does; the hub frees it when it reports its closing.
    HWND Open() {
        auto* window = new CExamCheckUI;
        window->SetDelegate(&delegate_);
        // The names are read from cameras_ on each call, so a test can change them between items.
        window->SetCameraNames([this] { return cameras_; });
        // Records each question and answers with confirm_answer_; the case table below treats 2 as
        // confirmed and 1 or 0 as not.
        window->SetConfirm([this](const std::wstring& question, HWND) {
            questions_.push_back(question);
            return confirm_answer_;
        });
        window->SetShellOpener(&shell_);
        hub_.on_closed = [window](int) { delete window; };
        window_ = window;
        const HWND hwnd = window->CreateAndShow(
            WND_EXAM_CHECK, L"ExamCheckUI", L"check/ExamCheckUI.xml", nullptr, L"", hub_.hwnd());
        // Pumping lets the first run start, and the layout gives controls real positions for
        // clicks.
        PumpPendingMessages();
        window->GetPaintManager().LayoutNow();
        return hwnd;
    }

    void Item(HWND hwnd, int index, int next, int status, std::wstring text = L"") {
        PostRecord(hwnd, WM_CHECK_ITEM_RESULT, 0,
                   std::make_unique<CheckItemResult>(CheckItemResult{index, next, status, text}));
        PumpPendingMessages();
    }
    void Finish(HWND hwnd, int result, int count, std::wstring summary) {
        PostRecord(hwnd, WM_CHECK_FINISHED, 0,
                   std::make_unique<CheckSummary>(CheckSummary{result, count, summary}));
        PumpPendingMessages();
        window_->GetPaintManager().LayoutNow();
    }
    // A whole run with every item passing but the given one.
    void RunAll(HWND hwnd, int odd_item, int odd_status, int result, std::wstring summary) {
        Item(hwnd, 0, -1, 0);
        for (int item = 0; item < 10; ++item) {
            Item(hwnd, item, item < 9 ? item + 1 : -1, item == odd_item ? odd_status : 1,
                 L"文本" + std::to_wstring(item));
        }
        Finish(hwnd, result, summary.empty() ? 0 : 1, summary);
    }
    std::wstring Text(HWND hwnd, const wchar_t* name) {
        dui::CControlUI* control = ControlOf(hwnd, name);
        // "<missing>" keeps an absent control apart from one with empty text.
        return control != nullptr ? control->GetText() : L"<missing>";
    }
    bool Visible(HWND hwnd, const wchar_t* name) {
        dui::CControlUI* control = ControlOf(hwnd, name);
        return control != nullptr && control->IsVisible();
    }
    // Returns the named control inside the given row of check_list, or nullptr if that row is not
    // a container.
    dui::CControlUI* RowControl(int row, const wchar_t* name) {
        auto* list = dynamic_cast<dui::CContainerUI*>(ControlOf(*window_, L"check_list"));
        auto* item = dynamic_cast<dui::CContainerUI*>(list->GetItemAt(row));
        return item != nullptr ? item->FindSubControl(name) : nullptr;
    }

    ClosedRecorder hub_;
    RecordingCheckDelegate delegate_;
    qs::platform::RecordingShellOpener shell_;
    // One camera by default, so the camera row shows its test button.
    std::vector<std::string> cameras_{"USB Camera"};
    std::vector<std::wstring> questions_;
    int confirm_answer_ = 2;
    CExamCheckUI* window_ = nullptr;
    std::filesystem::path program_dir_;
};

TEST_F(ExamCheckUiTest, ShowsTheItemsAsTheyRunAndTheResult) {
    const HWND hwnd = Open();
    ASSERT_NE(hwnd, nullptr);
    EXPECT_EQ(delegate_.calls, std::vector<std::string>{"run"}) << "the first run starts at once";
    EXPECT_EQ(Text(hwnd, L"version_label"), std::wstring(L"版本:V") + QS_VERSION_WTEXT);
    auto* list = dynamic_cast<dui::CContainerUI*>(ControlOf(hwnd, L"check_list"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetCount(), 10);
    EXPECT_EQ(RowControl(3, L"check_name_label")->GetText(), L"冲突检测");
    EXPECT_EQ(RowControl(0, L"help_hint_label")->GetToolTip(), L"检测是否能正常联网,访问考试地址");
    EXPECT_FALSE(RowControl(1, L"hint_label")->IsVisible());
    EXPECT_TRUE(RowControl(1, L"cameraTestHor")->IsVisible());
    EXPECT_FALSE(Visible(hwnd, L"startExamBtn"));
    EXPECT_FALSE(Visible(hwnd, L"againCheckBtn"));

    // Status 0 marks item 0 as running before any result arrives.
    Item(hwnd, 0, -1, 0);
    EXPECT_EQ(Text(hwnd, L"check_label"), L"正在检测的项目:网络环境检测");
    EXPECT_EQ(Text(hwnd, L"progress_label"), L"<f 3>0</f><f 1>%</f>");
    EXPECT_TRUE(RowControl(0, L"status_gif")->IsVisible());
    Item(hwnd, 0, 1, 1, L"检测正常");
    Item(hwnd, 1, 2, 1, L"检测到摄像头");
    Item(hwnd, 2, 3, 2, L"系统检测到您的电脑日期和实际时间不符<b>");
    EXPECT_EQ(Text(hwnd, L"check_label"), L"正在检测的项目:冲突检测");
    // Three of ten items are done, giving 30.
    EXPECT_EQ(Text(hwnd, L"progress_label"), L"<f 3>30</f><f 1>%</f>");
    EXPECT_FALSE(RowControl(0, L"status_gif")->IsVisible());
    EXPECT_EQ(RowControl(0, L"icon_label")->GetText(), L"✓");
    EXPECT_EQ(RowControl(2, L"icon_label")->GetText(), L"!");
    EXPECT_EQ(RowControl(2, L"hint_label")->GetTextColor(), 0xFFFD8737u);
    // The angle brackets are stripped, so a result text cannot add markup.
    EXPECT_EQ(RowControl(2, L"hint_label")->GetText(), L"系统检测到您的电脑日期和实际时间不符b")
        << "no markup from a text";
    EXPECT_EQ(RowControl(1, L"hint_label2")->GetText(), L"检测到摄像头");
    EXPECT_TRUE(RowControl(1, L"cameraTestBtn")->IsVisible());
    EXPECT_EQ(RowControl(1, L"cameraTest_hint_label")->GetText(),
              L"若考试需要使用摄像头,请点击运行");
    EXPECT_TRUE(RowControl(3, L"status_gif")->IsVisible());
    EXPECT_TRUE(dui::RenderWindowToPng(hwnd, (data_dir_ / "running.png").string()));

    for (int item = 3; item < 10; ++item) {
        Item(hwnd, item, item < 9 ? item + 1 : -1, item == 6 ? 3 : 1, L"x");
    }
    EXPECT_EQ(Text(hwnd, L"progress_label"), L"<f 3>100</f><f 1>%</f>");
    // Result 3 with a count of 2, the failed outcome, naming two items.
    Finish(hwnd, 3, 2, L"<f 0><c #FD8737>时间检测</c>、<c #FF6D6D>虚拟机检测</c></f>");
    EXPECT_EQ(Text(hwnd, L"title_label"), L"检测未通过");
    EXPECT_FALSE(Visible(hwnd, L"check_label"));
    EXPECT_TRUE(Visible(hwnd, L"yc_hor"));
    EXPECT_EQ(Text(hwnd, L"yc_label"), L"检测到2项异常");
    EXPECT_THAT(dui::MarkupToPango(Text(hwnd, L"yc_detail_label")),
                HasSubstr("<span foreground=\"#FF6D6D\">虚拟机检测</span>"));
    EXPECT_THAT(ControlOf(hwnd, L"yc_help_label")->GetToolTip(), HasSubstr(L"红色：影响运行的项"));
    EXPECT_FALSE(Visible(hwnd, L"startExamBtn"));
    EXPECT_TRUE(Visible(hwnd, L"againCheckBtn"));
    EXPECT_EQ(ControlOf(hwnd, L"check_btn_ver")->GetFixedWidth(), 112);
    EXPECT_LE(ControlOf(hwnd, L"hint_ver")->GetFixedWidth(), 620);
    EXPECT_TRUE(dui::RenderWindowToPng(hwnd, (data_dir_ / "failed.png").string()));
}

// The start button by result: a pass starts at once, a warning asks first, a failure never
// starts, not even when the button's click reaches the window while it is hidden.
TEST_F(ExamCheckUiTest, StartsTheExamOnlyWhenTheResultAllowsIt) {
    // Results: 1 passed, 4 passed with a notice, 2 warning, 3 failed. answer is what the confirm
    // hook returns; asked, started and again_shown are the expected outcomes.
    struct Case {
        const char* name;
        int result;
        int answer;
        bool asked;
        bool started;
        bool again_shown;
    } cases[] = {
        {"passed", 1, 0, false, true, false},
        {"passed with a notice", 4, 0, false, true, false},
        {"warning, confirmed", 2, 2, true, true, true},
        {"warning, cancelled", 2, 1, true, false, true},
        {"warning, confirm closed", 2, 0, true, false, true},
        {"failed", 3, 2, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate_.calls.clear();
        questions_.clear();
        confirm_answer_ = c.answer;
        const HWND hwnd = Open();
        ASSERT_NE(hwnd, nullptr);
        // Item 5 carries the result's status except for 4, where all items pass; only results 2
        // and 3 get a summary text.
        RunAll(hwnd, 5, c.result == 4 ? 1 : c.result, c.result,
               c.result >= 2 && c.result <= 3 ? L"<f 0>x</f>" : L"");
        EXPECT_EQ(Visible(hwnd, L"startExamBtn"), c.result != 3);
        EXPECT_EQ(Visible(hwnd, L"againCheckBtn"), c.again_shown);
        // The button row is 240 wide only for a warning and 112 wide otherwise.
        EXPECT_EQ(ControlOf(hwnd, L"check_btn_ver")->GetFixedWidth(), c.result == 2 ? 240 : 112);
        // The click as the kit would route it, whether or not the button can be seen.
        dui::TNotifyUI click;
        click.sType = L"click";
        click.pSender = ControlOf(hwnd, L"startExamBtn");
        // Calls OnClick directly, so the hidden start button after a failure is still tried.
        window_->OnClick(click);
        EXPECT_EQ(questions_.size(), c.asked ? 1u : 0u);
        const bool started =
            std::count(delegate_.calls.begin(), delegate_.calls.end(), "start") == 1;
        EXPECT_EQ(started, c.started);
        if (c.asked && !c.started) {
            // After a warning that is not confirmed, the window must be back at the top of the Z
            // order.
            EXPECT_EQ(GetZOrder().front(), hwnd) << "back on top";
        }
        DestroyWindow(hwnd);
        PumpPendingMessages();
        // Cleared so that TearDown does not touch a window that is already gone.
        window_ = nullptr;
    }
}

TEST_F(ExamCheckUiTest, NoStartBeforeAResultNorAfterARepeat) {
    const HWND hwnd = Open();
    dui::TNotifyUI click;
    click.sType = L"click";
    click.pSender = ControlOf(hwnd, L"startExamBtn");
    // A click before any result must not start the exam; the expected calls below contain no start
    // from it.
    window_->OnClick(click);
    RunAll(hwnd, -1, 1, 1, L"");
    EXPECT_TRUE(window_->Passed());
    ASSERT_TRUE(ClickControl(hwnd, L"startExamBtn"));
    PumpPendingMessages();
    EXPECT_EQ(delegate_.calls, (std::vector<std::string>{"run", "start"}));
}

TEST_F(ExamCheckUiTest, CheckAgainResetsTheHeaderAndTheRows) {
    const HWND hwnd = Open();
    // Item 1 ends with a warning and so does the run, which fills the row and shows the
    // check-again button.
    RunAll(hwnd, 1, 2, 2, L"<f 0><c #FD8737>摄像头检测</c></f>");
    ASSERT_TRUE(ClickControl(hwnd, L"againCheckBtn"));
    PumpPendingMessages();
    EXPECT_EQ(delegate_.calls, (std::vector<std::string>{"run", "run"}));
    EXPECT_EQ(Text(hwnd, L"title_label"), L"正在检测,请稍后...");
    EXPECT_EQ(Text(hwnd, L"check_label"), L"");
    EXPECT_FALSE(Visible(hwnd, L"yc_hor"));
    EXPECT_FALSE(Visible(hwnd, L"startExamBtn"));
    EXPECT_FALSE(Visible(hwnd, L"againCheckBtn"));
    EXPECT_FALSE(window_->Passed());
    EXPECT_EQ(RowControl(1, L"hint_label2")->GetText(), L"");
    EXPECT_FALSE(RowControl(1, L"cameraTestBtn")->IsVisible());
    // The new run's results show as the first did.
    RunAll(hwnd, -1, 1, 1, L"");
    EXPECT_EQ(Text(hwnd, L"title_label"), L"检测通过");
    EXPECT_EQ(Text(hwnd, L"check_label"), L"检测完成");
}

TEST_F(ExamCheckUiTest, CloseHelpAndCameraGoThroughTheHub) {
    cameras_.clear();
    const HWND hwnd = Open();
    // With no cameras, a warning on item 1 leaves the camera test button hidden.
    Item(hwnd, 1, 2, 2, L"未检测到摄像头");
    EXPECT_FALSE(RowControl(1, L"cameraTestBtn")->IsVisible()) << "no camera to test";
    cameras_ = {"USB Camera"};
    Item(hwnd, 1, 2, 1, L"检测到摄像头");
    ASSERT_TRUE(RowControl(1, L"cameraTestBtn")->IsVisible());
    window_->GetPaintManager().LayoutNow();
    // The hit test must land in the client area; the click adds "camera" to the delegate's calls.
    EXPECT_EQ(dui::DeliverClick(hwnd, CentreOf(RowControl(1, L"cameraTestBtn"))), HTCLIENT);
    ASSERT_TRUE(ClickControl(hwnd, L"helpBtn"));
    ASSERT_EQ(shell_.opened_uris().size(), 1u);
    EXPECT_EQ(shell_.opened_uris()[0].rfind("https://", 0), 0u);
    // The system close stops the run and quits, but the window stays for the hub to close.
    SendMessage(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(IsWindow(hwnd));
    ASSERT_TRUE(ClickControl(hwnd, L"checkCloseBtn"));
    PumpPendingMessages();
    // After the camera, the system close and the close button each add a stop and a quit.
    EXPECT_EQ(delegate_.calls,
              (std::vector<std::string>{"run", "camera", "stop", "quit", "stop", "quit"}));
}

// Items 2 and 9 switched off: no rows for them, their reports are dropped, and the header names
// the item really being checked, with the share of the shown items done.
TEST_F(ExamCheckUiTest, SwitchedOffItemsHaveNoRowsAndTheProgressIsReal) {
    const auto fixtures = LoadCipherFixtures();
    // The fixture value goes into the JUMP_ALL field of config.ini before Open, which leaves eight
    // rows.
    std::ofstream(program_dir_ / "config.ini")
        << "[JUMP_ALL]\nfield=" << fixtures.at("skip_items_2_and_9").value << "\n";
    const HWND hwnd = Open();
    auto* list = dynamic_cast<dui::CContainerUI*>(ControlOf(hwnd, L"check_list"));
    ASSERT_EQ(list->GetCount(), 8);
    Item(hwnd, 0, -1, 0);
    Item(hwnd, 0, 1, 1);
    Item(hwnd, 1, 2, 1);
    EXPECT_EQ(Text(hwnd, L"check_label"), L"正在检测的项目:冲突检测");
    // Two of the eight shown items are done, giving 25.
    EXPECT_EQ(Text(hwnd, L"progress_label"), L"<f 3>25</f><f 1>%</f>");
    // These three reports are for item 2, which is switched off, and for the out-of-range indexes
    // 12 and -1; none of them may move the progress.
    Item(hwnd, 2, 3, 2, L"dropped");
    Item(hwnd, 12, 13, 3, L"dropped");
    Item(hwnd, -1, 0, 3, L"dropped");
    EXPECT_EQ(Text(hwnd, L"progress_label"), L"<f 3>25</f><f 1>%</f>");
    // Row 2 now holds the item that was row 3 in the full list, and the dropped reports left its
    // hint empty.
    EXPECT_EQ(RowControl(2, L"check_name_label")->GetText(), L"冲突检测");
    EXPECT_EQ(RowControl(2, L"hint_label")->GetText(), L"");
}

} // namespace
