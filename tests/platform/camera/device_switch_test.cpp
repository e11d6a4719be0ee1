#include "platform/camera/device_switch.h"

#include "tests/platform/camera/fake_device_tree.h"
#include "tests/platform/camera/fake_usb_kernel.h"
#include "tests/support/scoped_test_folders.h"

#include <gtest/gtest.h>

namespace {

class CameraSwitchTest : public ::testing::Test {
protected:
    CameraSwitchTest() {
        const auto usb = tree.AddUsbDevice("1-4", "046d", "0825");
        video = tree.AddInterface(usb, "0", "0e", "uvcvideo");
        audio = tree.AddInterface(usb, "2", "01", "snd-usb-audio");
        tree.AddNode(0, "HD Webcam", video, {"HD Webcam", "uvcvideo", "", true});
        kernel.Watch(video);
    }

    qs::camera::CameraSwitch Switch() const {
        return qs::camera::CameraSwitch(record, tree.Sysfs());
    }
    size_t Nodes() const { return qs::camera::ListV4l2Devices(tree.Tree(), tree.Prober()).size(); }

    ScopedTestFolders folders;
    FakeDeviceTree tree{folders.Root() / "tree"};
    FakeUsbKernel kernel{tree};
    std::filesystem::path record = folders.Root() / "data/camera_switch.txt";
    std::filesystem::path video;
    std::filesystem::path audio;
};

// Off: recorded with the camera's name, and the node is gone when the switch
// answers. On: the driver is probed again and the node is back when it
// answers; the record is cleared.
TEST_F(CameraSwitchTest, TurningOffIsRecordedAndTurningOnBringsTheCameraBack) {
    qs::camera::CameraSwitch cameras = Switch();
    ASSERT_EQ(Nodes(), 1u);
    std::string error;
    ASSERT_TRUE(cameras.SetEnabled(video, false, error, "HD Webcam")) << error;
    EXPECT_EQ(FakeDeviceTree::Read(video / "authorized"), "0");
    EXPECT_TRUE(qs::camera::CameraSwitch::IsDisabled(video));
    EXPECT_EQ(cameras.Recorded(), std::vector<std::filesystem::path>{video});
    EXPECT_EQ(cameras.RecordedFor("hd webcam"), std::vector<std::filesystem::path>{video});
    EXPECT_TRUE(cameras.RecordedFor("Other Camera").empty());
    EXPECT_EQ(Nodes(), 0u);
    EXPECT_FALSE(cameras.HasVideoNode(video));

    ASSERT_TRUE(cameras.SetEnabled(video, true, error)) << error;
    EXPECT_EQ(FakeDeviceTree::Read(video / "authorized"), "1");
    EXPECT_EQ(kernel.Probed(), std::vector<std::string>{"1-4:1.0"});
    EXPECT_EQ(Nodes(), 1u);
    EXPECT_TRUE(cameras.Recorded().empty());
    EXPECT_FALSE(std::filesystem::exists(record));
}

// Authorised again but never probed (no bus to ask), the camera stays without
// its node: that is no success, and the record stays for the next restore.
TEST_F(CameraSwitchTest, ACameraThatDoesNotComeBackIsNoSuccess) {
    qs::camera::CameraSwitch cameras = Switch();
    std::string error;
    ASSERT_TRUE(cameras.SetEnabled(video, false, error, "HD Webcam")) << error;
    std::filesystem::remove(tree.Sysfs() / "bus/usb/drivers_probe");
    EXPECT_FALSE(cameras.SetEnabled(video, true, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(Nodes(), 0u);
    EXPECT_EQ(cameras.Recorded(), std::vector<std::filesystem::path>{video});
}

TEST_F(CameraSwitchTest, NeverSwitchesAnInterfaceThatIsNoCamera) {
    qs::camera::CameraSwitch cameras = Switch();
    std::string error;
    EXPECT_FALSE(cameras.SetEnabled(audio, false, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(FakeDeviceTree::Read(audio / "authorized"), "1");
    EXPECT_FALSE(cameras.SetEnabled(video.parent_path(), false, error)); // the whole USB device
    EXPECT_EQ(FakeDeviceTree::Read(video.parent_path() / "authorized"), "1");
    EXPECT_FALSE(cameras.SetEnabled({}, false, error));
    EXPECT_TRUE(cameras.Recorded().empty());
}

// What a crash leaves: the camera off and its record. The next run's restore
// turns it on and has its driver probed; a recorded camera that has been
// unplugged leaves the record.
TEST_F(CameraSwitchTest, RestoreAfterACrashTurnsRecordedCamerasBackOn) {
    {
        qs::camera::CameraSwitch crashed = Switch();
        std::string error;
        ASSERT_TRUE(crashed.SetEnabled(video, false, error)) << error;
    }
    FakeDeviceTree::Write(record, FakeDeviceTree::Read(record) + "\n" +
                                      (folders.Root() / "unplugged/1-9:1.0").string() + "\n");
    ASSERT_EQ(Nodes(), 0u);

    qs::camera::CameraSwitch nextRun = Switch();
    EXPECT_EQ(nextRun.RestoreAll(), 0);
    EXPECT_EQ(FakeDeviceTree::Read(video / "authorized"), "1");
    EXPECT_EQ(Nodes(), 1u);
    EXPECT_TRUE(nextRun.Recorded().empty());
}

// A switch-off that fails leaves the camera on: a record of it would have
// the camera "restored" at every start for good.
TEST_F(CameraSwitchTest, ASwitchOffThatFailsLeavesNoRecord) {
    qs::camera::CameraSwitch cameras = Switch();
    // The attribute turns into a folder: writing it fails, as it does without rights.
    std::filesystem::remove(video / "authorized");
    std::filesystem::create_directory(video / "authorized");
    std::string error;
    EXPECT_FALSE(cameras.SetEnabled(video, false, error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(cameras.Recorded().empty());
    EXPECT_FALSE(std::filesystem::exists(record));
}

TEST_F(CameraSwitchTest, AnInterfaceThatCannotBeTurnedOnStaysRecorded) {
    qs::camera::CameraSwitch cameras = Switch();
    std::string error;
    ASSERT_TRUE(cameras.SetEnabled(video, false, error)) << error;
    // The attribute turns into a folder: writing it fails, as it does without rights.
    std::filesystem::remove(video / "authorized");
    std::filesystem::create_directory(video / "authorized");
    EXPECT_EQ(cameras.RestoreAll(), 1);
    EXPECT_EQ(cameras.Recorded(), std::vector<std::filesystem::path>{video});
}

// The record lives in the candidate's data folder. An entry that does not
// resolve, links followed, to a video interface of the USB device tree is
// never written to, neither by the restore nor by a switch, and the restore
// drops it. The "interface" each entry names is a folder that looks like one,
// with its "authorized" a link to a file of the candidate's choosing.
TEST_F(CameraSwitchTest, EntriesOutsideTheUsbDeviceTreeAreNeverWritten) {
    namespace fs = std::filesystem;
    const fs::path usb1 = tree.Sysfs() / "devices/pci0000:00/usb1";
    const fs::path victim = folders.Root() / "victim.txt";
    FakeDeviceTree::Write(victim, "untouched\n");
    // A copy of a camera interface: class, subsystem and all, its attribute a link to the
    // victim (a hard link names the very file, and no open refuses it).
    enum class Link { Symbolic, Hard };
    const auto lookAlike = [&](const fs::path& folder, Link link) {
        FakeDeviceTree::Write(folder / "bInterfaceClass", "0e\n");
        fs::create_directory_symlink(tree.Sysfs() / "bus/usb", folder / "subsystem");
        if (link == Link::Hard) {
            fs::create_hard_link(victim, folder / "authorized");
        } else {
            fs::create_symlink(victim, folder / "authorized");
        }
        return folder;
    };
    const fs::path outside = lookAlike(folders.Root() / "outside/1-7:1.0", Link::Hard);
    fs::create_directory_symlink(outside, usb1 / "1-7:1.0");
    struct Case {
        const char* what;
        fs::path entry;
    };
    const Case cases[] = {
        {"a folder outside the tree", outside},
        {"a way out of the tree by ..", usb1 / "../../../../../outside/1-7:1.0"},
        {"a link in the tree to a folder outside", usb1 / "1-7:1.0"},
        {"a folder outside the tree with a linked attribute",
         lookAlike(folders.Root() / "outside/1-9:1.0", Link::Symbolic)},
        {"an attribute in the tree that links outside",
         lookAlike(usb1 / "1-8/1-8:1.0", Link::Symbolic)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeDeviceTree::Write(victim, "untouched\n");
        FakeDeviceTree::Write(record, c.entry.string() + "\tHD Webcam\n");
        qs::camera::CameraSwitch cameras = Switch();
        std::string error;
        EXPECT_FALSE(cameras.SetEnabled(c.entry, true, error));
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(cameras.SetEnabled(c.entry, false, error));
        EXPECT_EQ(FakeDeviceTree::Read(victim), "untouched");

        std::vector<std::string> refused;
        EXPECT_EQ(cameras.RestoreAll(&refused), 0);
        EXPECT_EQ(refused.size(), 1u);
        EXPECT_EQ(FakeDeviceTree::Read(victim), "untouched");
        EXPECT_TRUE(cameras.Recorded().empty());
        EXPECT_TRUE(kernel.Probed().empty());
    }
    // The real camera is still switched as before.
    std::string error;
    qs::camera::CameraSwitch cameras = Switch();
    ASSERT_TRUE(cameras.SetEnabled(video, false, error)) << error;
    ASSERT_TRUE(cameras.SetEnabled(video, true, error)) << error;
}

} // namespace
