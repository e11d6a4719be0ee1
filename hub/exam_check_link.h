#pragma once

// The hub's side of the environment check: it hands the controller's reports to the check
// window, keeps the exam login address, and turns the window's requests into controller calls
// and hub messages.

#include "proctoring/exam_check_controller.h"
#include "ui/exam_check_ui.h"

#include <atomic>
#include <string>

class HubLinkHost;

class CExamCheckLink final : public CExamCheckControllerDelegate, public CExamCheckUIDelegate {
public:
    explicit CExamCheckLink(HubLinkHost& hub) : hub_(hub) {}
    ~CExamCheckLink() = default;
    CExamCheckLink(const CExamCheckLink&) = delete;
    CExamCheckLink& operator=(const CExamCheckLink&) = delete;

    // Run thread: posted to the check window while it lives, else dropped.
    void OnCheckItemResult(int index, int next, int status, std::wstring text) override;
    void OnCheckFinished(int result, int count, std::wstring summary) override;
    void OnLoginUrl(std::wstring url) override;
    // Handed to the UI thread: the keyboard filter is switched there only.
    void OnRestoreKeyboardLock() override;

    // UI thread. A start is refused unless the last finished run allows it, so no path into
    // the exam bypasses a failed check.
    void OnStartExam(bool start) override;
    void OnCheckRun(bool run) override;
    void OnCameraTest() override;

    int LastResult() const { return last_result_.load(); }

private:
    HubLinkHost& hub_;
    std::atomic<int> last_result_{kCheckRunning};
};
