/*
 * Exercises the face monitor window and two camera hint windows through their delegates. The
 * monitor's random draw, tick source, hint display and preview publishing are all replaced by
 * recording callbacks. MonitorRig opens a monitor with those hooks and keeps what they record. A
 * test can then script draws and ticks, send timer and settings messages, and compare delegate
 * events, timer periods and published sinks. The hint test opens each hint window per button and
 * checks that one click gives exactly one answer and one close report. Windows are deleted from
 * the hub recorder's close callback, so each test ends by destroying its window and pumping
 * messages.
 */
#include "ui_test_support.h"

#include "ui/collect_hint_ui.h"
#include "ui/face_monitor_ui.h"

#include <cairo.h>

namespace {

using FaceWindowsTest = UiTest;

// Records each delegate call as a string in call order; a start is "start:" followed by its two
// flags as 1 or 0.
class RecordingMonitor : public CFaceMonitorUIDelegate {
public:
    void OnMonitorStart(bool periodic, bool random) override {
        events.push_back(std::string("start:") + (periodic ? "1" : "0") + (random ? "1" : "0"));
    }
    void OnPeriodicCapture() override { events.push_back("periodic"); }
    void OnRandomCapture() override { events.push_back("random"); }
    void OnManualRefresh() override { events.push_back("refresh"); }
    std::vector<std::string> events;
};

struct MonitorRig {
    ClosedRecorder hub;
    RecordingMonitor delegate;
    std::vector<std::wstring> hints;
    std::vector<uint64_t> draws; // the draws the window will make, in order
    // Count of scripted draws already used; it indexes draws.
    size_t drawn = 0;
    // What the tick source reports; tests advance it by hand to cross the refresh pause.
    uint32_t tick = 1000;
    // The sink currently published to the rig, or null after the window withdraws it or a test
    // resets it to imitate another window taking the preview.
    std::shared_ptr<dui::VideoFrameSink> published;
    RECT box{};
    // Count of publish calls, including republishing the same sink.
    int publishes = 0;
    int clears = 0;
    CFaceMonitorUI* window = nullptr;

    CFaceMonitorUI* Open(int32_t interval, const CaptureSettings& settings) {
        window = new CFaceMonitorUI;
        window->SetDelegate(&delegate);
        window->SetMonitorInterval(interval);
        window->SetCaptureSettings(settings);
        // Draws are served in order and reduced modulo the bound asked for; at() throws past the
        // end, so an unscripted draw fails the test.
        window->SetRandomDraw([this](uint64_t bound) { return draws.at(drawn++) % bound; });
        window->SetTickSource([this] { return tick; });
        window->SetHintShower([this](const std::wstring& text) { hints.push_back(text); });
        window->SetPreviewPublisher(
            [this](const std::shared_ptr<dui::VideoFrameSink>& sink, const RECT& rect) {
                // True only when a different sink arrives, so republishing the same sink tells the
                // window the preview was already its own.
                const bool taken = published != sink;
                published = sink;
                box = rect;
                ++publishes;
                return taken;
            },
            [this](const std::shared_ptr<dui::VideoFrameSink>& sink) {
                // Only the current sink is dropped, while clears counts every withdrawal.
                if (published == sink) {
                    published.reset();
                }
                ++clears;
            });
        // The hub deletes the window on its close report, so the rig must outlive the window.
        hub.on_closed = [this](int) { delete window; };
        if (window->CreateAndShow(WND_FACE_MONITOR, L"FaceMonitorUI", L"FaceMonitorUI.xml", nullptr,
                                  L"", hub.hwnd()) == nullptr) {
            return nullptr;
        }
        // Lets the window finish its start so the start event and timers exist when Open returns.
        PumpPendingMessages();
        return window;
    }
};

CaptureSettings RandomSettings(int32_t lo, int32_t hi) {
    CaptureSettings settings;
    settings.controlType = true;
    settings.randomMin = lo;
    settings.randomMax = hi;
    return settings;
}

TEST_F(FaceWindowsTest, FaceMonitorStartsItsTimersAndPublishesItsPreviewAtTheBottomLeft) {
    MonitorRig rig;
    // With the 5..10 minute range the bound is 6, so a draw of 2 gives 5 + 2 = 7 minutes, the
    // 420000 ms checked below.
    rig.draws = {2};
    CFaceMonitorUI* window = rig.Open(300000, RandomSettings(5, 10));
    ASSERT_NE(window, nullptr);
    const HWND hwnd = *window;

    EXPECT_EQ(rig.delegate.events, std::vector<std::string>{"start:11"});
    EXPECT_EQ(window->MonitorTimerPeriod(), 300000u);
    EXPECT_EQ(window->CaptureTimerDelay(), 7u * 60000u);
    RECT rect{};
    GetWindowRect(hwnd, &rect);
    // The window sits at x = 6 with its bottom 200 pixels above the 1024-pixel screen bottom the
    // test expects.
    EXPECT_EQ(rect.left, 6);
    EXPECT_EQ(rect.bottom, 1024 - 200);
    EXPECT_TRUE(IsTopmost(hwnd));

    ASSERT_NE(rig.published, nullptr);
    EXPECT_GT(rig.box.right - rig.box.left, 200);
    EXPECT_GT(rig.box.bottom - rig.box.top, 150);

    // The camera's picture reaches the window through the published sink.
    const std::vector<std::uint8_t> red(64 * 48 * 3, 0);
    // Pixels are three bytes, and every third byte from index 2 is set to 255; the check below
    // expects pure red, so that byte is red as the sink reads it.
    std::vector<std::uint8_t> frame = red;
    for (size_t i = 2; i < frame.size(); i += 3) {
        frame[i] = 255;
    }
    // Stride is 64 * 3, with no row padding.
    ASSERT_TRUE(rig.published->PushFrame(frame.data(), 64, 48, 64 * 3));
    PumpPendingMessages();
    const auto png = data_dir_ / "monitor.png";
    ASSERT_TRUE(dui::RenderWindowToPng(hwnd, png.string()));
    cairo_surface_t* shot = cairo_image_surface_create_from_png(png.c_str());
    ASSERT_EQ(cairo_surface_status(shot), CAIRO_STATUS_SUCCESS);
    const int stride = cairo_image_surface_get_stride(shot);
    const unsigned char* pixels = cairo_image_surface_get_data(shot);
    const int cx = (rig.box.left + rig.box.right) / 2;
    const int cy = (rig.box.top + rig.box.bottom) / 2;
    // Cairo stores each pixel as one native 32-bit ARGB word, so the row comes from stride and the
    // column from cx; alpha is masked off before comparing with pure red.
    const auto* centre = reinterpret_cast<const uint32_t*>(pixels + cy * stride) + cx;
    EXPECT_EQ(*centre & 0x00FFFFFFu, 0x00FF0000u) << std::hex << *centre;
    cairo_surface_destroy(shot);

    // Interval ticks report without touching the schedule; a random tick draws anew.
    rig.draws.push_back(0);
    SendMessage(hwnd, WM_TIMER, CFaceMonitorUI::kMonitorTimerId, 0);
    SendMessage(hwnd, WM_TIMER, CFaceMonitorUI::kCaptureTimerId, 0);
    EXPECT_EQ(rig.delegate.events, (std::vector<std::string>{"start:11", "periodic", "random"}));
    EXPECT_EQ(window->MonitorTimerPeriod(), 300000u);
    EXPECT_EQ(window->CaptureTimerDelay(), 5u * 60000u);

    DestroyWindow(hwnd);
    PumpPendingMessages();
    // Destruction reports the close once, withdraws the published sink and counts exactly one
    // clear.
    EXPECT_EQ(rig.hub.closed, std::vector<int>{WND_FACE_MONITOR});
    EXPECT_EQ(rig.published, nullptr);
    EXPECT_EQ(rig.clears, 1);
}

TEST_F(FaceWindowsTest, FaceMonitorTakesNewSettingsOnlyWhenTheScheduleChanges) {
    MonitorRig rig;
    CaptureSettings interval;
    interval.interval = 300000;
    // A monitor interval of 0 leaves no monitor timer, while the 300000 ms capture interval sets
    // the capture timer directly.
    CFaceMonitorUI* window = rig.Open(0, interval);
    ASSERT_NE(window, nullptr);
    const HWND hwnd = *window;
    EXPECT_EQ(rig.delegate.events, std::vector<std::string>{"start:01"});
    EXPECT_FALSE(window->MonitorTimerPeriod());
    EXPECT_EQ(window->CaptureTimerDelay(), 300000u);

    // Its own tick in interval mode never restarts the timer (and draws nothing).
    SendMessage(hwnd, WM_TIMER, CFaceMonitorUI::kCaptureTimerId, 0);
    EXPECT_EQ(window->CaptureTimerDelay(), 300000u);

    // The change is the window's record on every path.
    auto send = [hwnd](std::unique_ptr<MonitorSettingsChange> change) {
        // release passes ownership of the change to the window through LPARAM; the test keeps
        // nothing.
        SendMessage(hwnd, WM_MONITOR_SETTINGS, 0, reinterpret_cast<LPARAM>(change.release()));
    };
    CaptureSettings same = interval;
    same.enable = true;
    same.funconfig = "{\"x\":1}";
    // enable and funconfig differ but the schedule does not, so the window keeps its old settings,
    // funconfig stays empty and the timer is untouched.
    send(MakeCaptureSettingsChange(same));
    EXPECT_EQ(window->GetCaptureSettings().funconfig, "");
    EXPECT_EQ(window->CaptureTimerDelay(), 300000u);

    CaptureSettings changed = interval;
    changed.interval = 1000; // raised to the floor
    send(MakeCaptureSettingsChange(changed));
    EXPECT_EQ(window->CaptureTimerDelay(), 5000u);

    send(MakeMonitorIntervalChange(600000));
    EXPECT_EQ(window->MonitorTimerPeriod(), 600000u);
    // A negative monitor interval removes the monitor timer.
    send(MakeMonitorIntervalChange(-1));
    EXPECT_FALSE(window->MonitorTimerPeriod());
    send(nullptr); // a message without a change only takes the preview back

    // The preview stayed this window's, so no new start was reported.
    EXPECT_EQ(rig.delegate.events, (std::vector<std::string>{"start:01", "random"}));
    rig.published.reset(); // another preview window took it and gave it up
    // The publisher now sees a new sink and returns true, so the window reports a fresh start.
    send(MakeMonitorIntervalChange(600000));
    EXPECT_EQ(rig.delegate.events, (std::vector<std::string>{"start:01", "random", "start:00"}));
    DestroyWindow(hwnd);
    PumpPendingMessages();
}

TEST_F(FaceWindowsTest, FaceMonitorRefreshIsDisabledUntilAnsweredAndPausesAMinute) {
    MonitorRig rig;
    // Default settings start no timer, so no draw is scripted before the refresh button is tried.
    CFaceMonitorUI* window = rig.Open(0, CaptureSettings());
    ASSERT_NE(window, nullptr);
    const HWND hwnd = *window;
    EXPECT_EQ(rig.delegate.events, std::vector<std::string>{"start:00"});

    // A click reports a refresh and disables the button until WM_CAMERA_READY_RESULT arrives.
    ASSERT_TRUE(ClickControl(hwnd, L"monitorBtn"));
    EXPECT_EQ(rig.delegate.events.back(), "refresh");
    EXPECT_FALSE(ControlOf(hwnd, L"monitorBtn")->IsEnabled());

    // wParam 0 is a failed refresh: the button returns, the failure hint shows, and no reset is
    // recorded, so the pause still counts from the click at tick 1000.
    SendMessage(hwnd, WM_CAMERA_READY_RESULT, 0, 0);
    EXPECT_TRUE(ControlOf(hwnd, L"monitorBtn")->IsEnabled());
    EXPECT_EQ(rig.hints, std::vector<std::wstring>{L"刷新摄像头画面失败"});

    // Tick 61000 is exactly 60000 ms after the first click, still inside the pause.
    rig.tick += 60000;
    ASSERT_TRUE(ClickControl(hwnd, L"monitorBtn"));
    EXPECT_EQ(rig.hints.back(), L"请勿频繁操作");
    rig.tick += 1;
    ASSERT_TRUE(ClickControl(hwnd, L"monitorBtn"));
    EXPECT_EQ(rig.delegate.events.back(), "refresh");
    // wParam 1 records a successful reset at tick 61001, so tick 121001 below is refused.
    SendMessage(hwnd, WM_CAMERA_READY_RESULT, 1, 0);
    rig.tick += 60000;
    ASSERT_TRUE(ClickControl(hwnd, L"monitorBtn"));
    EXPECT_EQ(rig.hints.back(), L"请勿频繁操作");
    // Four clicks, but only two reached the delegate as refreshes.
    EXPECT_EQ(std::count(rig.delegate.events.begin(), rig.delegate.events.end(), "refresh"), 2);

    // The candidate cannot close it.
    SendMessage(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    PumpPendingMessages();
    EXPECT_TRUE(IsWindow(hwnd));
    DestroyWindow(hwnd);
    PumpPendingMessages();
}

class RecordingHints : public CCollectHintUIDelegate, public COpenCameraHintUIDelegate {
public:
    void OnCollectHintCancel() override { answers.push_back("cancel"); }
    void OnCollectHintReturn() override { answers.push_back("return"); }
    void OnCollectHintRetry() override { answers.push_back("retry"); }
    void OnOpenCameraHintClose() override { answers.push_back("close"); }
    void OnOpenCameraHintCancel() override { answers.push_back("cancel"); }
    void OnOpenCameraHintRetry() override { answers.push_back("retry"); }
    std::vector<std::string> answers;
};

// Each button reports its answer once and closes the window; with several
// cameras the time-out window offers another camera instead of cancel.
TEST_F(FaceWindowsTest, HintWindowsReportTheirOneAnswerAndClose) {
    struct Case {
        bool openCameraHint;
        bool severalCameras;
        std::wstring button;
        std::string answer;
    };
    // On the collect hint the close button answers cancel like the cancel button; the return
    // button is only tried with several cameras.
    const std::vector<Case> cases = {
        {false, false, L"collect_cancle_btn", "cancel"},
        {false, false, L"hint_close_btn", "cancel"},
        {false, false, L"collect_retry_btn", "retry"},
        {false, true, L"collect_return_btn", "return"},
        {true, false, L"hint_close_btn", "close"},
        {true, false, L"collect_cancle_btn", "cancel"},
        {true, false, L"collect_retry_btn", "retry"},
    };
    for (const Case& c : cases) {
        ClosedRecorder hub;
        RecordingHints hints;
        CQSExamSystemBaseUI* window = nullptr;
        if (c.openCameraHint) {
            auto* hint = new COpenCameraHintUI;
            hint->SetDelegate(&hints);
            window = hint;
        } else {
            auto* hint = new CCollectHintUI;
            hint->SetDelegate(&hints);
            hint->SetMultipleCameras(c.severalCameras);
            window = hint;
        }
        hub.on_closed = [window](int) { delete window; };
        const int id = c.openCameraHint ? WND_OPEN_CAMERA_HINT : WND_COLLECT_HINT;
        const HWND hwnd =
            window->CreateAndShow(id, c.openCameraHint ? L"OpenCameraHintUI" : L"CollectHintUI",
                                  c.openCameraHint ? L"OpenCameraHintUI.xml" : L"CollectHintUI.xml",
                                  nullptr, L"", hub.hwnd());
        ASSERT_NE(hwnd, nullptr);
        PumpPendingMessages();
        if (!c.openCameraHint) {
            // Several cameras hide cancel and show return; one camera does the reverse.
            EXPECT_EQ(ControlOf(hwnd, L"collect_cancle_btn")->IsVisible(), !c.severalCameras);
            EXPECT_EQ(ControlOf(hwnd, L"collect_return_btn")->IsVisible(), c.severalCameras);
        }
        // The system close command is ignored, so only a button ends the window.
        SendMessage(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        EXPECT_TRUE(IsWindow(hwnd));
        ASSERT_TRUE(ClickControl(hwnd, c.button));
        // Its result is not checked; the single answer and single close below show it added
        // nothing.
        ClickControl(hwnd, c.button); // a second click while it closes
        PumpPendingMessages();
        EXPECT_EQ(hints.answers, std::vector<std::string>{c.answer});
        EXPECT_EQ(hub.closed, std::vector<int>{id});
    }
}

} // namespace
