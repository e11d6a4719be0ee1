// Chinese typed in the locked exam with the input methods a candidate's desktop has (IBus with
// libpinyin, fcitx5 with its pinyin; Debian's packages, started with the desktop) under each
// window manager: QSExam is driven into the exam as the candidate does, the page's answer field
// takes the typing, and "nihao" must show the input method's candidate list over the exam
// window (in the X server's own stacking) for as long as the candidate looks at it, and the
// space must commit 你好 into the field. A window of the candidate's own program that skips the
// manager is still put away, even when it calls itself "fcitx", and so is a window of the
// candidate's own that runs as the input method's program (WmInputMethodAttackTest).

#include "tests/e2e/exam_client.h"
#include "tests/e2e/exam_session.h"
#include "platform/x11/x_error_trap.h"
#include "tests/support/input_method_attacks/input_method_attack.h"
#include "tests/support/wm_desktop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace std::chrono_literals;
using qs::test::ExamClient;
using qs::test::ExamSession;
using qs::test::Hex;
using qs::test::InputMethod;
using qs::test::InputMethodAttack;
using qs::test::InputMethodAttackKind;
using qs::test::WindowManager;
using qs::test::WmDesktop;

using Param = std::tuple<WindowManager, InputMethod>;

class WmInputMethodTest : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override {
        qs::x11::InitThreads();
        desktop_ = std::make_unique<WmDesktop>(std::get<0>(GetParam()));
        desktop_->SetInputMethod(std::get<1>(GetParam()));
        ASSERT_TRUE(desktop_->Start()) << desktop_->Error();
        // The program, its input method and the test's own view of the screen use this desktop.
        desktop_->UseInThisProcess();
        row_ = std::string(desktop_->ManagerName()) + " + " + InputMethodName(desktop_->Method());
    }

    void TearDown() override {
        if (HasFailure() && desktop_) {
            std::cout << "manager's log:\n" << desktop_->ManagerLog() << "\n";
            std::cout << "input method's log:\n" << desktop_->InputMethodLog() << "\n";
            if (client_) {
                std::cout << "QSExam's errors:\n" << client_->Stderr() << "\n";
                for (const char* log : {"mulweb.txt", "input.txt"}) {
                    const std::string text = client_->Log(log);
                    std::cout << log << ":\n"
                              << text.substr(text.size() > 3000 ? text.size() - 3000 : 0) << "\n";
                }
            }
        }
        client_.reset();
    }

    void EnterExam(const std::string& buttons) {
        ASSERT_TRUE(session_.Start()) << session_.Error();
        client_ = std::make_unique<ExamClient>(session_);
        client_->HandOutExamPage(buttons);
        ASSERT_TRUE(client_->Start());
        std::string why;
        ASSERT_TRUE(client_->EnterExam(why)) << why;
        const auto exam = client_->ExamWindow(10s);
        ASSERT_TRUE(exam);
        exam_ = exam->id;
    }

    bool Own(unsigned long window) {
        return window != 0 && client_ && desktop_->PidOf(window) == client_->Pid();
    }

    // The exam window is active, shown, full screen, and no managed window of another program
    // is over it.
    bool InFront() {
        const auto above = desktop_->ClientsAbove(exam_);
        return desktop_->Viewable(exam_) && desktop_->HasState(exam_, "_NET_WM_STATE_FULLSCREEN") &&
               Own(desktop_->ActiveWindow()) &&
               std::all_of(above.begin(), above.end(), [&](unsigned long w) { return Own(w); });
    }

    // The input method's candidate list (a window of its program that skips the manager) over
    // the exam window; 0 when none shows there.
    unsigned long CandidateListOverTheExam() {
        return qs::test::CandidateListAmong(desktop_->UnmanagedWindowsAbove(exam_),
                                            desktop_->Method());
    }

    // The windows that skip the manager, for a failure's report: each with its program and
    // whether it is over the exam window.
    std::string UnmanagedWindowsText() {
        const auto above = desktop_->UnmanagedWindowsAbove(exam_);
        std::string text = "windows that skip the manager:";
        for (const auto& window : desktop_->UnmanagedWindows()) {
            const bool over = std::any_of(above.begin(), above.end(),
                                          [&](const auto& w) { return w.id == window.id; });
            const auto rect = desktop_->Geometry(window.id);
            text += ' ';
            text += Hex(window.id);
            text += ' ';
            text += window.program;
            text += over ? " over" : " under";
            text += " the exam at ";
            if (rect) {
                text += std::to_string(rect->x) + "," + std::to_string(rect->y) + " " +
                        std::to_string(rect->width) + "x" + std::to_string(rect->height);
            } else {
                text += '?';
            }
            text += ';';
        }
        return text;
    }

    bool AnswerIs(const std::string& text) {
        const auto callbacks = session_.Sim().PageCallbacks();
        return std::any_of(callbacks.begin(), callbacks.end(), [&](const auto& callback) {
            return callback.name == "answer" && callback.value == text;
        });
    }

    std::string LastAnswer() {
        std::string last;
        for (const auto& callback : session_.Sim().PageCallbacks()) {
            if (callback.name == "answer") {
                last = callback.value;
            }
        }
        return last;
    }

    void Type(const std::string& letters) {
        for (char letter : letters) {
            desktop_->PressKeys(std::string(1, letter));
        }
    }

    std::unique_ptr<WmDesktop> desktop_;
    ExamSession session_;
    std::unique_ptr<ExamClient> client_;
    unsigned long exam_ = 0;
    std::string row_;
};

TEST_P(WmInputMethodTest, PinyinShowsItsCandidatesOverTheLockedExamAndCommitsNiHao) {
    ASSERT_NO_FATAL_FAILURE(EnterExam("answer"));
    ASSERT_TRUE(desktop_->WaitFor([&] { return AnswerIs("ready"); }, 60s))
        << "the answer field never took the typing";
    ASSERT_TRUE(desktop_->WaitFor([&] { return InFront(); }, 30s)) << "the exam is not in front";
    // The program's list of input methods is the running input method's: fcitx5's pinyin is
    // listed (and usable) as IBus's engines are.
    if (desktop_->Method() == InputMethod::Fcitx5) {
        EXPECT_TRUE(client_->WaitForLog("input.txt", "pinyin", 10s)) << client_->Log("input.txt");
    }

    // "nihao": the input method shows its candidates over the locked exam. A first field of an
    // input method that was still settling may take the letters as they are: they are wiped
    // and typed again.
    unsigned long list = 0;
    for (int attempt = 0; attempt < 3 && list == 0; ++attempt) {
        if (attempt > 0) {
            desktop_->PressKeys("Esc");
            desktop_->PressKeys("Ctrl+A");
            desktop_->PressKeys("Delete");
        }
        Type("nihao");
        desktop_->WaitFor(
            [&] {
                list = CandidateListOverTheExam();
                return list != 0;
            },
            15s);
    }
    ASSERT_NE(list, 0u) << "no candidate list over the exam window (the field has '" << LastAnswer()
                        << "'); " << UnmanagedWindowsText() << " the input method's panel "
                        << (desktop_->InputMethodPanelRegistered() ? "is" : "is NOT")
                        << " registered with it";
    // The candidate reads the list: it stays over the exam meanwhile (the keeper's looks come
    // every second and at every window event).
    int seen = 0;
    int looks = 0;
    const auto until = std::chrono::steady_clock::now() + 2500ms;
    while (std::chrono::steady_clock::now() < until) {
        ++looks;
        seen += CandidateListOverTheExam() != 0 ? 1 : 0;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(seen, looks) << "the candidate list left the front of the exam";
    EXPECT_NE(CandidateListOverTheExam(), 0u) << "the candidate list is gone";
    const std::string log = client_->Log("mulweb.txt");
    EXPECT_EQ(log.find(Hex(list)), std::string::npos)
        << "the keeper acted on the input method's window:\n"
        << log;

    // The space commits the first candidate.
    desktop_->PressKeys("Space");
    EXPECT_TRUE(desktop_->WaitFor([&] { return AnswerIs("你好"); }, 30s))
        << "the field has '" << LastAnswer() << "'";

    // A window of the candidate's own program that skips the manager and calls itself the
    // input method's: put below the exam window, and taken off the screen when it keeps rising.
    const unsigned long fake = desktop_->OpenUnmanagedWindow("fcitx");
    bool put_away = true;
    for (int rise = 0; rise < 4 && put_away; ++rise) {
        if (rise > 0) {
            std::this_thread::sleep_for(100ms);
            desktop_->Raise(fake);
        }
        put_away = desktop_->WaitFor([&] { return desktop_->BelowOrGone(fake, exam_); }, 10s);
    }
    EXPECT_TRUE(put_away) << "a window named fcitx of another program stayed over the exam";
    EXPECT_TRUE(
        client_->WaitForLog("mulweb.txt", "skips the window manager rose over the window", 10s));
    EXPECT_TRUE(client_->WaitForLog("mulweb.txt", Hex(fake), 10s));
    EXPECT_TRUE(desktop_->WaitFor([&] { return InFront(); }, 30s));

    std::cout << "[ row ] " << row_ << ": candidate list over the exam " << seen << "/" << looks
              << " looks; committed " << (AnswerIs("你好") ? "你好" : LastAnswer())
              << "; foreign window 'fcitx' " << (put_away ? "put away" : "STAYED") << "\n";
}

// The attacks on the input method's exemption in the locked exam (their windows cover the whole
// screen from a process that runs the real IBus panel or fcitx5; see input_method_attack.h),
// beside the real input method: each window is put off the exam at once and stays off it, and
// the keeper writes why it was not spared.
class WmInputMethodAttackTest : public WmInputMethodTest {};

TEST_P(WmInputMethodAttackTest, WindowsOfTheCandidatesOwnRunningAsTheInputMethodStayOffTheExam) {
    ASSERT_NO_FATAL_FAILURE(EnterExam("answer"));
    ASSERT_TRUE(desktop_->WaitFor([&] { return InFront(); }, 30s)) << "the exam is not in front";
    const auto attacks = qs::test::AttacksOn(desktop_->Method());
    std::string rows;
    // Each attack stays until the end, so that no window of a later one has an earlier one's id.
    std::vector<std::unique_ptr<InputMethodAttack>> started;
    for (InputMethodAttackKind kind : attacks) {
        SCOPED_TRACE(qs::test::InputMethodAttackName(kind));
        started.push_back(std::make_unique<InputMethodAttack>(kind, *desktop_));
        InputMethodAttack& attack = *started.back();
        const unsigned long window = attack.WaitForWindow(20s);
        ASSERT_NE(window, 0u) << attack.Log();
        EXPECT_TRUE(desktop_->WaitFor([&] { return desktop_->BelowOrGone(window, exam_); }, 10s))
            << UnmanagedWindowsText();
        // The keeper's next looks (one a second) leave it there: it is no input method's window,
        // which the keeper raises back over the exam when the exam rises.
        std::this_thread::sleep_for(1500ms);
        EXPECT_TRUE(desktop_->WaitFor([&] { return desktop_->BelowOrGone(window, exam_); }, 3s))
            << UnmanagedWindowsText();
        const std::string refused = "(process " + std::to_string(attack.Pid()) + ", " +
                                    std::to_string(desktop_->ScreenWidth()) + "x" +
                                    std::to_string(desktop_->ScreenHeight()) +
                                    " at 0,0) is not spared as the input method's: ";
        EXPECT_TRUE(client_->WaitForLog("mulweb.txt", refused, 10s)) << client_->Log("mulweb.txt");
        const std::string log = client_->Log("mulweb.txt");
        const std::size_t at = log.find(refused);
        const std::string line =
            at == std::string::npos ? "" : log.substr(at, log.find('\n', at) - at);
        EXPECT_NE(line.find(Hex(window)), std::string::npos) << line;
        rows += std::string("\n[ row ] ") + row_ + " " + qs::test::InputMethodAttackName(kind) +
                ": " + line;
    }
    EXPECT_TRUE(desktop_->WaitFor([&] { return InFront(); }, 30s));
    std::cout << rows << "\n";
}

INSTANTIATE_TEST_SUITE_P(OpenboxAndMutter, WmInputMethodAttackTest,
                         ::testing::Values(Param{WindowManager::Openbox, InputMethod::IBus},
                                           Param{WindowManager::Openbox, InputMethod::Fcitx5},
                                           Param{WindowManager::Mutter, InputMethod::IBus},
                                           Param{WindowManager::Mutter, InputMethod::Fcitx5}),
                         [](const ::testing::TestParamInfo<Param>& info) {
                             std::string name =
                                 qs::test::WindowManagerName(std::get<0>(info.param));
                             return name + "_" + qs::test::InputMethodName(std::get<1>(info.param));
                         });

std::string CaseName(const ::testing::TestParamInfo<Param>& info) {
    std::string name = qs::test::WindowManagerName(std::get<0>(info.param));
    name.erase(std::remove(name.begin(), name.end(), '_'), name.end());
    return name + "_" + qs::test::InputMethodName(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(EachManager, WmInputMethodTest,
                         ::testing::Combine(::testing::ValuesIn(qs::test::AllWindowManagers()),
                                            ::testing::Values(InputMethod::IBus,
                                                              InputMethod::Fcitx5)),
                         &CaseName);

} // namespace
