// The face check's road through the hub on a real X display: the hub opens the face collection
// with its top bar, the real face controller finds the file camera, opens it when the window asks
// and its frame pump draws the camera's picture into the window.

#include "hub_test_support.h"

#include "hub/real_hub_controllers.h"
#include "platform/dui/gtk_window_host.h"
#include "tests/support/test_images.h"
#include "tests/support/test_media.h"

#include <cairo.h>

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace hubtest {
namespace {

// The picture area of a screenshot as a BGR image.
cv::Mat Crop(const std::filesystem::path& png, const RECT& box) {
    const cv::Mat shot = qs::test::ReadImage(png);
    if (shot.empty()) {
        return {};
    }
    const cv::Rect area = cv::Rect(box.left, box.top, box.right - box.left, box.bottom - box.top) &
                          cv::Rect(0, 0, shot.cols, shot.rows);
    return shot(area).clone();
}

// How close the area is to the camera's picture: the correlation of the two in gray, both
// scaled to one small size (1 for the same picture, near 0 for a flat or unrelated one).
double Likeness(const cv::Mat& area, const cv::Mat& camera) {
    if (area.empty() || camera.empty()) {
        return 0.0;
    }
    cv::Mat a;
    cv::Mat b;
    cv::cvtColor(area, a, cv::COLOR_BGR2GRAY);
    cv::cvtColor(camera, b, cv::COLOR_BGR2GRAY);
    cv::resize(a, a, cv::Size(64, 48), 0, 0, cv::INTER_AREA);
    cv::resize(b, b, cv::Size(64, 48), 0, 0, cv::INTER_AREA);
    cv::Mat result;
    cv::matchTemplate(a, b, result, cv::TM_CCOEFF_NORMED);
    const double value = result.at<float>(0, 0);
    return std::isfinite(value) ? value : 0.0;
}

class HubFaceCollectionDisplayTest : public HubTest {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "needs an X display";
        }
        picture_ = SharedModelsFolder() / "face-centred-640x480.png";
        ASSERT_TRUE(std::filesystem::exists(picture_)) << picture_;
        HubTest::SetUp();
        ASSERT_TRUE(dui::InstallGtkWindowHosts());
        auto screen = CreateX11ScreenInfo();
        ASSERT_NE(screen, nullptr);
        InstallScreenInfo(std::move(screen));
        // The file camera alone: no device of the machine is listed.
        ::setenv("QSEXAM_FAKE_CAMERAS", ("cam=" + picture_.string()).c_str(), 1);
        ::setenv("QSEXAM_SYSFS_ROOT", (folders_.Root() / "no-sys").c_str(), 1);
    }
    void TearDown() override {
        if (std::getenv("DISPLAY") == nullptr || picture_.empty() ||
            !std::filesystem::exists(picture_)) {
            return;
        }
        ::unsetenv("QSEXAM_FAKE_CAMERAS");
        ::unsetenv("QSEXAM_SYSFS_ROOT");
        dui::InstallWindowHostFactory(nullptr);
        HubTest::TearDown();
    }

    std::filesystem::path picture_;
};

TEST_F(HubFaceCollectionDisplayTest, TheFaceCollectionShowsTheCameraPicture) {
    HubControllers controllers = FakeControllers();
    controllers.face = std::move(MakeRealHubControllers().face);
    CQSWebExamSystemDlg hub(std::move(controllers), Environment());
    ASSERT_TRUE(hub.Create());
    hub.Controllers().face->SetDelegate(hub.FaceLink());

    PostMessage(hub.GetSafeHwnd(), WM_OPEN_WINDOW, WND_COLLECT_USER_FACE_INFO, 0);
    PumpMessagesFor(300);
    ASSERT_TRUE(hub.Windows().IsLive(WND_COLLECT_USER_FACE_INFO));
    const HWND collect = hub.Windows().Handle(WND_COLLECT_USER_FACE_INFO);
    const RECT box = ControlOf(collect, L"show_face_preview")->GetPos();
    ASSERT_GT(box.right - box.left, 100);
    // Inside the picture, clear of the top bar's frame line and hint.
    const RECT inner{box.left + 60, box.top + 40, box.right - 60, box.bottom - 100};

    // The camera back-ends mirror the picture, as a mirror shows the candidate.
    cv::Mat camera = qs::test::ReadImage(picture_);
    ASSERT_FALSE(camera.empty());
    cv::flip(camera, camera, 1);
    const cv::Rect cameraInner(camera.cols * 60 / (box.right - box.left),
                               camera.rows * 40 / (box.bottom - box.top),
                               camera.cols - camera.cols * 120 / (box.right - box.left),
                               camera.rows - camera.rows * 140 / (box.bottom - box.top));
    const auto shot = data_dir_ / "collect.png";
    double likeness = 0.0;
    for (int attempt = 0; attempt < 30 && likeness < 0.8; ++attempt) {
        PumpMessagesFor(250);
        if (dui::SnapshotWindow(collect, shot.string())) {
            likeness = Likeness(Crop(shot, inner), camera(cameraInner));
        }
    }
    EXPECT_GT(likeness, 0.8) << "the camera's picture is not in the face collection window";
    // The road went through the hub: the camera opened and the top bar started its attempt.
    EXPECT_TRUE(hub.Windows().IsLive(WND_TOP));

    hub.Controllers().face->StopAll();
    DestroyWindow(collect);
    PumpPendingMessages();
    EXPECT_FALSE(hub.Windows().Exists(WND_COLLECT_USER_FACE_INFO));
    EXPECT_FALSE(hub.Windows().Exists(WND_TOP));
}

} // namespace
} // namespace hubtest
