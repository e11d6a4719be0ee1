#pragma once

// The face monitor window: the small camera preview that stays at the bottom
// left of the screen during the exam, the two timers of the monitoring
// snapshots and the automatic screen captures, and the button with which the
// candidate has the camera reset.

#include "foundation/capture_settings.h"
#include "platform/dui/video_preview.h"
#include "ui/face_monitor_schedule.h"
#include "ui/monitor_settings_change.h"
#include "ui/qs_exam_system_base_ui.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CFaceMonitorUIDelegate {
public:
    // At the window's start, and with (false, false) when it takes the preview back.
    virtual void OnMonitorStart(bool periodic, bool random) {
        (void)periodic;
        (void)random;
    }
    virtual void OnPeriodicCapture() {}
    virtual void OnRandomCapture() {}
    virtual void OnManualRefresh() {}

protected:
    ~CFaceMonitorUIDelegate() = default;
};

class CFaceMonitorUI : public CQSExamSystemBaseUI, public IMonitorSettingsTarget {
public:
    static constexpr UINT_PTR kMonitorTimerId = 2022;
    static constexpr UINT_PTR kCaptureTimerId = 2024;

    // Publishes the window's preview (its frame sink and the box in window
    // coordinates) as the camera's preview target; answers true when another
    // window had taken the target in between. The clear gives it up again.
    using PreviewPublisher =
        std::function<bool(const std::shared_ptr<dui::VideoFrameSink>& sink, const RECT& box)>;
    using PreviewClearer = std::function<void(const std::shared_ptr<dui::VideoFrameSink>& sink)>;

    CFaceMonitorUI();

    // Set by the opener before the window is created.
    void SetDelegate(CFaceMonitorUIDelegate* delegate) { delegate_ = delegate; }
    void SetMonitorInterval(int32_t intervalMs) { interval_ms_ = intervalMs; }
    void SetCaptureSettings(const CaptureSettings& settings) { settings_ = settings; }
    void SetPreviewPublisher(PreviewPublisher publish, PreviewClearer clear) {
        publish_ = std::move(publish);
        clear_ = std::move(clear);
    }
    // Replaceable for tests: the random draw, the 32-bit millisecond tick and the hint.
    void SetRandomDraw(face_monitor::RandomDraw draw) { draw_ = std::move(draw); }
    void SetTickSource(std::function<uint32_t()> tick) { tick_ = std::move(tick); }
    void SetHintShower(std::function<void(const std::wstring&)> show) {
        show_hint_ = std::move(show);
    }

    // Starts timer 2024 with the next capture delay of the settings, or none.
    void StartCaptureTimer(const CaptureSettings& settings);

    // New page settings (WM_MONITOR_SETTINGS): each restarts its timer only when
    // the schedule changes.
    void ApplyMonitorInterval(int32_t intervalMs) override;
    void ApplyCaptureSettings(const CaptureSettings& settings) override;

    // What the window holds and which timers it runs (for the hub's log and tests).
    int32_t GetMonitorInterval() const { return interval_ms_; }
    const CaptureSettings& GetCaptureSettings() const { return settings_; }
    std::optional<uint32_t> MonitorTimerPeriod() const { return monitor_period_; }
    std::optional<uint32_t> CaptureTimerDelay() const { return capture_delay_; }

    void InitWindow() override;
    void Notify(dui::TNotifyUI& msg) override;
    void OnClick(dui::TNotifyUI& msg) override;

protected:
    LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
    LRESULT HandleCustomMessage(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override;
    void OnFinalMessage(HWND hwnd) override;
    LRESULT OnSysCommand(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override {
        return SwallowSysClose(message, wparam, lparam, handled);
    }

private:
    bool PublishPreview();
    void StartMonitorTimer();
    void StopTimer(UINT_PTR id);

    CFaceMonitorUIDelegate* delegate_ = nullptr;
    int32_t interval_ms_ = 0;
    CaptureSettings settings_;
    PreviewPublisher publish_;
    PreviewClearer clear_;
    face_monitor::RandomDraw draw_;
    std::function<uint32_t()> tick_;
    std::function<void(const std::wstring&)> show_hint_;
    face_monitor::RefreshThrottle throttle_;
    std::optional<uint32_t> monitor_period_;
    std::optional<uint32_t> capture_delay_;
    dui::CControlUI* monitor_btn_ = nullptr;
    std::shared_ptr<dui::VideoFrameSink> sink_;
    int dpi_;
};
