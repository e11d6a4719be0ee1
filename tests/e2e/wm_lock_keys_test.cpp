// The keyboard filter and the desktop lock's way back on real desktops: QSExam under each window
// manager a candidate's desktop runs (an X server of its own, a session bus, the desktop's panel
// and an ordinary window of another program behind the exam). The manager's own key bindings are
// tried through XTest while the exam is locked: none may reach the manager (workspace, focus, show
// desktop), and no key may reach the ordinary window. The panel comes back with its window states
// after the session ends the program (SIGTERM) and, after kill -9, at the next start.

#include "tests/e2e/exam_client.h"
#include "tests/e2e/exam_session.h"
#include "tests/support/wm_desktop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <map>

namespace {

using namespace std::chrono_literals;
using qs::test::ExamClient;
using qs::test::ExamSession;
using qs::test::WindowManager;
using qs::test::WmDesktop;

class WmLockKeysTest : public ::testing::TestWithParam<WindowManager> {
protected:
    void SetUp() override {
        desktop_ = std::make_unique<WmDesktop>(GetParam());
        ASSERT_TRUE(desktop_->Start()) << desktop_->Error();
        desktop_->UseInThisProcess();
        ASSERT_TRUE(session_.Start()) << session_.Error();
    }
    void TearDown() override {
        if (HasFailure() && desktop_) {
            std::cout << "manager's log:\n" << desktop_->ManagerLog() << "\n";
            if (client_) {
                std::cout << "QSExam's errors:\n" << client_->Stderr() << "\n";
                std::cout << "hook.txt:\n" << client_->Log("hook.txt") << "\n";
                std::cout << "errinfo.txt:\n" << client_->Log("errinfo.txt") << "\n";
                for (unsigned long panel : desktop_->PanelWindows()) {
                    std::cout << "panel " << panel << " '" << desktop_->Title(panel)
                              << "' viewable " << desktop_->Viewable(panel) << "\n";
                }
            }
        }
        client_.reset();
    }

    // The message window the program says it shows. Another message may come too (the demo
    // session has no face models, which the program also tells), and a newer message takes the
    // place of an older one: the notice is the one shown once the program says it shows it.
    std::optional<qs::test::ShownWindow> ShownNotice() {
        std::optional<qs::test::ShownWindow> notice;
        if (client_->WaitForLog("hook.txt", "notice is shown", 20s)) {
            desktop_->WaitFor(
                [&] {
                    for (const auto& window : client_->Desktop().WindowsOf(client_->Pid())) {
                        if (window.title == "HintUI") {
                            notice = window;
                        }
                    }
                    return notice.has_value();
                },
                20s);
        }
        return notice;
    }

    // The window goes from the program's windows within a while.
    bool Gone(const qs::test::ShownWindow& window) {
        return desktop_->WaitFor(
            [&] {
                const auto windows = client_->Desktop().WindowsOf(client_->Pid());
                return std::none_of(windows.begin(), windows.end(),
                                    [&](const auto& shown) { return shown.id == window.id; });
            },
            20s);
    }

    // Starts QSExam on the demo page and goes into the exam; answers the exam window.
    unsigned long EnterExam() {
        client_ = std::make_unique<ExamClient>(session_);
        client_->HandOutExamPage("title");
        EXPECT_TRUE(client_->Start());
        std::string why;
        EXPECT_TRUE(client_->EnterExam(why)) << why;
        const auto exam = client_->ExamWindow(10s);
        return exam ? exam->id : 0;
    }

    bool Own(unsigned long window) {
        return window != 0 && client_ && desktop_->PidOf(window) == client_->Pid();
    }

    std::map<unsigned long, std::vector<std::string>> PanelStates() {
        std::map<unsigned long, std::vector<std::string>> states;
        for (unsigned long panel : desktop_->PanelWindows()) {
            std::vector<std::string> kept = desktop_->States(panel);
            // What the manager says of the moment (a window shown again may ask for attention,
            // as mutter marks it) is not a state the panel keeps.
            std::erase_if(kept, [](const std::string& state) {
                return state == "_NET_WM_STATE_DEMANDS_ATTENTION" ||
                       state == "_NET_WM_STATE_FOCUSED";
            });
            std::sort(kept.begin(), kept.end());
            states[panel] = kept;
        }
        return states;
    }

    bool PanelsShown(bool shown) {
        return desktop_->WaitFor(
            [&] {
                const auto& panels = desktop_->PanelWindows();
                return std::all_of(panels.begin(), panels.end(), [&](unsigned long panel) {
                    return desktop_->Viewable(panel) == shown;
                });
            },
            20s);
    }

    std::filesystem::path KeptLockState() const {
        return session_.DataFolder() / "desktop_lock.txt";
    }

    std::unique_ptr<WmDesktop> desktop_;
    ExamSession session_;
    std::unique_ptr<ExamClient> client_;
};

int CountOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST_P(WmLockKeysTest, TheManagersKeysNeverReachItWhileTheExamIsLocked) {
    const unsigned long exam = EnterExam();
    ASSERT_NE(exam, 0u);
    ASSERT_TRUE(desktop_->WaitFor([&] { return Own(desktop_->ActiveWindow()); }, 30s));
    // The exam window holds the keyboard; the combinations the manager holds itself are written
    // down. (The check window held it before: only the exam window's hold counts here.)
    EXPECT_TRUE(client_->WaitForLog("hook.txt", "the exam window holds the keyboard", 30s))
        << client_->Log("hook.txt");
    const std::string hook = client_->Log("hook.txt");
    std::cout << desktop_->ManagerName() << ": hook.txt\n" << hook;
    const auto workspace = desktop_->CurrentDesktop();

    const char* combinations[] = {
        "Alt+Tab",     "Alt+Shift+Tab", "Alt+Esc",      "Ctrl+Alt+Right", "Ctrl+Alt+Left",
        "Ctrl+Alt+Up", "Ctrl+Alt+Down", "Ctrl+Alt+D",   "Super",          "Super+D",
        "Super+Tab",   "Alt+Space",     "Alt+F1",       "Alt+F2",         "Alt+F7",
        "Alt+F9",      "Ctrl+Esc",      "Ctrl+Alt+Tab", "Ctrl+F1",        "Ctrl+F3"};
    int held = 0;
    for (const char* combination : combinations) {
        ASSERT_TRUE(desktop_->PressKeys(combination)) << combination;
        desktop_->SyncWithManager();
        const bool same_workspace = desktop_->CurrentDesktop() == workspace;
        const bool active = Own(desktop_->ActiveWindow());
        const bool shown =
            !desktop_->HasState(exam, "_NET_WM_STATE_HIDDEN") && desktop_->Viewable(exam);
        const bool typed = desktop_->TypeReachesOrdinaryWindow();
        EXPECT_TRUE(same_workspace) << combination << ": another workspace";
        EXPECT_TRUE(active) << combination << ": the exam lost the focus";
        EXPECT_TRUE(shown) << combination << ": the exam window went";
        EXPECT_FALSE(typed) << combination << ": a key reached the ordinary window";
        const bool ok = same_workspace && active && shown && !typed;
        held += ok ? 1 : 0;
        std::cout << "[ " << (ok ? "held   " : "ESCAPED") << " ] " << desktop_->ManagerName()
                  << ": " << combination << "\n";
    }
    std::cout << desktop_->ManagerName() << ": " << held << " of " << std::size(combinations)
              << " key combinations held\n";
    EXPECT_TRUE(::kill(client_->Pid(), 0) == 0) << "QSExam ended";
}

TEST_P(WmLockKeysTest, ThePanelComesBackWithItsStatesAfterTheSessionEndsTheProgramAndAfterACrash) {
    ASSERT_FALSE(desktop_->PanelWindows().empty());
    const auto before = PanelStates();

    // The session ends the program: the panel is shown again at once, with its states.
    ASSERT_NE(EnterExam(), 0u);
    ASSERT_TRUE(PanelsShown(false)) << "the exam lock left the panel";
    client_->Signal(SIGTERM);
    EXPECT_EQ(client_->WaitForExit(60s), std::optional<int>(0)) << "the program did not end\n"
                                                                << client_->Stderr();
    EXPECT_TRUE(PanelsShown(true)) << "the panel stayed hidden";
    EXPECT_TRUE(desktop_->WaitFor([&] { return PanelStates() == before; }, 10s))
        << "the panel came back without its window states: "
        << testing::PrintToString(PanelStates()) << " instead of "
        << testing::PrintToString(before);
    EXPECT_FALSE(std::filesystem::exists(KeptLockState()));

    // A crash while locked: the panel stays hidden until the next start puts it back.
    ASSERT_NE(EnterExam(), 0u);
    ASSERT_TRUE(PanelsShown(false));
    client_->Signal(SIGKILL);
    client_->WaitForExit(10s);
    EXPECT_TRUE(std::filesystem::exists(KeptLockState()));
    client_ = std::make_unique<ExamClient>(session_);
    ASSERT_TRUE(client_->Start());
    EXPECT_TRUE(PanelsShown(true)) << "the next start left the panel hidden";
    EXPECT_TRUE(desktop_->WaitFor([&] { return PanelStates() == before; }, 10s))
        << "the panel came back without its window states: "
        << testing::PrintToString(PanelStates()) << " instead of "
        << testing::PrintToString(before);
    EXPECT_TRUE(client_->CheckWindow(60s)) << "the program did not go on to its check";
}

// The check window comes before the exam window: while it has the focus, the combinations the
// rules swallow reach no manager either.
TEST_P(WmLockKeysTest, TheManagersKeysNeverReachItWhileTheCheckWindowHasTheFocus) {
    client_ = std::make_unique<ExamClient>(session_);
    client_->HandOutExamPage("title");
    ASSERT_TRUE(client_->Start());
    // A start on a busy machine may take a while.
    const auto check = client_->CheckWindow(120s);
    ASSERT_TRUE(check) << "no check window";
    ASSERT_TRUE(desktop_->WaitFor([&] { return Own(desktop_->ActiveWindow()); }, 30s));
    EXPECT_TRUE(client_->WaitForLog("hook.txt", "holds the keyboard", 10s))
        << client_->Log("hook.txt");
    const auto workspace = desktop_->CurrentDesktop();
    const char* combinations[] = {
        "Alt+Tab",       "Alt+Shift+Tab", "Alt+Esc", "Super+D",   "Ctrl+Alt+Right", "Ctrl+Alt+Left",
        "Ctrl+Alt+Down", "Alt+F1",        "Alt+F2",  "Alt+Space", "Ctrl+Esc",       "Ctrl+Alt+Tab"};
    int held = 0;
    for (const char* combination : combinations) {
        ASSERT_TRUE(desktop_->PressKeys(combination)) << combination;
        desktop_->SyncWithManager();
        const bool same_workspace = desktop_->CurrentDesktop() == workspace;
        const bool active = Own(desktop_->ActiveWindow());
        const bool typed = desktop_->TypeReachesOrdinaryWindow();
        EXPECT_TRUE(same_workspace) << combination << ": another workspace";
        EXPECT_TRUE(active) << combination << ": the check window lost the focus";
        EXPECT_FALSE(typed) << combination << ": a key reached the ordinary window";
        const bool ok = same_workspace && active && !typed;
        held += ok ? 1 : 0;
        std::cout << "[ " << (ok ? "held   " : "ESCAPED") << " ] " << desktop_->ManagerName()
                  << ": check window: " << combination << "\n";
    }
    std::cout << desktop_->ManagerName() << ": " << held << " of " << std::size(combinations)
              << " key combinations held during the check\n";
    // The desktop is not locked yet: the candidate who goes to another program gets the keyboard
    // there.
    desktop_->RequestActivate(desktop_->OrdinaryWindow());
    ASSERT_TRUE(desktop_->WaitFor(
        [&] { return desktop_->ActiveWindow() == desktop_->OrdinaryWindow(); }, 10s));
    EXPECT_TRUE(desktop_->WaitFor([&] { return desktop_->TypeReachesOrdinaryWindow(); }, 10s))
        << "the program kept the keyboard from the program the candidate went to";
}

// Another program that holds the whole keyboard before the program starts gets every key: that
// is written down and told to the candidate on the screen, and the program takes the keyboard as
// soon as it is free.
TEST_P(WmLockKeysTest, AKeyboardGrabTakenBeforeTheStartIsReportedAndToldOnTheScreen) {
    auto grabber = std::make_unique<qs::test::ForeignKeyboardGrab>();
    ASSERT_TRUE(grabber->Held());

    client_ = std::make_unique<ExamClient>(session_);
    client_->HandOutExamPage("title");
    ASSERT_TRUE(client_->Start());
    ASSERT_TRUE(client_->CheckWindow(120s)) << "no check window";
    const bool logged =
        client_->WaitForLog("hook.txt", "another program holds the whole keyboard", 30s);
    EXPECT_TRUE(logged) << client_->Log("hook.txt");
    // The notice is a message window over the screen.
    const std::optional<qs::test::ShownWindow> notice = ShownNotice();
    const bool told = notice.has_value();
    EXPECT_TRUE(told) << "nothing on the screen tells the candidate";
    EXPECT_EQ(client_->Log("hook.txt").find("holds the keyboard"), std::string::npos)
        << "the hold is reported as in force";
    std::cout << "[ " << (logged && told ? "reported" : "HIDDEN  ") << " ] "
              << desktop_->ManagerName() << ": keyboard grabbed before the start\n";

    // The other program lets the keyboard go: the program takes it, and the notice goes.
    grabber.reset();
    EXPECT_TRUE(client_->WaitForLog("hook.txt", "the other program let the keyboard go", 20s))
        << client_->Log("hook.txt");
    EXPECT_TRUE(client_->WaitForLog("hook.txt", "holds the keyboard", 10s));
    EXPECT_TRUE(!notice || Gone(*notice)) << "the notice stayed after the keyboard was free";
}

// While the exam is locked, the exam window holds the pointer too. A program that takes the
// window off the screen and grabs the pointer in the same moment keeps it from the window when it
// is back: that is written down and told to the candidate, and the window takes the pointer as
// soon as it is free.
TEST_P(WmLockKeysTest, APointerGrabbedWhileTheExamWindowWasAwayIsReportedAndToldOnTheScreen) {
    const unsigned long exam = EnterExam();
    ASSERT_NE(exam, 0u);
    ASSERT_TRUE(desktop_->WaitFor([&] { return Own(desktop_->ActiveWindow()); }, 30s));
    ASSERT_TRUE(client_->WaitForLog("hook.txt", "the exam window holds the keyboard", 30s));

    auto grabber = std::make_unique<qs::test::ForeignPointerGrab>(exam);
    ASSERT_TRUE(grabber->Held()) << "the exam window kept the pointer through the unmap";
    EXPECT_TRUE(desktop_->WaitFor([&] { return desktop_->Viewable(exam); }, 10s))
        << "the exam window did not come back";
    const bool logged =
        client_->WaitForLog("hook.txt", "the exam window cannot take the pointer", 30s);
    EXPECT_TRUE(logged) << client_->Log("hook.txt");
    const std::optional<qs::test::ShownWindow> notice = ShownNotice();
    const bool told = notice.has_value();
    EXPECT_TRUE(told) << "nothing on the screen tells the candidate";
    std::cout << "[ " << (logged && told ? "reported" : "HIDDEN  ") << " ] "
              << desktop_->ManagerName() << ": pointer grabbed while the exam window was away\n";

    // The other program lets the pointer go: the exam window takes it, and the notice goes.
    grabber.reset();
    EXPECT_TRUE(client_->WaitForLog("hook.txt", "no other program holds the pointer", 20s))
        << client_->Log("hook.txt");
    EXPECT_TRUE(!notice || Gone(*notice)) << "the notice stayed after the pointer was free";
}

// The candidate closes the notice ("确定") while another program still holds the keyboard: the
// report is repeated in hook.txt (counted) and the notice comes back, until the keyboard is free.
TEST_P(WmLockKeysTest, ANoticeClosedWhileTheKeyboardIsStillTakenComesBackAndTheReportRepeats) {
    auto grabber = std::make_unique<qs::test::ForeignKeyboardGrab>();
    ASSERT_TRUE(grabber->Held());

    client_ = std::make_unique<ExamClient>(session_);
    client_->HandOutExamPage("title");
    ASSERT_TRUE(client_->Start());
    ASSERT_TRUE(client_->CheckWindow(120s)) << "no check window";
    const std::optional<qs::test::ShownWindow> notice = ShownNotice();
    ASSERT_TRUE(notice.has_value()) << "nothing on the screen tells the candidate";
    // "确定" (HintUI.xml: a 400 × 200 box, the one button 121 × 37 centred above a 20 px
    // margin): the pointer is free, the keyboard is not.
    ASSERT_TRUE(client_->ClickCoverButton(400, 200, 200, 200 - 20 - 37 / 2, 15s))
        << "the notice's button was not found";
    ASSERT_TRUE(Gone(*notice)) << "the notice stayed after 确定";
    ASSERT_TRUE(client_->WaitForLog("hook.txt", "the candidate's notice is closed", 10s));

    // It lasts: written again, counted, and the candidate is told again.
    const bool repeated = client_->WaitForLog("hook.txt", "(2nd report)", 60s);
    EXPECT_TRUE(repeated) << client_->Log("hook.txt");
    bool back = false;
    if (repeated) {
        back = desktop_->WaitFor(
            [&] {
                const std::string hook = client_->Log("hook.txt");
                return CountOf(hook, "the candidate's notice is shown") >= 2;
            },
            30s);
        back = back && ShownNotice().has_value();
    }
    EXPECT_TRUE(back) << "the notice did not come back\n" << client_->Log("hook.txt");
    std::cout << "[ " << (repeated && back ? "reported" : "HIDDEN  ") << " ] "
              << desktop_->ManagerName() << ": keyboard still taken after the notice closed\n";

    grabber.reset();
    EXPECT_TRUE(client_->WaitForLog("hook.txt", "the other program let the keyboard go", 20s))
        << client_->Log("hook.txt");
    const std::optional<qs::test::ShownWindow> last = ShownNotice();
    EXPECT_TRUE(!last || Gone(*last)) << "the notice stayed after the keyboard was free";
}

// While the exam is locked another program grabs every keyboard device for itself (XInput2): the
// exam window still holds the desktop's keyboard, but the keys typed go to that program. That is
// written down and told to the candidate until the devices are free.
TEST_P(WmLockKeysTest, KeyboardDevicesGrabbedDuringTheExamAreReportedAndToldOnTheScreen) {
    const unsigned long exam = EnterExam();
    ASSERT_NE(exam, 0u);
    ASSERT_TRUE(desktop_->WaitFor([&] { return Own(desktop_->ActiveWindow()); }, 30s));
    ASSERT_TRUE(client_->WaitForLog("hook.txt", "the exam window holds the keyboard", 30s));

    auto grabber = std::make_unique<qs::test::ForeignDeviceGrab>();
    ASSERT_TRUE(grabber->Held());
    // Real keys through XTest: the other program reads them.
    ASSERT_TRUE(desktop_->PressKeys("a"));
    EXPECT_GE(grabber->KeysRead(), 1) << "the device grab did not take the keys";
    const bool logged = client_->WaitForLog("hook.txt", "holds the keyboard device", 30s);
    EXPECT_TRUE(logged) << client_->Log("hook.txt");
    const std::optional<qs::test::ShownWindow> notice = ShownNotice();
    const bool told = notice.has_value();
    EXPECT_TRUE(told) << "nothing on the screen tells the candidate";
    std::cout << "[ " << (logged && told ? "reported" : "HIDDEN  ") << " ] "
              << desktop_->ManagerName() << ": keyboard devices grabbed during the exam\n";

    grabber.reset();
    EXPECT_TRUE(client_->WaitForLog("hook.txt",
                                    "the keyboard devices are the desktop keyboard's "
                                    "again",
                                    20s))
        << client_->Log("hook.txt");
    EXPECT_TRUE(!notice || Gone(*notice)) << "the notice stayed after the devices were free";
}

INSTANTIATE_TEST_SUITE_P(EachManager, WmLockKeysTest,
                         ::testing::ValuesIn(qs::test::AllWindowManagers()), [](const auto& info) {
                             std::string name = qs::test::WindowManagerName(info.param);
                             name.erase(std::remove(name.begin(), name.end(), '_'), name.end());
                             return name;
                         });

} // namespace
