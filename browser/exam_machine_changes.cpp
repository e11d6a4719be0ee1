/*
 * Applies the exam window's machine changes in the constructor and undoes them in the destructor:
 * the registered exam window and its capture exclusion only when a nonzero window id was given,
 * workstation locking always.
 */
#include "browser/exam_machine_changes.h"

#include "foundation/public_function.h"
#include "platform/screen/screen_capture.h"
#include "proctoring/input_method_manage.h"

ExamMachineChanges::ExamMachineChanges(unsigned long capture_window)
    : capture_excluded_(capture_window) {
    if (capture_excluded_ != 0) {
        qs::screen::SetExamWindow(capture_excluded_);
        qs::screen::SetWindowCaptureExcluded(capture_excluded_, true);
    }
    CPublicFunction::SetDisableLockWorkstation(1);
}

ExamMachineChanges::~ExamMachineChanges() {
    if (capture_excluded_ != 0) {
        // The exam window is cleared only while it is still this one, so another window registered
        // since is left alone.
        if (qs::screen::GetExamWindow() == capture_excluded_) {
            qs::screen::SetExamWindow(0);
        }
        qs::screen::SetWindowCaptureExcluded(capture_excluded_, false);
    }
    CPublicFunction::SetDisableLockWorkstation(0);
    CPublicFunction::WriteDebugLevelFlag(L"0");
    CInputMethodManage::GetInstance().SetInputMethodEnable();
}
