/*
 * Enumerates the program's video capture devices: V4L2 nodes found in a sysfs tree, plus file
 * cameras named by a test seam. ListV4l2Devices walks class/video4linux and reads each node's name
 * and its parent device's driver and subsystem links. The installed prober can then replace the
 * name and driver with what the node itself reports, and FillIds builds the instance id and device
 * path from those parts. ListCaptureDevices keeps only the nodes that capture video and appends
 * the file cameras. The prober is process-wide state behind a mutex, and each listing works on a
 * copy of it.
 */
#include "platform/camera/camera_device.h"

#include "platform/text/ascii_case.h"
#include "platform/seams/test_seams.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <mutex>
#include <system_error>

namespace qs::camera {

namespace fs = std::filesystem;

namespace {

// Only the first line is read, with trailing whitespace stripped. A missing or unreadable file
// leaves the stream failed and yields an empty string.
std::string ReadFirstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())) != 0) {
        line.pop_back();
    }
    return line;
}

// Instance ids keep to letters, digits and a few marks, so that a card name
// or a driver with spaces or separators cannot break the id's parts apart.
std::string IdPart(const std::string& text) {
    std::string part;
    // For example "Foo Bar/2" becomes "Foo_Bar_2", while "1-1:1.0" is kept as it is.
    for (unsigned char c : text) {
        part +=
            (std::isalnum(c) != 0 || c == '-' || c == '.' || c == ':') ? static_cast<char>(c) : '_';
    }
    return part;
}

// The name of the folder a sysfs link points at ("uvcvideo" for .../drivers/uvcvideo).
std::string LinkTargetName(const fs::path& link) {
    std::error_code ec;
    // Every link is followed. Any failure gives an empty name, which leaves driver or bus empty so
    // that FillIds falls back to its defaults.
    const fs::path target = fs::canonical(link, ec);
    return ec ? std::string() : target.filename().string();
}

// Accepts "video" followed only by digits: "video12" gives 12, while "video", "videoX" and "vbi0"
// give nullopt.
std::optional<int> NodeNumber(const std::string& entry) {
    if (!entry.starts_with("video") || entry.size() == 5) {
        return std::nullopt;
    }
    int number = 0;
    for (size_t i = 5; i < entry.size(); ++i) {
        // Checking the bound before multiplying keeps the int from overflowing. In "video1234567"
        // the number reaches 123456 after six digits and the seventh is refused.
        if (std::isdigit(static_cast<unsigned char>(entry[i])) == 0 || number > 100000) {
            return std::nullopt;
        }
        number = number * 10 + (entry[i] - '0');
    }
    return number;
}

// For a USB interface "1-1:1.0" with vendor "046d", product "0825" and interface "00" the id is
// "USB\VID_046D&PID_0825&MI_00\1-1:1.0". A loopback node 4 without a bus gives
// "VIRTUAL\V4L2_LOOPBACK\VIDEO4".
void FillIds(CameraDevice& device, const fs::path& parent) {
    const std::string node = "VIDEO" + std::to_string(device.nodeNumber);
    if (device.bus == "usb" && !parent.empty()) {
        // The node's parent is the USB interface ("1-1:1.0"); the USB device
        // with the vendor and product ids is the folder above it.
        const fs::path usbDevice = parent.parent_path();
        device.vendorId = AsciiLower(ReadFirstLine(usbDevice / "idVendor"));
        device.productId = AsciiLower(ReadFirstLine(usbDevice / "idProduct"));
        const std::string interface = ReadFirstLine(parent / "bInterfaceNumber");
        device.instanceId = "USB\\VID_" + AsciiUpper(device.vendorId) + "&PID_" +
                            AsciiUpper(device.productId) +
                            (interface.empty() ? "" : "&MI_" + IdPart(interface)) + "\\" +
                            IdPart(parent.filename().string());
        // Only an interface that has an "authorized" attribute can be switched. Otherwise
        // switchFolder stays empty.
        if (fs::exists(parent / "authorized")) {
            device.switchFolder = parent;
        }
    } else {
        const std::string bus = device.bus.empty() ? "virtual" : device.bus;
        const std::string driver = device.driver.empty() ? "unknown" : device.driver;
        device.instanceId =
            AsciiUpper(IdPart(bus)) + "\\" + AsciiUpper(IdPart(driver)) + "\\" + node;
    }
    // The device path is the instance id with each "\" turned into "#", lower-cased and wrapped as
    // "\\?\...#{video4linux}".
    std::string path = device.instanceId;
    std::replace(path.begin(), path.end(), '\\', '#');
    device.devicePath = "\\\\?\\" + AsciiLower(path) + "#{video4linux}";
}

std::mutex g_proberLock;
NodeProber g_prober;

} // namespace

void SetNodeProber(NodeProber prober) {
    std::lock_guard lock(g_proberLock);
    g_prober = std::move(prober);
}

NodeProber CurrentNodeProber() {
    std::lock_guard lock(g_proberLock);
    // An empty prober falls back to QueryV4l2Caps. A copy is returned so that the caller can use
    // it after the lock is released.
    return g_prober ? g_prober : NodeProber(QueryV4l2Caps);
}

DeviceTree DeviceTree::FromEnvironment() {
    DeviceTree tree;
    tree.sysfsRoot = qs::seams::SysfsRoot();
    tree.devRoot = qs::seams::DevRoot();
    return tree;
}

std::vector<CameraDevice> ListV4l2Devices(const DeviceTree& tree, const NodeProber& prober) {
    std::vector<CameraDevice> devices;
    std::error_code ec;
    const fs::path classFolder = tree.sysfsRoot / "class" / "video4linux";
    // A missing class folder sets ec and the loop does not run, giving an empty list.
    for (const auto& entry : fs::directory_iterator(classFolder, ec)) {
        const std::string entryName = entry.path().filename().string();
        const std::optional<int> number = NodeNumber(entryName);
        if (!number) {
            continue;
        }
        CameraDevice device;
        device.kind = DeviceKind::V4l2;
        device.nodeNumber = *number;
        device.path = (tree.devRoot / entryName).string();
        device.name = ReadFirstLine(entry.path() / "name");

        std::error_code linkError;
        fs::path parent = fs::canonical(entry.path() / "device", linkError);
        // An unresolvable device link marks the node virtual and leaves parent empty, so FillIds
        // takes its non-USB branch.
        if (linkError) {
            parent.clear();
            device.bus = "virtual";
        } else {
            device.driver = LinkTargetName(parent / "driver");
            device.bus = LinkTargetName(parent / "subsystem");
        }
        if (prober) {
            // Non-empty answers override the sysfs name and driver. Without an answer
            // capturesVideo stays false and the node is later dropped by ListCaptureDevices.
            if (const std::optional<NodeCaps> caps = prober(device.path)) {
                if (!caps->card.empty()) {
                    device.name = caps->card;
                }
                if (!caps->driver.empty()) {
                    device.driver = caps->driver;
                }
                device.capturesVideo = caps->capturesVideo;
            }
        }
        FillIds(device, parent);
        devices.push_back(std::move(device));
    }
    // Directory order is unspecified, so the list is ordered by node number.
    std::sort(devices.begin(), devices.end(), [](const CameraDevice& a, const CameraDevice& b) {
        return a.nodeNumber < b.nodeNumber;
    });
    return devices;
}

bool ParseCameraSequence(const std::string& text, std::vector<SequenceStep>& steps,
                         std::string& error) {
    steps.clear();
    size_t start = 0;
    // The "<=" runs once more after a trailing comma, and once for empty text. That empty item
    // then fails as an empty picture.
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string item = text.substr(start, end - start);
        start = end + 1;
        SequenceStep step;
        // The last "*" splits, so "a*b.png*3" is picture "a*b.png" for 3 frames. A bare "a*b.png"
        // fails because "b.png" is no count.
        const size_t star = item.rfind('*');
        if (star != std::string::npos) {
            const std::string count = item.substr(star + 1);
            // At most six digits, so stoi cannot overflow before the range check.
            if (count.empty() || count.size() > 6 ||
                !std::all_of(count.begin(), count.end(),
                             [](unsigned char c) { return std::isdigit(c) != 0; })) {
                error = "bad frame count in \"" + item + "\"";
                return false;
            }
            step.frames = std::stoi(count);
            if (step.frames < 1 || step.frames > 100000) {
                error = "frame count out of range in \"" + item + "\"";
                return false;
            }
            item.resize(star);
        }
        if (item.empty()) {
            error = "empty picture in the sequence";
            return false;
        }
        std::error_code ec;
        if (!fs::is_regular_file(item, ec)) {
            error = "not a file: " + item;
            return false;
        }
        step.picture = fs::absolute(item, ec).lexically_normal().string();
        if (ec) {
            error = "no absolute path for " + item;
            return false;
        }
        steps.push_back(std::move(step));
    }
    return !steps.empty();
}

std::vector<CameraDevice> ListFileCameras() {
    std::vector<CameraDevice> devices;
    const std::optional<std::string> list = qs::seams::FakeCameras();
    if (!list) {
        return devices;
    }
    const std::string text = *list;
    size_t start = 0;
    // Entries split at ";". Empty entries, as from ";;" or a trailing ";", are skipped.
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string item = text.substr(start, end - start);
        start = end + 1;
        if (item.empty()) {
            continue;
        }
        CameraDevice device;
        const size_t equals = item.find('=');
        // The split is at the first "=", so "cam=a=b" is named "cam" with path "a=b".
        if (equals != std::string::npos) {
            device.name = item.substr(0, equals);
            device.path = item.substr(equals + 1);
        } else {
            device.path = item;
            device.name = fs::path(item).filename().string();
        }
        // A stream address ("tcp://127.0.0.1:5000") plays like a network camera.
        const bool stream = device.path.find("://") != std::string::npos;
        std::error_code ec;
        if (device.path.empty()) {
            continue;
        }
        // A path that is neither a stream nor a file is tried as a picture sequence. If that fails
        // the entry is dropped without a message.
        if (!stream && !fs::is_regular_file(device.path, ec)) {
            // Not a file: a picture sequence, or a file that is missing.
            std::string error;
            if (!ParseCameraSequence(device.path, device.sequence, error)) {
                continue;
            }
            if (equals == std::string::npos) {
                // An unnamed sequence camera is named after its first picture's file.
                device.name = fs::path(device.sequence.front().picture).filename().string();
            }
        }
        device.kind = DeviceKind::File;
        device.driver = "file";
        device.bus = "file";
        device.capturesVideo = true;
        // devices.size() is read before the push, so ids count 0, 1, 2 over the kept cameras only.
        device.instanceId = "FILE\\CAMERA\\" + std::to_string(devices.size());
        device.devicePath = "\\\\?\\file#camera#" + std::to_string(devices.size()) + "#{file}";
        devices.push_back(std::move(device));
    }
    return devices;
}

// V4L2 nodes come first, then the file cameras.
std::vector<CameraDevice> ListCaptureDevices() {
    std::vector<CameraDevice> devices;
    for (CameraDevice& device :
         ListV4l2Devices(DeviceTree::FromEnvironment(), CurrentNodeProber())) {
        if (device.capturesVideo) {
            devices.push_back(std::move(device));
        }
    }
    for (CameraDevice& device : ListFileCameras()) {
        devices.push_back(std::move(device));
    }
    return devices;
}

bool IsVirtualCameraKind(const CameraDevice& device) {
    // A file camera counts as virtual unless the test seam says file cameras are trusted.
    return device.kind == DeviceKind::File && !qs::seams::TrustsFileCameras();
}

bool IsVirtualCameraDriver(const std::string& driver) {
    static const char* const kVirtualDrivers[] = {"v4l2 loopback", "v4l2loopback", "akvcam",
                                                  "vivid"};
    // Matching is exact after lower-casing: "V4L2 Loopback" matches, while "vivid2" does not.
    const std::string lower = AsciiLower(driver);
    return std::any_of(std::begin(kVirtualDrivers), std::end(kVirtualDrivers),
                       [&](const char* known) { return lower == known; });
}

} // namespace qs::camera
