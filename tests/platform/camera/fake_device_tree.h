#pragma once

#include "platform/camera/camera_device.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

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
        std::lock_guard lock(mutex_);
        nodes_.push_back({number, sysfsName, parent, caps});
        MakeNode(nodes_.back());
    }

    // The kernel's part when a driver lets go of a device: the device's nodes
    // go, the class entry first. True when there were any.
    bool RemoveNodesOf(const std::filesystem::path& parent) {
        std::lock_guard lock(mutex_);
        bool removed = false;
        for (const Node& node : nodes_) {
            const std::string name = "video" + std::to_string(node.number);
            if (node.parent.empty() || !SameFolder(node.parent, parent) ||
                !std::filesystem::is_symlink(Sysfs() / "class/video4linux" / name)) {
                continue;
            }
            std::filesystem::remove(Sysfs() / "class/video4linux" / name);
            std::filesystem::remove_all(Sysfs() / "devices/virtual/video4linux" / name);
            std::filesystem::remove(Dev() / name);
            removed = true;
        }
        return removed;
    }

    // And when a driver binds the device again: its nodes come back as they were.
    void RestoreNodesOf(const std::filesystem::path& parent) {
        std::lock_guard lock(mutex_);
        for (const Node& node : nodes_) {
            const std::string name = "video" + std::to_string(node.number);
            if (!node.parent.empty() && SameFolder(node.parent, parent) &&
                !std::filesystem::is_symlink(Sysfs() / "class/video4linux" / name)) {
                MakeNode(node);
            }
        }
    }

    qs::camera::NodeProber Prober() const {
        std::lock_guard lock(mutex_);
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
    struct Node {
        int number;
        std::string sysfsName;
        std::filesystem::path parent;
        qs::camera::NodeCaps caps;
    };

    // The class entry comes last, so the node is never seen half made.
    void MakeNode(const Node& node) {
        const std::string name = "video" + std::to_string(node.number);
        const auto folder = Sysfs() / "devices/virtual/video4linux" / name;
        Write(folder / "name", node.sysfsName + "\n");
        if (!node.parent.empty()) {
            Link(folder / "device", node.parent);
        }
        Write(Dev() / name, "");
        caps_[(Dev() / name).string()] = node.caps;
        std::filesystem::create_directory_symlink(folder, Sysfs() / "class/video4linux" / name);
    }

    static bool SameFolder(const std::filesystem::path& a, const std::filesystem::path& b) {
        return std::filesystem::weakly_canonical(a) == std::filesystem::weakly_canonical(b);
    }

    static void Link(const std::filesystem::path& link, const std::filesystem::path& target) {
        std::filesystem::create_directories(target);
        std::filesystem::create_directories(link.parent_path());
        std::filesystem::create_directory_symlink(target, link);
    }

    std::filesystem::path root_;
    mutable std::mutex mutex_;
    std::vector<Node> nodes_;
    std::map<std::string, qs::camera::NodeCaps> caps_;
};
