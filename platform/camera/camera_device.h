#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qs::camera {

enum class DeviceKind { V4l2, File };

// One step of a file camera's picture sequence: a picture shown for a number
// of frames.
struct SequenceStep {
    std::string picture; // an absolute path
    int frames = 1;
};

// A picture sequence plays this many frames a second.
inline constexpr int kSequenceFramesPerSecond = 25;

// One video device as the program sees it. The instance id and the device path
// are built from the same bus, vendor and product parts, so that a device path
// contains its instance id once "#" is read as "\" (the virtual-camera rule
// of the device list depends on that).
struct CameraDevice {
    std::string name;       // the card name (VIDIOC_QUERYCAP) or the file camera's name
    std::string path;       // "/dev/videoN", the file camera's file or its sequence text
    std::string driver;     // kernel driver ("uvcvideo", "v4l2 loopback", "file")
    std::string bus;        // "usb", "pci", "platform", "virtual", "file"
    std::string vendorId;   // four lower-case hex digits, empty when unknown
    std::string productId;  // four lower-case hex digits, empty when unknown
    std::string instanceId; // "USB\VID_046D&PID_0825&MI_00\1-1:1.0", "VIRTUAL\V4L2_LOOPBACK\VIDEO4"
    std::string devicePath; // "\\?\usb#vid_046d&pid_0825&mi_00#1-1:1.0#{video4linux}"
    // The sysfs folder whose "authorized" switches this device's USB interface;
    // empty for devices that cannot be switched.
    std::filesystem::path switchFolder;
    int nodeNumber = -1; // N of /dev/videoN; -1 for file cameras
    bool capturesVideo = false;
    DeviceKind kind = DeviceKind::V4l2;
    // A file camera that plays a picture sequence (its steps in turn, then
    // again from the first); empty for a device, a file or a stream.
    std::vector<SequenceStep> sequence;
};

// What VIDIOC_QUERYCAP tells of a node.
struct NodeCaps {
    std::string card;
    std::string driver;
    std::string busInfo;
    bool capturesVideo = false;
};

// Asks a device node for its capabilities; nullopt when it cannot be opened or asked.
using NodeProber = std::function<std::optional<NodeCaps>(const std::filesystem::path& node)>;

// The real prober: open, VIDIOC_QUERYCAP, close.
std::optional<NodeCaps> QueryV4l2Caps(const std::filesystem::path& node);

// The prober ListCaptureDevices uses: QueryV4l2Caps unless another was
// installed (tests install one that answers for the nodes of a fake tree).
// An empty prober restores the real one.
void SetNodeProber(NodeProber prober);
NodeProber CurrentNodeProber();

// Where the kernel's trees are: the real ones, or, in a build with test seams,
// a fake tree in tests (QSEXAM_SYSFS_ROOT and QSEXAM_DEV_ROOT point the program
// at one).
struct DeviceTree {
    std::filesystem::path sysfsRoot = "/sys";
    std::filesystem::path devRoot = "/dev";
    static DeviceTree FromEnvironment();
};

// Every video4linux node of the tree in node-number order, with the sysfs
// facts and what the prober answers. A node the prober cannot ask is listed
// with capturesVideo false.
std::vector<CameraDevice> ListV4l2Devices(const DeviceTree& tree, const NodeProber& prober);

// Reads a picture sequence: steps separated by ",", each "picture*frames" or
// a bare picture (one frame), e.g. "open.png*20,shut.png*3,open.png*20".
// Frames are whole numbers from 1 to 100000. Pictures are made absolute
// (relative ones against the working folder). False, with the reason in
// error, for an empty step, a bad count or a picture that is not a file.
bool ParseCameraSequence(const std::string& text, std::vector<SequenceStep>& steps,
                         std::string& error);

// The file cameras named by QSEXAM_FAKE_CAMERAS in a build with test seams
// (none in any other build): entries separated by ";",
// each "name=path" or a bare path (named after its file). Missing files are
// left out; a stream address ("tcp://127.0.0.1:5000") is listed as it is. A
// path that is not a file but reads as a picture sequence (ParseCameraSequence)
// makes a camera that plays the sequence; the camera's path is the sequence
// text as written.
std::vector<CameraDevice> ListFileCameras();

// The program's full enumeration: V4L2 nodes that capture video (of the tree
// from the environment), then the file cameras. Positions in this list are
// the device indexes every back-end takes.
std::vector<CameraDevice> ListCaptureDevices();

// Drivers that are virtual cameras by their nature (loopback and test drivers).
bool IsVirtualCameraDriver(const std::string& driver);

// Whether the device is a virtual camera by its kind: a camera that plays a
// file or a stream is one, except in a build with test seams, whose tests and
// demo list such cameras on purpose.
bool IsVirtualCameraKind(const CameraDevice& device);

} // namespace qs::camera
