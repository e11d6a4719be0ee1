#include "platform/camera/device_switch.h"

#include "tests/platform/camera/fake_device_tree.h"
#include "tests/support/scoped_test_folders.h"

#include <gtest/gtest.h>

namespace {

class CameraSwitchTest : public ::testing::Test {
protected:
    CameraSwitchTest() {
        const auto usb = tree.AddUsbDevice("1-4", "046d", "0825");
        video = tree.AddInterface(usb, "0", "0e", "uvcvideo");
        audio = tree.AddInterface(usb, "2", "01", "snd-usb-audio");
    }

    ScopedTestFolders folders;
    FakeDeviceTree tree{folders.Root() / "tree"};
    std::filesystem::path record = folders.Root() / "data/camera_switch.txt";
    std::filesystem::path video;
    std::filesystem::path audio;
};

TEST_F(CameraSwitchTest, TurningOffIsRecordedAndTurningOnClearsTheRecord) {
    qs::camera::CameraSwitch cameras(record);
    std::string error;
    ASSERT_TRUE(cameras.SetEnabled(video, false, error)) << error;
    EXPECT_EQ(FakeDeviceTree::Read(video / "authorized"), "0");
    EXPECT_TRUE(qs::camera::CameraSwitch::IsDisabled(video));
    EXPECT_EQ(cameras.Recorded(), std::vector<std::filesystem::path>{video});

    ASSERT_TRUE(cameras.SetEnabled(video, true, error)) << error;
    EXPECT_EQ(FakeDeviceTree::Read(video / "authorized"), "1");
    EXPECT_TRUE(cameras.Recorded().empty());
    EXPECT_FALSE(std::filesystem::exists(record));
}

TEST_F(CameraSwitchTest, NeverSwitchesAnInterfaceThatIsNoCamera) {
    qs::camera::CameraSwitch cameras(record);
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
// turns it on; a recorded camera that has been unplugged leaves the record.
TEST_F(CameraSwitchTest, RestoreAfterACrashTurnsRecordedCamerasBackOn) {
    {
        qs::camera::CameraSwitch crashed(record);
        std::string error;
        ASSERT_TRUE(crashed.SetEnabled(video, false, error)) << error;
    }
    FakeDeviceTree::Write(record, FakeDeviceTree::Read(record) + "\n" +
                                      (folders.Root() / "unplugged/1-9:1.0").string() + "\n");

    qs::camera::CameraSwitch nextRun(record);
    EXPECT_EQ(nextRun.RestoreAll(), 0);
    EXPECT_EQ(FakeDeviceTree::Read(video / "authorized"), "1");
    EXPECT_TRUE(nextRun.Recorded().empty());
}

TEST_F(CameraSwitchTest, AnInterfaceThatCannotBeTurnedOnStaysRecorded) {
    qs::camera::CameraSwitch cameras(record);
    std::string error;
    ASSERT_TRUE(cameras.SetEnabled(video, false, error)) << error;
    // The attribute turns into a folder: writing it fails, as it does without rights.
    std::filesystem::remove(video / "authorized");
    std::filesystem::create_directory(video / "authorized");
    EXPECT_EQ(cameras.RestoreAll(), 1);
    EXPECT_EQ(cameras.Recorded(), std::vector<std::filesystem::path>{video});
}

} // namespace
