#include "tests/proctoring/face/capture_test_env.h"

#include "foundation/time_helpers.h"
#include "platform/screen/screen_capture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gmock/gmock.h>

namespace {

using namespace std::chrono_literals;
using platform_sim::Endpoint;
using qs::test::CountOf;
using qs::test::Member;
using testing::ContainsRegex;
using testing::HasSubstr;
using testing::Not;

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

// Another client holds the X server (XGrabServer): nothing else is served until it lets go, so a
// screenshot under way stalls. Let go at the latest when it goes out of scope.
class XServerHold {
public:
    XServerHold() : display_(XOpenDisplay(nullptr)) {
        if (display_) {
            XGrabServer(display_.get());
            XSync(display_.get(), False);
        }
    }
    ~XServerHold() { Release(); }
    XServerHold(const XServerHold&) = delete;
    XServerHold& operator=(const XServerHold&) = delete;

    bool Held() const { return display_ != nullptr; }
    void Release() {
        if (display_) {
            XUngrabServer(display_.get());
            XSync(display_.get(), False);
            display_.reset();
        }
    }

private:
    std::unique_ptr<Display, DisplayCloser> display_;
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

    // A hand capture asked for with its own funconfig, which names its period in the results.
    void StartCapture(const std::string& period) {
        controller_->ParseScreenCaptureByHand(R"({"enable":1,"funconfig":")" + period + R"("})");
        controller_->StartHandCapture();
    }
    // The capture connection of the process opened before the X server is held, so that a
    // capture stalls in its screenshot, as one on a stalled server does.
    static void OpenCaptureConnection() {
        qs::screen::ScreenImage image;
        std::string error;
        ASSERT_TRUE(qs::screen::CaptureScreen(image, error)) << error;
    }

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

// A capture whose screenshot stalls (the X server is held by another client) keeps its busy flag.
// A capture asked for within the busy time limit is not taken: it is logged, and the page hears
// at once that this period failed. Once the server is let go, the first capture reports its own
// result; the refused one never takes anything.
TEST_F(ScreenCaptureDisplayTest, ACaptureAskedForWhileTheLastOneStallsWithinItsTimeIsNotTaken) {
    OpenCaptureConnection();
    controller_->StoreCurrentFrame(SolidFrame(30, 200, 90));
    XServerHold hold;
    ASSERT_TRUE(hold.Held());
    StartCapture("period-one");
    StartCapture("period-two");
    ASSERT_TRUE(delegate_.WaitFor("OnSnapShotResult", 1));
    const std::string refused = delegate_.Of("OnSnapShotResult")[0].text;
    EXPECT_THAT(refused, HasSubstr("period-two"));
    EXPECT_EQ(Member(refused, "captureStatus"), "200");
    EXPECT_EQ(Member(refused, "frontStatus"), "200");
    EXPECT_EQ(Member(refused, "collectStatus"), "-2");
    EXPECT_THAT(folders_.ReadLog("imgmonitor.txt"),
                HasSubstr("cap skipped: the last capture still runs, the page is told this one "
                          "failed"));
    EXPECT_TRUE(controller_->IsCaptureBusy());

    hold.Release();
    ASSERT_TRUE(delegate_.WaitFor("OnSnapShotResult", 2));
    ASSERT_TRUE(WaitForLogText("imgmonitor.txt", "cap end"));
    const auto results = delegate_.Of("OnSnapShotResult");
    ASSERT_EQ(results.size(), 2u);
    EXPECT_THAT(results[1].text, HasSubstr("period-one"));
    EXPECT_EQ(Member(results[1].text, "captureStatus"), "1");
    EXPECT_EQ(Member(results[1].text, "frontStatus"), "1");
    EXPECT_EQ(platform_.Requests(Endpoint::CloudUpload).size(), 2u);
    EXPECT_EQ(CountOf(folders_.ReadLog("imgmonitor.txt"), "cap end"), 1);
    EXPECT_FALSE(controller_->IsCaptureBusy());
}

// A capture whose screenshot stalls past the busy time limit is taken over by the next one: the
// stalled one is stopped, the page hears that its period failed, and its own result never comes,
// not even late, though its images still reach the platform. The new capture is taken and
// reports its own result.
TEST_F(ScreenCaptureDisplayTest, ACaptureStalledPastItsTimeIsTakenOverAndNeverReports) {
    constexpr auto kLimit = 300ms;
    controller_->SetBusyTimeLimit(kLimit);
    controller_->SetResendPolicy({200ms, 1s});
    OpenCaptureConnection();
    controller_->StoreCurrentFrame(SolidFrame(30, 200, 90));
    XServerHold hold;
    ASSERT_TRUE(hold.Held());
    StartCapture("period-one");
    // Its time runs from within the call.
    const int64_t started = GetCurrentTimeMs();
    while (GetCurrentTimeMs() - started <= kLimit.count()) {
        std::this_thread::sleep_for(10ms);
    }
    StartCapture("period-two");
    ASSERT_TRUE(delegate_.WaitFor("OnSnapShotResult", 1));
    const std::string stopped = delegate_.Of("OnSnapShotResult")[0].text;
    EXPECT_THAT(stopped, HasSubstr("period-one"));
    EXPECT_EQ(Member(stopped, "captureStatus"), "200");
    EXPECT_EQ(Member(stopped, "collectStatus"), "-2");
    EXPECT_THAT(folders_.ReadLog("imgmonitor.txt"),
                HasSubstr("cap stopped: the last capture ran past its time, the page is told it "
                          "failed"));

    hold.Release();
    ASSERT_TRUE(delegate_.WaitFor("OnSnapShotResult", 2));
    const std::string taken = delegate_.Of("OnSnapShotResult")[1].text;
    EXPECT_THAT(taken, HasSubstr("period-two"));
    EXPECT_EQ(Member(taken, "captureStatus"), "1");
    EXPECT_EQ(Member(taken, "frontStatus"), "1");
    // Both captures end; the stopped one's images are sent again without a result, and nothing
    // more reaches the page.
    ASSERT_TRUE(WaitForLogText("imgmonitor.txt", "cap end", 2));
    ASSERT_TRUE(WaitForLogText("faceController.txt",
                               ": its 2 file(s) go to the resend queue, without a late result"));
    EXPECT_THAT(folders_.ReadLog("faceController.txt"),
                ContainsRegex("UploadResendQueue\\|screen capture taken [^\n]* was stopped "
                              "\\([^\n]*\\): its 2 file\\(s\\) go to the resend queue"));
    const auto end = std::chrono::steady_clock::now() + 20s;
    while ((controller_->GetResendCount() != 0 || !ImageFiles().empty()) &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(controller_->GetResendCount(), 0u);
    EXPECT_EQ(platform_.Requests(Endpoint::CloudUpload).size(), 4u);
    const auto results = delegate_.Of("OnSnapShotResult");
    ASSERT_EQ(results.size(), 2u);
    EXPECT_THAT(results[0].text, HasSubstr("period-one"));
    EXPECT_THAT(results[1].text, Not(HasSubstr("period-one")));
    EXPECT_FALSE(controller_->IsCaptureBusy());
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
