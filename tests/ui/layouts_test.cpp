/*
 * Renders the alert and wait windows at 96 and 192 DPI on a fake screen scaled with the DPI. It
 * checks that their boxes double in size and that text pixels land where the layout puts them.
 * Render writes a window to a PNG and reloads it as a cairo surface, and InkShare measures how
 * much of a rectangle in that surface is dark text.
 */
#include "ui_test_support.h"

#include "platform/dui/dui_text.h"

#include "ui/app_alert_ui.h"
#include "ui/float_button_ui.h"
#include "ui/load_waiting_ui.h"
#include "ui/message_windows.h"

#include <cairo.h>

namespace {

using LayoutsTest = UiTest;

// Share of the rectangle's pixels that are clearly darker than the white box behind the text.
double InkShare(cairo_surface_t* surface, RECT r) {
    // Each pixel is one native 32-bit word in cairo's ARGB layout, four bytes wide; alpha is
    // ignored.
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    int ink = 0;
    int total = 0;
    for (long y = r.top; y < r.bottom; ++y) {
        for (long x = r.left; x < r.right; ++x) {
            const auto p = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
            const int sum = static_cast<int>(((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF));
            // White sums to 765; below 500 counts as ink, so mid-grey at 128 each (384) counts
            // while light edges near white do not.
            ink += sum < 500 ? 1 : 0;
            ++total;
        }
    }
    // An empty rectangle gives 0 rather than dividing by zero.
    return total == 0 ? 0.0 : static_cast<double>(ink) / total;
}

// Returns null when rendering fails; a returned surface belongs to the caller, who destroys it.
cairo_surface_t* Render(HWND hwnd, const std::filesystem::path& path) {
    if (!dui::RenderWindowToPng(hwnd, path.string())) {
        return nullptr;
    }
    return cairo_image_surface_create_from_png(path.c_str());
}

// The layouts are drawn for 96 DPI and must stay whole and legible at 192: every distance
// doubles and the texts land inside their controls.
TEST_F(LayoutsTest, AlertAndWaitingWindowsScaleWithTheDpi) {
    for (int dpi : {96, 192}) {
        SCOPED_TRACE(dpi);
        // k is 1 or 2, the factor every expected size and position is multiplied by.
        const long k = dpi / 96;
        InstallScreenInfo(std::make_unique<FakeScreenInfo>(1280 * k, 1024 * k, dpi));

        CAppAlertUI alert;
        AlertRecord record;
        record.title = L"监考提醒";
        record.msg = L"请保持端正坐姿，不要离开座位";
        record.okTitle = L"我知道了";
        alert.SetAlertRecord(record);
        ASSERT_NE(alert.CreateModalPopup(L"AppAlertUI", L"AppAlertUI.xml", nullptr, L""), nullptr);
        alert.GetPaintManager().LayoutNow();
        const RECT box = ControlOf(alert, L"alert_box")->GetPos();
        EXPECT_EQ(box.right - box.left, 530 * k);
        EXPECT_EQ(box.bottom - box.top, 322 * k);
        // Centred horizontally: at 192 DPI, (2560 - 1060) / 2 = 750.
        EXPECT_EQ(box.left, (1280 * k - 530 * k) / 2);
        cairo_surface_t* shot = Render(alert, data_dir_ / ("alert" + std::to_string(dpi) + ".png"));
        ASSERT_NE(shot, nullptr);
        for (const wchar_t* name : {L"title_label", L"content_label"}) {
            // Each label needs over 2 percent dark pixels inside its own bounds, so its text is
            // drawn there.
            EXPECT_GT(InkShare(shot, ControlOf(alert, name)->GetPos()), 0.02) << dui::ToUtf8(name);
        }
        cairo_surface_destroy(shot);
        DestroyWindow(alert);

        CLoadWaitingUI waiting;
        ASSERT_NE(waiting.CreateAndShow(WND_LOAD_WAITING, L"LoadWaitingUI", L"LoadWaitingUI.xml",
                                        nullptr, L"", nullptr),
                  nullptr);
        RECT rect;
        GetWindowRect(waiting, &rect);
        EXPECT_EQ(rect.right - rect.left, 680 * k);
        EXPECT_EQ(rect.bottom - rect.top, 100 * k);
        shot = Render(waiting, data_dir_ / ("waiting" + std::to_string(dpi) + ".png"));
        ASSERT_NE(shot, nullptr);
        // The centred text, and nothing in the margins beside it.
        EXPECT_GT(InkShare(shot, {200 * k, 35 * k, 480 * k, 65 * k}), 0.03);
        // A margin box left of the text must hold no ink at all.
        EXPECT_EQ(InkShare(shot, {20 * k, 20 * k, 100 * k, 80 * k}), 0.0);
        cairo_surface_destroy(shot);
        DestroyWindow(waiting);
    }
}

} // namespace
