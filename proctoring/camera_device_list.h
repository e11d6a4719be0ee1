#pragma once

#include "platform/camera/camera_device.h"

#include <mutex>
#include <string>
#include <vector>

// The process-wide list of cameras, sorted into usable and virtual ones.
// Names are UTF-8 texts. Next to each usable name the list keeps the device
// it came from, so that of two cameras with the same name the one chosen is
// the one opened.
class CCameraDeviceList {
public:
    static CCameraDeviceList& GetInstance();

    // Re-enumerates the devices and replaces both lists; virtualIds are the
    // instance ids of virtual cameras (CCameraDeviceSetup). The new lists are
    // built first and swapped in, so a reader never sees them empty halfway.
    bool Refresh(std::vector<std::string> virtualIds);

    std::vector<std::string> GetCameraNames();
    std::vector<std::string> GetVirtualCameraNames();
    // The usable devices, in the order of GetCameraNames.
    std::vector<qs::camera::CameraDevice> GetCameraDevices();

private:
    CCameraDeviceList() = default;

    std::mutex usableLock_;
    std::vector<qs::camera::CameraDevice> usable_;
    std::mutex virtualLock_;
    std::vector<std::string> virtual_;
};

// True when one of the ids occurs in the device path, after every "#" of the
// path became "\" and both were turned to lower case; false for an empty path.
bool IsVirtualDevicePath(const std::string& path, const std::vector<std::string>& ids);

// Every capture device's name in enumeration order (the order of the indexes
// the OpenCV and FFmpeg back-ends take); true when at least one was found.
bool EnumVideoDeviceNames(std::vector<std::string>& names);

// The position of the first device whose name equals name (ignoring case) in
// the full enumeration, or -1.
int GetVideoDeviceIndex(const std::string& name);

// The position of the device with that device node or file in the full
// enumeration, or -1. Unlike the name, the path tells identical cameras apart.
int GetVideoDeviceIndexByPath(const std::string& path);
