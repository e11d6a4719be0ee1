/*
 * Switches capture devices off and on through a CameraSwitch that records each interface it turns
 * off in a file in the data folder, and picks out virtual cameras among the V4L2 capture nodes.
 * The single instance lives in a function-local unique_ptr guarded by one mutex. Both making and
 * destroying it run RestoreSwitchedCameras, so interfaces left off by an earlier run, or by this
 * one, are turned on again. Turning a camera on takes two passes: first over the nodes present,
 * then over the folders recorded for that name, because a camera that is off has no node to be
 * found by.
 */
#include "proctoring/camera_device_setup.h"

#include "foundation/ascii_case.h"
#include "foundation/file_helpers.h"
#include "foundation/log_writer.h"
#include "foundation/public_function.h"
#include "foundation/text_helpers.h"
#include "platform/camera/camera_device.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>

namespace {

// The device tree and the prober come from the current environment on each call, so every call
// enumerates the nodes afresh; nodes that do not capture video are dropped.
std::vector<qs::camera::CameraDevice> CaptureNodes() {
    std::vector<qs::camera::CameraDevice> nodes;
    for (qs::camera::CameraDevice& device : qs::camera::ListV4l2Devices(
             qs::camera::DeviceTree::FromEnvironment(), qs::camera::CurrentNodeProber())) {
        if (device.capturesVideo) {
            nodes.push_back(std::move(device));
        }
    }
    return nodes;
}

} // namespace

// Case folding covers ASCII only; other bytes must match exactly.
bool IsNameInList(const std::string& text, const std::vector<std::string>& list) {
    const std::string lower = AsciiLower(text);
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& entry) { return AsciiLower(entry) == lower; });
}

namespace {

std::mutex& InstanceMutex() {
    static std::mutex mutex;
    return mutex;
}

// Made by the first GetInstance, so the instance is torn down at exit before
// the logging it uses for RestoreSwitchedCameras.
std::unique_ptr<CCameraDeviceSetup>& InstanceSlot(CCameraDeviceSetup* (*make)()) {
    // The static is built only on the first call, with that call's maker; later calls ignore their
    // argument and return the same slot.
    static std::unique_ptr<CCameraDeviceSetup> slot(make());
    return slot;
}

} // namespace

CCameraDeviceSetup& CCameraDeviceSetup::GetInstance() {
    const std::lock_guard<std::mutex> lock(InstanceMutex());
    const auto make = []() { return new CCameraDeviceSetup(); };
    std::unique_ptr<CCameraDeviceSetup>& slot = InstanceSlot(make);
    // The slot is empty after ResetForTesting, and its static initialiser never runs twice, so the
    // new instance is made here.
    if (!slot) {
        slot.reset(make());
    }
    return *slot;
}

void CCameraDeviceSetup::ResetForTesting() {
    const std::lock_guard<std::mutex> lock(InstanceMutex());
    // A null maker leaves the slot empty if this happens to be the first call; otherwise reset
    // destroys the instance, and its destructor turns its cameras on again.
    InstanceSlot([]() -> CCameraDeviceSetup* { return nullptr; }).reset();
}

CCameraDeviceSetup::CCameraDeviceSetup()
    : switch_(WideToAnsi(GetDataFolder()) + "camera_switch.txt",
              qs::camera::DeviceTree::FromEnvironment().sysfsRoot) {
    RestoreSwitchedCameras();
}

CCameraDeviceSetup::~CCameraDeviceSetup() {
    RestoreSwitchedCameras();
}

int CCameraDeviceSetup::RestoreSwitchedCameras() {
    std::vector<std::string> refused;
    // Every refusal is logged on a line of its own; callers get only the number of cameras that
    // stayed off.
    const int failed = switch_.RestoreAll(&refused);
    for (const std::string& reason : refused) {
        WriteLog(L"device.txt",
                 FormatString("RestoreSwitchedCameras|refused:[%s]\n", reason.c_str()));
    }
    if (failed > 0) {
        WriteLog(L"device.txt",
                 FormatString("RestoreSwitchedCameras|%d个摄像头未能重新启用\n", failed));
    }
    return failed;
}

bool CCameraDeviceSetup::ChangeChangeCamera(std::string name, bool disable) {
    bool result = true;
    const std::string wanted = AsciiLower(name);
    for (const qs::camera::CameraDevice& device : CaptureNodes()) {
        // Every device whose name matches (ignoring ASCII case) is switched, not only the first.
        if (AsciiLower(device.name) != wanted) {
            continue;
        }
        if (device.switchFolder.empty()) {
            // Only USB cameras can be switched; turning one on that was never
            // turned off is no failure.
            if (disable) {
                result = false;
            }
            continue;
        }
        // When turning on, a device that is already on is skipped: nothing is written and nothing
        // fails.
        if (!disable && !qs::camera::CameraSwitch::IsDisabled(device.switchFolder)) {
            continue;
        }
        std::string error;
        // The device name goes with the call, so RecordedFor can later find this folder by name.
        if (!switch_.SetEnabled(device.switchFolder, !disable, error, device.name)) {
            WriteLog(L"device.txt", FormatString("fun:[%s],name:[%s],err:[%s]\n",
                                                 "CCameraDeviceSetup::ChangeChangeCamera",
                                                 device.name.c_str(), error.c_str()));
            result = false;
        }
    }
    // Turning off ends here; the recorded folders are only needed for turning on.
    if (disable) {
        return result;
    }
    // A camera that is off has no video node: its driver let go of it and the
    // node went with it. It is found by the name its record keeps.
    for (const std::filesystem::path& folder : switch_.RecordedFor(name)) {
        std::string error;
        // A failure on one folder is logged and marks the result false, and the remaining folders
        // are still tried.
        if (!switch_.SetEnabled(folder, true, error)) {
            WriteLog(L"device.txt", FormatString("fun:[%s],name:[%s],err:[%s]\n",
                                                 "CCameraDeviceSetup::ChangeChangeCamera",
                                                 name.c_str(), error.c_str()));
            result = false;
        }
    }
    return result;
}

void CCameraDeviceSetup::GetVirtualCameraDeviceIds(std::vector<std::string>& ids) {
    // The configured list is read once per call, before the nodes are enumerated.
    const std::vector<std::string> listed = CPublicFunction::GetVirtualCameraList();
    ids.clear();
    for (const qs::camera::CameraDevice& device : CaptureNodes()) {
        const bool isVirtual = qs::camera::IsVirtualCameraDriver(device.driver) ||
                               IsNameInList(device.driver, listed) ||
                               IsNameInList(device.name, listed);
        // Each instance id is added once, even when several nodes of one camera match.
        if (isVirtual && std::find(ids.begin(), ids.end(), device.instanceId) == ids.end()) {
            ids.push_back(device.instanceId);
        }
    }
}
