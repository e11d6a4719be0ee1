#include "app/qs_web_exam_system_app.h"

#include "app/crash_report_upload.h"
#include "app/internet_settings_fixes.h"
#include "app/keyboard_hook.h"
#include "app/refused_start_notice.h"
#include "foundation/file_helpers.h"
#include "foundation/log_writer.h"
#include "foundation/public_function.h"
#include "foundation/server_conf.h"
#include "foundation/text_helpers.h"
#include "hub/real_hub_controllers.h"
#include "net/debug_level_flags.h"
#include "platform/crash/crash_reporter.h"
#include "platform/display/display_backend.h"
#include "platform/win/desktop_lock.h"
#include "platform/win/desktop_shortcut.h"
#include "platform/win/exit_signals.h"
#include "platform/win/keep_awake.h"
#include "platform/win/message_box.h"
#include "platform/win/profile_file.h"
#include "proctoring/display_watch.h"
#include "qs_version.h"
#include "ui/skin_resource.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

constexpr const char* kInstanceName = "QSWebExamSystem.exe";
constexpr const wchar_t* kAlreadyRunningText = L"考试客户端已在运行，请勿重复打开。";
constexpr const wchar_t* kAlreadyRunningCaption = L"提示";

// One running program per user and data folder: a second start on the same folder would share
// the engine's data, the cookies and the logs of the first. Every candidate's start uses the
// default folder, so for them this is one program per user; a program given a folder of its own
// (the tests' sessions) does not stop another session's. The lock is a file in a folder only the
// user can enter, so no other account can hold it.
std::string InstanceLockName() {
    uint64_t hash = 1469598103934665603ull; // FNV-1a
    for (unsigned char c : WideToUtf8(GetDataFolder())) {
        hash = (hash ^ c) * 1099511628211ull;
    }
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(hash));
    return std::string(kInstanceName) + "." + suffix;
}

bool ContinueWithReport() {
    // The reporter goes on with its report.
    return true;
}

std::string CacheFolder() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache != nullptr && *cache != '\0') {
        return std::string(cache) + "/QSWebExamSystem";
    }
    const char* home = std::getenv("HOME");
    return home != nullptr ? std::string(home) + "/.cache/QSWebExamSystem" : std::string();
}

// Tells a refused start's candidate that the program runs already. The running program may hold
// the pointer and the keyboard (its exam locked): then the box can be neither read nor answered,
// so it closes by itself after its bound, and at an end signal (Ctrl+C, `kill`). How it ended is
// logged.
void ShowRefusedStartBox(std::chrono::milliseconds bound) {
    bool signalled = false;
    const qs::win::ExitSignalWatch signals({}, [&signalled](int) {
        signalled = true;
        DismissOpenMessageBoxes();
    });
    const int answer =
        MessageBoxWithin(nullptr, kAlreadyRunningText, kAlreadyRunningCaption, MB_OK, bound);
    if (answer != 0) {
        WriteLog(L"base.txt", "the candidate closed the box of the refused start\r\n");
    } else if (signalled) {
        WriteLog(L"base.txt", "the box of the refused start closed at an end signal\r\n");
    } else {
        WriteLog(L"base.txt",
                 FormatString("the box of the refused start closed itself unanswered after %lld ms "
                              "(the running program may hold the pointer and the keyboard)\r\n",
                              static_cast<long long>(bound.count())));
    }
}

} // namespace

void ReadDebugLevelFlags() {
    const std::wstring path = GetDataFolder() + L"debug_level.ini";
    if (PathExists(path)) {
        EasemobLevelFlag = qs::win::GetProfileInt(L"DEBUG_LEVEL", L"easemob_level", 0, path) != 0;
        OutputLevelFlag = qs::win::GetProfileInt(L"DEBUG_LEVEL", L"output_level", 0, path) != 0;
        return;
    }
    EasemobLevelFlag = false;
    OutputLevelFlag = false;
    qs::win::WriteProfileString(L"DEBUG_LEVEL", L"easemob_level", L"0", path);
    qs::win::WriteProfileString(L"DEBUG_LEVEL", L"output_level", L"0", path);
}

CefSettings BuildCefSettings() {
    CefSettings settings;
    settings.cache_path = CacheFolder();
    settings.user_agent = BuildUserAgent();
    settings.locale = "zh-CN";
    settings.accept_language_list = "zh-CN";
    // Certificates are verified: the pages behind the bridge can direct uploads and signatures.
    settings.ignore_certificate_errors = false;
    return settings;
}

std::string DesktopLockStateFile() {
    return WideToUtf8(GetDataFolder()) + "desktop_lock.txt";
}

std::wstring DesktopShortcutName() {
    std::wstring name = qs::win::GetProfileString(L"system", L"name", L"", 1024,
                                                  GetExeFolder() + L"ApplictionName.ini");
    return name.empty() ? L"考试客户端" : name;
}

// What the real steps keep between start-up and exit.
struct CQSWebExamSystemApp::Real {
    std::unique_ptr<qs::win::SingleInstanceLock> instance;
    KeyboardHook keyboard;
    qs::win::KeepAwake keepAwake;
    CrashReportSender crashReports;
};

CQSWebExamSystemApp::CQSWebExamSystemApp() {
    ReadDebugLevelFlags();
}

CQSWebExamSystemApp::~CQSWebExamSystemApp() = default;

void CQSWebExamSystemApp::UseDefaultServices() {
    real_ = std::make_unique<Real>();
    Real* real = real_.get();
    services_.setUpResources = [] { InstallSkinResource(); };
    services_.executeProcess = [](int argc, const char* const* argv, CefRefPtr<CefApp> app) {
        return CefExecuteProcess(argc, argv, std::move(app));
    };
    services_.acquireSingleInstance = [real] {
        real->instance = std::make_unique<qs::win::SingleInstanceLock>(InstanceLockName(),
                                                                       WideToUtf8(GetDataFolder()));
        return real->instance->Acquire();
    };
    services_.tellRunningProgram = [real](std::chrono::milliseconds bound) {
        return real->instance ? real->instance->TellHolder(bound)
                              : qs::win::SingleInstanceLock::Told::NoAnswer;
    };
    services_.answerRefusedStarts = [real](std::function<bool()> answer) {
        if (real->instance) {
            real->instance->SetRefusedStartAnswer(std::move(answer));
        }
    };
    services_.restoreDesktopLeftBehind = [] {
        std::unique_ptr<qs::win::DesktopLock> lock =
            qs::win::CreateX11DesktopLock(DesktopLockStateFile());
        if (!lock) {
            return;
        }
        const int shown = lock->RestoreLeftBehind();
        if (shown != 0) {
            WriteLog(L"base.txt",
                     FormatString("desktop lock left by an earlier run: %d panels shown again\r\n",
                                  shown));
        }
    };
    services_.initializeEngine = [](int argc, const char* const* argv, const CefSettings& settings,
                                    CefRefPtr<CefApp> app) {
        return CefInitialize(argc, argv, settings, std::move(app));
    };
    services_.shutdownEngine = [] { CefShutdown(); };
    services_.installKeyboardFilter = [real] { return real->keyboard.Install(); };
    services_.keyboardFilterRunning = [real] { return real->keyboard.Active(); };
    services_.removeKeyboardFilter = [real] {
        real->keyboard.Remove();
        return true;
    };
    services_.installCrashReport = [real] {
        qs::crash::CrashReportSettings settings;
        settings.appName = "QSWebExamSystem";
        settings.appVersion = QS_VERSION_TEXT;
        settings.reportsFolder = CrashReportsFolder();
        settings.dailyLogFolder = WideToUtf8(GetLogFolder());
        std::string error;
        if (!qs::crash::InstallCrashHandlers(settings, &error)) {
            std::printf("%s\n", error.c_str());
            return;
        }
        qs::crash::SetCrashCallback(&ContinueWithReport);
        real->crashReports.OfferPendingReports(
            CrashReportsFolder(), CrashReportUploadUrl(), [](size_t count) {
                const std::wstring text = L"客户端上次运行时异常退出，已保存 " +
                                          std::to_wstring(count) +
                                          L" 份错误报告。是否发送给平台以帮助改进？";
                const int answer =
                    MessageBoxW(nullptr, text, L"QSWebExamSystem Error Report", MB_YESNO);
                return answer == IDYES ? CrashReportSender::Answer::Send
                       : answer == 0   ? CrashReportSender::Answer::None
                                       : CrashReportSender::Answer::Discard;
            });
    };
    services_.installDesktopShortcut = [] {
        std::error_code error;
        const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
        if (!error) {
            qs::win::CreateDesktopShortcut(self.string(), WideToUtf8(DesktopShortcutName()));
        }
    };
    services_.disableZoneMapAutoDetect = [] {
        DisableZoneMapAutoDetect(MachineRegistry(), UserRegistry());
    };
    services_.disableProxyAutoDetect = [] { DisableProxyAutoDetect(UserRegistry()); };
    services_.keepAwake = [real](bool on) {
        if (on) {
            real->keepAwake.Hold("exam in progress");
        } else {
            real->keepAwake.Release();
        }
    };
    services_.customPhrases = [](bool on) {
        CPublicFunction::ChangeCustomPhraseByRegedit(on ? 1 : 0);
    };
    services_.writeDebugLevelFlag = [] { CPublicFunction::WriteDebugLevelFlag(L"0"); };
    services_.makeHub = [] {
        HubEnvironment environment = HubEnvironment::Default();
        environment.desktopLock = qs::win::CreateX11DesktopLock(DesktopLockStateFile());
        std::string error;
        if (std::shared_ptr<qs::display::DisplayBackend> displays =
                qs::display::MakeXrandrBackend("", error)) {
            environment.displayWatch = std::make_shared<CDisplayWatch>(std::move(displays));
        }
        return std::make_unique<CQSWebExamSystemDlg>(MakeRealHubControllers(),
                                                     std::move(environment));
    };
}

int CQSWebExamSystemApp::InitInstance(int argc, const char* const* argv) {
    if (services_.setUpResources) {
        services_.setUpResources();
    }
    // The engine's role: a helper process of the engine ends here with the engine's code.
    CefRefPtr<CefApp> app = std::make_shared<CCefBrowserApp>();
    const int code = services_.executeProcess ? services_.executeProcess(argc, argv, app) : -1;
    if (code >= 0) {
        return code;
    }
    // A second start ends before the engine opens the first one's cache and data, and says why:
    // the candidate should look for the program that is running.
    if (services_.acquireSingleInstance &&
        services_.acquireSingleInstance() == qs::win::SingleInstanceLock::Result::HeldElsewhere) {
        WriteLog(L"base.txt", "another start of the program is running for this user and data "
                              "folder: this start ends\r\n");
        EndRefusedStart();
        return 0;
    }
    // From here on the program changes the machine: the session's end signals run the orderly
    // exit, which puts it back, instead of ending the process where it stands.
    CQSWebExamSystemDlg* running_hub = nullptr;
    bool exit_asked = false;
    // What the start changes on the desktop that outlives the process: the custom phrases and a
    // lock's hidden panels (the keyboard filter's grab and keep-awake end with the process's
    // display connections).
    exit_watchdog_ = std::make_unique<ExitWatchdog>(
        services_.orderlyExitBound, [customPhrases = services_.customPhrases,
                                     restoreDesktop = services_.restoreDesktopLeftBehind] {
            if (customPhrases) {
                customPhrases(true);
            }
            if (restoreDesktop) {
                restoreDesktop();
            }
        });
    ExitWatchdog* exit_watchdog = exit_watchdog_.get();
    // The bound is armed where the signal is received, not on the UI thread: a UI thread that
    // never runs again (blocked on an X server that went away) must not keep the process alive.
    // The log line comes after the arming, as the log's writer may wait on the blocked thread.
    auto on_received = [exit_watchdog](int signal) {
        exit_watchdog->Arm();
        WriteLog(L"base.txt", FormatString("signal %d: the program ends\r\n", signal));
    };
    qs::win::ExitSignalWatch exit_signals(on_received, [&running_hub, &exit_asked](int) {
        exit_asked = true;
        if (running_hub != nullptr) {
            running_hub->RequestOrderlyExit();
        } else {
            // A box of the start (the crash-report offer) would wait for an answer that never
            // comes; it ends unanswered and the start goes no further. The hub does the same for
            // its own boxes.
            DismissOpenMessageBoxes();
        }
    });
    // Later starts on this data folder are refused and tell this program, which shows the
    // candidate why over its own windows while its main window runs.
    RefusedStartNotice refused_start_notice(
        [&running_hub] { return running_hub != nullptr; },
        [&running_hub] { running_hub->ShowHint(kAlreadyRunningText); });
    if (services_.answerRefusedStarts) {
        services_.answerRefusedStarts(
            [&refused_start_notice] { return refused_start_notice.Heard(); });
    }
    // Only now, as the one program on this data folder: a lock that a crash left on the desktop
    // is not this run's to keep.
    if (services_.restoreDesktopLeftBehind) {
        services_.restoreDesktopLeftBehind();
    }
    if (services_.initializeEngine) {
        cef_initialized_ = services_.initializeEngine(argc, argv, BuildCefSettings(), app);
    }
    app.reset();

    if (qs::win::IsWaylandSession()) {
        WriteLog(L"base.txt",
                 "Wayland session: the program runs through XWayland; the keyboard filter and the "
                 "desktop lock cannot hold\r\n");
    }
    hook_installed_ = StartKeyboardFilter();
    if (!hook_installed_) {
        WriteLog(L"hook.txt", "初始化钩子失败--1");
    }
    if (services_.installCrashReport) {
        services_.installCrashReport();
    }
    if (services_.installDesktopShortcut) {
        services_.installDesktopShortcut();
    }
    if (services_.disableZoneMapAutoDetect) {
        services_.disableZoneMapAutoDetect();
    }
    if (services_.disableProxyAutoDetect) {
        services_.disableProxyAutoDetect();
    }
    if (services_.keepAwake) {
        services_.keepAwake(true);
    }
    if (services_.customPhrases) {
        services_.customPhrases(false);
    }

    std::unique_ptr<CQSWebExamSystemDlg> hub = services_.makeHub ? services_.makeHub() : nullptr;
    if (hub && !exit_asked) {
        hub->SetAppDelegate(this);
        running_hub = hub.get();
        hub->DoModal();
        running_hub = nullptr;
    }

    if (services_.answerRefusedStarts) {
        services_.answerRefusedStarts({});
    }
    if (services_.writeDebugLevelFlag) {
        services_.writeDebugLevelFlag();
    }
    if (services_.customPhrases) {
        services_.customPhrases(true);
    }
    SetKeyboardHook(false);
    if (real_) {
        real_->crashReports.Stop();
    }
    if (cef_initialized_) {
        if (services_.shutdownEngine) {
            services_.shutdownEngine();
        }
        cef_initialized_ = false;
    }
    if (services_.keepAwake) {
        services_.keepAwake(false);
    }
    hub.reset();
    return 0;
}

void CQSWebExamSystemApp::EndRefusedStart() {
    // The running program's locked exam keeps other programs' windows below its own, where the
    // candidate would never see this start's box: the running program is told first, and shows
    // the notice over its own windows. Only when it does not, this start shows its box, for what
    // is left of the bound.
    using Told = qs::win::SingleInstanceLock::Told;
    const std::chrono::milliseconds bound = services_.refusedStartBoxBound;
    std::chrono::milliseconds left = bound;
    if (services_.tellRunningProgram) {
        const auto asked = std::chrono::steady_clock::now();
        const Told told =
            services_.tellRunningProgram(std::min(services_.runningProgramAnswerBound, bound));
        if (told == Told::Shown) {
            WriteLog(L"base.txt", "the running program tells the candidate over its own windows "
                                  "that it runs already\r\n");
            return;
        }
        WriteLog(L"base.txt",
                 told == Told::NotShown
                     ? "the running program cannot show the candidate a notice now: this start "
                       "shows its own box\r\n"
                     : "the running program did not answer: this start shows its own box\r\n");
        left = std::max(std::chrono::milliseconds(0),
                        bound - std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - asked));
    }
    ShowRefusedStartBox(left);
}

void CQSWebExamSystemApp::OnExitStarted() {
    // An exit the candidate starts from the exam window waits on the same steps as one a signal
    // starts (the pages' close, the controllers' stops, the last uploads): it is bounded the same.
    if (exit_watchdog_) {
        exit_watchdog_->Arm();
    }
}

bool CQSWebExamSystemApp::StartKeyboardFilter() {
    const KeyboardHook::Result result = services_.installKeyboardFilter
                                            ? services_.installKeyboardFilter()
                                            : KeyboardHook::Result::Unavailable;
    // Some combinations a window manager keeps for itself is no failure of the filter: it runs,
    // and the program's windows hold the keyboard in their place (the filter wrote which ones).
    if (result == KeyboardHook::Result::Partial) {
        WriteLog(L"hook.txt", "keyboard filter running; the keyboard hold stands in for the "
                              "combinations it could not grab\r\n");
    }
    return result != KeyboardHook::Result::Unavailable;
}

void CQSWebExamSystemApp::SetKeyboardHook(bool on) {
    if (on) {
        if (hook_installed_) {
            return;
        }
        hook_installed_ = StartKeyboardFilter();
        if (!hook_installed_) {
            WriteLog(L"hook.txt", "初始化钩子失败");
        }
        return;
    }
    const bool running =
        hook_installed_ || (services_.keyboardFilterRunning && services_.keyboardFilterRunning());
    if (running && services_.removeKeyboardFilter && services_.removeKeyboardFilter()) {
        hook_installed_ = false;
    }
}
