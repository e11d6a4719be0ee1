#include "ui_test_support.h"

#include "platform/dui/gtk_window_host.h"
#include "ui/exam_check_ui.h"

#include <cairo.h>

#include <cstdlib>

namespace {

struct Rgb {
    int r, g, b;
};

Rgb PixelAt(cairo_surface_t* surface, long x, long y) {
    const int stride = cairo_image_surface_get_stride(surface);
    const auto pixel = *reinterpret_cast<const std::uint32_t*>(
        cairo_image_surface_get_data(surface) + y * stride + x * 4);
    return {static_cast<int>((pixel >> 16) & 0xFF), static_cast<int>((pixel >> 8) & 0xFF),
            static_cast<int>(pixel & 0xFF)};
}

template <class Test> double Share(cairo_surface_t* surface, RECT r, Test test) {
    r.right = std::min<long>(r.right, cairo_image_surface_get_width(surface));
    r.bottom = std::min<long>(r.bottom, cairo_image_surface_get_height(surface));
    int hits = 0;
    int total = 0;
    for (long y = std::max(0L, r.top); y < r.bottom; ++y) {
        for (long x = std::max(0L, r.left); x < r.right; ++x) {
            hits += test(PixelAt(surface, x, y)) ? 1 : 0;
            ++total;
        }
    }
    return total == 0 ? 0.0 : static_cast<double>(hits) / total;
}

bool Teal(Rgb p) {
    return p.r < 60 && p.g > 140 && p.b > 130;
}
bool Red(Rgb p) {
    return p.r > 220 && p.g < 140 && p.b < 140;
}

class RecordingDelegate : public CExamCheckUIDelegate {
public:
    void OnStartExam(bool start) override { calls.push_back(start ? "start" : "quit"); }
    void OnCheckRun(bool run) override { calls.push_back(run ? "run" : "stop"); }
    std::vector<std::string> calls;
};

class ExamCheckDisplayTest : public UiTest {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "needs an X display";
        }
        UiTest::SetUp();
        ASSERT_TRUE(dui::InstallGtkWindowHosts());
        auto screen = CreateX11ScreenInfo();
        ASSERT_NE(screen, nullptr);
        InstallScreenInfo(std::move(screen));
        snapshot_ = data_dir_ / "snapshot.png";
    }
    void TearDown() override {
        if (std::getenv("DISPLAY") == nullptr) {
            return;
        }
        dui::InstallWindowHostFactory(nullptr);
        UiTest::TearDown();
    }
    // Retakes the snapshot until the part looked for is drawn, for at most ten seconds.
    template <class Ready> cairo_surface_t* Snapshot(HWND hwnd, Ready ready) {
        cairo_surface_t* png = nullptr;
        for (int attempt = 0; attempt < 20; ++attempt) {
            PumpMessagesFor(500);
            if (png != nullptr) {
                cairo_surface_destroy(png);
                png = nullptr;
            }
            if (!dui::SnapshotWindow(hwnd, snapshot_.string())) {
                continue;
            }
            png = cairo_image_surface_create_from_png(snapshot_.c_str());
            if (cairo_surface_status(png) != CAIRO_STATUS_SUCCESS) {
                cairo_surface_destroy(png);
                png = nullptr;
                continue;
            }
            if (ready(png)) {
                break;
            }
        }
        return png;
    }
    void Post(HWND hwnd, int index, int next, int status) {
        PostRecord(hwnd, WM_CHECK_ITEM_RESULT, 0,
                   std::make_unique<CheckItemResult>(CheckItemResult{index, next, status, L"x"}));
    }

    std::filesystem::path snapshot_;
};

// On the X display: the window while its checks run and after a failed run; the start button
// stays hidden and inert, and checking again starts over.
TEST_F(ExamCheckDisplayTest, ShowsARunningAndAFailedCheckOnScreen) {
    ClosedRecorder hub;
    RecordingDelegate delegate;
    auto* window = new CExamCheckUI;
    window->SetDelegate(&delegate);
    window->SetConfirm([](const std::wstring&, HWND) { return 2; });
    hub.on_closed = [window](int) { delete window; };
    const HWND hwnd = window->CreateAndShow(WND_EXAM_CHECK, L"ExamCheckUI",
                                            L"check/ExamCheckUI.xml", nullptr, L"", hub.hwnd());
    ASSERT_NE(hwnd, nullptr);
    PumpMessagesFor(300);
    EXPECT_EQ(delegate.calls, std::vector<std::string>{"run"});

    Post(hwnd, 0, -1, 0);
    for (int item = 0; item < 4; ++item) {
        Post(hwnd, item, item + 1, 1);
    }
    dui::CPaintManagerUI::FromWindow(hwnd)->LayoutNow();
    const RECT progress = ControlOf(hwnd, L"progress_label")->GetPos();
    cairo_surface_t* running =
        Snapshot(hwnd, [&](cairo_surface_t* png) { return Share(png, progress, Teal) > 0.03; });
    ASSERT_NE(running, nullptr);
    EXPECT_GT(Share(running, progress, Teal), 0.03) << "the progress ring and number";
    cairo_surface_destroy(running);
    EXPECT_EQ(ControlOf(hwnd, L"progress_label")->GetText(), L"<f 3>40</f><f 1>%</f>");

    for (int item = 4; item < 10; ++item) {
        Post(hwnd, item, item < 9 ? item + 1 : -1, item == 4 ? 3 : 1);
    }
    PostRecord(hwnd, WM_CHECK_FINISHED, 0,
               std::make_unique<CheckSummary>(
                   CheckSummary{3, 1, L"<f 0><c #FF6D6D>客户端文件检测</c></f>"}));
    cairo_surface_t* failed =
        Snapshot(hwnd, [&](cairo_surface_t* png) { return Share(png, progress, Red) > 0.03; });
    ASSERT_NE(failed, nullptr);
    EXPECT_GT(Share(failed, progress, Red), 0.03) << "the failed sign in red";
    cairo_surface_destroy(failed);
    EXPECT_FALSE(ControlOf(hwnd, L"startExamBtn")->IsVisible());
    EXPECT_FALSE(ClickControl(hwnd, L"startExamBtn"));
    ASSERT_TRUE(ClickControl(hwnd, L"againCheckBtn"));
    PumpMessagesFor(200);
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"run", "run"}));
    EXPECT_EQ(ControlOf(hwnd, L"title_label")->GetText(), L"正在检测,请稍后...");
    DestroyWindow(hwnd);
    PumpMessagesFor(200);
    EXPECT_EQ(hub.closed, std::vector<int>{WND_EXAM_CHECK});
}

} // namespace
