#include "proctoring/camera_device_list.h"
#include "proctoring/camera_device_setup.h"
#include "proctoring/exam_check_controller.h"

#include "tests/platform/camera/fake_usb_kernel.h"
#include "tests/proctoring/camera_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

namespace {

using namespace std::chrono_literals;

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(VirtualDevicePathTest, FindsAnIdAnywhereInThePathIgnoringCaseAndHashes) {
    const std::string path = "\\\\?\\usb#vid_046d&pid_0825&mi_00#1-2:1.0#{video4linux}";
    struct Case {
        std::string path;
        std::vector<std::string> ids;
        bool expected;
    };
    const std::vector<Case> cases = {
        {path, {"USB\\VID_046D&PID_0825&MI_00\\1-2:1.0"}, true},
        {path, {"VIRTUAL\\X\\VIDEO1", "usb\\vid_046d"}, true},
        {path, {"USB\\VID_046D&PID_0826"}, false},
        {path, {}, false},
        {path, {""}, false},
        {"", {"USB"}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsVirtualDevicePath(c.path, c.ids), c.expected) << c.path;
    }
}

// Two file cameras with one name and a virtual one before them: the list
// keeps both usable ones apart by their path, and the full enumeration still
// counts the virtual one.
TEST(CameraDeviceListTest, SortsVirtualCamerasApartAndIndexesTheFullEnumeration) {
    CameraTestFolders folders;
    const auto clip = folders.TestSourceClip("a.mkv");
    const auto other = folders.Root() / "b.mkv";
    std::filesystem::copy_file(clip, other);
    CameraTestFolders::SetCameras("OBS Virtual Camera=" + clip.string() +
                                  ";USB Cam=" + clip.string() + ";USB Cam=" + other.string());
    CCameraDeviceList& list = CCameraDeviceList::GetInstance();

    ASSERT_TRUE(list.Refresh({"FILE\\CAMERA\\0"}));

    EXPECT_EQ(list.GetCameraNames(), (std::vector<std::string>{"USB Cam", "USB Cam"}));
    EXPECT_EQ(list.GetVirtualCameraNames(), std::vector<std::string>{"OBS Virtual Camera"});
    const auto devices = list.GetCameraDevices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(GetVideoDeviceIndexByPath(devices[1].path), 2);
    EXPECT_EQ(GetVideoDeviceIndex("usb cam"), 1);
    EXPECT_EQ(GetVideoDeviceIndex(""), -1);
    EXPECT_EQ(GetVideoDeviceIndex("Nothing"), -1);
    std::vector<std::string> names;
    EXPECT_TRUE(EnumVideoDeviceNames(names));
    EXPECT_EQ(names.size(), 3u);

    ASSERT_TRUE(list.Refresh({}));
    EXPECT_EQ(list.GetCameraNames().size(), 3u);
    EXPECT_TRUE(list.GetVirtualCameraNames().empty());
}

class CameraDeviceSetupTest : public ::testing::Test {
protected:
    CameraDeviceSetupTest() {
        ::setenv("QSEXAM_SYSFS_ROOT", tree.Sysfs().c_str(), 1);
        ::setenv("QSEXAM_DEV_ROOT", tree.Dev().c_str(), 1);
        const auto usb = tree.AddUsbDevice("1-2", "046d", "0825");
        webcam = tree.AddInterface(usb, "0", "0e", "uvcvideo");
        microphone = tree.AddInterface(usb, "2", "01", "snd-usb-audio");
        tree.AddNode(0, "HD Webcam", webcam, {"HD Webcam", "uvcvideo", "", true});
        tree.AddNode(1, "HD Webcam", webcam, {"HD Webcam", "uvcvideo", "", false});
        tree.AddNode(2, "Loop", {}, {"Dummy video device (0x0000)", "v4l2 loopback", "", true});
        tree.AddNode(3, "Loop2", {}, {"ManyCam Virtual Webcam", "manycam", "", true});
        tree.AddNode(4, "Builtin", {}, {"Integrated Camera", "bcm2835", "", true});
        qs::camera::SetNodeProber(tree.Prober());
        kernel.Watch(webcam);
        // The device setup is made once per process and binds its record to
        // the data folder of that moment: each test starts from a fresh one.
        CCameraDeviceSetup::ResetForTesting();
    }
    ~CameraDeviceSetupTest() override {
        // Turns back on what this test left off while its tree still exists.
        CCameraDeviceSetup::ResetForTesting();
        qs::camera::SetNodeProber({});
    }

    // The capture devices the program lists now, by name.
    std::vector<std::string> CaptureNames() const {
        std::vector<std::string> names;
        for (const auto& device : qs::camera::ListCaptureDevices()) {
            names.push_back(device.name);
        }
        return names;
    }
    bool Lists(const std::string& name) const {
        const auto names = CaptureNames();
        return std::find(names.begin(), names.end(), name) != names.end();
    }

    CameraTestFolders folders;
    FakeDeviceTree tree{folders.Root() / "tree"};
    FakeUsbKernel kernel{tree};
    std::filesystem::path webcam;
    std::filesystem::path microphone;
};

TEST_F(CameraDeviceSetupTest, VirtualCamerasAreFoundByDriverAndByTheConfiguredNames) {
    folders.WriteProgramFile("vcamera_config.ini", "ManyCam Virtual Webcam\r\nsomething else\r\n");
    std::vector<std::string> ids = {"stale"};
    CCameraDeviceSetup::GetInstance().GetVirtualCameraDeviceIds(ids);
    EXPECT_EQ(ids, (std::vector<std::string>{"VIRTUAL\\V4L2_LOOPBACK\\VIDEO2",
                                             "VIRTUAL\\MANYCAM\\VIDEO3"}));

    CCameraDeviceList::GetInstance().Refresh(ids);
    EXPECT_EQ(CCameraDeviceList::GetInstance().GetCameraNames(),
              (std::vector<std::string>{"HD Webcam", "Integrated Camera"}));
    EXPECT_EQ(CCameraDeviceList::GetInstance().GetVirtualCameraNames(),
              (std::vector<std::string>{"Dummy video device (0x0000)", "ManyCam Virtual Webcam"}));
}

// The camera's node goes with its driver while it is off, so the camera is
// found again by the name its record keeps; turning it on has the driver
// probed, and the node is back when the switch answers.
TEST_F(CameraDeviceSetupTest, SwitchesTheCameraInterfaceOffAndOnByNameIgnoringCase) {
    CCameraDeviceSetup& setup = CCameraDeviceSetup::GetInstance();
    ASSERT_TRUE(setup.ChangeChangeCamera("hd webcam", true));
    EXPECT_EQ(FakeDeviceTree::Read(webcam / "authorized"), "0");
    EXPECT_EQ(FakeDeviceTree::Read(microphone / "authorized"), "1");
    EXPECT_EQ(FakeDeviceTree::Read(webcam.parent_path() / "authorized"), "1");
    EXPECT_TRUE(std::filesystem::exists(folders.Data() / "camera_switch.txt"));
    ASSERT_TRUE(WaitUntil([&] { return !Lists("HD Webcam"); }));

    ASSERT_TRUE(setup.ChangeChangeCamera("HD WEBCAM", false));
    EXPECT_EQ(FakeDeviceTree::Read(webcam / "authorized"), "1");
    EXPECT_EQ(kernel.Probed(), std::vector<std::string>{webcam.filename().string()});
    EXPECT_TRUE(Lists("HD Webcam"));
    EXPECT_FALSE(std::filesystem::exists(folders.Data() / "camera_switch.txt"));

    EXPECT_TRUE(setup.ChangeChangeCamera("No Such Camera", true));
    // A camera that cannot be switched is no success when it was to be turned off.
    EXPECT_FALSE(setup.ChangeChangeCamera("Integrated Camera", true));
    EXPECT_TRUE(setup.ChangeChangeCamera("Integrated Camera", false));
}

// The previous run crashed with the camera off: the first use of the device
// setup in this run turns it back on, and its driver is probed again.
TEST_F(CameraDeviceSetupTest, ACameraLeftOffByACrashIsTurnedOnAtTheNextStart) {
    FakeDeviceTree::Write(webcam / "authorized", "0\n");
    tree.RemoveNodesOf(webcam);
    FakeDeviceTree::Write(folders.Data() / "camera_switch.txt",
                          std::filesystem::canonical(webcam).string() + "\n");
    CCameraDeviceSetup::GetInstance();
    EXPECT_EQ(FakeDeviceTree::Read(webcam / "authorized"), "1");
    EXPECT_TRUE(Lists("HD Webcam"));
    EXPECT_FALSE(std::filesystem::exists(folders.Data() / "camera_switch.txt"));
}

// The previous run crashed with the camera off, its node gone with its
// driver. The program's start brings it back before the environment check
// looks for cameras, so the check finds it.
TEST_F(CameraDeviceSetupTest, ACameraLeftOffByACrashIsBackBeforeTheEnvironmentCheck) {
    FakeDeviceTree::Write(webcam / "authorized", "0\n");
    tree.RemoveNodesOf(webcam);
    FakeDeviceTree::Write(folders.Data() / "camera_switch.txt",
                          std::filesystem::canonical(webcam).string() + "\n");
    ASSERT_FALSE(Lists("HD Webcam"));

    auto probes = MakeSystemExamCheckProbes();
    ExamCheckProbes& cameras = *probes;
    CExamCheckController check(std::move(probes));
    EXPECT_EQ(FakeDeviceTree::Read(webcam / "authorized"), "1");
    EXPECT_EQ(kernel.Probed(), std::vector<std::string>{webcam.filename().string()});
    EXPECT_FALSE(std::filesystem::exists(folders.Data() / "camera_switch.txt"));
    cameras.RefreshCameras();
    const auto names = cameras.GetCameraNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "HD Webcam"), names.end());
}

// The environment check sorts the cameras as the device list does: those
// named in "vcamera_config.ini" are virtual, not usable.
TEST_F(CameraDeviceSetupTest, TheEnvironmentCheckCountsConfiguredVirtualCamerasAsVirtual) {
    folders.WriteProgramFile("vcamera_config.ini", "Integrated Camera\r\n");
    auto probes = MakeSystemExamCheckProbes();
    probes->RefreshCameras();
    EXPECT_EQ(probes->GetCameraNames(),
              (std::vector<std::string>{"HD Webcam", "ManyCam Virtual Webcam"}));
    EXPECT_EQ(probes->GetVirtualCameraNames(),
              (std::vector<std::string>{"Dummy video device (0x0000)", "Integrated Camera"}));
}

} // namespace
