#pragma once

#include "foundation/task_thread_slot.h"
#include "proctoring/exam_check_probes.h"
#include "proctoring/exam_check_types.h"
#include "proctoring/screen_manager.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Implemented by the hub. Every operation is called on the check's run thread.
class CExamCheckControllerDelegate {
public:
    // Reserved: the controller never calls it.
    virtual void OnRestoreKeyboardLock() {}
    virtual void OnCheckItemResult(int index, int next, int status, std::wstring text) {
        (void)index, (void)next, (void)status, (void)text;
    }
    virtual void OnCheckFinished(int result, int count, std::wstring summary) {
        (void)result, (void)count, (void)summary;
    }
    virtual void OnLoginUrl(std::wstring url) { (void)url; }

protected:
    ~CExamCheckControllerDelegate() = default;
};

// The installation files of item 4, relative to the program folder: what a Linux install of the
// program cannot run without.
const std::vector<std::wstring>& ClientFileList();

// The environment check: ten checks, one after another on a worker thread, each reported the
// moment it is settled, then the overall result with a summary of the abnormal items. Writes
// "exam_check.txt".
//
// A run is started with StartCheck and stopped with StopCheck (the check window's close); a stop
// takes effect at the next report, even when it comes before the run's thread began, and ends a
// request to the platform that the run has under way (the exam login address). A second
// start while a run is going is refused. Destruction stops the run, waits for both threads and
// only then puts the displays back, so a run inside the display item cannot take them off again
// afterwards; a layout kept by the display-only check is put back too.
class CExamCheckController {
public:
    explicit CExamCheckController(std::unique_ptr<ExamCheckProbes> probes);
    ~CExamCheckController();
    CExamCheckController(const CExamCheckController&) = delete;
    CExamCheckController& operator=(const CExamCheckController&) = delete;

    void SetDelegate(CExamCheckControllerDelegate* delegate) { delegate_ = delegate; }
    void SetFid(std::wstring fid);

    // False when a run is still going (nothing started).
    bool StartCheck();
    void StartScreenCheck();
    // The stop request: the item in progress finishes, the run ends at its next report.
    void StopCheck();
    bool IsCheckRunning() const { return run_active_.load(); }

    // The work of a run and of the display-only check, on the calling thread.
    void RunChecks();
    void CheckScreens();

private:
    bool ReportItem(int index, int next, int status, const std::wstring& text);
    void AppendSummary(const wchar_t* colorTag, int item, const wchar_t* closingTag, int& count,
                       std::wstring& summary);
    bool CheckServiceLogin();
    void CheckConflictSoftware(int& status, std::wstring& text);
    void CheckClientFiles(int& status, std::wstring& text);
    void CheckClientFile(const std::wstring& folder, const std::wstring& name, int& status,
                         std::wstring& missing);
    void CheckInputMethod(int& status, std::wstring& text);
    void JoinThreads();

    std::unique_ptr<ExamCheckProbes> probes_;
    CExamCheckControllerDelegate* delegate_ = nullptr;
    std::mutex fid_lock_;
    std::wstring fid_;
    // Its stop token ends the HTTP request a probe has under way (the slot's
    // threads hold the transfer stop).
    TaskThreadSlot run_thread_{"exam-check-run"};
    TaskThreadSlot display_thread_{"exam-check-disp"};
    std::mutex thread_lock_;
    std::unique_ptr<CScreenManager> screen_manager_;
    std::atomic<bool> running_{true};
    std::atomic<bool> cancel_{false};
    std::atomic<bool> run_active_{false};
    std::vector<std::wstring> allowed_input_methods_;
    std::vector<std::wstring> default_input_methods_;
};
