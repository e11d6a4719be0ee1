/*
 * Ends the program after its X connection is lost. It writes the pending X error counts and the
 * loss to "base.txt", undoes the desktop lock over a fresh connection when one opens, and ends as
 * a crash.
 */
#include "app/lost_x_connection.h"

#include "app/qs_web_exam_system_app.h"
#include "foundation/log_writer.h"
#include "platform/crash/crash_reporter.h"
#include "platform/win/desktop_lock.h"

#include <memory>

RepeatedLogLimiter& XErrorLog() {
    // Never deleted, so it outlives static destruction while the X error handlers may still write.
    static RepeatedLogLimiter* log = new RepeatedLogLimiter(L"base.txt");
    return *log;
}

void EndAfterLostXConnection(const std::string& line) {
    // Flushed first, so the counted errors come before the line about the loss.
    XErrorLog().Flush();
    WriteLog(L"base.txt", line + "; the desktop lock is undone and the program ends\r\n");
    if (std::unique_ptr<qs::win::DesktopLock> lock =
            qs::win::CreateX11DesktopLock(DesktopLockStateFile())) {
        const int shown = lock->RestoreLeftBehind();
        WriteLog(L"base.txt", "desktop lock undone after the lost connection: " +
                                  std::to_string(shown) + " panels shown again\r\n");
    } else {
        // The lock's state file stays, and the next start's restoreDesktopLeftBehind reads it.
        WriteLog(L"base.txt", "desktop lock not undone: no new connection to the X server; "
                              "the next start undoes it\r\n");
    }
    qs::crash::EndWithReport("the connection to the X server was lost");
}
