/*
 * Drives the face monitor's preview end to end on a real X display. A fake camera backed by an
 * image file is opened by the detection controller, and its frames are painted through a sink the
 * window publishes. A screenshot of the window is then checked for the camera's colour and for
 * text under the picture. The fixture points the program and sysfs directories at test locations
 * through environment variables and clears them afterwards.
 */
#include "display_test_support.h"

#include "proctoring/face_detection_controller.h"
#include "ui/camera_preview_sink.h"
#include "ui/face_monitor_ui.h"
#include "tests/support/test_images.h"

#include <fstream>

namespace {

// The window's delegate as the hub acts on it: the preview is switched on at the start.
class MonitorStart : public CFaceMonitorUIDelegate {
public:
    // Holds the controller by reference, so the controller must outlive this delegate, as it does
    // in the test below.
    explicit MonitorStart(CFaceDetectionController& controller) : controller_(controller) {}
    // Switching the preview on when the window reports its start is what lets the controller's
    // frames reach the published sink.
    void OnMonitorStart(bool, bool) override { controller_.SetPreviewMode(2); }

private:
    CFaceDetectionController& controller_;
};

class FaceWindowsDisplayTest : public DisplayUiTest {
protected:
    void SetUp() override {
        DisplayUiTest::SetUp();
        // A skipped or already failed base setup leaves the environment untouched.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // The program directory is created under the test's data directory, while the sysfs root
        // points at a path that is never created.
        program_ = data_dir_ / "program";
        std::filesystem::create_directories(program_);
        ::setenv("QSEXAM_PROGRAM_DIR", program_.c_str(), 1);
        ::setenv("QSEXAM_SYSFS_ROOT", (data_dir_ / "no-sys").c_str(), 1);
    }
    void TearDown() override {
        // Without DISPLAY it returns before clearing the variables or running the base TearDown.
        if (std::getenv("DISPLAY") == nullptr) {
            return;
        }
        ::unsetenv("QSEXAM_FAKE_CAMERAS");
        ::unsetenv("QSEXAM_SYSFS_ROOT");
        ::unsetenv("QSEXAM_PROGRAM_DIR");
        DisplayUiTest::TearDown();
    }
    std::filesystem::path program_;
};

// The whole road of a preview on a real X display: a file camera read by the
// controller's frame pump, drawn into the face monitor's picture, with the
// window's Chinese line rendered below it.
TEST_F(FaceWindowsDisplayTest, FaceMonitorShowsTheCameraPictureOnScreen) {
    const auto picture = data_dir_ / "camera.png";
    // OpenCV orders colours blue, green, red, so Scalar(40, 40, 230) is a strong red that the
    // predicate below (r > 180, g and b < 90) accepts.
    ASSERT_TRUE(qs::test::WriteImage(picture, cv::Mat(480, 640, CV_8UC3, cv::Scalar(40, 40, 230))));
    ::setenv("QSEXAM_FAKE_CAMERAS", ("摄像头=" + picture.string()).c_str(), 1);

    CFaceDetectionController controller;
    controller.CheckCameraCount({});
    ASSERT_EQ(controller.GetCameraState(), 1);
    controller.StartOpenDefaultCamera();

    ClosedRecorder hub;
    MonitorStart delegate(controller);
    auto* window = new CFaceMonitorUI;
    window->SetDelegate(&delegate);
    // The first callback wraps the window's sink for the controller and passes the picture box
    // corners; the second clears the controller's paint target when the window withdraws its sink.
    window->SetPreviewPublisher(
        [&controller](const std::shared_ptr<dui::VideoFrameSink>& sink, const RECT& box) {
            controller.SetPaintTarget(
                {std::make_shared<VideoPreviewSink>(sink),
                 {static_cast<int32_t>(box.left), static_cast<int32_t>(box.top),
                  static_cast<int32_t>(box.right), static_cast<int32_t>(box.bottom)}});
            return true;
        },
        [&controller](const std::shared_ptr<dui::VideoFrameSink>&) {
            controller.SetPaintTarget({});
        });
    // The hub recorder owns the window: its close callback deletes it once the window reports it
    // is closed.
    hub.on_closed = [window](int) { delete window; };
    const HWND hwnd = window->CreateAndShow(WND_FACE_MONITOR, L"FaceMonitorUI",
                                            L"FaceMonitorUI.xml", nullptr, L"", hub.hwnd());
    ASSERT_NE(hwnd, nullptr);

    // Lets the window handle its start and the controller begin pushing frames before the layout
    // is forced and read.
    PumpMessagesFor(200);
    window->GetPaintManager().LayoutNow();
    const RECT box = ControlOf(hwnd, L"show_img_vlayout")->GetPos();
    ASSERT_GT(box.right - box.left, 100);
    // A 40 by 40 square at the centre of the picture box, clear of its borders.
    const RECT middle{(box.left + box.right) / 2 - 20, (box.top + box.bottom) / 2 - 20,
                      (box.left + box.right) / 2 + 20, (box.top + box.bottom) / 2 + 20};
    auto red = [](Rgb p) { return p.r > 180 && p.g < 90 && p.b < 90; };
    const auto shot = data_dir_ / "monitor.png";
    cairo_surface_t* png = nullptr;
    // Frames arrive asynchronously, so the window is shot up to 30 times, 500 ms apart, until over
    // 90 percent of the centre square is red; the previous surface is destroyed before each new
    // shot.
    for (int attempt = 0; attempt < 30; ++attempt) {
        PumpMessagesFor(500);
        if (png != nullptr) {
            cairo_surface_destroy(png);
            png = nullptr;
        }
        if (!dui::SnapshotWindow(hwnd, shot.string())) {
            continue;
        }
        png = cairo_image_surface_create_from_png(shot.c_str());
        if (cairo_surface_status(png) == CAIRO_STATUS_SUCCESS && Share(png, middle, red) > 0.9) {
            break;
        }
    }
    ASSERT_NE(png, nullptr);
    EXPECT_GT(Share(png, middle, red), 0.9) << "the camera picture is not on screen";
    // The line under the picture: white text on the dark bar.
    const RECT bar{box.left + 20, box.bottom + 8, box.right - 40, box.bottom + 32};
    EXPECT_GT(Share(png, bar, [](Rgb p) { return p.r > 200 && p.g > 200 && p.b > 200; }), 0.03)
        << "the Chinese line is not rendered";
    cairo_surface_destroy(png);

    // The camera stops first; then the window is destroyed and pending messages run so the close
    // reaches the hub, which deletes it.
    controller.StopCamera();
    DestroyWindow(hwnd);
    PumpPendingMessages();
}

} // namespace
