#include "platform/camera/device_switch.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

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

bool WriteAttribute(const fs::path& file, const char* value, std::string& error) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + file.string() + ": " + std::strerror(errno);
        return false;
    }
    const ssize_t written = ::write(fd, value, std::strlen(value));
    const int writeErrno = errno;
    ::close(fd);
    if (written != static_cast<ssize_t>(std::strlen(value))) {
        error = "cannot write " + file.string() + ": " + std::strerror(writeErrno);
        return false;
    }
    return true;
}

} // namespace

CameraSwitch::CameraSwitch(fs::path recordFile) : recordFile_(std::move(recordFile)) {}

bool CameraSwitch::IsDisabled(const fs::path& interfaceFolder) {
    return ReadTrimmed(interfaceFolder / "authorized") == "0";
}

bool CameraSwitch::SetEnabled(const fs::path& interfaceFolder, bool enabled, std::string& error) {
    std::lock_guard lock(mutex_);
    if (interfaceFolder.empty() || !IsUsbVideoInterface(interfaceFolder)) {
        error = "not a USB video interface: " + interfaceFolder.string();
        return false;
    }
    std::vector<fs::path> record = ReadRecord();
    const auto listed = std::find(record.begin(), record.end(), interfaceFolder);
    if (!enabled) {
        // Recorded first: a crash right after the switch still finds it.
        if (listed == record.end()) {
            record.push_back(interfaceFolder);
            if (!WriteRecord(record)) {
                error = "cannot record the switch in " + recordFile_.string();
                return false;
            }
        }
        return WriteAttribute(interfaceFolder / "authorized", "0", error);
    }
    if (!WriteAttribute(interfaceFolder / "authorized", "1", error)) {
        return false;
    }
    if (listed != record.end()) {
        record.erase(listed);
        WriteRecord(record);
    }
    return true;
}

int CameraSwitch::RestoreAll() {
    std::lock_guard lock(mutex_);
    std::vector<fs::path> remaining;
    int failed = 0;
    for (const fs::path& folder : ReadRecord()) {
        std::error_code ec;
        if (!fs::exists(folder / "authorized", ec)) {
            continue; // unplugged: it comes back on by itself when plugged in again
        }
        std::string error;
        if (!IsUsbVideoInterface(folder) || !WriteAttribute(folder / "authorized", "1", error)) {
            remaining.push_back(folder);
            ++failed;
        }
    }
    WriteRecord(remaining);
    return failed;
}

std::vector<fs::path> CameraSwitch::Recorded() const {
    std::lock_guard lock(mutex_);
    return ReadRecord();
}

std::vector<fs::path> CameraSwitch::ReadRecord() const {
    std::vector<fs::path> folders;
    std::ifstream in(recordFile_);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty()) {
            folders.emplace_back(line);
        }
    }
    return folders;
}

bool CameraSwitch::WriteRecord(const std::vector<fs::path>& folders) const {
    std::error_code ec;
    if (folders.empty()) {
        fs::remove(recordFile_, ec);
        return !fs::exists(recordFile_, ec);
    }
    fs::create_directories(recordFile_.parent_path(), ec);
    const fs::path temporary = recordFile_.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        for (const fs::path& folder : folders) {
            out << folder.string() << '\n';
        }
        out.flush();
        if (!out) {
            return false;
        }
    }
    // Flushed to disk before the rename so that a power loss keeps either record whole.
    if (const int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    fs::rename(temporary, recordFile_, ec);
    return !ec;
}

} // namespace qs::camera
