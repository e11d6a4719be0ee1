#pragma once

// What the window tests on the X display share: GTK window hosts with the X screen's metrics,
// snapshots of what the screen shows, and pixel tests on them.

#include "ui_test_support.h"

#include "platform/dui/gtk_window_host.h"

#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

struct Rgb {
    int r, g, b;
};

inline Rgb PixelAt(cairo_surface_t* surface, long x, long y) {
    const int stride = cairo_image_surface_get_stride(surface);
    const auto pixel = *reinterpret_cast<const std::uint32_t*>(
        cairo_image_surface_get_data(surface) + y * stride + x * 4);
    return {static_cast<int>((pixel >> 16) & 0xFF), static_cast<int>((pixel >> 8) & 0xFF),
            static_cast<int>(pixel & 0xFF)};
}

// Share of the rectangle's pixels (the part of it on the surface) that pass the test.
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

// Windows as real GTK windows on the X display; skipped without one.
class DisplayUiTest : public UiTest {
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

    // Lets the X server map and draw the window, then reads back what the screen shows. A busy
    // machine may take a while to show the window whole: the snapshot is retaken until the
    // given part of it is drawn, for at most ten seconds.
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

    std::filesystem::path snapshot_;
};
