#pragma once

// A control that shows camera frames. The camera's worker thread hands each BGR frame to the
// control's sink, which copies it under a lock and asks the window, by a posted message, to
// repaint; the UI thread draws the latest frame scaled to the control's box. The sink outlives
// the control safely: once the control is gone a pushed frame is refused and nothing is posted.

#include "platform/dui/control.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace dui {

// Posted to the window when a new frame waits to be drawn.
inline constexpr UINT kVideoFrameMessage = WM_APP + 0x3F1;

class VideoFrameSink {
public:
    // Any thread. Copies a frame of 8-bit BGR pixels (rows `stride` bytes apart). Answers false,
    // keeping nothing, when the control is gone or the frame's sizes do not fit.
    bool PushFrame(const std::uint8_t* bgr, int width, int height, int stride);
    // Any thread. Drops the frame: the control shows its background again.
    void Clear();
    // Frames taken since the control was made (for diagnostics and tests).
    std::uint64_t FrameCount() const { return frames_.load(); }

private:
    friend class CVideoPreviewUI;

    void Attach(HWND hwnd);
    void Detach();

    mutable std::mutex mutex_;
    HWND hwnd_ = nullptr;
    bool alive_ = true;
    // The frame as cairo's RGB24 wants it: four bytes a pixel, B G R and one unused.
    std::vector<std::uint8_t> pixels_;
    int width_ = 0;
    int height_ = 0;
    int stride_ = 0;
    std::atomic<bool> repaint_posted_{false};
    std::atomic<std::uint64_t> frames_{0};
};

class CVideoPreviewUI : public CControlUI {
public:
    CVideoPreviewUI();
    ~CVideoPreviewUI() override;
    std::wstring GetClass() const override { return L"VideoPreviewUI"; }

    // The sink the camera's thread pushes into; it may be kept past the control's life.
    std::shared_ptr<VideoFrameSink> GetSink() const { return sink_; }
    // "keepaspect": scale the frame to fit the box without distortion, the rest left to the
    // background; by default the frame fills the box.
    void SetKeepAspect(bool keep) { keep_aspect_ = keep; }

    void SetManager(CPaintManagerUI* manager, CControlUI* parent) override;
    void SetAttribute(const std::wstring& name, const std::wstring& value) override;
    void DoPaint(cairo_t* cr, const RECT& paint) override;

private:
    std::shared_ptr<VideoFrameSink> sink_;
    bool keep_aspect_ = false;
};

} // namespace dui
