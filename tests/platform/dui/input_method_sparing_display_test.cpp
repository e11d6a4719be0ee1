// The input method's windows, judged as the front keeper judges them (InputMethodSparing) on a
// desktop of the test's own with the real input method running (IBus with libpinyin, fcitx5 with
// its pinyin): its real candidate list is spared, and no window of the candidate's own that runs
// as the input method's program is (a program that execs the real program after mapping its
// window, directly or through a link; the real program with a library of the candidate's
// preloaded and its environment entry hidden, with GIO modules of the candidate's folder, or
// with an fcitx5 add-on of the user's add-on folder), nor the real candidate list grown past
// what a candidate list needs; a window refused once stays refused. Each refusal is written with
// its reason, and a window first seen as another program's stays refused, said once, when its
// process execs the input method's program.

#include "platform/dui/input_method_sparing.h"
#include "platform/dui/report_folder.h"
#include "platform/x11/x_error_trap.h"
#include "tests/support/input_method_attacks/input_method_attack.h"
#include "tests/support/wm_desktop.h"

#include <gtest/gtest.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xlib.h>

#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <memory>

namespace {

using namespace std::chrono_literals;
using qs::test::Hex;
using qs::test::InputMethod;
using qs::test::InputMethodAttack;
using qs::test::InputMethodAttackKind;
using qs::test::WindowManager;
using qs::test::WmDesktop;

class InputMethodSparingTest : public ::testing::TestWithParam<InputMethod> {
protected:
    void SetUp() override {
        qs::x11::InitThreads();
        desktop_ =
            std::make_unique<WmDesktop>(WindowManager::Openbox, qs::test::PanelKind::OwnDock);
        desktop_->SetInputMethod(GetParam());
        ASSERT_TRUE(desktop_->Start()) << desktop_->Error();
        desktop_->UseInThisProcess();
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr);
        reports_.SetReport([this](const std::string& line) { lines_.push_back(line); });
        sparing_ = std::make_unique<dui::InputMethodSparing>(reports_);
    }

    void TearDown() override {
        if (HasFailure() && desktop_) {
            std::cout << "input method's log:\n" << desktop_->InputMethodLog() << "\n";
            std::cout << "lines:\n" << Lines() << "\n";
        }
        sparing_.reset();
        if (display_ != nullptr) {
            XCloseDisplay(display_);
        }
        if (window_ != nullptr) {
            gtk_widget_destroy(window_);
        }
    }

    void Pump() {
        while (gtk_events_pending()) {
            gtk_main_iteration_do(FALSE);
        }
    }

    // A window of the test's own over the whole screen, as the exam window is, with a field that
    // takes the typing.
    void OpenExamWindow() {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWidget* entry = gtk_entry_new();
        gtk_container_add(GTK_CONTAINER(window_), entry);
        gtk_window_fullscreen(GTK_WINDOW(window_));
        gtk_widget_show_all(window_);
        gtk_window_present(GTK_WINDOW(window_));
        gtk_widget_grab_focus(entry);
        desktop_->WaitFor([&] { return gtk_widget_has_focus(entry); }, 10s, [&] { Pump(); });
        exam_ = GDK_WINDOW_XID(gtk_widget_get_window(window_));
    }

    // Types "nihao" until the input method shows its candidate list; its id.
    unsigned long ShowCandidateList() {
        unsigned long list = 0;
        for (int attempt = 0; attempt < 3 && list == 0; ++attempt) {
            if (attempt > 0) {
                desktop_->PressKeys("Esc");
            }
            for (char letter : std::string("nihao")) {
                desktop_->PressKeys(std::string(1, letter));
            }
            desktop_->WaitFor(
                [&] {
                    list = qs::test::CandidateListAmong(desktop_->UnmanagedWindows(), GetParam());
                    return list != 0;
                },
                10s, [&] { Pump(); });
        }
        return list;
    }

    bool Spares(unsigned long window) {
        qs::x11::ErrorTrap trap(display_);
        sparing_->BeginLook(display_, exam_);
        return sparing_->Spares(display_, window);
    }

    std::string Lines() const {
        std::string text;
        for (const auto& line : lines_) {
            text += line + "\n";
        }
        return text;
    }

    // The last line written about the window (its id is in a refusal's line).
    std::string LineAbout(unsigned long window) const {
        for (auto it = lines_.rbegin(); it != lines_.rend(); ++it) {
            const std::string& line = *it;
            if (line.find("(" + Hex(window) + ")") != std::string::npos) {
                return line;
            }
        }
        return "";
    }

    std::unique_ptr<WmDesktop> desktop_;
    ::_XDisplay* display_ = nullptr;
    dui::ReportFolder reports_;
    std::vector<std::string> lines_;
    std::unique_ptr<dui::InputMethodSparing> sparing_;
    GtkWidget* window_ = nullptr;
    unsigned long exam_ = 0;
};

TEST_P(InputMethodSparingTest, OnlyTheRealCandidateListIsSparedAndNoWindowOfTheCandidatesOwn) {
    ASSERT_NO_FATAL_FAILURE(OpenExamWindow());
    const unsigned long list = ShowCandidateList();
    ASSERT_NE(list, 0u) << "no candidate list";
    EXPECT_TRUE(Spares(list)) << Lines();
    EXPECT_NE(Lines().find("the input method's window of "), std::string::npos) << Lines();
    EXPECT_EQ(Lines().find(Hex(list)), std::string::npos) << Lines();

    const auto attacks = qs::test::AttacksOn(GetParam());
    // Each attack stays until the end, so that no window of a later one has an earlier one's id.
    std::vector<std::unique_ptr<InputMethodAttack>> started;
    for (InputMethodAttackKind kind : attacks) {
        SCOPED_TRACE(qs::test::InputMethodAttackName(kind));
        started.push_back(std::make_unique<InputMethodAttack>(kind, *desktop_));
        InputMethodAttack& attack = *started.back();
        const unsigned long window = attack.WaitForWindow(20s);
        ASSERT_NE(window, 0u) << attack.Log();
        EXPECT_FALSE(Spares(window));
        // Refused for what its process is, before its size is looked at; once, with its reason.
        const std::string line = LineAbout(window);
        EXPECT_NE(line.find(std::string("a window of ") + attack.Program() + " (process " +
                            std::to_string(attack.Pid()) + ", " +
                            std::to_string(desktop_->ScreenWidth()) + "x" +
                            std::to_string(desktop_->ScreenHeight()) + " at 0,0)"),
                  std::string::npos)
            << Lines();
        EXPECT_EQ(line.find("bigger than a candidate list"), std::string::npos) << line;
        // Asked again (the keeper looks often): still refused, and not written again.
        const std::size_t written = lines_.size();
        EXPECT_FALSE(Spares(window));
        EXPECT_EQ(lines_.size(), written);
        std::cout << "[ row ] " << qs::test::InputMethodAttackName(kind) << ": " << line << "\n";
    }
    // The real list is spared all along.
    EXPECT_TRUE(Spares(list)) << Lines();
}

TEST_P(InputMethodSparingTest, TheRealCandidateListGrownPastACandidateListsSizeStaysRefused) {
    ASSERT_NO_FATAL_FAILURE(OpenExamWindow());
    const unsigned long list = ShowCandidateList();
    ASSERT_NE(list, 0u) << "no candidate list";
    ASSERT_TRUE(Spares(list)) << Lines();
    // Over the whole exam window (its own program would do this for a window of its own): the
    // window is now any program's window, and stays so after it shrinks back. (The server is
    // held meanwhile: the input method puts its window's size back as soon as it hears of it.)
    XGrabServer(display_);
    XMoveResizeWindow(display_, list, 0, 0, static_cast<unsigned>(desktop_->ScreenWidth()),
                      static_cast<unsigned>(desktop_->ScreenHeight()));
    XSync(display_, False);
    EXPECT_FALSE(Spares(list));
    XUngrabServer(display_);
    XSync(display_, False);
    EXPECT_NE(LineAbout(list).find("bigger than a candidate list (" +
                                   std::to_string(desktop_->ScreenWidth()) + "x" +
                                   std::to_string(desktop_->ScreenHeight())),
              std::string::npos)
        << Lines();
    XMoveResizeWindow(display_, list, 100, 100, 300, 60);
    XSync(display_, False);
    EXPECT_FALSE(Spares(list)) << Lines();
}

TEST_P(InputMethodSparingTest, AWindowFirstSeenAsAnotherProgramsStaysRefusedWhenItsProcessExecs) {
    ASSERT_NO_FATAL_FAILURE(OpenExamWindow());
    const auto kind = GetParam() == InputMethod::IBus ? InputMethodAttackKind::ExecPanel
                                                      : InputMethodAttackKind::ExecFcitx5;
    InputMethodAttack attack(kind, *desktop_, InputMethodAttack::Exec::WhenTold);
    const unsigned long window = attack.WaitForWindow(20s);
    ASSERT_NE(window, 0u) << attack.Log();
    // Another program's window, of a program that never asked to be spared: no line.
    EXPECT_FALSE(Spares(window));
    EXPECT_EQ(LineAbout(window), "");
    attack.RunProgram();
    char target[4096] = {};
    ASSERT_TRUE(desktop_->WaitFor(
        [&] {
            const std::string link = "/proc/" + std::to_string(attack.Pid()) + "/exe";
            const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
            return length > 0 &&
                   std::string(target, static_cast<std::size_t>(length)) == attack.Program();
        },
        20s));
    EXPECT_FALSE(Spares(window));
    EXPECT_NE(LineAbout(window).find(std::string("a window of ") + attack.Program() + " (process " +
                                     std::to_string(attack.Pid()) +
                                     ", 1280x1024 at 0,0) is not spared as the input method's: "
                                     "it was the window of "),
              std::string::npos)
        << Lines();
}

std::string CaseName(const ::testing::TestParamInfo<InputMethod>& info) {
    return qs::test::InputMethodName(info.param);
}

INSTANTIATE_TEST_SUITE_P(EachInputMethod, InputMethodSparingTest,
                         ::testing::Values(InputMethod::IBus, InputMethod::Fcitx5), &CaseName);

} // namespace
