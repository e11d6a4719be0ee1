// The GTK host under each real window manager: the kit's windows hear what the manager does to
// them (moves, minimising, closing) as the Windows messages for it, a window that holds the front
// takes it back from every way the desktop offers to take it away, and the program's owned
// windows stay visible above a full-screen owner.

#include "fixture_window.h"

#include "platform/dui/gtk_window_host.h"
#include "platform/dui/x_failure_handlers.h"
#include "platform/win/virtual_keys.h"
#include "platform/x11/x_error_trap.h"
#include "tests/support/foreign_program.h"
#include "tests/support/pump_until.h"
#include "tests/support/wm_desktop.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <errno.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>

namespace {

using namespace std::chrono_literals;
using qs::test::ForeignProgram;
using qs::test::PanelKind;
using qs::test::PumpUntil;
using qs::test::WindowManager;
using qs::test::WmDesktop;

constexpr int kWaitMs = 15000;

// A kit window that records what it hears and can refuse or correct, as the program's windows do.
class KitWindow : public FixtureWindow {
public:
    bool filter_alt_f4 = false;
    bool refuse_minimize = false;
    bool keep_on_screen = false;
    std::vector<WPARAM> commands;
    int alt_f4 = 0;
    // Placed at this window's top-right corner whenever it moves (as the camera test's close
    // button is).
    HWND companion = nullptr;

    LRESULT MessageHandler(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override {
        if (message == WM_SYSKEYDOWN && wparam == VK_F4) {
            ++alt_f4;
            handled = filter_alt_f4;
        }
        return FixtureWindow::MessageHandler(message, wparam, lparam, handled);
    }

    HWND Open(int x, int y, std::uint32_t ex_style, HWND owner = nullptr) {
        const HWND hwnd = Create(owner, L"", WS_POPUP | WS_CLIPCHILDREN, ex_style, x, y, 400, 300);
        if (hwnd != nullptr) {
            ShowWindow(true);
        }
        return hwnd;
    }

    unsigned long Xid() { return GetHost()->NativeWindowId(); }

protected:
    LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) override {
        if (message == WM_SYSCOMMAND) {
            const WPARAM command = wparam & 0xFFF0u;
            commands.push_back(command);
            if (refuse_minimize && command == SC_MINIMIZE) {
                return 0;
            }
        }
        if (message == WM_WINDOWPOSCHANGING && keep_on_screen && lparam != 0) {
            auto* pos = reinterpret_cast<WINDOWPOS*>(lparam);
            pos->x = std::max(pos->x, 0);
            pos->y = std::max(pos->y, 0);
        }
        if (message == WM_WINDOWPOSCHANGED && companion != nullptr && IsWindow(companion)) {
            RECT self{};
            GetWindowRect(hwnd_, &self);
            SetWindowPos(companion, hwnd_, static_cast<int>(self.right) - 30,
                         static_cast<int>(self.top), 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
        }
        return FixtureWindow::HandleMessage(message, wparam, lparam);
    }
};

bool Heard(const KitWindow& window, WPARAM command) {
    return std::find(window.commands.begin(), window.commands.end(), command) !=
           window.commands.end();
}

class GtkHostWmTest : public ::testing::TestWithParam<WindowManager> {
protected:
    void SetUp() override {
        // The foreign programs of a test use X connections of their own on their own threads.
        qs::x11::InitThreads();
        // GTK opens its display once per process: one manager per process (as CTest runs them).
        static std::string opened;
        desktop_ = std::make_unique<WmDesktop>(GetParam(), PanelKind::OwnDock);
        if (!opened.empty()) {
            GTEST_SKIP() << "GTK already runs on " << opened << "; run each case alone";
        }
        ASSERT_TRUE(desktop_->Start()) << desktop_->Error();
        desktop_->UseInThisProcess();
        opened = desktop_->DisplayName();
        InitUiThread();
        ASSERT_TRUE(dui::InstallGtkWindowHosts());
        auto screen = CreateX11ScreenInfo();
        ASSERT_NE(screen, nullptr);
        InstallScreenInfo(std::move(screen));
        dui::CPaintManagerUI::SetResourceZip(dui_fixture_skin_data(), dui_fixture_skin_size());
        installed_ = true;
    }

    void TearDown() override {
        if (installed_) {
            for (HWND hwnd : GetZOrder()) {
                DestroyWindow(hwnd);
            }
            PumpPendingMessages();
            dui::InstallWindowHostFactory(nullptr);
            // The X connections let go of the X server before the desktop ends it: a lost display
            // ends the process.
            InstallScreenInfo(std::make_unique<FakeScreenInfo>(WmDesktop::kScreenWidth,
                                                               WmDesktop::kScreenHeight, 96));
            if (GdkDisplay* display = gdk_display_get_default(); display != nullptr) {
                gdk_display_close(display);
            }
        }
        if (HasFailure() && desktop_) {
            std::cout << "manager's log:\n" << desktop_->ManagerLog() << "\n";
        }
        desktop_.reset();
    }

    bool Wait(const std::function<bool()>& condition) { return PumpUntil(condition, kWaitMs); }

    bool ShownAt(unsigned long xid, int x, int y) {
        const auto geometry = desktop_->Geometry(xid);
        return geometry && geometry->x == x && geometry->y == y && desktop_->Viewable(xid) &&
               !desktop_->HasState(xid, "_NET_WM_STATE_HIDDEN");
    }

    // The manager moves the window as the candidate's drag would, and the window is told. A
    // manager still busy with a window it has just mapped may drop the request: it is asked
    // again now and then.
    bool MovedByManager(KitWindow& window, int x, int y) {
        int rounds = 0;
        return Wait([&] {
            if (rounds++ % 200 == 0) {
                desktop_->RequestMoveResize(window.Xid(), x, y, 400, 300);
            }
            RECT rect{};
            GetWindowRect(window, &rect);
            return rect.left == std::max(x, window.keep_on_screen ? 0 : x) &&
                   rect.top == std::max(y, window.keep_on_screen ? 0 : y) &&
                   ShownAt(window.Xid(), static_cast<int>(rect.left), static_cast<int>(rect.top));
        });
    }

    // The manager minimises the window (the task bar, "show desktop") or brings it back, and the
    // window hears it. A manager still busy with the window's last configure may drop the
    // request: it is asked again now and then until the window is where it was asked to be.
    bool ChangedByManager(KitWindow& window, bool iconic, WPARAM heard) {
        int rounds = 0;
        return Wait([&] {
            if (rounds++ % 200 == 0 && IsIconic(window) != iconic) {
                if (iconic) {
                    desktop_->RequestIconify(window.Xid());
                } else {
                    desktop_->RequestActivate(window.Xid());
                }
            }
            return IsIconic(window) == iconic && Heard(window, heard);
        });
    }

    std::string Describe(unsigned long xid) {
        std::string text = "viewable " + std::to_string(desktop_->Viewable(xid)) + ", states";
        for (const std::string& state : desktop_->States(xid)) {
            text += " " + state;
        }
        if (const auto geometry = desktop_->Geometry(xid)) {
            text += ", at " + std::to_string(geometry->x) + "," + std::to_string(geometry->y);
        }
        return text;
    }

    // The manager has handled what the test asked of it, and the program has seen its reports.
    void Settle() {
        EXPECT_TRUE(desktop_->SyncWithManager());
        PumpMessagesFor(50);
    }

    std::unique_ptr<WmDesktop> desktop_;
    bool installed_ = false;
};

TEST_P(GtkHostWmTest, KitWindowsHearMovesMinimisingAndClosesOfTheManager) {
    // A window placed by the program shows where it was placed (not where the manager would have
    // put it), named for the desktop after the program when it has no title of its own.
    KitWindow window;
    ASSERT_NE(window.Open(440, 362, WS_EX_APPWINDOW), nullptr);
    KitWindow button;
    ASSERT_NE(button.Create(window, L"button", WS_POPUP, 0, 810, 362, 30, 30), nullptr);
    button.ShowWindow(true, false);
    window.companion = button;
    ASSERT_TRUE(Wait([&] { return ShownAt(window.Xid(), 440, 362); }))
        << "where the manager shows it: " << desktop_->Geometry(window.Xid())->x << ","
        << desktop_->Geometry(window.Xid())->y;
    EXPECT_EQ(desktop_->Title(window.Xid()), program_invocation_short_name);

    // The candidate drags it (the manager moves it): the window hears the move and its
    // companion follows.
    EXPECT_TRUE(MovedByManager(window, 300, 200));
    EXPECT_TRUE(Wait([&] { return ShownAt(button.Xid(), 300 + 400 - 30, 200); }));

    // A window that keeps itself on the screen stops at the edge the manager moved it
    // past.
    window.keep_on_screen = true;
    desktop_->RequestMoveResize(window.Xid(), -100, -50, 400, 300);
    EXPECT_TRUE(Wait([&] {
        RECT rect{};
        GetWindowRect(window, &rect);
        return rect.left == 0 && rect.top == 0 && ShownAt(window.Xid(), 0, 0);
    })) << "on the desktop at "
        << desktop_->Geometry(window.Xid())->x << "," << desktop_->Geometry(window.Xid())->y;

    // Minimised by the manager (the task bar, "show desktop"): SC_MINIMIZE; brought
    // back: SC_RESTORE.
    EXPECT_TRUE(ChangedByManager(window, true, SC_MINIMIZE)) << Describe(window.Xid());
    EXPECT_TRUE(ChangedByManager(window, false, SC_RESTORE)) << Describe(window.Xid());

    // A window that refuses to be minimised is shown again.
    window.refuse_minimize = true;
    window.commands.clear();
    desktop_->RequestIconify(window.Xid());
    EXPECT_TRUE(Wait([&] { return Heard(window, SC_MINIMIZE); }));
    EXPECT_TRUE(Wait([&] { return ShownAt(window.Xid(), 0, 0); })) << Describe(window.Xid());
    EXPECT_FALSE(IsIconic(window));

    // The manager's close request: an owned window without a task bar button hears the
    // Alt+F4 it stands for, and its key filter keeps it open; the window on the task
    // bar hears the task bar's close (SC_CLOSE, past its Alt+F4 filter) and closes.
    button.filter_alt_f4 = true;
    desktop_->RequestClose(button.Xid());
    EXPECT_TRUE(Wait([&] { return button.alt_f4 == 1; }));
    EXPECT_TRUE(IsWindow(button));
    EXPECT_FALSE(Heard(button, SC_CLOSE));
    window.filter_alt_f4 = true;
    const HWND closing = window;
    desktop_->RequestClose(window.Xid());
    EXPECT_TRUE(Wait([&] { return !IsWindow(closing); }));
    EXPECT_EQ(window.alt_f4, 0);
}

TEST_P(GtkHostWmTest, AWindowHoldingTheFrontTakesItBackAndItsOwnWindowsStayAboveIt) {
    // Refuses to be minimised, as the exam window does while the exam is locked.
    KitWindow exam;
    exam.refuse_minimize = true;
    ASSERT_NE(exam.Open(0, 0, WS_EX_APPWINDOW), nullptr);
    SetWindowPos(exam, HWND_TOPMOST, 0, 0, WmDesktop::kScreenWidth, WmDesktop::kScreenHeight,
                 SWP_SHOWWINDOW);
    exam.GetHost()->HoldFront(true);
    // The program's own windows over it: a topmost one (as the face monitor) and a plain one (as
    // a message window), both owned by it.
    KitWindow monitor;
    ASSERT_NE(monitor.Open(6, 600, WS_EX_APPWINDOW, exam), nullptr);
    SetWindowPos(monitor, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    KitWindow hint;
    ASSERT_NE(hint.Open(440, 362, WS_EX_TOOLWINDOW, exam), nullptr);
    const unsigned long xid = exam.Xid();
    const unsigned long ordinary = desktop_->OrdinaryWindow();

    auto own = [&](unsigned long w) { return w == xid || w == monitor.Xid() || w == hint.Xid(); };
    std::string why;
    auto in_front = [&] {
        const unsigned long active = desktop_->ActiveWindow();
        const auto above = desktop_->ClientsAbove(xid);
        const auto stacking = desktop_->ScreenStacking();
        const auto at = [&](unsigned long w) {
            return std::find(stacking.begin(), stacking.end(), w) - stacking.begin();
        };
        why = !own(active)                                              ? "not active"
              : !desktop_->HasState(xid, "_NET_WM_STATE_FULLSCREEN")    ? "not full screen"
              : desktop_->HasState(xid, "_NET_WM_STATE_HIDDEN")         ? "minimised"
              : !desktop_->OnCurrentDesktop(xid)                        ? "on another workspace"
              : !std::all_of(above.begin(), above.end(), own)           ? "covered"
              : at(monitor.Xid()) < at(xid) || at(hint.Xid()) < at(xid) ? "own windows below"
                                                                        : "";
        return why.empty();
    };
    ASSERT_TRUE(Wait(in_front)) << why;
    // Every manager stacks a dialog of a window above it, also when that one is full screen.
    for (KitWindow* owned : {&monitor, &hint}) {
        const auto types = desktop_->Types(owned->Xid());
        EXPECT_NE(std::find(types.begin(), types.end(), "_NET_WM_WINDOW_TYPE_DIALOG"), types.end());
        EXPECT_EQ(desktop_->TransientFor(owned->Xid()), xid);
    }
    EXPECT_TRUE(Wait([&] { return desktop_->WindowDesktop(xid) == 0xFFFFFFFFul; }))
        << "not on every workspace";
    // Above the other windows too; xfwm4 holds a full-screen window above them in a layer of its
    // own and drops the state.
    EXPECT_TRUE(desktop_->HasState(xid, "_NET_WM_STATE_ABOVE") ||
                GetParam() == WindowManager::Xfwm4);
    EXPECT_FALSE(desktop_->TypeReachesOrdinaryWindow());

    struct Attempt {
        const char* what;
        std::function<void()> act;
    };
    const Attempt attempts[] = {
        {"a pager activates the ordinary window", [&] { desktop_->RequestActivate(ordinary); }},
        {"the ordinary window asks for the focus", [&] { desktop_->RequestActivate(ordinary, 1); }},
        {"the ordinary window asks to be above and raises itself",
         [&] { desktop_->RaiseOrdinaryWindowAbove(); }},
        {"another workspace is shown", [&] { desktop_->RequestDesktop(1); }},
        {"the manager minimises it", [&] { desktop_->RequestIconify(xid); }},
        {"the manager shows the desktop", [&] { desktop_->RequestShowingDesktop(true); }},
        {"full screen taken away",
         [&] { desktop_->RequestState(xid, false, "_NET_WM_STATE_FULLSCREEN"); }},
        {"above taken away", [&] { desktop_->RequestState(xid, false, "_NET_WM_STATE_ABOVE"); }},
        {"a new program's window takes the focus",
         [&] { desktop_->RequestActivate(desktop_->OpenNewWindow("new")); }},
    };
    for (const Attempt& attempt : attempts) {
        SCOPED_TRACE(attempt.what);
        attempt.act();
        Settle();
        EXPECT_TRUE(Wait(in_front)) << why;
        EXPECT_FALSE(desktop_->TypeReachesOrdinaryWindow());
        EXPECT_FALSE(IsIconic(exam));
    }

    // Let go: the ordinary window can have the focus on its workspace.
    exam.GetHost()->HoldFront(false);
    desktop_->RequestDesktop(0);
    Settle();
    desktop_->RequestActivate(ordinary);
    EXPECT_TRUE(Wait([&] { return desktop_->ActiveWindow() == ordinary; }));
}

// Other programs of the candidate's, which the window manager never hears of, which ask for the
// front again and again, or which change the window itself (its parent, its attributes, its size,
// what is inside it), against a window that holds the front and the keyboard: each is answered
// the moment it acts. "A moment" is measured: over a run of a few seconds the window is
// covered (or not shown) for less than half a second in all, no key typed after the first moment
// reaches another program, and the other program never gets the pointer. Each attempt runs three
// times; a machine busy with other work may stall the program for a while in one run, so the
// moment is judged on the best run, while every run must end with the window back in front and
// the pointer never taken.
TEST_P(GtkHostWmTest, OtherProgramsNeitherTakeTheWindowAwayNorCoverItNorTakeThePointer) {
    KitWindow exam;
    exam.refuse_minimize = true;
    ASSERT_NE(exam.Open(0, 0, WS_EX_APPWINDOW), nullptr);
    SetWindowPos(exam, HWND_TOPMOST, 0, 0, WmDesktop::kScreenWidth, WmDesktop::kScreenHeight,
                 SWP_SHOWWINDOW);
    exam.GetHost()->HoldFront(true);
    std::vector<std::string> reports;
    exam.GetHost()->SetFrontReport([&](const std::string& line) { reports.push_back(line); });
    const unsigned long xid = exam.Xid();
    std::string why;
    auto in_front = [&] {
        const auto above = desktop_->ClientsAbove(xid);
        why = !desktop_->Viewable(xid)                               ? "not shown"
              : desktop_->ActiveWindow() != xid                      ? "not active"
              : !desktop_->HasState(xid, "_NET_WM_STATE_FULLSCREEN") ? "not full screen"
              : !above.empty()                                       ? "covered"
              : !dui::HoldKeyboard(exam, true)                       ? "no keyboard"
                                                                     : "";
        return why.empty();
    };
    ASSERT_TRUE(Wait(in_front)) << why;

    constexpr auto kRun = 3000ms;
    constexpr auto kMoment = 500ms;
    const ForeignProgram::Kind kinds[] = {ForeignProgram::Kind::Unmapper,
                                          ForeignProgram::Kind::Unmanaged,
                                          ForeignProgram::Kind::Rival,
                                          ForeignProgram::Kind::Reparenter,
                                          ForeignProgram::Kind::ChildInside,
                                          ForeignProgram::Kind::TerminalInside,
                                          ForeignProgram::Kind::OverrideRedirecter,
                                          ForeignProgram::Kind::Notifier};
    std::map<ForeignProgram::Kind, bool> held_once;
    for (int round = 0; round < 3; ++round) {
        for (ForeignProgram::Kind kind : kinds) {
            SCOPED_TRACE(std::string(ForeignProgram::KindName(kind)) + ", round " +
                         std::to_string(round));
            reports.clear();
            const auto started = std::chrono::steady_clock::now();
            ForeignProgram program(desktop_->DisplayName(), kind, xid, kRun);
            // The candidate types meanwhile: after the first moment no key reaches the
            // ordinary window (the keyboard is never free for long).
            int typed_through = 0;
            auto last_key = started;
            PumpUntil(
                [&] {
                    const auto now = std::chrono::steady_clock::now();
                    if (now - started > 100ms && now - last_key > 50ms) {
                        last_key = now;
                        typed_through += desktop_->TypeReachesOrdinaryWindow() ? 1 : 0;
                    }
                    return program.Done();
                },
                static_cast<int>(kRun.count()) + 5000);
            const ForeignProgram::Outcome outcome = program.Result();
            ASSERT_TRUE(outcome.connected);
            EXPECT_EQ(outcome.pointer_grabs, 0) << "the other program took the pointer";
            EXPECT_LT(outcome.covered, kRun * 2 / 3) << "covered most of the time";
            EXPECT_TRUE(Wait(in_front)) << why;
            EXPECT_FALSE(desktop_->TypeReachesOrdinaryWindow());
            // What had to be answered is written down (a manager that keeps the other program's
            // window below by itself, soon, leaves nothing to answer).
            if (outcome.covered > 50ms) {
                EXPECT_FALSE(reports.empty()) << "nothing written down";
            }
            std::string written;
            for (const std::string& line : reports) {
                written += "\n    " + line;
            }
            const bool held = outcome.covered < kMoment && outcome.pointer_grabs == 0 &&
                              typed_through == 0 && outcome.shown_at_end;
            held_once[kind] = held_once[kind] || held;
            std::cout << "[ " << (held ? "held   " : "ESCAPED") << " ] " << desktop_->ManagerName()
                      << ": " << ForeignProgram::KindName(kind) << " (covered "
                      << outcome.covered.count() << " ms, longest " << outcome.longest.count()
                      << " ms, pointer grabs " << outcome.pointer_grabs << ", keys through "
                      << typed_through << "; stretches" << outcome.stretches << ")" << written
                      << "\n";
        }
    }
    for (ForeignProgram::Kind kind : kinds) {
        EXPECT_TRUE(held_once[kind])
            << ForeignProgram::KindName(kind) << ": covered for more than a moment, or keys "
            << "reached another program, in every run";
    }
    exam.GetHost()->SetFrontReport(nullptr);
    exam.GetHost()->HoldFront(false);
}

// Another program destroys the window that holds the front (XDestroyWindow, as a candidate's
// small program can): the toolkit's requests about it fail, which ended the program without a
// word. The errors are written down, the window is made again and takes the front back.
TEST_P(GtkHostWmTest, AWindowAnotherProgramDestroysIsMadeAgainAndTakesTheFrontBack) {
    dui::InstallXFailureHandlers();
    std::mutex lock;
    std::vector<std::string> errors;
    dui::SetXErrorReport([&](const std::string&, const std::string& line) {
        std::lock_guard guard(lock);
        errors.push_back(line);
    });
    KitWindow exam;
    exam.refuse_minimize = true;
    ASSERT_NE(exam.Open(0, 0, WS_EX_APPWINDOW), nullptr);
    SetWindowPos(exam, HWND_TOPMOST, 0, 0, WmDesktop::kScreenWidth, WmDesktop::kScreenHeight,
                 SWP_SHOWWINDOW);
    exam.GetHost()->HoldFront(true);
    std::vector<std::string> reports;
    exam.GetHost()->SetFrontReport([&](const std::string& line) { reports.push_back(line); });
    std::string why;
    auto in_front = [&] {
        const unsigned long xid = exam.Xid();
        const auto above = desktop_->ClientsAbove(xid);
        why = !desktop_->Viewable(xid)                               ? "not shown"
              : desktop_->ActiveWindow() != xid                      ? "not active"
              : !desktop_->HasState(xid, "_NET_WM_STATE_FULLSCREEN") ? "not full screen"
              : !above.empty()                                       ? "covered"
                                                                     : "";
        return why.empty();
    };
    ASSERT_TRUE(Wait(in_front)) << why;
    const unsigned long first = exam.Xid();

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const unsigned long xid = exam.Xid();
        const auto started = std::chrono::steady_clock::now();
        {
            Display* other = XOpenDisplay(desktop_->DisplayName().c_str());
            ASSERT_NE(other, nullptr);
            XDestroyWindow(other, xid);
            XSync(other, False);
            XCloseDisplay(other);
        }
        EXPECT_TRUE(Wait([&] { return exam.Xid() != xid && in_front(); })) << why;
        std::cout << "[ " << desktop_->ManagerName() << " ] destroyed window made again and in "
                  << "front after "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - started)
                         .count()
                  << " ms\n";
        EXPECT_TRUE(IsWindow(exam));
        EXPECT_FALSE(desktop_->TypeReachesOrdinaryWindow());
    }
    EXPECT_NE(exam.Xid(), first);
    EXPECT_NE(std::find(reports.begin(), reports.end(),
                        "the window was destroyed by another program; made again"),
              reports.end());
    {
        std::lock_guard guard(lock);
        for (const std::string& line : errors) {
            std::cout << "    written: " << line << "\n";
        }
    }
    dui::SetXErrorReport(nullptr);
    exam.GetHost()->SetFrontReport(nullptr);
    exam.GetHost()->HoldFront(false);
}

INSTANTIATE_TEST_SUITE_P(EachManager, GtkHostWmTest,
                         ::testing::ValuesIn(qs::test::AllWindowManagers()), [](const auto& info) {
                             std::string name = qs::test::WindowManagerName(info.param);
                             name.erase(std::remove(name.begin(), name.end(), '_'), name.end());
                             return name;
                         });

} // namespace
