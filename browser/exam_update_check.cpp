/*
 * Runs one update check at a time on its own slot and, unless stopped meanwhile, posts
 * WM_UPDATE_AVAILABLE and, when not silent, WM_UPDATE_CHECK_RESULT, each with lParam 1 when an
 * update was found, else 0.
 */
#include "browser/exam_update_check.h"

#include "foundation/public_function.h"
#include "net/update_server_interface.h"
#include "ui/window_messages.h"

void ExamUpdateCheck::Start(HWND window, bool silent) {
    // A Start while a check runs is dropped, not queued.
    if (CPublicFunction::IsMirrorEnabled() || slot_.Running()) {
        return;
    }
    slot_.Start([window, silent](std::stop_token stop) {
        const bool found = CUpdateServerInterface::GetInstance().CheckUpdate();
        // A check stopped with the window reports nothing (its request was ended).
        if (stop.stop_requested()) {
            return;
        }
        ::PostMessage(window, WM_UPDATE_AVAILABLE, 0, found ? 1 : 0);
        if (!silent) {
            ::PostMessage(window, WM_UPDATE_CHECK_RESULT, 0, found ? 1 : 0);
        }
    });
}

void ExamUpdateCheck::Stop(std::chrono::milliseconds grace) {
    slot_.Stop(grace);
}
