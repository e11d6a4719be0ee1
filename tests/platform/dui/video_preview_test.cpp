/*
 * Checks the video preview control. Frames pushed from another thread through the shared
 * VideoFrameSink reach the UI thread, and the latest one is drawn scaled to the control's box; the
 * test verifies this by rendering the window to a PNG and sampling pixels with cairo. A sink that
 * outlives its window refuses further frames.
 */
#include "fixture_window.h"

#include "platform/dui/video_preview.h"

#include <cairo.h>

#include <filesystem>
#include <thread>

namespace {

using VideoPreviewTest = DuiTest;

// One pixel in the frame's byte order: blue, green, red, with no alpha byte.
struct Bgr {
    std::uint8_t b, g, r;
};

// A frame whose left half is one colour and right half another, rows padded past the pixels.
std::vector<std::uint8_t> SplitFrame(int width, int height, int stride, Bgr left, Bgr right) {
    // The bytes past each row's pixels keep the fill value, so a reader that ignored the stride
    // would pick them up as pixels.
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(stride) * height, 0x55);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // For width 64, columns 0..31 take the left colour and 32..63 the right.
            const Bgr c = x < width / 2 ? left : right;
            std::uint8_t* p = frame.data() + static_cast<std::size_t>(y) * stride + 3 * x;
            p[0] = c.b;
            p[1] = c.g;
            p[2] = c.r;
        }
    }
    return frame;
}

// Reads cairo's native-endian ARGB32 word 0xAARRGGBB, so the low byte is blue, then green, then
// red.
Bgr PixelAt(cairo_surface_t* surface, long x, long y) {
    const auto pixel = *reinterpret_cast<const std::uint32_t*>(
        cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface) +
        x * 4);
    return {static_cast<std::uint8_t>(pixel & 0xFF), static_cast<std::uint8_t>((pixel >> 8) & 0xFF),
            static_cast<std::uint8_t>((pixel >> 16) & 0xFF)};
}

class PreviewWindow : public FixtureWindow {
public:
    PreviewWindow() : FixtureWindow(L"scroll.xml") {}
    dui::CVideoPreviewUI* Preview() {
        return dynamic_cast<dui::CVideoPreviewUI*>(Find(L"preview"));
    }
};

TEST_F(VideoPreviewTest, DrawsTheLatestFramePushedFromAWorkerScaledToItsBox) {
    PreviewWindow window;
    ASSERT_NE(window.CreatePopup(), nullptr);
    PumpPendingMessages();
    dui::CVideoPreviewUI* preview = window.Preview();
    ASSERT_NE(preview, nullptr);
    std::shared_ptr<dui::VideoFrameSink> sink = preview->GetSink();

    // The camera's thread sends a stream of grey frames, then the split one; the UI thread
    // keeps dispatching meanwhile.
    const Bgr blue{255, 0, 0};
    const Bgr red{0, 0, 255};
    // The lambda copies the shared_ptr, so the sink stays alive on the worker for as long as the
    // worker runs.
    std::jthread camera([sink, blue, red] {
        const std::vector<std::uint8_t> grey(64 * 48 * 3, 0x80);
        for (int i = 0; i < 200; ++i) {
            sink->PushFrame(grey.data(), 64, 48, 64 * 3);
        }
        // A stride of 64 * 3 + 5 = 197 leaves 5 padding bytes after every row.
        const auto last = SplitFrame(64, 48, 64 * 3 + 5, blue, red);
        sink->PushFrame(last.data(), 64, 48, 64 * 3 + 5);
    });
    // Pumping while waiting lets the UI thread handle the repaint requests that the frames queue;
    // 201 is the 200 grey frames plus the split one.
    while (sink->FrameCount() < 201) {
        PumpMessagesFor(5);
    }
    camera.join();
    PumpPendingMessages();

    const auto png = std::filesystem::temp_directory_path() / "qs_video_preview_test.png";
    ASSERT_TRUE(dui::RenderWindowToPng(window, png.string()));
    cairo_surface_t* shot = cairo_image_surface_create_from_png(png.c_str());
    ASSERT_EQ(cairo_surface_status(shot), CAIRO_STATUS_SUCCESS);
    const RECT box = preview->GetPos();
    // Wider than 100, so sampling 2 or 3 pixels in from each edge stays well inside the blue or
    // red half.
    ASSERT_GT(box.right - box.left, 100);
    // The frame fills the whole box: its left quarter blue, its right quarter red.
    const long mid_y = (box.top + box.bottom) / 2;
    const Bgr left = PixelAt(shot, box.left + 2, mid_y);
    const Bgr right = PixelAt(shot, box.right - 3, mid_y);
    EXPECT_GT(left.b, 200);
    EXPECT_LT(left.r, 50);
    EXPECT_GT(right.r, 200);
    EXPECT_LT(right.b, 50);
    cairo_surface_destroy(shot);
    std::filesystem::remove(png);

    // Frames of impossible sizes are refused.
    const std::uint8_t pixel[3] = {1, 2, 3};
    // Two pixels need 6 bytes per row, but the stride given is 3.
    EXPECT_FALSE(sink->PushFrame(pixel, 2, 1, 3)) << "stride shorter than a row";
    EXPECT_FALSE(sink->PushFrame(nullptr, 1, 1, 3));
    EXPECT_FALSE(sink->PushFrame(pixel, 0, 1, 3));
    DestroyWindow(window);
}

TEST_F(VideoPreviewTest, SinkKeptByTheCameraRefusesFramesOnceTheWindowIsGone) {
    std::shared_ptr<dui::VideoFrameSink> sink;
    {
        PreviewWindow window;
        ASSERT_NE(window.CreatePopup(), nullptr);
        sink = window.Preview()->GetSink();
        const std::uint8_t pixel[3] = {1, 2, 3};
        // While the window lives, even a 1 x 1 frame is accepted.
        EXPECT_TRUE(sink->PushFrame(pixel, 1, 1, 3));
        DestroyWindow(window);
    }
    // The repaint request already queued died with the window; new frames go nowhere.
    PumpPendingMessages();
    const std::vector<std::uint8_t> frame(640 * 480 * 3, 7);
    // After the window is destroyed the sink refuses even a frame of valid size.
    EXPECT_FALSE(sink->PushFrame(frame.data(), 640, 480, 640 * 3));
}

} // namespace
