#pragma once

// Crash reports. When the program dies of a fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT) or an uncaught exception, a handler writes a report folder under the reports folder:
// "backtrace.txt" (the reason and the call stack), "properties.txt" (what is true of this run and
// machine), copies of the log files of the day, and last "report.ready". The handler then lets
// the process die as it would have. Nothing is sent from a dying process: the next start offers
// the finished reports for upload (the program's own code does that).
//
// The handler runs in a damaged process: everything it needs is prepared at installation, and it
// uses only calls that are safe in a signal handler.

#include <string>
#include <utility>
#include <vector>

namespace qs::crash {

struct CrashReportSettings {
    std::string appName;
    std::string appVersion;
    // Where report folders go (made when missing), with a trailing "/".
    std::string reportsFolder;
    // A folder whose files of the crash's local day are copied into the report ("<yyyymmdd>_…").
    std::string dailyLogFolder;
    // Extra properties ("name", "value"); values must be true of this run.
    std::vector<std::pair<std::string, std::string>> properties;
};

// Asked before a report is written; answering false skips the report (the process still dies).
using CrashCallback = bool (*)();

// Installs the handlers for the process. Answers false with the reason when the reports folder
// cannot be made or the handlers are already installed.
bool InstallCrashHandlers(const CrashReportSettings& settings, std::string* error);
void UninstallCrashHandlers();
bool CrashHandlersInstalled();
void SetCrashCallback(CrashCallback callback);

// Ends the program as a crash does, for an end it found itself (its X connection lost): a report
// naming `reason` (one line, the first of "backtrace.txt" and "Reason=" of "properties.txt"),
// then SIGABRT. Without the handlers installed, only the SIGABRT.
[[noreturn]] void EndWithReport(const char* reason);

// The finished report folders under the reports folder (with "report.ready"), oldest first.
std::vector<std::string> PendingCrashReports(const std::string& reportsFolder);

// The properties every report carries besides the settings' own: the operating system, the
// kernel, the machine, the graphics adapter where the system names it.
std::vector<std::pair<std::string, std::string>> SystemProperties();

} // namespace qs::crash
