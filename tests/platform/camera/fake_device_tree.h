#pragma once

#include "platform/camera/camera_device.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

// A fake sysfs and /dev tree laid out as the kernel lays out video4linux
// nodes, USB devices and their interfaces, with a prober that answers
// VIDIOC_QUERYCAP for its nodes as a table.
class FakeDeviceTree {
public:
    explicit FakeDeviceTree(std::filesystem::path root) : root_(std::move(root)) {
        std::filesystem::create_directories(Sysfs() / "class/video4linux");
        std::filesystem::create_directories(Dev());
    }

    std::filesystem::path Sysfs() const { return root_ / "sys"; }
    std::filesystem::path Dev() const { return root_ / "dev"; }
    qs::camera::DeviceTree Tree() const { return {Sysfs(), Dev()}; }

    // A USB device "port" (e.g. "1-2") with its ids; answers its folder.
    std::filesystem::path AddUsbDevice(const std::string& port, const std::string& vendor,
                                       const std::string& product) {
        const auto folder = Sysfs() / "devices/pci0000:00/usb1" / port;
        Write(folder / "idVendor", vendor + "\n");
        Write(folder / "idProduct", product + "\n");
        Write(folder / "authorized", "1\n");
        return folder;
    }

    // An interface of a USB device with its class ("0e" video, "01" audio).
    std::filesystem::path AddInterface(const std::filesystem::path& usbDevice,
                                       const std::string& number, const std::string& usbClass,
                                       const std::string& driver) {
        const auto folder = usbDevice / (usbDevice.filename().string() + ":1." + number);
        Write(folder / "bInterfaceNumber", "0" + number + "\n");
        Write(folder / "bInterfaceClass", usbClass + "\n");
        Write(folder / "authorized", "1\n");
        Link(folder / "driver", Sysfs() / "bus/usb/drivers" / driver);
        Link(folder / "subsystem", Sysfs() / "bus/usb");
        return folder;
    }

    // A video node; parent empty for a virtual node without a device link.
    void AddNode(int number, const std::string& sysfsName, const std::filesystem::path& parent,
                 const qs::camera::NodeCaps& caps) {
        const std::string node = "video" + std::to_string(number);
        const auto folder = Sysfs() / "devices/virtual/video4linux" / node;
        Write(folder / "name", sysfsName + "\n");
        if (!parent.empty()) {
            Link(folder / "device", parent);
        }
        std::filesystem::create_directory_symlink(folder, Sysfs() / "class/video4linux" / node);
        Write(Dev() / node, "");
        caps_[(Dev() / node).string()] = caps;
    }

    qs::camera::NodeProber Prober() const {
        return [caps = caps_](
                   const std::filesystem::path& node) -> std::optional<qs::camera::NodeCaps> {
            const auto found = caps.find(node.string());
            if (found == caps.end()) {
                return std::nullopt;
            }
            return found->second;
        };
    }

    static void Write(const std::filesystem::path& file, const std::string& text) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::trunc) << text;
    }
    static std::string Read(const std::filesystem::path& file) {
        std::ifstream in(file);
        std::string text;
        std::getline(in, text);
        return text;
    }

private:
    static void Link(const std::filesystem::path& link, const std::filesystem::path& target) {
        std::filesystem::create_directories(target);
        std::filesystem::create_directories(link.parent_path());
        std::filesystem::create_directory_symlink(target, link);
    }

    std::filesystem::path root_;
    std::map<std::string, qs::camera::NodeCaps> caps_;
};
