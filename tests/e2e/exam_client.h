#pragma once

// The program under test, QSExam, started as its own process in an ExamSession on the X display,
// and driven as the candidate drives it: it is told nothing but what its settings, start data
// and peers say, and it is clicked on the screen.

#include "tests/e2e/exam_session.h"
#include "tests/e2e/x_desktop.h"
#include "tests/launcher/child_process.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qs::test {

class ExamClient {
public:
    explicit ExamClient(ExamSession& session);
    // Ends the program if it still runs (by its own process id).
    ~ExamClient();
    ExamClient(const ExamClient&) = delete;
    ExamClient& operator=(const ExamClient&) = delete;

    // The exam login address the platform hands out for the session's school: the demo page
    // that presses `button` by itself once the bridge is there.
    void HandOutExamPage(const std::string& button);
    // Starts QSExam; false when it cannot be started or the display cannot be reached.
    bool Start();
    pid_t Pid() const { return process_ ? process_->pid() : -1; }
    XDesktop& Desktop() { return desktop_; }

    // Everything the program wrote today to one of its logs (e.g. "imgmonitor.txt").
    std::string Log(const std::string& name) const;
    bool WaitForLog(const std::string& name, const std::string& text,
                    std::chrono::milliseconds timeout) const;

    // Waits until the screen shows the colour (0xRRGGBB) at the root point.
    bool WaitForPixel(int x, int y, unsigned int color, std::chrono::milliseconds timeout) const;
    // Clicks a button of a message window that covers the screen with a centred box (the
    // layouts of HintUI.xml, HintExUI.xml, ExamCheckHintUI.xml): the box is box_width ×
    // box_height, the button's centre is at (button_x, button_y) in it, and its fill is the
    // confirm buttons' teal. Waits for the window and the button; false when neither came.
    bool ClickCoverButton(int box_width, int box_height, int button_x, int button_y,
                          std::chrono::milliseconds timeout);
    // A message window that covers the screen (HintUI, the check's confirm): shown or not.
    std::optional<ShownWindow> CoverWindow(std::chrono::milliseconds timeout) const;
    // Opens the exam window's settings menu ("设置") and clicks its row (0 "上传日志",
    // 1 "检查更新"); false when the menu did not come up.
    bool ClickSettingsMenuRow(int row);
    // Clicks the middle of the widest run of `color` in the rows top..bottom of the window (a
    // button's fill); false when there is none.
    bool ClickWidestRun(const ShownWindow& window, int top, int bottom, unsigned int color);
    // The environment check window once it is shown.
    std::optional<ShownWindow> CheckWindow(std::chrono::milliseconds timeout) const;
    // Waits until the check's run has ended and "进入考试" is offered.
    bool WaitForCheckEnd(ShownWindow& check, std::string& why) const;
    // How many of the check's rows show a settled sign (passed, warning, failed): the rows in
    // view, then the list is scrolled to its end for the rows below the fold.
    int SettledCheckRows(const ShownWindow& check) const;
    // The environment check window: waits for its run to end with the exam allowed to start,
    // clicks "进入考试" (confirming the notice of a run with warnings) and waits for the exam
    // window. False with the reason in `why` when the program did not get there.
    bool EnterExam(std::string& why);
    // The exam window once it is shown.
    std::optional<ShownWindow> ExamWindow(std::chrono::milliseconds timeout) const;
    // The exam window's page area (between its bars) shows the demo exam page: the page's
    // background fills most of it. A page the engine does not draw leaves it blank.
    bool ExamPageShown(const ShownWindow& exam) const;
    // Waits until the page area has shown the page unchanged for two seconds: longer than a
    // caret's blink, so nothing on the page draws itself anew any more. `why` says what was seen
    // last when it never came to rest.
    bool WaitForExamPageAtRest(const ShownWindow& exam, std::chrono::milliseconds timeout,
                               std::string& why) const;
    // Clicks the exam window's toolbar (below the page) between its buttons, where it shows
    // nothing but its fill, as a candidate clicks beside the page; false when that place shows
    // something else.
    bool ClickExamToolbarGap(const ShownWindow& exam);
    // Clicks into the demo page's answer field: the first white box from the top of the page
    // at least as large as the field (the buttons above it are grey; the result list below it is
    // white too). False when there is none.
    bool ClickAnswerField(const ShownWindow& exam);
    // The demo page's answer field reported a text that `wanted` accepts (the page reports each
    // change in a request of its own: they may arrive out of order).
    bool AnswerReported(const std::function<bool(const std::string&)>& wanted) const;
    // What the answer field reported, in the order it arrived (for a failure's message).
    std::string Answers() const;
    // Ends the program and tells whether it ended; its standard error for the test's output.
    std::string Stderr() const { return process_ ? process_->Stderr() : std::string(); }
    // Sends the signal to the program (by its own process id).
    void Signal(int signal) const;
    // The program's exit code once it has ended by itself within the time; nothing while it
    // still runs or when a signal ended it.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout);

private:
    ExamSession& session_;
    XDesktop desktop_;
    std::unique_ptr<ChildProcess> process_;
};

} // namespace qs::test
