#include "tests/proctoring/face/capture_test_env.h"

#include "platform/screen/screen_capture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gmock/gmock.h>

namespace {

using namespace std::chrono_literals;
using platform_sim::Endpoint;
using testing::HasSubstr;

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

// Plain X windows of solid colours at known places (Xvfb has no window
// manager, so they stay where they are put).
class TestWindows {
public:
    TestWindows() : display_(XOpenDisplay(nullptr)) {}
    ~TestWindows() {
        if (display_) {
            for (Window window : windows_) {
                // The X server hands the next connection the same window
                // ids, so a mark left here would black out the next
                // test's windows.
                qs::screen::SetWindowCaptureExcluded(window, false);
                XDestroyWindow(display_.get(), window);
            }
            XSync(display_.get(), False);
        }
    }
    bool Ok() const { return display_ != nullptr; }

    Window Add(int x, int y, int width, int height, unsigned long rgb) {
        Display* display = display_.get();
        // The screen's own pixel for the colour, whatever its depth.
        XColor colour{};
        colour.red = static_cast<unsigned short>(((rgb >> 16) & 0xff) * 257);
        colour.green = static_cast<unsigned short>(((rgb >> 8) & 0xff) * 257);
        colour.blue = static_cast<unsigned short>((rgb & 0xff) * 257);
        colour.flags = DoRed | DoGreen | DoBlue;
        XAllocColor(display, DefaultColormap(display, DefaultScreen(display)), &colour);
        XSetWindowAttributes attributes{};
        attributes.background_pixel = colour.pixel;
        attributes.override_redirect = True;
        const Window window =
            XCreateWindow(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                          static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                          CopyFromParent, CWBackPixel | CWOverrideRedirect, &attributes);
        XMapRaised(display, window);
        XClearWindow(display, window);
        windows_.push_back(window);
        return window;
    }
    void Settle() {
        XSync(display_.get(), False);
        std::this_thread::sleep_for(300ms);
    }

private:
    std::unique_ptr<Display, DisplayCloser> display_;
    std::vector<Window> windows_;
};

class ScreenCaptureDisplayTest : public qs::test::CaptureTestBase {
protected:
    void SetUp() override {
        CaptureTestBase::SetUp();
        if (!windows_.Ok()) {
            GTEST_SKIP() << "no X display";
        }
        MakeController();
        FetchCloudToken();
    }
    void TearDown() override {
        qs::screen::SetExamWindow(0);
        CaptureTestBase::TearDown();
    }

    static cv::Vec3b At(const cv::Mat& image, int x, int y) { return image.at<cv::Vec3b>(y, x); }

    TestWindows windows_;
};

bool Near(cv::Vec3b pixel, int blue, int green, int red) {
    return std::abs(pixel[0] - blue) < 24 && std::abs(pixel[1] - green) < 24 &&
           std::abs(pixel[2] - red) < 24;
}

TEST_F(ScreenCaptureDisplayTest, TheScreenshotShowsTheScreenWithExcludedWindowsBlack) {
    windows_.Add(40, 40, 200, 150, 0xD02020);                        // red: an ordinary window
    const Window hidden = windows_.Add(300, 40, 200, 150, 0x20C020); // green: excluded
    const Window exam = windows_.Add(40, 260, 200, 150, 0x2020D0);   // blue: the exam window
    qs::screen::SetWindowCaptureExcluded(hidden, true);
    qs::screen::SetWindowCaptureExcluded(exam, true);
    qs::screen::SetExamWindow(exam);
    windows_.Settle();

    controller_->ParseScreenCaptureByHand(R"({"enable":1,"funconfig":"hand-7"})");
    controller_->StoreCurrentFrame(SolidFrame(30, 200, 90));
    controller_->StartHandCapture();
    ASSERT_TRUE(delegate_.WaitFor("OnSnapShotResult"));
    const std::string json = delegate_.Of("OnSnapShotResult")[0].text;
    EXPECT_THAT(json, HasSubstr(R"("captureStatus":1)"));
    EXPECT_THAT(json, HasSubstr(R"("frontStatus":1)"));
    EXPECT_THAT(json, HasSubstr(R"("collectStatus":1)"));
    EXPECT_THAT(json, HasSubstr(R"("backFaceId":"")"));
    EXPECT_THAT(json, HasSubstr(R"("backStatus":-2)"));
    EXPECT_THAT(json, HasSubstr("hand-7"));

    const auto uploads = platform_.Requests(Endpoint::CloudUpload);
    ASSERT_EQ(uploads.size(), 2u);
    const cv::Mat screen = DecodeUpload(uploads[0]);
    ASSERT_FALSE(screen.empty()) << "the screenshot is not a JPEG";
    EXPECT_TRUE(Near(At(screen, 140, 115), 0x20, 0x20, 0xD0)) << At(screen, 140, 115);
    EXPECT_TRUE(Near(At(screen, 400, 115), 0, 0, 0)) << At(screen, 400, 115);
    // The exam window is in the shot, and excluded again after it.
    EXPECT_TRUE(Near(At(screen, 140, 335), 0xD0, 0x20, 0x20)) << At(screen, 140, 335);
    EXPECT_TRUE(qs::screen::IsWindowCaptureExcluded(exam));
    EXPECT_TRUE(qs::screen::IsWindowCaptureExcluded(hidden));

    const cv::Mat camera = DecodeUpload(uploads[1]);
    ASSERT_FALSE(camera.empty());
    EXPECT_TRUE(Near(At(camera, 320, 240), 30, 200, 90));
    EXPECT_FALSE(controller_->IsCaptureBusy());
    EXPECT_TRUE(ImageFiles().empty());
}

TEST_F(ScreenCaptureDisplayTest, APageThatAsksAgainOnTheResultIsAnswered) {
    qs::test::AskingAgainPage page([&] { controller_->StartHandCapture(); });
    controller_->SetDelegate(&page);
    controller_->ParseScreenCaptureByHand(R"({"enable":0,"funconfig":"hand"})");
    controller_->StartHandCapture();
    EXPECT_TRUE(page.WaitFor("OnSnapShotResult", 2, 10s));
    EXPECT_EQ(platform_.Requests(Endpoint::CloudUpload).size(), 2u);
    EXPECT_FALSE(controller_->IsCaptureBusy());
    // The page goes before the controller would.
    controller_.reset();
}

TEST_F(ScreenCaptureDisplayTest, WithTheCameraSwitchOffOnlyTheScreenIsTaken) {
    controller_->ParseScreenCaptureByAutomatic(R"({"enable":0,"funconfig":"auto"})");
    controller_->StoreCurrentFrame(SolidFrame(1, 2, 3));
    controller_->StartAutoCapture();
    ASSERT_TRUE(delegate_.WaitFor("OnSnapShotResult"));
    const std::string json = delegate_.Of("OnSnapShotResult")[0].text;
    EXPECT_THAT(json, HasSubstr(R"("captureStatus":1)"));
    EXPECT_THAT(json, HasSubstr(R"("frontStatus":500)"));
    EXPECT_THAT(json, HasSubstr(R"("collectStatus":-2)"));
    EXPECT_EQ(platform_.Requests(Endpoint::CloudUpload).size(), 1u);
    EXPECT_THAT(folders_.ReadLog("imgmonitor.txt"), HasSubstr("auto cap start"));
}

TEST_F(ScreenCaptureDisplayTest, WithoutADisplayTheExamWindowIsExcludedAgain) {
    const Window exam = windows_.Add(10, 10, 50, 50, 0x2020D0);
    qs::screen::SetWindowCaptureExcluded(exam, true);
    qs::screen::SetExamWindow(exam);
    const std::string display = getenv("DISPLAY") ? getenv("DISPLAY") : "";
    unsetenv("DISPLAY");
    controller_->ParseScreenCaptureByHand(R"({"enable":0})");
    controller_->StartHandCapture();
    ASSERT_TRUE(delegate_.WaitFor("OnSnapShotResult"));
    setenv("DISPLAY", display.c_str(), 1);
    EXPECT_THAT(delegate_.Of("OnSnapShotResult")[0].text, HasSubstr(R"("captureStatus":200)"));
    EXPECT_TRUE(qs::screen::IsWindowCaptureExcluded(exam));
    EXPECT_TRUE(platform_.Requests(Endpoint::CloudUpload).empty());
}

} // namespace
