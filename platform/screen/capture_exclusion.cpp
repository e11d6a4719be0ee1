/*
 * Keeps the process-wide list of windows excluded from captures and the single exam window, each
 * behind its own mutex held in a function-local static. Lifting and restoring the exam window's
 * exclusion hold the exam-window lock and then take the exclusion lock, so any code taking both
 * must keep that order.
 */
#include "platform/screen/screen_capture.h"

#include <algorithm>

namespace qs::screen {

namespace {

std::mutex& ExclusionLock() {
    static std::mutex lock;
    return lock;
}

std::vector<unsigned long>& ExcludedWindows() {
    static std::vector<unsigned long> windows;
    return windows;
}

unsigned long& ExamWindowField() {
    static unsigned long window = 0;
    return window;
}

} // namespace

void SetWindowCaptureExcluded(unsigned long window, bool excluded) {
    std::lock_guard guard(ExclusionLock());
    std::vector<unsigned long>& windows = ExcludedWindows();
    // Marking twice adds the window once and unmarking an absent window does nothing, so the list
    // holds no duplicates.
    auto it = std::find(windows.begin(), windows.end(), window);
    if (excluded && it == windows.end()) {
        windows.push_back(window);
    } else if (!excluded && it != windows.end()) {
        windows.erase(it);
    }
}

bool IsWindowCaptureExcluded(unsigned long window) {
    std::lock_guard guard(ExclusionLock());
    const std::vector<unsigned long>& windows = ExcludedWindows();
    return std::find(windows.begin(), windows.end(), window) != windows.end();
}

std::vector<unsigned long> CaptureExcludedWindows() {
    std::lock_guard guard(ExclusionLock());
    return ExcludedWindows();
}

std::mutex& ExamWindowLock() {
    static std::mutex lock;
    return lock;
}

void SetExamWindow(unsigned long window) {
    std::lock_guard guard(ExamWindowLock());
    ExamWindowField() = window;
}

unsigned long GetExamWindow() {
    std::lock_guard guard(ExamWindowLock());
    return ExamWindowField();
}

unsigned long LiftExamWindowExclusion() {
    std::lock_guard guard(ExamWindowLock());
    const unsigned long window = ExamWindowField();
    if (window != 0) {
        SetWindowCaptureExcluded(window, false);
    }
    return window;
}

void RestoreExamWindowExclusion(unsigned long window) {
    std::lock_guard guard(ExamWindowLock());
    // A window that was replaced as exam window meanwhile is not excluded again; 0 means none was
    // lifted.
    if (window != 0 && ExamWindowField() == window) {
        SetWindowCaptureExcluded(window, true);
    }
}

} // namespace qs::screen
