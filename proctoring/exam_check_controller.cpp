/*
 * Runs the environment check of ten items on a worker thread and reports each one as soon as it is
 * settled. RunChecks asks the injected ExamCheckProbes for each item and folds every status into
 * an overall result and a marked-up summary. Each status goes to the delegate through ReportItem,
 * whose result (running_) lets StopCheck end the run between probes. StartCheck, StopCheck and the
 * destructor coordinate through thread_lock_ and the atomics running_, cancel_ and run_active_.
 * The screen manager turns extra displays off in item 8, and the destructor turns them back on
 * only after both threads are joined.
 */
#include "proctoring/exam_check_controller.h"

#include "foundation/file_helpers.h"
#include "foundation/log_writer.h"
#include "foundation/public_function.h"
#include "foundation/text_helpers.h"

namespace {

constexpr wchar_t kCheckLog[] = L"exam_check.txt";
// The failed and warning tags open an item name in the summary markup, and kClosingTag closes each
// one.
constexpr wchar_t kFailedTag[] = L"<c #FF6D6D>";
constexpr wchar_t kWarningTag[] = L"<c #FD8737>";
constexpr wchar_t kClosingTag[] = L"</c>";
// Joins the entries of the summary, the list of running conflict products and the list of missing
// files.
constexpr wchar_t kSeparator[] = L"、";

constexpr wchar_t kNetworkPass[] = L"检测正常";
constexpr wchar_t kNoNetwork[] = L"检测到网络异常，影响程序运行，请检测网络环境或修改dns后重试";
constexpr wchar_t kNoLoginUrl[] = L"网络可能存在问题，请检查网络后重试";
constexpr wchar_t kCameraPass[] = L"检测到摄像头";
constexpr wchar_t kNoCamera[] = L"未检测到摄像头，可能影响考试，请检查摄像头连接";
constexpr wchar_t kTimePass[] = L"检测电脑时间与北京时间一致";
constexpr wchar_t kTimeNoNetwork[] = L"无法连接网络进行时间检测";
constexpr wchar_t kTimeWrong[] = L"系统检测到您的电脑日期和实际时间不符,影响程序运行，请调整后重试";
constexpr wchar_t kConflictPass[] = L"未检测到冲突软件运行";
constexpr wchar_t kConflictFound[] = L"检测到正在运行%ls，影响程序运行，请退出后重试";
constexpr wchar_t kFilesPass[] = L"检测通过";
constexpr wchar_t kFilesMissing[] = L"缺失%ls文件,影响程序运行，请检查安装包后重试";
constexpr wchar_t kInputPass[] = L"输入法正常";
constexpr wchar_t kNoInputMethod[] = L"未检测到支持的输入法，可查看常见问题处理后重试";
constexpr wchar_t kVirtualPass[] = L"未检测到虚拟机运行";
constexpr wchar_t kVirtualFound[] = L"检测到虚拟机运行，影响程序运行，请关闭虚拟机后重试";
constexpr wchar_t kVirtualCameraPass[] = L"未检测到虚拟摄像头";
constexpr wchar_t kScreenPass[] = L"正常";
constexpr wchar_t kScreenWarning[] = L"检测到多个显示器连接，可能影响考试，请检查显示器连接后重试";
constexpr wchar_t kRemotePass[] = L"未检测到远程控制";
constexpr wchar_t kRemoteFound[] = L"检测到远程桌面连接，可能影响考试，请断开远程连接后重试";
constexpr wchar_t kRemoteUnknown[] =
    L"无法完成远程控制检测，可能影响考试，请关闭不需要的程序后重试";

// These words are matched as substrings with the case as written, so only captions that contain
// them in lower case count.
const wchar_t* const kVirtualDiskWords[] = {L"vmware", L"vbox", L"virtual", L"qemu"};

// Returns the text after the last slash or backslash, or the whole path when there is none. For
// example, "/opt/a/b.exe" gives "b.exe", and a path that ends in a separator gives an empty name.
std::wstring FileName(const std::wstring& path) {
    const auto slash = path.find_last_of(L"/\\");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

} // namespace

// Each entry is appended directly to the program folder in CheckClientFile, so the entries carry
// no leading separator.
const std::vector<std::wstring>& ClientFileList() {
    // The settings and keys read at start-up, the start data, the two face libraries, the page
    // bridge module that the browser loads into every page process, and the face models.
    static const std::vector<std::wstring> kFiles = {
        L"config.ini",
        L"services.ini",
        L"security.ini",
        L"form_sign_key.pem",
        L"UserExamInfo.db",
        L"libface_detect_api.so",
        L"liblive_detect_api.so",
        L"web-extensions/libqsexam_page_bridge.so",
        L"models",
    };
    return kFiles;
}

// probes_ is declared before screen_manager_, so it is already set when the initializer list calls
// probes_->Displays(). Reordering those members would dereference a null pointer.
CExamCheckController::CExamCheckController(std::unique_ptr<ExamCheckProbes> probes)
    : probes_(std::move(probes)),
      screen_manager_(std::make_unique<CScreenManager>(probes_->Displays())) {
    // The allowed list read here is the one item 5 checks, and it is read only once per
    // controller.
    CPublicFunction::GetInputMethodSettings(allowed_input_methods_, default_input_methods_);
    // A layout that a crash left with displays off the desktop is put back first, and so is a
    // camera it left switched off, before any check looks for cameras.
    if (auto displays = probes_->Displays()) {
        CScreenManager::RestoreLayoutLeftBehind(*displays);
    }
    probes_->RestoreSwitchedCameras();
}

// The flags are cleared before the join so that a run ends at its next report. The displays are
// switched back only after the join, so a run inside item 8 cannot turn them off again later.
CExamCheckController::~CExamCheckController() {
    running_ = false;
    cancel_ = true;
    JoinThreads();
    screen_manager_->SwitchDisplayMode(true);
    if (auto displays = probes_->Displays()) {
        CScreenManager::RestoreLayoutLeftBehind(*displays);
    }
}

void CExamCheckController::JoinThreads() {
    // The probe in progress ends soon: a request under way is stopped. No
    // lock is held while waiting, since a report of the run may stop it.
    run_thread_.RequestStop();
    run_thread_.Join();
    display_thread_.Join();
}

// Guarded because CheckServiceLogin copies fid_ on the run thread.
void CExamCheckController::SetFid(std::wstring fid) {
    std::lock_guard<std::mutex> lock(fid_lock_);
    fid_ = std::move(fid);
}

// The check of run_active_ and the start of the thread are done under thread_lock_, so two
// concurrent starts cannot both pass the check.
bool CExamCheckController::StartCheck() {
    std::lock_guard<std::mutex> lock(thread_lock_);
    if (run_active_) {
        WriteLog(kCheckLog, "fun:[CExamCheckController::StartCheck],err:[a run is going]");
        return false;
    }
    // Because run_active_ is false here, this join waits only for a thread whose work has already
    // ended.
    run_thread_.Join(); // ended already: its report was its last act
    // Set here, before the thread exists, so that a stop asked for at once is never undone.
    running_ = true;
    cancel_ = false;
    run_active_ = true;
    // A stop (the window's close, the controller's end) also ends a request
    // under way, such as the one for the exam login address.
    if (!run_thread_.Start([this](std::stop_token) {
            RunChecks();
            run_active_ = false;
        })) {
        run_active_ = false;
        WriteLog(kCheckLog, "fun:[CExamCheckController::StartCheck],err:[no thread]");
        return false;
    }
    return true;
}

// A second call first waits for the display check already running, and the result of Start is not
// used.
void CExamCheckController::StartScreenCheck() {
    std::lock_guard<std::mutex> lock(thread_lock_);
    display_thread_.Join();
    display_thread_.Start([this](std::stop_token) { CheckScreens(); });
}

// The flags are set before the lock is taken, so a report made meanwhile already returns false.
// RequestStop runs under the lock so that StartCheck cannot swap the thread at the same moment.
void CExamCheckController::StopCheck() {
    running_ = false;
    cancel_ = true;
    std::lock_guard<std::mutex> lock(thread_lock_);
    run_thread_.RequestStop();
}

// When the run is already stopped, nothing is reported and false is returned.
bool CExamCheckController::ReportItem(int index, int next, int status, const std::wstring& text) {
    if (!running_) {
        return false;
    }
    if (delegate_ != nullptr) {
        delegate_->OnCheckItemResult(index, next, status, text);
    }
    // A stop that came in while the window took the report ends the run before the next probe.
    return running_;
}

// Example: item 3 failed, then item 5 warned, gives "failed tag, name 3, closing tag, separator,
// warning tag, name 5, closing tag" with count raised to 2.
void CExamCheckController::AppendSummary(const wchar_t* colorTag, int item,
                                         const wchar_t* closingTag, int& count,
                                         std::wstring& summary) {
    if (!summary.empty()) {
        summary += kSeparator;
    }
    summary += colorTag;
    summary += ExamCheckItemName(item);
    summary += closingTag;
    ++count;
}

// The fid is copied under the lock, so a SetFid call from another thread does not race the
// request.
bool CExamCheckController::CheckServiceLogin() {
    std::wstring fid;
    {
        std::lock_guard<std::mutex> lock(fid_lock_);
        fid = fid_;
    }
    std::wstring url;
    std::wstring error;
    if (!probes_->GetNewLoginUrl(fid, url, error)) {
        return false;
    }
    // The address becomes the exam browser's start page, which the page bridge trusts: only a
    // web address is taken.
    if (url.rfind(L"https://", 0) != 0 && url.rfind(L"http://", 0) != 0) {
        WriteLog(kCheckLog, "fun:[CExamCheckController::CheckServiceLogin],err:[the login "
                            "address is no web address]");
        return false;
    }
    if (delegate_ != nullptr) {
        delegate_->OnLoginUrl(url);
    }
    return true;
}

// The product list starts with the default query, and the five namespace and class pairs are
// appended to the same vector. One process snapshot is then taken and used for every product.
void CExamCheckController::CheckConflictSoftware(int& status, std::wstring& text) {
    status = kCheckPassed;
    text = kConflictPass;
    std::vector<SecurityProductRecord> products;
    probes_->GetAllSoftware(products);
    const std::pair<const wchar_t*, const wchar_t*> later[] = {
        {L"SecurityCenter2", L"FireWallProduct"},   {L"SecurityCenter", L"AntiVirusProduct"},
        {L"SecurityCenter", L"FireWallProduct"},    {L"SecurityCenter2", L"AntiSpywareProduct"},
        {L"SecurityCenter", L"AntiSpywareProduct"},
    };
    for (const auto& [name_space, class_name] : later) {
        probes_->GetAllSoftware2(name_space, class_name, products);
    }
    if (products.empty()) {
        return;
    }
    std::vector<ProcessRecord> snapshot;
    probes_->FindProcess(snapshot);
    std::wstring names;
    for (const auto& product : products) {
        // Products whose signed executable is absent on disk are skipped before any process
        // lookup.
        if (!PathExists(product.pathToSignedProductExe)) {
            continue;
        }
        const std::wstring exe = FileName(product.pathToSignedProductExe);
        if (!probes_->IsSoftwareRunningByExe(snapshot, exe) &&
            !probes_->IsSoftwareRunningByDescription(snapshot, product.displayName)) {
            continue;
        }
        // The duplicate test is a substring search, so a name contained in one already listed (for
        // example "AB" then "A") is skipped as well.
        if (names.find(product.displayName) != std::wstring::npos) {
            continue;
        }
        if (!names.empty()) {
            names += kSeparator;
        }
        names += product.displayName;
    }
    if (!names.empty()) {
        status = kCheckFailed;
        text = FormatWideString(kConflictFound, names.c_str());
    }
}

// Only ever lowers status to failed, so the caller's passed status survives when every file
// exists.
void CExamCheckController::CheckClientFile(const std::wstring& folder, const std::wstring& name,
                                           int& status, std::wstring& missing) {
    if (PathExists(folder + name)) {
        return;
    }
    status = kCheckFailed;
    if (!missing.empty()) {
        missing += kSeparator;
    }
    missing += name;
}

void CExamCheckController::CheckClientFiles(int& status, std::wstring& text) {
    status = kCheckPassed;
    std::wstring missing;
    const std::wstring folder = GetExeFolder();
    for (const auto& name : ClientFileList()) {
        CheckClientFile(folder, name, status, missing);
    }
    text = missing.empty() ? std::wstring(kFilesPass)
                           : FormatWideString(kFilesMissing, missing.c_str());
}

void CExamCheckController::CheckInputMethod(int& status, std::wstring& text) {
    status = kCheckPassed;
    text = kInputPass;
    if (!probes_->IsCheckItemEnabled(kCheckInputMethod)) {
        return;
    }
    // When the refresh fails, the item keeps the passed status but carries the kNoInputMethod
    // text.
    if (!probes_->RefreshInputMethods()) {
        text = kNoInputMethod;
        return;
    }
    if (!probes_->HasAllowedInputMethod(allowed_input_methods_)) {
        status = kCheckWarning;
        text = kNoInputMethod;
    }
}

void CExamCheckController::RunChecks() {
    // Every display is turned back on first, so item 8 starts from the full layout.
    screen_manager_->SwitchDisplayMode(true);

    int overall = kCheckPassed;
    int count = 0;
    std::wstring summary;
    bool no_network = false;

    // Folds an item's status into the overall one and the summary, then reports it.
    auto settle = [&](int item, int status, const std::wstring& text) {
        if (status == kCheckFailed) {
            overall = kCheckFailed;
            AppendSummary(kFailedTag, item, kClosingTag, count, summary);
        } else if (status == kCheckWarning) {
            if (overall != kCheckFailed) {
                overall = kCheckWarning;
            }
            AppendSummary(kWarningTag, item, kClosingTag, count, summary);
        } else if (status == kCheckPassedWithNotice && overall == kCheckPassed) {
            overall = kCheckPassedWithNotice;
        }
        return ReportItem(item, item + 1 < kCheckItemCount ? item + 1 : -1, status, text);
    };
    auto enabled = [this](int item) { return probes_->IsCheckItemEnabled(item); };

    // Announces item 0 as running, so a run stopped before it began ends here.
    if (!ReportItem(kCheckNetwork, -1, kCheckRunning, L"")) {
        return;
    }

    // 0: network and the exam login address.
    {
        int status = kCheckPassed;
        std::wstring text;
        if (enabled(kCheckNetwork)) {
            std::uint32_t flags = 0;
            int error = 0;
            const bool answer = probes_->IsNetworkAlive(flags, error);
            // When the probe reports an error, its answer is ignored and only flags of 1 or 2
            // count as alive.
            const bool alive = error == 0 ? answer : (flags == 1 || flags == 2);
            if (alive) {
                const bool login = CheckServiceLogin();
                status = login ? kCheckPassed : kCheckFailed;
                text = login ? kNetworkPass : kNoLoginUrl;
            } else {
                status = kCheckFailed;
                text = kNoNetwork;
                no_network = true;
            }
        } else {
            // With the item disabled, the login address is still fetched, and the text stays
            // empty.
            status = CheckServiceLogin() ? kCheckPassed : kCheckFailed;
        }
        if (!settle(kCheckNetwork, status, text)) {
            return;
        }
    }

    // 1: camera. The lists are refreshed in any case: item 7 and the window read them.
    {
        probes_->RefreshCameras();
        int status = kCheckPassed;
        std::wstring text = kCameraPass;
        if (enabled(kCheckCamera) && probes_->GetCameraNames().empty()) {
            status = kCheckWarning;
            text = kNoCamera;
        }
        if (!settle(kCheckCamera, status, text)) {
            return;
        }
    }

    // 2: clock.
    {
        int status = kCheckPassed;
        std::wstring text = kTimePass;
        if (enabled(kCheckTime)) {
            // no_network is set only when item 0 is enabled and finds no network; the clock is
            // then not asked at all. cancel_ is passed so that a stop can end the time query.
            if (no_network) {
                status = kCheckWarning;
                text = kTimeNoNetwork;
            } else if (!probes_->CheckTime(&cancel_)) {
                status = kCheckWarning;
                text = kTimeWrong;
            }
        }
        if (!settle(kCheckTime, status, text)) {
            return;
        }
    }

    // 3: conflicting software.
    {
        int status = kCheckPassed;
        std::wstring text = kConflictPass;
        if (enabled(kCheckConflict)) {
            CheckConflictSoftware(status, text);
        }
        if (!settle(kCheckConflict, status, text)) {
            return;
        }
    }

    // 4: installation files.
    {
        int status = kCheckPassed;
        std::wstring text = kFilesPass;
        if (enabled(kCheckClientFiles)) {
            CheckClientFiles(status, text);
        }
        if (!settle(kCheckClientFiles, status, text)) {
            return;
        }
    }

    // 5: input method.
    {
        int status = kCheckPassed;
        std::wstring text;
        CheckInputMethod(status, text);
        if (!settle(kCheckInputMethod, status, text)) {
            return;
        }
    }

    // 6: virtual machine. One sign alone is weak (a host's disk may be called "virtual"): only
    // both together fail the item, and both are logged either way.
    {
        int status = kCheckPassed;
        std::wstring text = kVirtualPass;
        if (enabled(kCheckVirtualMachine)) {
            std::vector<std::wstring> captions;
            probes_->GetDiskDriveList(captions);
            bool disk = false;
            for (const auto& caption : captions) {
                for (const wchar_t* word : kVirtualDiskWords) {
                    // Once a word matches, disk stays true and the scan stops after this caption.
                    disk = disk || caption.find(word) != std::wstring::npos;
                }
                if (disk) {
                    break;
                }
            }
            const bool instruction = probes_->IsInsideVirtualMachine();
            if (disk && instruction) {
                status = kCheckFailed;
                text = kVirtualFound;
                WriteLog(kCheckLog, "当前在虚拟机中运行");
            }
            WriteLog(kCheckLog,
                     FormatString("虚拟磁盘:[%d],指令:[%d]", disk ? 1 : 0, instruction ? 1 : 0));
        }
        if (!settle(kCheckVirtualMachine, status, text)) {
            return;
        }
    }

    // 7: virtual camera.
    {
        int status = kCheckPassed;
        std::wstring text = kVirtualCameraPass;
        if (enabled(kCheckVirtualCamera)) {
            // Each name is quoted, the names are joined with the separator and the text is
            // converted with AnsiToWide. Any virtual camera only gives the item passed with
            // notice.
            const std::vector<std::string> names = probes_->GetVirtualCameraNames();
            if (!names.empty()) {
                std::string joined = "检测到存在虚拟摄像头";
                for (size_t i = 0; i < names.size(); ++i) {
                    joined += (i == 0 ? "" : "、") + std::string("\"") + names[i] + "\"";
                }
                joined += "，若出现摄像头选择不勾选此项即可，该检测项不影响考试";
                status = kCheckPassedWithNotice;
                text = AnsiToWide(joined);
            }
        }
        if (!settle(kCheckVirtualCamera, status, text)) {
            return;
        }
    }

    // 8: displays.
    {
        int status = kCheckPassed;
        std::wstring text = kScreenPass;
        // Extra displays are turned off, and the item warns only when turning them off fails.
        if (enabled(kCheckScreen) && screen_manager_->HasMultipleMonitors()) {
            WriteLog(kCheckLog, "检测到存在多屏现象");
            if (!screen_manager_->SwitchDisplayMode(false)) {
                WriteLog(kCheckLog, "关闭多余屏幕失败");
                status = kCheckWarning;
                text = kScreenWarning;
            }
        }
        if (!settle(kCheckScreen, status, text)) {
            return;
        }
    }

    // 9: remote desktop.
    {
        int status = kCheckPassed;
        std::wstring text = kRemotePass;
        // A disabled item yields None, which leaves the pass in place.
        const RemoteSessionAnswer answer = enabled(kCheckRemoteDesktop)
                                               ? probes_->CheckRemoteSession()
                                               : RemoteSessionAnswer::None;
        if (answer == RemoteSessionAnswer::Remote) {
            WriteLog(kCheckLog, "当前是远程桌面连接方式");
            status = kCheckWarning;
            text = kRemoteFound;
        } else if (answer == RemoteSessionAnswer::CouldNotTell) {
            // Nothing vouches for the display: no pass.
            WriteLog(kCheckLog, "远程桌面检测未能完成");
            status = kCheckWarning;
            text = kRemoteUnknown;
        }
        if (!settle(kCheckRemoteDesktop, status, text)) {
            return;
        }
    }

    // The summary is wrapped only when some item failed or warned, and OnCheckFinished gets it
    // either way, together with the count.
    if (!summary.empty()) {
        summary = L"<f 0>" + summary + L"</f>";
    }
    if (delegate_ != nullptr) {
        delegate_->OnCheckFinished(overall, count, summary);
    }
}

// Runs on display_thread_ with a manager of its own, so it never touches screen_manager_, which
// the run uses.
void CExamCheckController::CheckScreens() {
    if (!probes_->IsCheckItemEnabled(kCheckScreen)) {
        return;
    }
    // A manager of its own; the layout it changes is kept in the data folder's layout file, so
    // the owned manager's switch back (or the next start) puts it back.
    CScreenManager manager(probes_->Displays());
    if (manager.HasMultipleMonitors()) {
        manager.SwitchDisplayMode(false);
    }
}
