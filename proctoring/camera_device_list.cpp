/*
 * Enumerates capture devices and sorts them into a usable list, which keeps each full device, and
 * a virtual list that keeps names only, each list behind its own mutex. Refresh is the only
 * writer, and the getters return copies taken under the lock, so a caller's copy stays as it was
 * while a later Refresh replaces the lists. The free functions answer positions in the unfiltered
 * enumeration, which is what the index-based back-ends take.
 */
#include "proctoring/camera_device_list.h"

#include "foundation/ascii_case.h"

#include <algorithm>

CCameraDeviceList& CCameraDeviceList::GetInstance() {
    // Never destroyed: a worker thread left behind may still use it while the
    // program exits.
    static CCameraDeviceList& instance = *new CCameraDeviceList;
    return instance;
}

bool CCameraDeviceList::Refresh(std::vector<std::string> virtualIds) {
    std::vector<qs::camera::CameraDevice> usable;
    std::vector<std::string> virtualNames;
    // Devices without a name go into neither list, so usable positions skip them while positions
    // in the full enumeration do not.
    for (qs::camera::CameraDevice& device : qs::camera::ListCaptureDevices()) {
        if (device.name.empty()) {
            continue;
        }
        // Either test alone makes a device virtual.
        if (IsVirtualDevicePath(device.devicePath, virtualIds) ||
            qs::camera::IsVirtualCameraKind(device)) {
            virtualNames.push_back(device.name);
        } else {
            usable.push_back(std::move(device));
        }
    }
    {
        std::lock_guard lock(usableLock_);
        usable_ = std::move(usable);
    }
    {
        std::lock_guard lock(virtualLock_);
        virtual_ = std::move(virtualNames);
    }
    // Always true: an empty enumeration still replaces both lists with empty ones.
    return true;
}

std::vector<std::string> CCameraDeviceList::GetCameraNames() {
    std::lock_guard lock(usableLock_);
    std::vector<std::string> names;
    for (const qs::camera::CameraDevice& device : usable_) {
        names.push_back(device.name);
    }
    return names;
}

std::vector<std::string> CCameraDeviceList::GetVirtualCameraNames() {
    std::lock_guard lock(virtualLock_);
    return virtual_;
}

std::vector<qs::camera::CameraDevice> CCameraDeviceList::GetCameraDevices() {
    std::lock_guard lock(usableLock_);
    return usable_;
}

bool IsVirtualDevicePath(const std::string& path, const std::vector<std::string>& ids) {
    if (path.empty()) {
        return false;
    }
    // Example: the path "usb#vid_1" becomes "usb\vid_1" in lower case, so the id "USB\VID_1"
    // matches it.
    std::string readable = path;
    std::replace(readable.begin(), readable.end(), '#', '\\');
    readable = AsciiLower(readable);
    return std::any_of(ids.begin(), ids.end(), [&](const std::string& id) {
        // Empty ids are skipped, because an empty string would be found in every path.
        return !id.empty() && readable.find(AsciiLower(id)) != std::string::npos;
    });
}

bool EnumVideoDeviceNames(std::vector<std::string>& names) {
    names.clear();
    for (const qs::camera::CameraDevice& device : qs::camera::ListCaptureDevices()) {
        names.push_back(device.name);
    }
    // Empty names are kept so that positions stay those of the enumeration; false when there is no
    // device or every name is empty.
    return std::any_of(names.begin(), names.end(),
                       [](const std::string& name) { return !name.empty(); });
}

// Enumerates afresh on each call; of two cameras with the same name, the first one's position is
// returned.
int GetVideoDeviceIndex(const std::string& name) {
    if (name.empty()) {
        return -1;
    }
    std::vector<std::string> names;
    EnumVideoDeviceNames(names);
    const std::string wanted = AsciiLower(name);
    for (size_t i = 0; i < names.size(); ++i) {
        if (AsciiLower(names[i]) == wanted) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int GetVideoDeviceIndexByPath(const std::string& path) {
    if (path.empty()) {
        return -1;
    }
    const std::vector<qs::camera::CameraDevice> devices = qs::camera::ListCaptureDevices();
    for (size_t i = 0; i < devices.size(); ++i) {
        // Exact string comparison, with no case folding.
        if (devices[i].path == path) {
            return static_cast<int>(i);
        }
    }
    return -1;
}
