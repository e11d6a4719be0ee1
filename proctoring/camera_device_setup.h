#pragma once

#include "platform/camera/device_switch.h"

#include <memory>
#include <string>
#include <vector>

// Turns cameras off and on, and finds the instance ids of virtual cameras.
// Switching works on the USB video interface of a camera (root only); every
// interface turned off is recorded with the camera's name in the data folder
// ("camera_switch.txt") and turned on again by RestoreSwitchedCameras, which
// runs when the instance is first made (the environment check makes it at the
// program's start, undoing what a crash left) and when it is destroyed at
// exit. A camera turned on again has its driver probed and is back, with its
// video node, when the switch answers.
class CCameraDeviceSetup {
public:
    static CCameraDeviceSetup& GetInstance();
    ~CCameraDeviceSetup();

    // Drops the instance, turning its cameras on again, so that the next
    // GetInstance makes a new one for the data folder then in force and
    // undoes what its record holds (tests only; the program never calls it).
    static void ResetForTesting();

    // Switches every capture device of that name (ignoring case) off (disable
    // true) or on; turning on also reaches the cameras of that name this
    // program turned off, which have no video node while they are off. True
    // when no such device exists or every one was switched; false when any of
    // them could not be (or did not come back), also when asked to turn off a
    // camera that cannot be switched at all.
    bool ChangeChangeCamera(std::string name, bool disable);

    // Instance ids of the virtual cameras present: devices whose driver is a
    // virtual-camera driver, or whose driver or name is in "vcamera_config.ini".
    void GetVirtualCameraDeviceIds(std::vector<std::string>& ids);

    // Turns on every camera this program turned off; answers how many stayed off.
    int RestoreSwitchedCameras();

private:
    CCameraDeviceSetup();
    qs::camera::CameraSwitch switch_;
};

// True when the text equals an entry, both in lower case.
bool IsNameInList(const std::string& text, const std::vector<std::string>& list);
