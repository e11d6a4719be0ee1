/*
 * Counts monitors through a display back-end (xrandr, or a fake one without outputs when none
 * opens) and switches the desktop between one screen and an extended layout. HasMultipleMonitors
 * must run first: it fills monitors_, multiple_, devices_ and primary_index_, which
 * SwitchDisplayMode and both layout methods read. Cloning saves the user's output layout and
 * user-defined monitors to files in the data folder before switching other outputs off and
 * deleting those monitors. Extending and RestoreLayoutLeftBehind put the saved state back and
 * delete each file only once that has worked. Two file-wide mutexes guard the monitor and device
 * lists across all managers.
 */
#include "proctoring/screen_manager.h"

#include "foundation/file_helpers.h"
#include "foundation/log_writer.h"
#include "foundation/repeated_log_limiter.h"
#include "foundation/text_helpers.h"
#include "platform/display/display_layout_file.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace {

constexpr wchar_t kScreenLog[] = L"screen.txt";
constexpr char kLayoutFile[] = "display_layout.txt";
constexpr char kMonitorFile[] = "display_monitors.txt";
// Logged as the code of a refused change; the getlast field of the same line is always 0.
constexpr int kChangeFailed = -1; // the display server refused the layout

// Shared by every manager: the display-only check's manager may count while the run's does.
std::mutex g_monitor_list_lock;
std::mutex g_display_device_lock;

std::shared_ptr<qs::display::DisplayBackend> DesktopBackend() {
    std::string error;
    std::shared_ptr<qs::display::DisplayBackend> backend =
        qs::display::MakeXrandrBackend("", error);
    if (!backend) {
        WriteLog(kScreenLog, FormatString("fun:[%s],err:[%s]\n", "CScreenManager::CScreenManager",
                                          error.c_str()));
        // No display to speak to: a table without outputs counts no monitor.
        backend = std::make_shared<qs::display::FakeDisplayBackend>();
    }
    return backend;
}

void LogApplyFailure(const char* function, const std::string& error) {
    WriteLog(kScreenLog,
             FormatString("fun:[%s],code:[%d],getlast:[%d]\n", function, kChangeFailed, 0));
    WriteLog(kScreenLog, FormatString("fun:[%s],err:[%s]\n", function, error.c_str()));
}

// The wide name is converted to UTF-8 and compared exactly. The pointer points into outputs and is
// good only while that vector lives unchanged.
const qs::display::OutputLayout* FindOutput(const std::vector<qs::display::OutputLayout>& outputs,
                                            const std::wstring& name) {
    const std::string wanted = WideToUtf8(name);
    for (const auto& output : outputs) {
        if (output.name == wanted) {
            return &output;
        }
    }
    return nullptr;
}

} // namespace

// Connects to the desktop through DesktopBackend, which falls back to an output-less fake backend.
CScreenManager::CScreenManager() : CScreenManager(DesktopBackend()) {}

CScreenManager::CScreenManager(std::shared_ptr<qs::display::DisplayBackend> backend)
    : backend_(std::move(backend)) {}

std::string CScreenManager::LayoutFilePath() {
    // The file name is appended with no separator inserted, so the folder text is used as a prefix
    // as it comes.
    return WideToUtf8(GetDataFolder()) + kLayoutFile;
}

std::string CScreenManager::MonitorFilePath() {
    return WideToUtf8(GetDataFolder()) + kMonitorFile;
}

std::vector<MonitorRecord> CScreenManager::Monitors() const {
    std::lock_guard<std::mutex> lock(g_monitor_list_lock);
    // Returns a copy taken under the lock, so a caller never sees a list half refilled by another
    // manager.
    return monitors_;
}

bool CScreenManager::HasMultipleMonitors() {
    // Reset first, so a back-end that fails leaves no monitors and false.
    multiple_ = false;
    {
        std::lock_guard<std::mutex> lock(g_monitor_list_lock);
        monitors_.clear();
    }
    std::vector<qs::display::MonitorInfo> monitors;
    std::string error;
    // A failure is only logged; with an empty list the answer is false.
    if (!backend_->Monitors(monitors, error)) {
        WriteLog(kScreenLog, FormatString("fun:[%s],err:[%s]\n",
                                          "CScreenManager::HasMultipleMonitors", error.c_str()));
    }
    for (const auto& monitor : monitors) {
        MonitorRecord record;
        record.deviceName = Utf8ToWide(monitor.name);
        // The back-end gives one rectangle, used for all three fields.
        record.enumerationRect = monitor.rect;
        record.monitorRect = monitor.rect;
        record.workArea = monitor.rect;
        record.primary = monitor.primary;
        std::lock_guard<std::mutex> lock(g_monitor_list_lock);
        monitors_.push_back(std::move(record));
    }
    {
        std::lock_guard<std::mutex> lock(g_monitor_list_lock);
        multiple_ = monitors_.size() > 1;
    }
    if (multiple_) {
        // The device list and primary index are refreshed only for more than one monitor, the only
        // case SwitchDisplayMode acts on.
        std::vector<DisplayDeviceRecord> devices = EnumurateMonitor();
        std::lock_guard<std::mutex> lock(g_display_device_lock);
        devices_ = std::move(devices);
    }
    return multiple_;
}

bool CScreenManager::ReadDevices(std::vector<DisplayDeviceRecord>& devices, int& primary) const {
    devices.clear();
    // Stays -1 on failure and when no connected output is primary.
    primary = -1;
    std::vector<qs::display::OutputLayout> outputs;
    std::string error;
    if (!backend_->Outputs(outputs, error)) {
        return false;
    }
    // Only outputs with a monitor: an empty connector can never be put back on the desktop.
    for (const auto& output : outputs) {
        if (!output.connected) {
            continue;
        }
        if (output.primary) {
            // An index into devices, which holds connected outputs only. Example: outputs [HDMI
            // not connected, eDP primary] give devices [eDP] and primary 0.
            primary = static_cast<int>(devices.size());
        }
        devices.push_back({Utf8ToWide(output.name), output.active, output.primary});
    }
    return true;
}

std::vector<DisplayDeviceRecord> CScreenManager::EnumurateMonitor() {
    primary_index_ = -1;
    std::vector<DisplayDeviceRecord> devices;
    int primary = -1;
    // A failed read leaves an empty list and -1, logged below as empty data.
    ReadDevices(devices, primary);
    primary_index_ = primary;
    if (devices.empty()) {
        WriteLog(kScreenLog,
                 FormatString("fun:[%s],data is empty\n", "CScreenManager::EnumurateMonitor"));
    }
    return devices;
}

bool CScreenManager::SwitchDisplayMode(bool extend) {
    // A single monitor needs nothing and counts as success.
    if (!multiple_) {
        return true;
    }
    if (extend) {
        // Extending always reports success; its failures are only logged.
        ExtendExternalDisplay();
        return true;
    }
    return CloneExternalDisplay();
}

bool CScreenManager::CloneExternalDisplay() {
    // Both steps run even when the first fails, since each is evaluated before the &&.
    const bool outputs = CloneOutputs();
    // Monitors a user defined divide an output's picture into screens of their own: the desktop
    // shows a full-screen window on one of them only, and the rest of the picture stays the
    // desktop's. They go too, and what still shows more than one screen fails the clone.
    const bool monitors = RemoveUserMonitors(*backend_);
    return outputs && monitors;
}

bool CScreenManager::RemoveUserMonitors(qs::display::DisplayBackend& backend) {
    static constexpr char kFunction[] = "CScreenManager::CloneExternalDisplay";
    std::vector<qs::display::MonitorInfo> monitors;
    std::string error;
    if (!backend.Monitors(monitors, error)) {
        LogApplyFailure(kFunction, error);
        return false;
    }
    // Zero or one monitor is already a single screen.
    if (monitors.size() <= 1) {
        return true;
    }
    std::vector<qs::display::MonitorInfo> user;
    for (const auto& monitor : monitors) {
        // Monitors the display server did not make itself are the user's.
        if (!monitor.automatic) {
            user.push_back(monitor);
        }
    }
    if (!user.empty()) {
        // Kept before anything changes; monitors kept already (a clone not yet undone) are the
        // user's own and stay.
        std::vector<qs::display::MonitorInfo> kept;
        // Merged by name with any list already saved, so a second clone before an extend adds to
        // the first record rather than replacing it.
        qs::display::LoadMonitorFile(MonitorFilePath(), kept);
        for (const auto& monitor : user) {
            if (std::none_of(kept.begin(), kept.end(),
                             [&](const auto& other) { return other.name == monitor.name; })) {
                kept.push_back(monitor);
            }
        }
        // When the record cannot be written, nothing is deleted, so no monitor is lost without a
        // way back.
        if (!qs::display::SaveMonitorFile(MonitorFilePath(), kept, error)) {
            WriteLog(kScreenLog, FormatString("fun:[%s],err:[monitors not kept: %s]\n", kFunction,
                                              error.c_str()));
            return false;
        }
        // A program can define monitors without end: their failures take a line and a count.
        RepeatedLogLimiter failures(kScreenLog);
        for (const auto& monitor : user) {
            // A failed delete does not stop the loop; the recount below decides the result.
            if (!backend.DeleteMonitor(monitor.name, error)) {
                failures.WriteOfKind(
                    FormatString("fun:[%s],a monitor could not be deleted\n", kFunction),
                    FormatString("fun:[%s],dname:[%s],err:[%s]\n", kFunction,
                                 LogField(monitor.name).c_str(), LogField(error).c_str()));
            }
        }
    }
    // Recounted after the deletions. Example: when the output step left two outputs active, two
    // monitors still show and the clone fails.
    if (!backend.Monitors(monitors, error)) {
        LogApplyFailure(kFunction, error);
        return false;
    }
    if (monitors.size() > 1) {
        WriteLog(kScreenLog, FormatString("fun:[%s],err:[%zu monitors still show]\n", kFunction,
                                          monitors.size()));
        return false;
    }
    return true;
}

bool CScreenManager::PutBackUserMonitors(qs::display::DisplayBackend& backend) {
    std::vector<qs::display::MonitorInfo> kept;
    // Without a saved file there is nothing to put back, which is success.
    if (!qs::display::LoadMonitorFile(MonitorFilePath(), kept)) {
        return true;
    }
    bool all = true;
    RepeatedLogLimiter failures(kScreenLog);
    for (const auto& monitor : kept) {
        std::string error;
        if (!backend.AddMonitor(monitor, error)) {
            all = false;
            failures.WriteOfKind("fun:[CScreenManager::ExtendExternalDisplay],a monitor could not "
                                 "be defined again\n",
                                 FormatString("fun:[%s],dname:[%s],err:[%s]\n",
                                              "CScreenManager::ExtendExternalDisplay",
                                              LogField(monitor.name).c_str(),
                                              LogField(error).c_str()));
        }
    }
    // The file stays when a monitor could not be defined again, so the next start tries again.
    if (all) {
        // Deleted only when every monitor was defined again; the result of the removal is not
        // checked.
        std::remove(MonitorFilePath().c_str());
    }
    return all;
}

bool CScreenManager::CloneOutputs() {
    static constexpr char kFunction[] = "CScreenManager::CloneExternalDisplay";
    std::vector<DisplayDeviceRecord> devices;
    {
        std::lock_guard<std::mutex> lock(g_display_device_lock);
        devices = devices_;
    }
    const int primary = primary_index_;
    // Nothing is known to switch, e.g. primary is -1 when no connected output is primary; this
    // counts as success.
    if (devices.empty() || primary < 0 || primary >= static_cast<int>(devices.size())) {
        return true;
    }
    std::vector<qs::display::OutputLayout> outputs;
    std::string error;
    if (!backend_->Outputs(outputs, error)) {
        LogApplyFailure(kFunction, error);
        return false;
    }
    // The layout as the user had it is kept before anything changes. A layout already kept
    // (a clone not yet undone) is the user's own and stays; the present one is ours.
    std::vector<qs::display::OutputLayout> kept;
    // The && short-circuits: the present layout is saved only when no layout file loads, so an
    // earlier saved layout is kept as it stands.
    if (!qs::display::LoadLayoutFile(LayoutFilePath(), kept) &&
        !qs::display::SaveLayoutFile(LayoutFilePath(), outputs, error)) {
        // Without a way back the displays are not touched.
        WriteLog(kScreenLog,
                 FormatString("fun:[%s],err:[layout not kept: %s]\n", kFunction, error.c_str()));
        return false;
    }

    std::vector<qs::display::OutputLayout> layout;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const std::string name = WideToUtf8(devices[i].deviceName);
        const qs::display::OutputLayout* output = FindOutput(outputs, devices[i].deviceName);
        // The primary moves to 0,0 with its present mode; when it is missing or off, it is left
        // out of the layout passed to Apply.
        if (static_cast<int>(i) == primary) {
            if (output == nullptr || !output->active) {
                WriteLog(kScreenLog,
                         FormatString("fun:[%s],dname:[%s],getlast:[%d],主屏下,EnumDisplaySettings "
                                      "failed\n",
                                      kFunction, LogField(name).c_str(), 0));
                continue;
            }
            qs::display::OutputLayout wanted = *output;
            wanted.x = 0;
            wanted.y = 0;
            wanted.primary = true;
            layout.push_back(std::move(wanted));
            continue;
        }
        if (output == nullptr) {
            WriteLog(kScreenLog,
                     FormatString("fun:[%s],dname:[%s],getlast:[%d],副屏下,EnumDisplaySettings "
                                  "failed\n",
                                  kFunction, LogField(name).c_str(), 0));
            continue;
        }
        // Every other connected output is switched off, not mirrored.
        qs::display::OutputLayout off = *output;
        off.active = false;
        off.primary = false;
        layout.push_back(std::move(off));
    }
    // The whole layout goes to the back-end in one call.
    if (!backend_->Apply(layout, error)) {
        LogApplyFailure(kFunction, error);
        return false;
    }
    return true;
}

void CScreenManager::ExtendExternalDisplay() {
    static constexpr char kFunction[] = "CScreenManager::ExtendExternalDisplay";
    // The user's monitors are put back first, whatever happens to the outputs; the result is
    // ignored.
    PutBackUserMonitors(*backend_);
    std::vector<DisplayDeviceRecord> devices;
    {
        std::lock_guard<std::mutex> lock(g_display_device_lock);
        devices = devices_;
    }
    const int primary = primary_index_;
    if (devices.empty() || primary < 0 || primary >= static_cast<int>(devices.size())) {
        return;
    }
    std::vector<qs::display::OutputLayout> kept;
    // A saved layout takes precedence over computing a new one.
    if (qs::display::LoadLayoutFile(LayoutFilePath(), kept)) {
        std::string error;
        if (backend_->Apply(kept, error)) {
            std::remove(LayoutFilePath().c_str());
        } else {
            // The file stays, so the next start tries again.
            LogApplyFailure(kFunction, error);
        }
        // Returns after trying the saved layout, whether or not it applied.
        return;
    }

    // No layout was kept: each other display goes to the right of the one before it, the
    // first at the primary's resolution where it offers that, else at its preferred mode.
    std::vector<qs::display::OutputLayout> outputs;
    std::string error;
    if (!backend_->Outputs(outputs, error)) {
        LogApplyFailure(kFunction, error);
        return;
    }
    const qs::display::OutputLayout* main = FindOutput(outputs, devices[primary].deviceName);
    if (main == nullptr || !main->active) {
        WriteLog(
            kScreenLog,
            FormatString("fun:[%s],dname:[%s],getlast:[%d],主屏下,EnumDisplaySettings failed\n",
                         kFunction, LogField(WideToUtf8(devices[primary].deviceName)).c_str(), 0));
        return;
    }
    std::vector<qs::display::OutputLayout> layout;
    qs::display::OutputLayout first = *main;
    first.x = 0;
    first.y = 0;
    first.primary = true;
    layout.push_back(first);
    // Example: a primary shown 1920 wide places the first other output at x 1921; a 1280-wide one
    // after it at 3201.
    int next_x = qs::display::ShownWidth(first) + 1;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (static_cast<int>(i) == primary) {
            continue;
        }
        const qs::display::OutputLayout* output = FindOutput(outputs, devices[i].deviceName);
        if (output == nullptr || output->modes.empty()) {
            WriteLog(kScreenLog,
                     FormatString("fun:[%s],dname:[%s],getlast:[%d],副屏下,EnumDisplaySettings "
                                  "failed\n",
                                  kFunction, LogField(WideToUtf8(devices[i].deviceName)).c_str(),
                                  0));
            continue;
        }
        qs::display::OutputLayout wanted = *output;
        const qs::display::DisplayMode* same =
            layout.size() == 1 ? qs::display::FindMode(*output, main->mode) : nullptr;
        wanted.mode = same != nullptr ? *same : output->modes.front();
        // Each other output is turned on, unrotated, at y 0 on the right.
        wanted.rotation = qs::display::Rotation::Normal;
        wanted.active = true;
        wanted.primary = false;
        wanted.x = next_x;
        wanted.y = 0;
        // The next output starts where this one's shown width ends.
        next_x += qs::display::ShownWidth(wanted);
        layout.push_back(std::move(wanted));
    }
    if (!backend_->Apply(layout, error)) {
        LogApplyFailure(kFunction, error);
    }
}

bool CScreenManager::RestoreLayoutLeftBehind(qs::display::DisplayBackend& backend) {
    // Monitors go back first; their result is what is returned unless the layout fails to apply.
    const bool monitors = PutBackUserMonitors(backend);
    std::vector<qs::display::OutputLayout> kept;
    if (!qs::display::LoadLayoutFile(LayoutFilePath(), kept)) {
        // Without a saved layout the result is the monitor step's alone.
        return monitors;
    }
    std::string error;
    if (!backend.Apply(kept, error)) {
        LogApplyFailure("CScreenManager::RestoreLayoutLeftBehind", error);
        return false;
    }
    // The file is removed only after the layout applied, so a failure leaves it for the next
    // start.
    std::remove(LayoutFilePath().c_str());
    WriteLog(kScreenLog, "fun:[CScreenManager::RestoreLayoutLeftBehind],layout put back\n");
    return monitors;
}
