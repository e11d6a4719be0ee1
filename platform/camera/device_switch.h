#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qs::camera {

// Turns the USB video interface of a camera off and on through its sysfs
// "authorized" attribute (root only). Only interfaces of the USB video class
// are ever touched, so the microphone or the buttons of the same product stay
// on. Every interface turned off is written to the record file, with the
// camera's name, before it is switched and removed from it once it is on
// again, so a camera is never left off: the owner calls RestoreAll at start
// and at exit, which undoes what a crash left.
//
// Turning an interface off unbinds its driver, and the kernel removes the
// camera's video node with it; turning it on again authorises the interface
// and asks the USB bus to probe its driver ("bus/usb/drivers_probe"), which
// brings the node back. Both steps wait, within a bound, for the node to go
// or to come back, so that "off" and "on" mean what the device does.
class CameraSwitch {
public:
    // How long a switch waits for the camera's video node to go or to come back.
    static constexpr std::chrono::milliseconds kNodeGoneWait{2000};
    static constexpr std::chrono::milliseconds kNodeBackWait{5000};

    // sysfsRoot is the kernel's sysfs tree ("/sys", or a fake one in tests).
    explicit CameraSwitch(std::filesystem::path recordFile,
                          std::filesystem::path sysfsRoot = "/sys");

    // False with the reason when the folder is not a USB video interface of the
    // USB device tree (links followed), the
    // attribute cannot be written, or a camera turned on does not come back.
    // name is the camera's name, kept in the record so that the camera can be
    // found again while it is off and has no video node.
    bool SetEnabled(const std::filesystem::path& interfaceFolder, bool enabled, std::string& error,
                    const std::string& name = std::string());

    // Whether the interface is switched off now (its "authorized" reads 0).
    static bool IsDisabled(const std::filesystem::path& interfaceFolder);

    // Whether a video node of the sysfs tree belongs to the interface.
    bool HasVideoNode(const std::filesystem::path& interfaceFolder) const;

    // Turns every recorded interface on again; answers how many could not be.
    // Interfaces that are gone (unplugged) leave the record, and so do entries
    // that are no USB video interface of the device tree: those are never
    // written to, and the reason for each is added to refused.
    int RestoreAll(std::vector<std::string>* refused = nullptr);

    std::vector<std::filesystem::path> Recorded() const;
    // The recorded interfaces of the camera of that name (ignoring case).
    std::vector<std::filesystem::path> RecordedFor(const std::string& name) const;

private:
    struct Entry {
        std::filesystem::path folder;
        std::string name;
    };
    // The folder with every link resolved, when it lies in the USB device tree
    // of sysfsRoot ("devices", of the "usb" bus) and is a video interface whose
    // "authorized" is no link; nothing otherwise, with the reason.
    std::optional<std::filesystem::path> ResolveInterface(const std::filesystem::path& folder,
                                                          std::string& error) const;
    std::vector<Entry> ReadRecord() const;
    bool WriteRecord(const std::vector<Entry>& entries) const;
    // Authorises the interface and has its driver probed; waits for the node up to deadline.
    bool TurnOn(const std::filesystem::path& interfaceFolder,
                std::chrono::steady_clock::time_point deadline, std::string& error) const;
    bool WaitForNode(const std::filesystem::path& interfaceFolder, bool present,
                     std::chrono::steady_clock::time_point deadline) const;

    std::filesystem::path recordFile_;
    std::filesystem::path sysfsRoot_;
    mutable std::mutex mutex_;
};

} // namespace qs::camera
