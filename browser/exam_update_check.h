#pragma once

// The exam window's update check: one at a time, on a worker slot of its own. The check asks
// the update server and posts WM_UPDATE_AVAILABLE to the window, and, when the candidate asked
// for it (not silent), WM_UPDATE_CHECK_RESULT too. Stopped, its request ends and it reports
// nothing; a thread that outlasts the stop's wait is joined when the object goes.

#include "foundation/task_thread_slot.h"
#include "platform/win/win_types.h"

#include <chrono>

class ExamUpdateCheck {
public:
    // Starts a check unless one runs or mirror mode is on (mirror sites are not updated here).
    void Start(HWND window, bool silent);
    void Stop(std::chrono::milliseconds grace);
    bool Running() const { return slot_.Running(); }

private:
    TaskThreadSlot slot_{"exam-update-chk"};
};
