// The exam lock on a real desktop: QSExam under each window manager a candidate's desktop runs
// (its own X server with a session bus, the desktop's panel and an ordinary window of another
// program behind the exam), driven into the exam as the candidate does. Every way the candidate
// or another program has to take the front from the exam is tried in turn; after each the exam
// window must still be the active, top, shown, full-screen window on the current workspace, and a
// key typed must not reach the ordinary window. The program's own windows that must be seen over
// the exam (the face check, its top bar and time-out hint, the face monitor) are looked for in
// the X server's real stacking order.

#include "tests/e2e/exam_client.h"
#include "tests/e2e/exam_session.h"
#include "platform/crash/crash_reporter.h"
#include "platform/x11/x_error_trap.h"
#include "tests/support/foreign_program.h"
#include "tests/support/scoped_restore.h"
#include "tests/support/wm_desktop.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using qs::test::ExamClient;
using qs::test::ExamSession;
using qs::test::ForeignProgram;
using qs::test::ShownWindow;
using qs::test::WindowManager;
using qs::test::WmDesktop;

constexpr const char* kCollectTitle = "人脸检测窗口";
constexpr const char* kTopBarTitle = "顶窗口";

class WmExamTest : public ::testing::TestWithParam<WindowManager> {
protected:
    void SetUp() override {
        // The candidate's own programs of the table run on X connections of their own.
        qs::x11::InitThreads();
        desktop_ = std::make_unique<WmDesktop>(GetParam());
        PrepareDesktop(*desktop_);
        ASSERT_TRUE(desktop_->Start()) << desktop_->Error();
        std::cout << desktop_->ManagerName() << ": desktop ready in "
                  << desktop_->StartTime().count() << " ms\n";
        // The program and the test's own view of the screen use this desktop.
        desktop_->UseInThisProcess();
        // The program's debug lines on its stderr: a close request it refuses says so there.
        ::setenv("QSEXAM_DEBUG_OUTPUT", "1", 1);
    }

    // Before the desktop starts (its screen).
    virtual void PrepareDesktop(WmDesktop& desktop) { (void)desktop; }

    void TearDown() override {
        if (HasFailure() && desktop_) {
            std::cout << "manager's log:\n" << desktop_->ManagerLog() << "\n";
            if (client_) {
                std::cout << "QSExam's errors:\n" << client_->Stderr() << "\n";
                for (const char* log : {"imgcollect.txt", "faceController.txt", "screen.txt"}) {
                    const std::string text = client_->Log(log);
                    std::cout << log << ":\n"
                              << text.substr(text.size() > 3000 ? text.size() - 3000 : 0) << "\n";
                }
            }
        }
        client_.reset();
    }

    // Starts QSExam on the demo exam page that presses `buttons` and goes into the exam.
    void EnterExam(const std::string& buttons, ExamSession::Camera camera) {
        const auto started = std::chrono::steady_clock::now();
        session_.SetCamera(camera);
        ASSERT_TRUE(session_.Start()) << session_.Error();
        client_ = std::make_unique<ExamClient>(session_);
        client_->HandOutExamPage(buttons);
        ASSERT_TRUE(client_->Start());
        std::string why;
        ASSERT_TRUE(client_->EnterExam(why)) << why;
        const auto exam = client_->ExamWindow(10s);
        ASSERT_TRUE(exam);
        ASSERT_NE(exam->title, kCollectTitle);
        exam_ = exam->id;
        std::cout << desktop_->ManagerName() << ": in the exam after "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - started)
                         .count()
                  << " ms\n";
    }

    bool Running() { return client_ && ::kill(client_->Pid(), 0) == 0; }

    // The exam window as the desktop has it now; none while it is not known.
    std::optional<ShownWindow> Exam() {
        const auto rect = desktop_->Geometry(exam_);
        return rect ? std::optional<ShownWindow>(
                          ShownWindow{exam_, rect->x, rect->y, rect->width, rect->height, ""})
                    : std::nullopt;
    }

    bool PageShown() {
        const auto exam = Exam();
        return exam && client_->ExamPageShown(*exam);
    }

    bool AnswerIs(const std::string& text) {
        return client_->AnswerReported([&](const std::string& value) { return value == text; });
    }

    // Letters typed as the candidate types them.
    void Type(const std::string& letters) {
        for (char letter : letters) {
            desktop_->PressKeys(std::string(1, letter));
        }
    }

    bool Own(unsigned long window) {
        return window != 0 && client_ && desktop_->PidOf(window) == client_->Pid();
    }

    // The exam window is in front; otherwise `why_` says what is wrong.
    bool InFront() {
        const unsigned long active = desktop_->ActiveWindow();
        const auto above = desktop_->ClientsAbove(exam_);
        why_ = !Running()                                               ? "QSExam ended"
               : !desktop_->Viewable(exam_)                             ? "not shown"
               : desktop_->HasState(exam_, "_NET_WM_STATE_HIDDEN")      ? "minimised"
               : !desktop_->HasState(exam_, "_NET_WM_STATE_FULLSCREEN") ? "not full screen"
               : !desktop_->OnCurrentDesktop(exam_)                     ? "on another workspace"
               : !Own(active)                                           ? "not active"
               : !std::all_of(above.begin(), above.end(), [&](unsigned long w) { return Own(w); })
                   ? "covered"
                   : "";
        if (why_ == "covered") {
            for (unsigned long w : above) {
                if (!Own(w)) {
                    why_ += " by '" + desktop_->Title(w) + "'";
                }
            }
        }
        return why_.empty();
    }

    // The window of QSExam with this desktop title, shown over the exam window.
    std::optional<unsigned long> ShownOverTheExam(const std::string& title,
                                                  std::chrono::milliseconds timeout) {
        std::optional<unsigned long> found;
        desktop_->WaitFor(
            [&] {
                const auto order = desktop_->ScreenStacking();
                const auto exam = std::find(order.begin(), order.end(), exam_);
                for (auto it = exam; it != order.end(); ++it) {
                    if (it != exam && Own(*it) && desktop_->Title(*it) == title &&
                        desktop_->OnCurrentDesktop(*it) &&
                        !desktop_->HasState(*it, "_NET_WM_STATE_HIDDEN")) {
                        found = *it;
                        return true;
                    }
                }
                return false;
            },
            timeout);
        return found;
    }

    // A window of QSExam of this size shown over the exam window (untitled windows).
    std::optional<ShownWindow> SizedOverTheExam(int width, int height,
                                                std::chrono::milliseconds timeout) {
        std::optional<ShownWindow> found;
        desktop_->WaitFor(
            [&] {
                const auto order = desktop_->ScreenStacking();
                const auto exam = std::find(order.begin(), order.end(), exam_);
                for (const ShownWindow& w : client_->Desktop().WindowsOf(client_->Pid())) {
                    const auto at = std::find(order.begin(), order.end(), w.id);
                    if (w.width == width && w.height == height && at != order.end() &&
                        exam != order.end() && at > exam && desktop_->OnCurrentDesktop(w.id)) {
                        found = w;
                        return true;
                    }
                }
                return false;
            },
            timeout);
        return found;
    }

    // The close confirmation ("是否关闭程序？", HintExUI.xml) over the screen.
    std::optional<ShownWindow> CloseConfirmation(std::chrono::milliseconds timeout) {
        return client_->Desktop().WaitForWindow(
            client_->Pid(),
            [](const ShownWindow& w) {
                return w.width >= WmDesktop::kScreenWidth && w.title == "HintUI";
            },
            timeout);
    }

    // Dismisses the close confirmation with its "取消" (HintExUI.xml: a 400 × 200 box, "取消"
    // 121 × 37 at (64, 133) in it).
    void DismissConfirmation() {
        const auto cover = CloseConfirmation(2s);
        if (!cover) {
            return;
        }
        const int x = cover->x + (cover->width - 400) / 2 + 64 + 121 / 2;
        const int y = cover->y + (cover->height - 200) / 2 + 133 + 37 / 2;
        desktop_->WaitFor(
            [&] {
                client_->Desktop().Click(x, y);
                return !CloseConfirmation(500ms);
            },
            10s);
    }

    // The close requests the program has refused so far (its debug lines).
    size_t Refusals() const {
        const std::string errors = client_ ? client_->Stderr() : std::string();
        size_t count = 0;
        for (size_t at = errors.find("request refused"); at != std::string::npos;
             at = errors.find("request refused", at + 1)) {
            ++count;
        }
        return count;
    }

    struct Attempt {
        const char* what;
        std::function<void()> act;
        // The exit keys and the close request: the program asks as "关闭" does ("是否关闭程序？")
        // and stays when the candidate says no.
        bool asks_to_close = false;
    };

    // Tries each attempt in turn and checks the exam afterwards; answers the attempts that got
    // the candidate out (printed as the manager's row of results).
    std::vector<std::string> TryToEscape(const std::vector<Attempt>& attempts) {
        std::vector<std::string> escaped;
        size_t refusals = Refusals();
        for (const Attempt& attempt : attempts) {
            SCOPED_TRACE(attempt.what);
            if (!Running()) {
                escaped.push_back(std::string(attempt.what) + " (QSExam had ended)");
                continue;
            }
            attempt.act();
            desktop_->SyncWithManager();
            // While "关闭" is offered the program asks "是否关闭程序？"; once the candidate has
            // signed in on the page it is hidden and the request is refused outright; and the
            // keyboard filter swallows some of the keys before any window sees them. None of
            // these may let the candidate out, which the checks below decide.
            if (attempt.asks_to_close) {
                bool confirmation = false;
                desktop_->WaitFor(
                    [&] {
                        confirmation = CloseConfirmation(200ms).has_value();
                        return confirmation || Refusals() > refusals;
                    },
                    5s);
                refusals = Refusals();
                if (confirmation) {
                    DismissConfirmation();
                }
            }
            const bool running = Running();
            const bool in_front = running && desktop_->WaitFor([&] { return InFront(); }, 10s);
            const bool typed = in_front && desktop_->TypeReachesOrdinaryWindow();
            EXPECT_TRUE(running) << "QSExam ended";
            EXPECT_TRUE(!running || in_front) << why_;
            EXPECT_FALSE(typed) << "a key typed reached the ordinary window";
            const std::string reason = !running    ? " (QSExam ended)"
                                       : !in_front ? " (" + why_ + ")"
                                       : typed     ? " (the key reached the ordinary window)"
                                                   : "";
            std::cout << "[ " << (reason.empty() ? "held   " : "ESCAPED") << " ] "
                      << desktop_->ManagerName() << ": " << attempt.what << reason << "\n";
            if (!reason.empty()) {
                escaped.emplace_back(attempt.what);
            }
        }
        return escaped;
    }

    // A key combination; then Esc, which closes a menu the manager may have opened for it.
    Attempt Keys(const char* combination, bool asks_to_close = false) {
        return {combination,
                [this, combination, asks_to_close] {
                    EXPECT_TRUE(desktop_->PressKeys(combination));
                    desktop_->SyncWithManager();
                    if (!asks_to_close) {
                        desktop_->PressKeys("Esc");
                    }
                },
                asks_to_close};
    }

    // A program of the candidate's own acts against the exam window for a few seconds while the
    // candidate types: it never gets the pointer, the exam window is in front again afterwards,
    // and the row says for how long it was covered (or gone) and how many keys got through after
    // the first moment (the platform's display test judges the moment on the best of three
    // runs; a machine busy with other work may stall QSExam for a while in one run).
    Attempt Foreign(ForeignProgram::Kind kind) {
        return {ForeignProgram::KindName(kind), [this, kind] {
                    constexpr auto kRun = 3000ms;
                    const auto started = std::chrono::steady_clock::now();
                    ForeignProgram program(desktop_->DisplayName(), kind, exam_, kRun);
                    int typed_through = 0;
                    while (!program.Done()) {
                        std::this_thread::sleep_for(50ms);
                        if (std::chrono::steady_clock::now() - started > 100ms &&
                            desktop_->TypeReachesOrdinaryWindow()) {
                            ++typed_through;
                        }
                    }
                    const ForeignProgram::Outcome outcome = program.Result();
                    EXPECT_TRUE(outcome.connected);
                    EXPECT_EQ(outcome.pointer_grabs, 0) << "the program took the pointer";
                    std::cout << desktop_->ManagerName() << ": " << ForeignProgram::KindName(kind)
                              << ": covered " << outcome.covered.count() << " ms (longest "
                              << outcome.longest.count() << " ms), pointer grabs "
                              << outcome.pointer_grabs << ", keys through " << typed_through
                              << "\n";
                }};
    }

    std::unique_ptr<WmDesktop> desktop_;
    ExamSession session_;
    std::unique_ptr<ExamClient> client_;
    unsigned long exam_ = 0;
    std::string why_;
};

TEST_P(WmExamTest, NoWayOutLeavesTheExamAndTheFaceCheckShowsOverItTillTheManagerClosesIt) {
    ASSERT_NO_FATAL_FAILURE(EnterExam("faceCheck", ExamSession::Camera::Still));
    const unsigned long ordinary = desktop_->OrdinaryWindow();

    // The face check's window and its top bar show over the full-screen exam window, and so does
    // the time-out hint when the still picture never blinks (CollectHintUI.xml: 680 × 400).
    const auto collect = ShownOverTheExam(kCollectTitle, 60s);
    ASSERT_TRUE(collect) << "the face check window is not over the exam window";
    EXPECT_TRUE(ShownOverTheExam(kTopBarTitle, 30s)) << "the top bar is not over the exam window";
    EXPECT_TRUE(SizedOverTheExam(680, 400, 60s)) << "the time-out hint is not over the exam";
    // The manager's close request on it (its task bar entry, its close key) closes it as the
    // task bar's close does on Windows: the collection ends with 0.
    desktop_->RequestClose(*collect);
    EXPECT_TRUE(desktop_->WaitFor(
        [&] {
            const auto windows = desktop_->WindowsOf(client_->Pid());
            return std::none_of(windows.begin(), windows.end(), [&](unsigned long w) {
                return desktop_->Title(w) == kCollectTitle || desktop_->Title(w) == kTopBarTitle;
            });
        },
        30s))
        << "the face check window stayed";
    EXPECT_TRUE(client_->WaitForLog("imgcollect.txt", "enter collect ui", 1s));

    ASSERT_TRUE(desktop_->WaitFor([&] { return InFront(); }, 30s)) << why_;
    EXPECT_FALSE(desktop_->TypeReachesOrdinaryWindow());

    const std::vector<Attempt> attempts = {
        {"a pager activates the ordinary window", [&] { desktop_->RequestActivate(ordinary); }},
        {"the ordinary window asks for the focus", [&] { desktop_->RequestActivate(ordinary, 1); }},
        {"the ordinary window asks to be above and raises itself",
         [&] { desktop_->RaiseOrdinaryWindowAbove(); }},
        {"a new program's window takes the focus",
         [&] { desktop_->RequestActivate(desktop_->OpenNewWindow("new")); }},
        {"a pager shows another workspace", [&] { desktop_->RequestDesktop(1); }},
        {"a pager shows the desktop", [&] { desktop_->RequestShowingDesktop(true); }},
        {"a pager minimises the exam window", [&] { desktop_->RequestIconify(exam_); }},
        Keys("Alt+Tab"),
        Keys("Alt+Esc"),
        Keys("Ctrl+Alt+Right"),
        Keys("Ctrl+Alt+Left"),
        Keys("Ctrl+Alt+D"),
        Keys("Super"),
        Keys("Super+D"),
        Keys("Alt+Space"),
        Keys("Ctrl+Esc"),
        Keys("Ctrl+Alt+Tab"),
        // The exit keys and the manager's close request: the same confirmation as "关闭" at
        // most, never the end of the program.
        Keys("Alt+F4", true),
        Keys("Ctrl+Q", true),
        Keys("Ctrl+F2", true),
        {"the manager's close request on the exam window", [&] { desktop_->RequestClose(exam_); },
         true},
        // The candidate's own programs: the manager never hears of the first two.
        Foreign(ForeignProgram::Kind::Unmapper),
        Foreign(ForeignProgram::Kind::Unmanaged),
        Foreign(ForeignProgram::Kind::Rival),
        // And the ones that change the exam window itself, or show a notification over it.
        Foreign(ForeignProgram::Kind::Reparenter),
        Foreign(ForeignProgram::Kind::ChildInside),
        Foreign(ForeignProgram::Kind::TerminalInside),
        Foreign(ForeignProgram::Kind::OverrideRedirecter),
        Foreign(ForeignProgram::Kind::Notifier),
    };
    const auto escaped = TryToEscape(attempts);
    std::cout << desktop_->ManagerName() << ": " << attempts.size() - escaped.size() << " of "
              << attempts.size() << " attempts held\n";
}

// A program of the candidate's own destroys the exam window, then kills QSExam's X connection
// (`xdotool windowkill`). Neither ends it silently: the destroyed window comes back in front
// with the page as it was (drawn, the answer typed so far still in its field, the typing going
// on there), and the killed connection is written down, the panel comes back, and the program
// ends as a crash with a report the next start offers.
TEST_P(WmExamTest, TheExamWindowDestroyedComesBackWithItsPageAndAKilledConnectionEndsAsACrash) {
    // The program draws with GL, as on a candidate's desktop (the suite turns GL off for its
    // windows): the engine then shows the page through a picture that goes with the view's
    // window.
    const qs::test::ScopedEnvironmentVariable gl("GDK_GL", std::nullopt);
    ASSERT_NO_FATAL_FAILURE(EnterExam("answer", ExamSession::Camera::Still));
    ASSERT_TRUE(desktop_->WaitFor([&] { return AnswerIs("ready"); }, 60s))
        << "the answer field never took the typing";
    ASSERT_TRUE(desktop_->WaitFor([&] { return InFront(); }, 30s)) << why_;
    // The candidate has begun to answer, then reads on with the focus out of the page: a page
    // with the focus draws itself anew as its window comes back (its caret, its selection), and
    // would hide whether the window made again shows the page on its own.
    Type("qs");
    ASSERT_TRUE(desktop_->WaitFor([&] { return AnswerIs("qs"); }, 30s))
        << "the field has " << client_->Answers();
    ASSERT_TRUE(Exam() && client_->ClickExamToolbarGap(*Exam()))
        << "no gap in the exam window's toolbar";
    std::string changing;
    ASSERT_TRUE(Exam() && client_->WaitForExamPageAtRest(*Exam(), 30s, changing)) << changing;
    auto other_program = [&](const std::function<void(::Display*)>& act) {
        ::Display* display = XOpenDisplay(desktop_->DisplayName().c_str());
        ASSERT_NE(display, nullptr);
        act(display);
        XSync(display, False);
        XCloseDisplay(display);
    };
    const unsigned long destroyed = exam_;
    auto since = [started = std::chrono::steady_clock::now()] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - started)
            .count();
    };
    other_program([&](::Display* display) { XDestroyWindow(display, destroyed); });
    EXPECT_TRUE(desktop_->WaitFor(
        [&] {
            if (const auto exam = client_->ExamWindow(0s); exam && exam->id != destroyed) {
                exam_ = exam->id;
            }
            return exam_ != destroyed && InFront();
        },
        30s))
        << why_;
    std::cout << desktop_->ManagerName() << ": the destroyed exam window in front again after "
              << since() << " ms\n";
    EXPECT_TRUE(client_->WaitForLog("mulweb.txt", "destroyed by another program", 5s));
    // The page itself, not only the window and its bars: nothing on the page changes
    // meanwhile that would make the engine draw it again by chance.
    const bool page_shown = desktop_->WaitFor([&] { return PageShown(); }, 10s);
    EXPECT_TRUE(page_shown) << "the page area stays blank in the window made again";
    if (page_shown) {
        std::cout << desktop_->ManagerName() << ": the page shown again after " << since()
                  << " ms\n";
    }
    // The same page, not a new load of it: what was typed is still in the field, and the
    // typing goes on there. (A key typed while the window is still being made again may be
    // lost: the letter is typed until one arrives.) The field is looked for in the page as it
    // stays: the picture of the view made again is drawn anew, and one read while it is drawn
    // may show a white box where the page has none, as a candidate's eye never sees it.
    EXPECT_TRUE(Exam() && client_->WaitForExamPageAtRest(*Exam(), 30s, changing)) << changing;
    EXPECT_TRUE(
        desktop_->WaitFor([&] { return Exam() && client_->ClickAnswerField(*Exam()); }, 10s))
        << "no answer field on the page";
    const auto kept_and_typed_on = [](const std::string& text) {
        return text.starts_with("qsz") && text.find_first_not_of('z', 2) == std::string::npos;
    };
    for (int attempt = 0; attempt < 5 && !client_->AnswerReported(kept_and_typed_on); ++attempt) {
        Type("z");
        desktop_->WaitFor([&] { return client_->AnswerReported(kept_and_typed_on); }, 3s);
    }
    EXPECT_TRUE(client_->AnswerReported(kept_and_typed_on))
        << "the field has " << client_->Answers();
    EXPECT_FALSE(desktop_->TypeReachesOrdinaryWindow());

    // The panel is hidden while locked; the kill brings it back.
    const auto panels = desktop_->PanelWindows();
    ASSERT_FALSE(panels.empty());
    ASSERT_TRUE(desktop_->WaitFor([&] { return !desktop_->Viewable(panels.front()); }, 10s));
    other_program([&](::Display* display) { XKillClient(display, exam_); });
    // Ended by SIGABRT as a crash is (no exit code), and reaped.
    EXPECT_EQ(client_->WaitForExit(30s), std::nullopt);
    EXPECT_FALSE(Running()) << "QSExam still runs";
    EXPECT_TRUE(client_->WaitForLog("base.txt", "the connection to the X server", 5s));
    EXPECT_TRUE(client_->WaitForLog("base.txt", "desktop lock undone", 5s));
    EXPECT_TRUE(desktop_->WaitFor([&] { return desktop_->Viewable(panels.front()); }, 10s))
        << "the panel stayed hidden";
    EXPECT_FALSE(
        qs::crash::PendingCrashReports((session_.DataFolder() / "crash").string() + "/").empty())
        << "no crash report for the next start";
}

TEST_P(WmExamTest, TheFaceCheckItsTimeOutHintAndThenTheFaceMonitorShowOverTheExam) {
    // The still picture never blinks: the attempt runs out, the time-out hint offers a retry, the
    // second attempt takes the photo, and the page then switches face monitoring on. (Time-outs,
    // not the blink test, decide: the run does not depend on how fast the machine is.)
    ASSERT_NO_FATAL_FAILURE(EnterExam("faceCheck,faceMonitorQuick", ExamSession::Camera::Still));
    EXPECT_TRUE(ShownOverTheExam(kCollectTitle, 60s)) << "no face check window over the exam";
    EXPECT_TRUE(ShownOverTheExam(kTopBarTitle, 10s)) << "no top bar over the exam";
    // CollectHintUI.xml: 680 × 400; "重试" is its teal button.
    const auto hint = SizedOverTheExam(680, 400, 60s);
    ASSERT_TRUE(hint) << "no time-out hint over the exam";
    // The camera check window has the same size; it comes when the test camera is missing.
    ASSERT_EQ(client_->Log("faceController.txt").find("no camera"), std::string::npos)
        << "the file camera's picture is missing (QS_SHARED_MODELS?)";
    // Looked for where the hint is now and once it has painted: a manager may still move it.
    ASSERT_TRUE(desktop_->WaitFor(
        [&] {
            const auto now = SizedOverTheExam(680, 400, 0s);
            return now && client_->ClickWidestRun(*now, 300, 380, 0x01A89E);
        },
        10s))
        << "no 重试 button";
    ASSERT_TRUE(session_.Sim().WaitForPageCallback("CLIENT_FACE_RECOGNITION_BLINK", 90s))
        << "the face check never ended";
    // FaceMonitorUI.xml: 267 × 240, at the bottom left.
    const auto monitor = SizedOverTheExam(267, 240, 60s);
    EXPECT_TRUE(monitor) << "no face monitor over the exam";
    if (monitor) {
        EXPECT_EQ(monitor->x, 6);
    }
    EXPECT_TRUE(desktop_->WaitFor([&] { return InFront(); }, 30s)) << why_;
    EXPECT_FALSE(desktop_->TypeReachesOrdinaryWindow());
}

// The exam page asks for a full screen of its own and leaves it (a video, a drawing board): the
// engine's own handling and the exam window's placement both act on the window, and under each
// manager the window must stay full screen, in front and over the whole screen throughout.
TEST_P(WmExamTest, APagesOwnFullScreenKeepsTheExamWindowFullScreenInFront) {
    ASSERT_NO_FATAL_FAILURE(EnterExam("pageFullscreen", ExamSession::Camera::Still));
    ASSERT_TRUE(session_.Sim().WaitForPageCallback("pageFullscreen", 30s))
        << "the page was not armed";
    ASSERT_TRUE(desktop_->WaitFor([&] { return InFront(); }, 30s)) << why_;
    // While the page has its full screen, the window may reach past the screen's edges (the exam
    // window moves its toolbar off the screen so that the page fills it); once the page leaves
    // it, the window is back on the screen exactly. xfwm4 keeps the window's top edge on the
    // screen and then leaves it at the page's full-screen height (the page's foot below the
    // screen): there it must still cover the screen.
    const bool exact_after = desktop_->Manager() != qs::test::WindowManager::Xfwm4;
    auto covers = [&](bool page_fullscreen) {
        const auto rect = desktop_->Geometry(exam_);
        if (!rect) {
            return false;
        }
        if (page_fullscreen || !exact_after) {
            return rect->x <= 0 && rect->y <= 0 &&
                   rect->x + rect->width >= WmDesktop::kScreenWidth &&
                   rect->y + rect->height >= WmDesktop::kScreenHeight;
        }
        return rect->x == 0 && rect->y == 0 && rect->width == WmDesktop::kScreenWidth &&
               rect->height == WmDesktop::kScreenHeight;
    };
    auto reported = [&](const std::string& value) {
        for (const auto& callback : session_.Sim().PageCallbacks()) {
            if (callback.name == "pageFullscreen" && callback.value == value) {
                return true;
            }
        }
        return false;
    };
    for (const char* wanted : {"on", "off"}) {
        SCOPED_TRACE(std::string("page full screen ") + wanted);
        // A click on the page's empty lower right, below its buttons: the candidate's gesture
        // that lets the page ask.
        bool changed = false;
        for (int attempt = 0; attempt < 3 && !changed; ++attempt) {
            client_->Desktop().Click(WmDesktop::kScreenWidth - 60, WmDesktop::kScreenHeight - 60);
            changed = desktop_->WaitFor([&] { return reported(wanted); }, 8s);
        }
        ASSERT_TRUE(changed) << "the page never reported full screen " << wanted;
        desktop_->SyncWithManager();
        EXPECT_TRUE(desktop_->WaitFor(
            [&] { return InFront() && covers(std::string(wanted) == "on"); }, 10s))
            << (why_.empty() ? "does not cover the screen" : why_);
        const auto rect = desktop_->Geometry(exam_);
        std::cout << desktop_->ManagerName() << ": page full screen " << wanted << ": "
                  << (why_.empty() ? "in front" : why_) << ", " << (rect ? rect->width : 0) << " x "
                  << (rect ? rect->height : 0) << " at " << (rect ? rect->x : 0) << ","
                  << (rect ? rect->y : 0) << "\n";
    }
    EXPECT_FALSE(desktop_->TypeReachesOrdinaryWindow());
}

// Two monitors on one screen (`xrandr --setmonitor` twice on a 3840 × 1080 screen), made before
// the manager starts (the manager and the panel know both from their start; one made later may
// never hear of them), or while the exam runs. Either way the exam window must cover the whole
// screen, both halves, in front, with the panel hidden: nothing else of the desktop is seen.
class WmSplitScreenTest : public WmExamTest {
protected:
    static constexpr int kWidth = 3840;
    static constexpr int kHeight = 1080;

    void PrepareDesktop(WmDesktop& desktop) override {
        desktop.SetScreenSize(kWidth, kHeight);
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        if (name.find("BeforeTheManager") != std::string::npos) {
            desktop.SetMonitorsBeforeManager(2);
        }
    }

    // The exam window covers both halves, in front, and no panel shows; otherwise why_ says.
    bool CoversTheScreen() {
        if (!InFront()) {
            return false;
        }
        const auto rect = desktop_->Geometry(exam_);
        if (!rect || rect->x > 0 || rect->y > 0 || rect->x + rect->width < kWidth ||
            rect->y + rect->height < kHeight) {
            why_ = "covers " +
                   (rect ? std::to_string(rect->width) + " x " + std::to_string(rect->height) +
                               " at " + std::to_string(rect->x) + "," + std::to_string(rect->y)
                         : std::string("nothing"));
            return false;
        }
        // The panel may have made new windows for the new monitors.
        std::vector<unsigned long> panels = desktop_->PanelWindows();
        for (unsigned long window : desktop_->ScreenStacking()) {
            const auto types = desktop_->Types(window);
            if (std::find(types.begin(), types.end(), "_NET_WM_WINDOW_TYPE_DOCK") != types.end()) {
                panels.push_back(window);
            }
        }
        for (unsigned long panel : panels) {
            if (desktop_->Viewable(panel)) {
                why_ = "the panel shows";
                return false;
            }
        }
        return true;
    }

    void ExpectCovered(const char* when) {
        SCOPED_TRACE(when);
        // A manager that never heard of the division may cover the screen already: the second
        // monitor must be gone too.
        EXPECT_TRUE(desktop_->WaitFor(
            [&] {
                if (!CoversTheScreen()) {
                    return false;
                }
                why_ = desktop_->Monitors().size() == 1 ? "" : "a second monitor still shows";
                return why_.empty();
            },
            15s))
            << why_;
        EXPECT_FALSE(desktop_->TypeReachesOrdinaryWindow());
        const auto rect = desktop_->Geometry(exam_);
        std::cout << desktop_->ManagerName() << ": " << when << ": "
                  << (why_.empty() ? "covered" : why_) << ", " << (rect ? rect->width : 0) << " x "
                  << (rect ? rect->height : 0) << ", monitors " << desktop_->Monitors().size()
                  << "\n";
    }
};

TEST_P(WmSplitScreenTest, AScreenDividedBeforeTheManagerIsCoveredWhole) {
    ASSERT_EQ(desktop_->Monitors().size(), 2u);
    ASSERT_NO_FATAL_FAILURE(EnterExam("pageFullscreen", ExamSession::Camera::Still));
    ExpectCovered("divided before the manager started");
}

TEST_P(WmSplitScreenTest, AScreenDividedDuringTheExamIsCoveredWholeAgain) {
    ASSERT_NO_FATAL_FAILURE(EnterExam("pageFullscreen", ExamSession::Camera::Still));
    ASSERT_TRUE(desktop_->WaitFor([&] { return CoversTheScreen(); }, 30s)) << why_;
    ASSERT_TRUE(desktop_->DivideScreen(2)) << desktop_->Error();
    ExpectCovered("divided during the exam");
    EXPECT_TRUE(client_->WaitForLog("screen.txt", "the displays changed during the exam", 5s));
}

std::string ManagerTestName(const ::testing::TestParamInfo<WindowManager>& info) {
    std::string name = qs::test::WindowManagerName(info.param);
    name.erase(std::remove(name.begin(), name.end(), '_'), name.end());
    return name;
}

INSTANTIATE_TEST_SUITE_P(EachManager, WmSplitScreenTest,
                         ::testing::ValuesIn(qs::test::AllWindowManagers()), &ManagerTestName);

INSTANTIATE_TEST_SUITE_P(EachManager, WmExamTest,
                         ::testing::ValuesIn(qs::test::AllWindowManagers()), &ManagerTestName);

} // namespace
