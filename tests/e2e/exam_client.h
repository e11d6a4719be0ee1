#pragma once

// The program under test, QSExam, started as its own process in an ExamSession on the X display,
// and driven as the candidate drives it: it is told nothing but what its settings, start data
// and peers say, and it is clicked on the screen.

#include "tests/e2e/exam_session.h"
#include "tests/e2e/x_desktop.h"
#include "tests/launcher/child_process.h"

#include <chrono>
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

    // The environment check window once it is shown.
    std::optional<ShownWindow> CheckWindow(std::chrono::milliseconds timeout) const;
    // Waits until the check's run has ended and "进入考试" is offered.
    bool WaitForCheckEnd(const ShownWindow& check, std::string& why) const;
    // How many of the check's rows show a settled sign (passed, warning, failed): the rows in
    // view, then the list is scrolled to its end for the rows below the fold.
    int SettledCheckRows(const ShownWindow& check) const;
    // The environment check window: waits for its run to end with the exam allowed to start,
    // clicks "进入考试" (confirming the notice of a run with warnings) and waits for the exam
    // window. False with the reason in `why` when the program did not get there.
    bool EnterExam(std::string& why);
    // The exam window once it is shown.
    std::optional<ShownWindow> ExamWindow(std::chrono::milliseconds timeout) const;
    // Ends the program and tells whether it ended; its standard error for the test's output.
    std::string Stderr() const { return process_ ? process_->Stderr() : std::string(); }

private:
    ExamSession& session_;
    XDesktop desktop_;
    std::unique_ptr<ChildProcess> process_;
};

} // namespace qs::test
