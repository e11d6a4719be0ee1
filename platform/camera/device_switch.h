#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace qs::camera {

// Turns the USB video interface of a camera off and on through its sysfs
// "authorized" attribute (root only). Only interfaces of the USB video class
// are ever touched, so the microphone or the buttons of the same product stay
// on. Every interface turned off is written to the record file before it is
// switched and removed from it once it is on again, so a camera is never left
// off: the owner calls RestoreAll at exit, and at the next start a record left
// by a crash is undone the same way.
class CameraSwitch {
public:
    explicit CameraSwitch(std::filesystem::path recordFile);

    // False with the reason when the folder is not a USB video interface or
    // the attribute cannot be written.
    bool SetEnabled(const std::filesystem::path& interfaceFolder, bool enabled, std::string& error);

    // Whether the interface is switched off now (its "authorized" reads 0).
    static bool IsDisabled(const std::filesystem::path& interfaceFolder);

    // Turns every recorded interface on again; answers how many could not be.
    // Interfaces that are gone (unplugged) leave the record.
    int RestoreAll();

    std::vector<std::filesystem::path> Recorded() const;

private:
    std::vector<std::filesystem::path> ReadRecord() const;
    bool WriteRecord(const std::vector<std::filesystem::path>& folders) const;

    std::filesystem::path recordFile_;
    mutable std::mutex mutex_;
};

} // namespace qs::camera
