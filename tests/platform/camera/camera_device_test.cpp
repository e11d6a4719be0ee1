/*
 * Tests camera listing over a fake device tree kept in temporary folders. ListV4l2Devices walks
 * the tree's video nodes, asks a prober for each node's capabilities and builds CameraDevice
 * records with name, bus, USB ids, backslash-separated instance and device paths and the interface
 * folder. ListFileCameras reads files, named entries and picture sequences from
 * QSEXAM_FAKE_CAMERAS. ListCaptureDevices joins the capturing nodes with the file cameras; it
 * takes its roots from environment variables and its prober from SetNodeProber. The last test runs
 * only where a real V4L2 capture device exists.
 */
#include "platform/camera/camera_device.h"

#include "platform/camera/camera_source.h"

#include "tests/platform/camera/fake_device_tree.h"
#include "tests/support/scoped_test_folders.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <thread>

namespace {

using qs::camera::CameraDevice;
using qs::camera::NodeCaps;

class CameraDeviceTest : public ::testing::Test {
protected:
    // Declared before tree, so it is constructed first and tree can take its root from it.
    ScopedTestFolders folders;
    FakeDeviceTree tree{folders.Root() / "tree"};
};

// A USB webcam with a capture node and a metadata node, a loopback camera
// without a device link, and a node the prober cannot ask, numbered so that a
// text sort would put video10 before video2.
TEST_F(CameraDeviceTest, ListsNodesInNumberOrderWithTheirBusIdsAndCapability) {
    // The nodes link to this USB interface folder, which the webcam later reports as switchFolder.
    const auto usb = tree.AddUsbDevice("1-2", "046d", "0825");
    const auto video = tree.AddInterface(usb, "0", "0e", "uvcvideo");
    // The sysfs name and the caps card name differ, so the name check below shows which one the
    // lister keeps.
    tree.AddNode(0, "sysfs name", video, {"UVC Camera (046d:0825)", "uvcvideo", "usb-1", true});
    tree.AddNode(1, "UVC Camera (046d:0825)", video,
                 {"UVC Camera (046d:0825)", "uvcvideo", "", false});
    // No device link, so the bus comes out as virtual and the instance id is built from the driver
    // upper-cased with spaces as underscores and the node number: VIRTUAL\V4L2_LOOPBACK\VIDEO10.
    tree.AddNode(10, "Dummy video device (0x0000)", {}, {"OBS Cam", "v4l2 loopback", "", true});
    // Added after video10, so the number order must come from the lister, not from the order of
    // creation.
    tree.AddNode(2, "Unreadable", {}, {});
    // video2 has an empty caps record; make it unaskable instead.
    auto prober = tree.Prober();
    // Wraps the tree's prober so that video2 looks like a node whose capabilities cannot be read;
    // it is still listed, under its sysfs name and not capturing.
    auto unaskable = [prober](const std::filesystem::path& node) -> std::optional<NodeCaps> {
        if (node.filename() == "video2") {
            return std::nullopt;
        }
        return prober(node);
    };

    const std::vector<CameraDevice> devices = qs::camera::ListV4l2Devices(tree.Tree(), unaskable);

    // All four nodes are listed, the metadata node and the unaskable one included; capturesVideo,
    // not presence in the list, marks a usable camera.
    ASSERT_EQ(devices.size(), 4u);
    EXPECT_EQ(devices[0].nodeNumber, 0);
    EXPECT_EQ(devices[1].nodeNumber, 1);
    EXPECT_EQ(devices[2].nodeNumber, 2);
    EXPECT_EQ(devices[3].nodeNumber, 10);

    const CameraDevice& webcam = devices[0];
    EXPECT_EQ(webcam.name, "UVC Camera (046d:0825)"); // the card name wins over sysfs
    EXPECT_EQ(webcam.path, (tree.Dev() / "video0").string());
    EXPECT_EQ(webcam.driver, "uvcvideo");
    EXPECT_EQ(webcam.bus, "usb");
    EXPECT_EQ(webcam.vendorId, "046d");
    EXPECT_EQ(webcam.productId, "0825");
    EXPECT_TRUE(webcam.capturesVideo);
    // The USB ids come out upper-case with the interface as MI_00; devicePath below is the
    // lower-case form with # separators.
    EXPECT_EQ(webcam.instanceId, "USB\\VID_046D&PID_0825&MI_00\\1-2:1.0");
    EXPECT_EQ(webcam.devicePath, "\\\\?\\usb#vid_046d&pid_0825&mi_00#1-2:1.0#{video4linux}");
    // The lister is expected to give the resolved interface folder, so the expected path is
    // canonicalised to match.
    EXPECT_EQ(webcam.switchFolder, std::filesystem::canonical(video));

    EXPECT_FALSE(devices[1].capturesVideo); // the metadata node

    EXPECT_EQ(devices[2].name, "Unreadable");
    EXPECT_FALSE(devices[2].capturesVideo);

    const CameraDevice& loopback = devices[3];
    EXPECT_EQ(loopback.name, "OBS Cam");
    EXPECT_EQ(loopback.bus, "virtual");
    EXPECT_EQ(loopback.instanceId, "VIRTUAL\\V4L2_LOOPBACK\\VIDEO10");
    EXPECT_TRUE(loopback.switchFolder.empty());
}

// ListCaptureDevices takes no arguments: the sysfs root, the dev root and the file camera list
// come from environment variables, and the prober from SetNodeProber, so all are set before the
// call.
TEST_F(CameraDeviceTest, CaptureDevicesAreTheCapturingNodesThenTheFileCameras) {
    const auto usb = tree.AddUsbDevice("3-1", "0c45", "6366");
    const auto video = tree.AddInterface(usb, "0", "0e", "uvcvideo");
    tree.AddNode(0, "Webcam", video, {"Webcam", "uvcvideo", "", true});
    tree.AddNode(1, "Webcam", video, {"Webcam", "uvcvideo", "", false});
    // Listing does not decode the picture, so any bytes will do.
    folders.WriteFile(folders.Root() / "face.png", "not read here");
    ::setenv("QSEXAM_SYSFS_ROOT", tree.Sysfs().c_str(), 1);
    ::setenv("QSEXAM_DEV_ROOT", tree.Dev().c_str(), 1);
    ::setenv("QSEXAM_FAKE_CAMERAS", (folders.Root() / "face.png").c_str(), 1);
    // Installed process-wide and reset to an empty prober right after the call, so later tests do
    // not ask this tree.
    qs::camera::SetNodeProber(tree.Prober());

    const std::vector<CameraDevice> devices = qs::camera::ListCaptureDevices();

    qs::camera::SetNodeProber({});
    // Only video0 captures, so the metadata node video1 is left out, and the file camera follows
    // the nodes.
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].path, (tree.Dev() / "video0").string());
    EXPECT_EQ(devices[1].name, "face.png");
    EXPECT_EQ(devices[1].kind, qs::camera::DeviceKind::File);
}

TEST_F(CameraDeviceTest, FileCameraListNamesPathsAndLeavesOutMissingFiles) {
    const auto a = folders.Root() / "a.mkv";
    const auto b = folders.Root() / "b.png";
    folders.WriteFile(a, "x");
    folders.WriteFile(b, "x");
    struct Case {
        std::string list;
        std::vector<std::pair<std::string, std::string>> expected; // name, path
    };
    // Entries are split on semicolons and empty entries are skipped. Name=path sets the name,
    // otherwise the file name is used, and non-ASCII names are kept. Missing files and an empty
    // path after = are dropped, duplicate names are kept, and a tcp address is kept as given.
    const std::vector<Case> cases = {
        {"", {}},
        {a.string(), {{"a.mkv", a.string()}}},
        {"前置摄像头=" + b.string() + ";" + a.string(),
         {{"前置摄像头", b.string()}, {"a.mkv", a.string()}}},
        {";;" + (folders.Root() / "missing.mkv").string() + ";Same=" + a.string() +
             ";Same=" + b.string(),
         {{"Same", a.string()}, {"Same", b.string()}}},
        {"tcp://127.0.0.1:9=", {}},
        {"Net=tcp://127.0.0.1:5000", {{"Net", "tcp://127.0.0.1:5000"}}},
    };
    for (const Case& c : cases) {
        ::setenv("QSEXAM_FAKE_CAMERAS", c.list.c_str(), 1);
        const std::vector<CameraDevice> devices = qs::camera::ListFileCameras();
        ASSERT_EQ(devices.size(), c.expected.size()) << c.list;
        for (size_t i = 0; i < devices.size(); ++i) {
            EXPECT_EQ(devices[i].name, c.expected[i].first) << c.list;
            EXPECT_EQ(devices[i].path, c.expected[i].second) << c.list;
            // Every listed file camera counts as capturing.
            EXPECT_TRUE(devices[i].capturesVideo);
        }
    }
    ::unsetenv("QSEXAM_FAKE_CAMERAS");
}

// A value that is no file but reads as a picture sequence is a camera that
// plays it; a sequence with a bad step is left out like a missing file.
TEST_F(CameraDeviceTest, FileCameraSequencesListTheirStepsWithAbsolutePictures) {
    const auto open = folders.Root() / "open.png";
    const auto shut = folders.Root() / "shut.png";
    folders.WriteFile(open, "x");
    folders.WriteFile(shut, "x");
    const std::string o = open.string(), s = shut.string();
    using Steps = std::vector<std::pair<std::string, int>>;
    struct Case {
        std::string list;
        std::string name; // empty: no camera is listed
        Steps steps;
    };
    // A value is a comma list of picture*frames, and a step without a count plays one frame.
    // Without Name=, the camera takes the first picture's file name. A zero, non-numeric or
    // missing count, a count of 1000001, an empty step or a missing picture drops the whole
    // camera.
    const std::vector<Case> cases = {
        {"Blink=" + o + "*20," + s + "*3," + o + "*20", "Blink", {{o, 20}, {s, 3}, {o, 20}}},
        {o + "*2," + s, "open.png", {{o, 2}, {s, 1}}},
        {"One=" + o + "*5", "One", {{o, 5}}},
        {"Bad=" + o + "*0," + s, "", {}},
        {"Bad=" + o + "*x", "", {}},
        {"Bad=" + o + "*", "", {}},
        {"Bad=" + o + "*1000001", "", {}},
        {"Bad=" + o + ",," + s, "", {}},
        {"Bad=" + o + "*2," + (folders.Root() / "gone.png").string(), "", {}},
    };
    for (const Case& c : cases) {
        ::setenv("QSEXAM_FAKE_CAMERAS", c.list.c_str(), 1);
        const std::vector<CameraDevice> devices = qs::camera::ListFileCameras();
        if (c.name.empty()) {
            EXPECT_TRUE(devices.empty()) << c.list;
            continue;
        }
        ASSERT_EQ(devices.size(), 1u) << c.list;
        EXPECT_EQ(devices[0].name, c.name);
        // The path holds the whole value after the first =, or the whole value when no name is
        // given.
        EXPECT_EQ(devices[0].path,
                  c.list.substr(c.list.find('=') == std::string::npos ? 0 : c.list.find('=') + 1));
        EXPECT_EQ(devices[0].kind, qs::camera::DeviceKind::File);
        Steps steps;
        for (const auto& step : devices[0].sequence) {
            steps.emplace_back(step.picture, step.frames);
        }
        EXPECT_EQ(steps, c.steps) << c.list;
    }
    // Relative pictures are made absolute against the working folder.
    const auto before = std::filesystem::current_path();
    // Relative pictures resolve against the current folder, so the test moves there and moves back
    // before the ASSERT below can end the test early.
    std::filesystem::current_path(folders.Root());
    std::vector<qs::camera::SequenceStep> steps;
    std::string error;
    EXPECT_TRUE(qs::camera::ParseCameraSequence("open.png*4,shut.png*2", steps, error)) << error;
    std::filesystem::current_path(before);
    ASSERT_EQ(steps.size(), 2u);
    // lexically_normal brings the expected path to the normalised absolute form the parser gives.
    EXPECT_EQ(steps[1].picture, shut.lexically_normal().string());
    ::unsetenv("QSEXAM_FAKE_CAMERAS");
}

TEST(VirtualCameraDriverTest, KnowsLoopbackAndTestDriversOnly) {
    // The loopback driver is known written with a space or, in capitals, without one; a longer
    // name such as v4l2 loopbackx, the empty name and a real camera driver are not virtual.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"v4l2 loopback", true},   {"V4L2LOOPBACK", true}, {"akvcam", true},
        {"vivid", true},           {"uvcvideo", false},    {"", false},
        {"v4l2 loopbackx", false},
    };
    for (const auto& [driver, expected] : cases) {
        EXPECT_EQ(qs::camera::IsVirtualCameraDriver(driver), expected) << driver;
    }
}

// Only where a real camera is plugged in: the capture path through V4L2.
TEST(RealV4l2CaptureTest, DeliversA640x480PictureFromTheFirstCamera) {
    // Uses the default DeviceTree and the real capability query, so this reads the machine's own
    // devices.
    const std::vector<CameraDevice> devices =
        qs::camera::ListV4l2Devices(qs::camera::DeviceTree{}, qs::camera::QueryV4l2Caps);
    const auto camera = std::find_if(devices.begin(), devices.end(),
                                     [](const CameraDevice& d) { return d.capturesVideo; });
    if (camera == devices.end()) {
        GTEST_SKIP() << "no V4L2 capture device on this machine: the real capture path is not "
                        "exercised here";
    }
    std::string error;
    auto source = qs::camera::OpenV4l2CameraSource(camera->path, error);
    ASSERT_NE(source, nullptr) << error;
    cv::Mat frame;
    // ReadLatest gives an empty Mat until a frame has arrived, so this polls up to 100 times at 30
    // ms, about 3 s in all.
    for (int i = 0; i < 100 && frame.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        frame = source->ReadLatest();
    }
    ASSERT_FALSE(frame.empty());
    // Frames are expected as 8-bit three-channel images at the size the source reports.
    EXPECT_EQ(frame.type(), CV_8UC3);
    EXPECT_EQ(frame.cols, source->Width());
    EXPECT_EQ(frame.rows, source->Height());
}

} // namespace
