#pragma once

// The application object: reads the debug switches when it is made, and runs the whole program
// in InitInstance, in this order: the skin resources, the engine's role (a helper process of the
// engine ends there), the single-instance lock (before the engine opens its data: a second start
// ends without touching the first one's, and tells the first, which shows the candidate why),
// the put-back of a desktop lock an earlier run left behind, the engine, the keyboard filter,
// crash reporting, the desktop shortcut, the Internet-settings fixes, keep-awake, the input
// method's custom phrases off, and the hub, run until the program ends. Exit then undoes those
// steps in reverse.

#include "app/exit_watchdog.h"
#include "app/keyboard_hook.h"
#include "browser/cef_browser_app.h"
#include "hub/qs_web_exam_system_dlg.h"
#include "platform/cef/cef_engine.h"
#include "platform/win/single_instance.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

// Every step of start-up and exit that touches the machine, replaceable by tests.
struct AppServices {
    std::function<void()> setUpResources;
    std::function<int(int argc, const char* const* argv, CefRefPtr<CefApp> app)> executeProcess;
    std::function<qs::win::SingleInstanceLock::Result()> acquireSingleInstance;
    // A refused start tells the running program, waiting at most the bound for its answer.
    std::function<qs::win::SingleInstanceLock::Told(std::chrono::milliseconds bound)>
        tellRunningProgram;
    // What the running program answers a refused start that tells it (whether the candidate is
    // shown the notice); set once the start is the only one, emptied at the end of its steps.
    std::function<void(std::function<bool()> answer)> answerRefusedStarts;
    // Puts back what an earlier run's desktop lock left hidden (it ended while locked).
    std::function<void()> restoreDesktopLeftBehind;
    std::function<bool(int argc, const char* const* argv, const CefSettings& settings,
                       CefRefPtr<CefApp> app)>
        initializeEngine;
    std::function<void()> shutdownEngine;
    // Answers whether the filter runs, with every combination it keeps or with some of them
    // another program's (the hold of the program's windows keeps those), or not at all.
    std::function<KeyboardHook::Result()> installKeyboardFilter;
    std::function<bool()> removeKeyboardFilter;
    // Whether a filter runs (also one started before and left running): it is removed all the
    // same when the filter goes off.
    std::function<bool()> keyboardFilterRunning;
    std::function<void()> installCrashReport;
    std::function<void()> installDesktopShortcut;
    std::function<void()> disableZoneMapAutoDetect;
    std::function<void()> disableProxyAutoDetect;
    std::function<void(bool on)> keepAwake;
    std::function<void(bool on)> customPhrases;
    std::function<void()> writeDebugLevelFlag;
    std::function<std::unique_ptr<CQSWebExamSystemDlg>()> makeHub;
    // How long the orderly exit may take, from the first end signal, before the exit watch puts
    // the desktop back and ends the process (ExitWatchdog): longer than the exam window's own
    // close fallback and the bounded stops of the workers after it.
    std::chrono::milliseconds orderlyExitBound{30000};
    // How long a refused second start waits in all: for the running program's answer, then with
    // its own box, which closes by itself after what is left: the first program may hold the
    // pointer and the keyboard (its exam locked), and then nobody can read or answer the box.
    // Long enough to read one line.
    std::chrono::milliseconds refusedStartBoxBound{10000};
    // How much of that a refused start waits for the running program's answer, which comes at
    // once unless the running program's UI thread is busy.
    std::chrono::milliseconds runningProgramAnswerBound{2000};
};

// Reads "debug_level.ini" of the data folder into OutputLevelFlag and EasemobLevelFlag, or
// creates it with both switches "0".
void ReadDebugLevelFlags();

// The engine's settings for the browser process.
CefSettings BuildCefSettings();

// Where the desktop lock keeps what it hides: "desktop_lock.txt" in the data folder.
std::string DesktopLockStateFile();

// The shortcut's name: "system"/"name" of the program folder's "ApplictionName.ini", else
// "考试客户端".
std::wstring DesktopShortcutName();

class CQSWebExamSystemApp : public CQSWebExamSystemDlgDelegate {
public:
    // Reads the debug switches (every process role).
    CQSWebExamSystemApp();
    ~CQSWebExamSystemApp() override;

    // The real steps.
    void UseDefaultServices();
    AppServices& Services() { return services_; }

    // Runs the program; answers the process's exit code (a helper process's code, else 0).
    int InitInstance(int argc, const char* const* argv);

    // Installs (on) or removes (off) the keyboard filter. UI thread only.
    void SetKeyboardHook(bool on) override;
    // Arms the exit's bound, as an end signal does.
    void OnExitStarted() override;

    bool CefInitialized() const { return cef_initialized_; }

    bool KeyboardHookInstalled() const { return hook_installed_; }

private:
    // Starts the filter; answers whether it runs (with all its combinations or some).
    bool StartKeyboardFilter();
    // A refused start: tells the running program, or shows its own box.
    void EndRefusedStart();

    AppServices services_;
    bool cef_initialized_ = false;
    bool hook_installed_ = false;
    struct Real;
    std::unique_ptr<Real> real_;
    // Armed by the session's end signal or by the hub when the exit begins without one (the exam
    // window's "关闭"); it lives as long as the application object (to the end
    // of the process's static destruction), so that a wait anywhere in the exit stays bounded.
    std::unique_ptr<ExitWatchdog> exit_watchdog_;
};
