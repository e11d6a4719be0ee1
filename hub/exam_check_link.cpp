/*
 * CExamCheckLink hands the check controller's item and summary reports to the check window as
 * posted records, and it keeps the result of the last finished run. That result gates OnStartExam.
 * OnCheckRun resets the result before each new run, then starts or stops the controller.
 */
#include "hub/exam_check_link.h"

#include "foundation/log_writer.h"
#include "hub/hub_controllers.h"
#include "hub/hub_link_host.h"
#include "hub/hub_window_table.h"
#include "ui/window_messages.h"

void CExamCheckLink::OnCheckItemResult(int index, int next, int status, std::wstring text) {
    hub_.Windows().PostRecord(
        WND_EXAM_CHECK, WM_CHECK_ITEM_RESULT, 0,
        std::make_unique<CheckItemResult>(CheckItemResult{index, next, status, std::move(text)}));
}

void CExamCheckLink::OnCheckFinished(int result, int count, std::wstring summary) {
    // The result is written on the run thread and read on the UI thread, which is why it is
    // atomic.
    last_result_ = result;
    hub_.Windows().PostRecord(
        WND_EXAM_CHECK, WM_CHECK_FINISHED, 0,
        std::make_unique<CheckSummary>(CheckSummary{result, count, std::move(summary)}));
}

void CExamCheckLink::OnRestoreKeyboardLock() {
    hub_.RunOnUiThread([hub = &hub_] { hub->SetKeyboardHookNow(true); });
}

void CExamCheckLink::OnLoginUrl(std::wstring url) {
    hub_.SetLoginUrl(std::move(url));
}

void CExamCheckLink::OnStartExam(bool start) {
    // Only a start is gated. A request with start false always reaches the hub.
    if (start && !ExamCheckAllowsStart(last_result_.load())) {
        WriteLog(L"exam_check.txt", "fun:[CExamCheckLink::OnStartExam],err:[the check has not "
                                    "passed; the exam does not start]");
        return;
    }
    PostMessage(hub_.GetSafeHwnd(), WM_START_EXAM, 0, start ? 1 : 0);
}

void CExamCheckLink::OnCheckRun(bool run) {
    IExamCheckController* controller = hub_.Controllers().check.get();
    if (!run) {
        if (controller != nullptr) {
            controller->StopCheck();
        }
        return;
    }
    // The previous run's result is dropped before the new run begins, and the camera test window
    // is closed first.
    last_result_ = kCheckRunning;
    hub_.Windows().Close(WND_CAMERA_TEST, 1);
    if (controller != nullptr) {
        controller->StartCheck();
    }
}

void CExamCheckLink::OnCameraTest() {
    PostMessage(hub_.GetSafeHwnd(), WM_OPEN_WINDOW, WND_CAMERA_TEST, 0);
}
