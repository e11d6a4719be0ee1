#include "platform/camera/device_switch.h"

#include "platform/text/ascii_case.h"
#include "platform/files/replace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

namespace qs::camera {

namespace fs = std::filesystem;

namespace {

std::string ReadTrimmed(const fs::path& file) {
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// USB class 0x0e is video; nothing else is a camera interface.
bool IsUsbVideoInterface(const fs::path& folder) {
    const std::string usbClass = ReadTrimmed(folder / "bInterfaceClass");
    return (usbClass == "0e" || usbClass == "0E") && fs::exists(folder / "authorized");
}

bool WriteAttribute(const fs::path& file, const std::string& value, std::string& error) {
    // Not blocking: an attribute that is not a plain sysfs file must not hold the caller.
    // Never through a link: the kernel's attributes are files of their own.
    const int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        error = "cannot open " + file.string() + ": " + std::strerror(errno);
        return false;
    }
    const ssize_t written = ::write(fd, value.data(), value.size());
    const int writeErrno = errno;
    ::close(fd);
    if (written != static_cast<ssize_t>(value.size())) {
        error = "cannot write " + file.string() + ": " + std::strerror(writeErrno);
        return false;
    }
    return true;
}

fs::path Canonical(const fs::path& path) {
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(path, ec);
    return ec ? path : resolved;
}

// Whether path lies below folder (both resolved), compared part by part.
bool IsBelow(const fs::path& path, const fs::path& folder) {
    auto part = path.begin();
    for (const fs::path& wanted : folder) {
        if (part == path.end() || *part != wanted) {
            return false;
        }
        ++part;
    }
    return part != path.end();
}

// Record lines are "folder" or "folder<TAB>name"; a camera name never holds a tab.
constexpr char kNameSeparator = '\t';

} // namespace

CameraSwitch::CameraSwitch(fs::path recordFile, fs::path sysfsRoot)
    : recordFile_(std::move(recordFile)), sysfsRoot_(std::move(sysfsRoot)) {}

std::optional<fs::path> CameraSwitch::ResolveInterface(const fs::path& interfaceFolder,
                                                       std::string& error) const {
    // The record lives in the candidate's data folder, so a folder named there
    // is taken only when it is, links followed, a USB interface of the kernel's
    // device tree whose attribute is the kernel's own file: anything else would
    // have "1" written into whatever file the entry or a link in it names.
    std::error_code ec;
    const fs::path resolved = fs::canonical(interfaceFolder, ec);
    if (interfaceFolder.empty() || ec) {
        error = "no such folder: " + interfaceFolder.string();
        return std::nullopt;
    }
    const fs::path devices = fs::canonical(sysfsRoot_ / "devices", ec);
    const fs::path usbBus = fs::canonical(sysfsRoot_ / "bus" / "usb", ec);
    std::error_code subsystemError;
    const fs::path subsystem = fs::canonical(resolved / "subsystem", subsystemError);
    if (ec || subsystemError || !IsBelow(resolved, devices) || subsystem != usbBus) {
        error = "not in the USB device tree: " + interfaceFolder.string();
        return std::nullopt;
    }
    if (fs::is_symlink(fs::symlink_status(resolved / "authorized", ec)) ||
        !IsUsbVideoInterface(resolved)) {
        error = "not a USB video interface: " + interfaceFolder.string();
        return std::nullopt;
    }
    return resolved;
}

bool CameraSwitch::IsDisabled(const fs::path& interfaceFolder) {
    return ReadTrimmed(interfaceFolder / "authorized") == "0";
}

bool CameraSwitch::HasVideoNode(const fs::path& interfaceFolder) const {
    const fs::path wanted = Canonical(interfaceFolder);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(sysfsRoot_ / "class" / "video4linux", ec)) {
        std::error_code linkError;
        const fs::path parent = fs::canonical(entry.path() / "device", linkError);
        if (!linkError && parent == wanted) {
            return true;
        }
    }
    return false;
}

bool CameraSwitch::WaitForNode(const fs::path& interfaceFolder, bool present,
                               std::chrono::steady_clock::time_point deadline) const {
    // sysfs tells no one of a node that comes or goes, so it is looked at in short steps.
    for (;;) {
        if (HasVideoNode(interfaceFolder) == present) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool CameraSwitch::TurnOn(const fs::path& interfaceFolder,
                          std::chrono::steady_clock::time_point deadline,
                          std::string& error) const {
    if (!WriteAttribute(interfaceFolder / "authorized", "1", error)) {
        return false;
    }
    // An interface that is authorised again is not bound to its driver by
    // itself: the bus is asked to probe it, which brings the video node back.
    if (!WriteAttribute(sysfsRoot_ / "bus" / "usb" / "drivers_probe",
                        interfaceFolder.filename().string() + "\n", error)) {
        return false;
    }
    if (!WaitForNode(interfaceFolder, true, deadline)) {
        error = "the camera of " + interfaceFolder.string() + " did not come back";
        return false;
    }
    return true;
}

bool CameraSwitch::SetEnabled(const fs::path& interfaceFolder, bool enabled, std::string& error,
                              const std::string& name) {
    std::lock_guard lock(mutex_);
    const std::optional<fs::path> resolved = ResolveInterface(interfaceFolder, error);
    if (!resolved) {
        return false;
    }
    const fs::path& interface = *resolved;
    std::vector<Entry> record = ReadRecord();
    const auto listed = std::find_if(record.begin(), record.end(), [&](const Entry& entry) {
        return Canonical(entry.folder) == interface;
    });
    if (!enabled) {
        // Recorded first: a crash right after the switch still finds it.
        const bool added = listed == record.end();
        if (added) {
            record.push_back({interface, name});
            if (!WriteRecord(record)) {
                error = "cannot record the switch in " + recordFile_.string();
                return false;
            }
        }
        if (!WriteAttribute(interface / "authorized", "0", error)) {
            // The camera was never off: a record of it would be restored at every start.
            if (added) {
                record.pop_back();
                WriteRecord(record);
            }
            return false;
        }
        // The driver lets go of the camera and its node goes with it; a reset
        // that turned the camera on again before that would reset nothing.
        WaitForNode(interface, false, std::chrono::steady_clock::now() + kNodeGoneWait);
        return true;
    }
    if (!TurnOn(interface, std::chrono::steady_clock::now() + kNodeBackWait, error)) {
        return false;
    }
    if (listed != record.end()) {
        record.erase(listed);
        WriteRecord(record);
    }
    return true;
}

int CameraSwitch::RestoreAll(std::vector<std::string>* refused) {
    std::lock_guard lock(mutex_);
    std::vector<Entry> remaining;
    int failed = 0;
    // One bound for all: the restore runs at start, before the first check.
    const auto deadline = std::chrono::steady_clock::now() + kNodeBackWait;
    for (const Entry& entry : ReadRecord()) {
        std::error_code ec;
        if (!fs::exists(entry.folder, ec)) {
            continue; // unplugged: it comes back on by itself when plugged in again
        }
        std::string error;
        const std::optional<fs::path> interface = ResolveInterface(entry.folder, error);
        if (!interface) {
            // Never ours to turn on, so it leaves the record.
            if (refused != nullptr) {
                refused->push_back(error);
            }
            continue;
        }
        if (!TurnOn(*interface, deadline, error)) {
            remaining.push_back(entry);
            ++failed;
        }
    }
    WriteRecord(remaining);
    return failed;
}

std::vector<fs::path> CameraSwitch::Recorded() const {
    std::lock_guard lock(mutex_);
    std::vector<fs::path> folders;
    for (const Entry& entry : ReadRecord()) {
        folders.push_back(entry.folder);
    }
    return folders;
}

std::vector<fs::path> CameraSwitch::RecordedFor(const std::string& name) const {
    std::lock_guard lock(mutex_);
    const std::string wanted = AsciiLower(name);
    std::vector<fs::path> folders;
    for (const Entry& entry : ReadRecord()) {
        if (!entry.name.empty() && AsciiLower(entry.name) == wanted) {
            folders.push_back(entry.folder);
        }
    }
    return folders;
}

std::vector<CameraSwitch::Entry> CameraSwitch::ReadRecord() const {
    std::vector<Entry> entries;
    std::ifstream in(recordFile_);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty()) {
            continue;
        }
        const size_t separator = line.find(kNameSeparator);
        if (separator == std::string::npos) {
            entries.push_back({fs::path(line), std::string()});
        } else {
            entries.push_back({fs::path(line.substr(0, separator)), line.substr(separator + 1)});
        }
    }
    return entries;
}

bool CameraSwitch::WriteRecord(const std::vector<Entry>& entries) const {
    std::error_code ec;
    if (entries.empty()) {
        fs::remove(recordFile_, ec);
        return !fs::exists(recordFile_, ec);
    }
    fs::create_directories(recordFile_.parent_path(), ec);
    std::ostringstream out;
    for (const Entry& entry : entries) {
        out << entry.folder.string();
        if (!entry.name.empty()) {
            std::string name = entry.name;
            std::replace_if(
                name.begin(), name.end(),
                [](char c) { return c == kNameSeparator || c == '\n' || c == '\r'; }, ' ');
            out << kNameSeparator << name;
        }
        out << '\n';
    }
    // Flushed to the disk before the rename, so that a power loss keeps either record whole.
    std::string error;
    return qs::files::ReplaceFileContents(recordFile_.string(), out.str(), error);
}

} // namespace qs::camera
