/*
 * Tests the face collection window, its top bar and the instruction reader.
 * ReadFaceCheckInstructions reads face_check_config.ini, and CCollectUserFaceInfoUI shows the user
 * name and instructions, publishes its preview and reports to its delegate. CTopUI steps an
 * animation frame on each timer tick. CollectRig writes the ini into the program folder, which
 * each test names through QSEXAM_PROGRAM_DIR before opening the window and unsets afterwards. The
 * hub deletes the window when it closes.
 */
#include "ui_test_support.h"

#include "foundation/file_helpers.h"
#include "platform/dui/containers.h"
#include "ui/collect_user_face_info_ui.h"

#include <fstream>

namespace {

using CollectWindowsTest = UiTest;

TEST_F(CollectWindowsTest, InstructionsAreTheNonEmptyFieldsUpToTheCount) {
    const auto ini = data_dir_ / "face_check_config.ini";
    struct Case {
        std::string text;
        std::vector<std::wstring> expected;
    };
    // Empty fields are skipped, and only field_1 up to field_count are read. A negative count or a
    // section other than [info] gives nothing, and a very large count is capped, so field_7 is
    // read but field_101 is not.
    const std::vector<Case> cases = {
        {"[info]\nfield_count=3\nfield_1=请正对摄像头\nfield_2=\nfield_3=保持光线充足\n",
         {L"请正对摄像头", L"保持光线充足"}},
        {"[info]\nfield_count=1\nfield_1=一\nfield_2=二\n", {L"一"}},
        {"[info]\nfield_count=-4\nfield_1=一\n", {}},
        {"[other]\nfield_count=1\nfield_1=一\n", {}},
        {"[info]\nfield_count=100000\nfield_7=七\nfield_101=超出\n", {L"七"}},
    };
    for (const Case& c : cases) {
        // trunc rewrites the file from scratch for each case.
        std::ofstream(ini, std::ios::trunc) << c.text;
        EXPECT_EQ(ReadFaceCheckInstructions(ini.wstring()), c.expected) << c.text;
    }
    // A missing file gives an empty list rather than an error.
    EXPECT_TRUE(ReadFaceCheckInstructions((data_dir_ / "missing.ini").wstring()).empty());
}

class RecordingCollect : public CCollectUserFaceInfoUIDelegate, public CTopUIDelegate {
public:
    void OnCollectClosed(int result) override {
        events.push_back("closed:" + std::to_string(result));
    }
    void OnCollectShown() override { events.push_back("shown"); }
    void OnCollectReopenCamera() override { events.push_back("reopen"); }
    void OnAnimationStarted() override { events.push_back("started"); }
    void OnAnimationFinished() override { events.push_back("finished"); }
    std::vector<std::string> events;
};

struct CollectRig {
    ClosedRecorder hub;
    RecordingCollect delegate;
    int publishes = 0;
    int clears = 0;
    CCollectUserFaceInfoUI* window = nullptr;

    // Writes the instructions into program, which the caller must also set as QSEXAM_PROGRAM_DIR.
    // Pumping after creation lets the window's posted start-up work run, so "shown" and one
    // publish are recorded before Open returns.
    HWND Open(const std::filesystem::path& program) {
        std::ofstream(program / "face_check_config.ini")
            << "[info]\nfield_count=3\nfield_1=请正对摄像头\nfield_2=\nfield_3=保持光线充足\n";
        window = new CCollectUserFaceInfoUI;
        window->SetDelegate(&delegate);
        window->SetUserName(L"张三");
        window->SetPreviewPublisher(
            [this](const std::shared_ptr<dui::VideoFrameSink>& sink, const RECT& box) {
                ++publishes;
                // A publish counts as done only for a real sink and a box with positive width.
                return sink != nullptr && box.right > box.left;
            },
            [this](const std::shared_ptr<dui::VideoFrameSink>&) { ++clears; });
        // The hub deletes the window on close, so Open makes it with new.
        hub.on_closed = [this](int) { delete window; };
        const HWND hwnd =
            window->CreateAndShow(WND_COLLECT_USER_FACE_INFO, L"CollectUserFaceInfoUI",
                                  L"CollectDataUI.xml", nullptr, L"", hub.hwnd());
        PumpPendingMessages();
        return hwnd;
    }
};

TEST_F(CollectWindowsTest, CollectionWindowShowsTheNameAndInstructionsAndReportsOneResult) {
    const auto program = data_dir_ / "program";
    std::filesystem::create_directories(program);
    ::setenv("QSEXAM_PROGRAM_DIR", program.c_str(), 1);
    CollectRig rig;
    const HWND hwnd = rig.Open(program);
    ASSERT_NE(hwnd, nullptr);
    EXPECT_EQ(ControlOf(hwnd, L"uname_label")->GetText(), L"张三");
    auto* list = dynamic_cast<dui::CContainerUI*>(ControlOf(hwnd, L"check_value_list"));
    ASSERT_NE(list, nullptr);
    // Three fields are configured, but the empty field_2 is skipped, which leaves two rows.
    ASSERT_EQ(list->GetCount(), 2);
    EXPECT_EQ(list->GetItemAt(1)->FindControlByName(L"info_label")->GetText(), L"保持光线充足");
    EXPECT_EQ(rig.delegate.events, std::vector<std::string>{"shown"});
    EXPECT_EQ(rig.publishes, 1);
    RECT rect{};
    GetWindowRect(hwnd, &rect);
    EXPECT_EQ(rect.right - rect.left, 1280);
    EXPECT_EQ(rect.bottom - rect.top, 1024);

    // Reporting a ready camera sends "reopen". The finish result 4 is posted ahead of the close,
    // so the close reports 4, and the preview is cleared once.
    SendMessage(hwnd, WM_COLLECT_CAMERA_READY, 0, 0);
    PostMessage(hwnd, WM_COLLECT_FINISHED, 0, 4);
    PostMessage(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    PumpPendingMessages();
    EXPECT_EQ(rig.delegate.events, (std::vector<std::string>{"shown", "reopen", "closed:4"}));
    EXPECT_EQ(rig.hub.closed, std::vector<int>{WND_COLLECT_USER_FACE_INFO});
    EXPECT_EQ(rig.clears, 1);
    ::unsetenv("QSEXAM_PROGRAM_DIR");
}

TEST_F(CollectWindowsTest, ClosingTheCollectionWindowFromOutsideReportsZero) {
    const auto program = data_dir_ / "program";
    std::filesystem::create_directories(program);
    ::setenv("QSEXAM_PROGRAM_DIR", program.c_str(), 1);
    CollectRig rig;
    const HWND hwnd = rig.Open(program);
    ASSERT_NE(hwnd, nullptr);
    // A close from outside, with no finish posted, reports 0.
    SendMessage(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    PumpPendingMessages();
    EXPECT_EQ(rig.delegate.events, (std::vector<std::string>{"shown", "closed:0"}));
    ::unsetenv("QSEXAM_PROGRAM_DIR");
}

TEST_F(CollectWindowsTest, TopBarAnimationEndsAfterNinetyEightTicksAndRestartsOnRequest) {
    ClosedRecorder hub;
    RecordingCollect delegate;
    auto* top = new CTopUI;
    top->SetDelegate(&delegate);
    hub.on_closed = [top](int) { delete top; };
    const HWND hwnd =
        top->CreateAndShow(WND_TOP, L"TopUI", L"TopUI.xml", nullptr, L"顶窗口", hub.hwnd());
    ASSERT_NE(hwnd, nullptr);
    PumpPendingMessages();
    // The blink hint stays hidden until ShowBlinkHint(true).
    EXPECT_FALSE(ControlOf(hwnd, L"eye_hint_label")->IsVisible());
    top->ShowBlinkHint(true);
    EXPECT_TRUE(ControlOf(hwnd, L"eye_hint_label")->IsVisible());

    // Start shows frame 1 and each tick moves two frames ahead, so 97 ticks reach 1 + 97 × 2 =
    // 195. Tick 98 reaches 197, stops the animation and reports "finished".
    SendMessage(hwnd, WM_TOP_ANIMATION_START, 0, 0);
    EXPECT_EQ(top->GetShownFrame(), 1);
    for (int tick = 1; tick <= 97; ++tick) {
        SendMessage(hwnd, WM_TIMER, CTopUI::kAnimationTimerId, 0);
    }
    EXPECT_EQ(top->GetShownFrame(), 195);
    EXPECT_TRUE(top->IsAnimating());
    SendMessage(hwnd, WM_TIMER, CTopUI::kAnimationTimerId, 0);
    EXPECT_EQ(top->GetShownFrame(), 197);
    EXPECT_FALSE(top->IsAnimating());
    // A tick that arrives after the stop changes nothing and reports nothing.
    SendMessage(hwnd, WM_TIMER, CTopUI::kAnimationTimerId, 0); // a queued tick
    EXPECT_EQ(delegate.events, (std::vector<std::string>{"started", "finished"}));

    // Retry: again from frame 1 without a start report; a stop freezes the frame.
    SendMessage(hwnd, WM_TOP_ANIMATION_STOP, 0, 1);
    EXPECT_EQ(top->GetShownFrame(), 1);
    SendMessage(hwnd, WM_TIMER, CTopUI::kAnimationTimerId, 0);
    SendMessage(hwnd, WM_TOP_ANIMATION_STOP, 0, 0);
    SendMessage(hwnd, WM_TIMER, CTopUI::kAnimationTimerId, 0);
    EXPECT_EQ(top->GetShownFrame(), 3);
    // A new start resets to frame 1 and reports "started" again.
    SendMessage(hwnd, WM_TOP_ANIMATION_START, 0, 0);
    EXPECT_EQ(top->GetShownFrame(), 1);
    EXPECT_EQ(delegate.events, (std::vector<std::string>{"started", "finished", "started"}));
    DestroyWindow(hwnd);
    PumpPendingMessages();
}

} // namespace
