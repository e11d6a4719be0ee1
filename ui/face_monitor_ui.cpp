/*
 * Runs the face monitor window. It places itself near the bottom left, hands its preview sink to
 * the camera, and drives two window timers whose periods come from the face_monitor rules,
 * reporting each start, tick and manual refresh to the delegate. Page settings arrive as posted
 * records under WM_MONITOR_SETTINGS and restart a timer only when its schedule changes. The
 * refresh button is gated by a RefreshThrottle fed from a 32-bit steady tick and is enabled again
 * by the camera's result. On the final message the window gives up the preview and stops both
 * timers.
 */
#include "ui/face_monitor_ui.h"

#include "foundation/log_writer.h"
#include "platform/win/screen_info.h"
#include "ui/message_windows.h"
#include "ui/window_messages.h"

#include <chrono>
#include <memory>

namespace {

constexpr const wchar_t* kLogName = L"imgmonitor.txt";
// Sent while the user drags a window; the window layer has no name for it yet.
constexpr UINT kWmMoving = 0x0216;

// Cutting the steady clock to 32 bits gives the wrapping millisecond tick that RefreshThrottle
// expects.
uint32_t TickNow() {
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

} // namespace

CFaceMonitorUI::CFaceMonitorUI()
    : draw_(face_monitor::SystemRandomDraw()), tick_(&TickNow),
      show_hint_([](const std::wstring& text) { CHintUI::ShowHint(text, 1, 0); }),
      dpi_(QuantizedMainMonitorDpi()) {}

void CFaceMonitorUI::InitWindow() {
    WriteLog(kLogName, "create monitor ui\r\n");
    m_pm.SetDPI(dpi_);
    const SIZE screen = ScreenInfo().PrimaryScreenSize();
    RECT client{};
    GetClientRect(hwnd_, &client);
    // The distances from the screen's edge scale with the display like the window does.
    const int margin = 6 * dpi_ / 96;
    const int above = 200 * dpi_ / 96;
    // Example at 144 dpi: margin 9 and above 300, so the window sits 9 px from the left edge with
    // its bottom 300 px above the screen's bottom; SWP_NOSIZE keeps the skin's size.
    SetWindowPos(hwnd_, HWND_TOPMOST, margin, screen.cy - above - (client.bottom - client.top), 0,
                 0, SWP_SHOWWINDOW | SWP_NOSIZE);
    monitor_btn_ = m_pm.FindControl(L"monitorBtn");
    // Without a video preview control the sink stays empty and PublishPreview does nothing.
    if (auto* preview = dynamic_cast<dui::CVideoPreviewUI*>(m_pm.FindControl(L"show_img_preview"));
        preview != nullptr) {
        sink_ = preview->GetSink();
    }
}

bool CFaceMonitorUI::PublishPreview() {
    if (!publish_ || !sink_) {
        return false;
    }
    // Layout is forced so the preview area's position is current before it is handed over; the box
    // stays zeroed when the area control is missing.
    m_pm.LayoutNow();
    RECT box{};
    if (dui::CControlUI* area = m_pm.FindControl(L"show_img_vlayout"); area != nullptr) {
        box = area->GetPos();
    }
    return publish_(sink_, box);
}

void CFaceMonitorUI::Notify(dui::TNotifyUI& msg) {
    if (msg.sType == L"windowinit") {
        WriteLog(kLogName, "monitor ui notify|winit\r\n");
        PublishPreview();
        // The start report comes before either timer starts: periodic when a snapshot interval is
        // set, random as CapturesAtStart decides.
        const bool periodic = interval_ms_ > 0;
        const bool random = face_monitor::CapturesAtStart(settings_);
        if (delegate_ != nullptr) {
            delegate_->OnMonitorStart(periodic, random);
        }
        StartMonitorTimer();
        StartCaptureTimer(settings_);
    }
    CQSExamSystemBaseUI::Notify(msg);
}

void CFaceMonitorUI::OnClick(dui::TNotifyUI& msg) {
    if (msg.pSender != nullptr && msg.pSender == monitor_btn_) {
        // A refused press shows the hint and leaves the button enabled; an accepted one disables
        // it until WM_CAMERA_READY_RESULT arrives.
        if (!throttle_.TryStart(tick_())) {
            show_hint_(L"请勿频繁操作");
            return;
        }
        monitor_btn_->SetEnabled(false);
        if (delegate_ != nullptr) {
            delegate_->OnManualRefresh();
        }
        return;
    }
    CQSExamSystemBaseUI::OnClick(msg);
}

void CFaceMonitorUI::ApplyMonitorInterval(int32_t intervalMs) {
    // An unchanged interval keeps the running timer, so a resent record does not push the next
    // snapshot back.
    if (intervalMs == interval_ms_) {
        return;
    }
    interval_ms_ = intervalMs;
    StopTimer(kMonitorTimerId);
    StartMonitorTimer();
}

void CFaceMonitorUI::ApplyCaptureSettings(const CaptureSettings& settings) {
    // Only the schedule fields decide; when only another field such as startCapture changes,
    // settings_ keeps its old copy.
    if (!face_monitor::ScheduleDiffers(settings_, settings)) {
        return;
    }
    settings_ = settings;
    StopTimer(kCaptureTimerId);
    StartCaptureTimer(settings_);
}

void CFaceMonitorUI::StartMonitorTimer() {
    monitor_period_ = face_monitor::MonitorPeriodMs(interval_ms_);
    if (monitor_period_) {
        SetTimer(hwnd_, kMonitorTimerId, *monitor_period_);
    }
}

void CFaceMonitorUI::StopTimer(UINT_PTR id) {
    KillTimer(hwnd_, id);
    (id == kMonitorTimerId ? monitor_period_ : capture_delay_).reset();
}

void CFaceMonitorUI::StartCaptureTimer(const CaptureSettings& settings) {
    capture_delay_ = face_monitor::CaptureDelayMs(settings, draw_);
    if (capture_delay_) {
        SetTimer(hwnd_, kCaptureTimerId, *capture_delay_);
    }
}

LRESULT CFaceMonitorUI::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_TIMER:
        if (wparam == kMonitorTimerId) {
            if (delegate_ != nullptr) {
                delegate_->OnPeriodicCapture();
            }
            return 0;
        }
        if (wparam == kCaptureTimerId) {
            WriteLog(kLogName, "cap notify by timer\r\n");
            if (delegate_ != nullptr) {
                delegate_->OnRandomCapture();
            }
            // Random mode draws a new delay after each capture; interval mode leaves the window
            // timer repeating at its delay.
            if (settings_.controlType) {
                StopTimer(kCaptureTimerId);
                StartCaptureTimer(settings_);
            }
            return 0;
        }
        break;
    case WM_WINDOWPOSCHANGING: {
        LRESULT result = 0;
        // The preview must stay visible: a request to hide it is refused as for every window.
        RefuseHide(message, lparam, result);
        // Each proposed position is clamped with the window's current size so the window stays on
        // the primary screen.
        if (lparam != 0) {
            auto* pos = reinterpret_cast<WINDOWPOS*>(lparam);
            RECT rect{};
            GetWindowRect(hwnd_, &rect);
            const SIZE screen = ScreenInfo().PrimaryScreenSize();
            const face_monitor::Position kept =
                face_monitor::KeepOnScreen({pos->x, pos->y}, rect.right - rect.left,
                                           rect.bottom - rect.top, screen.cx, screen.cy);
            pos->x = kept.x;
            pos->y = kept.y;
        }
        return 0;
    }
    case WM_MOVE:
    case WM_SIZE:
    // Move, size and moving messages stop here and never reach the base window handler.
    case kWmMoving:
        return 0;
    default:
        break;
    }
    return dui::WindowImplBase::HandleMessage(message, wparam, lparam);
}

LRESULT CFaceMonitorUI::HandleCustomMessage(UINT message, WPARAM wparam, LPARAM lparam,
                                            bool& handled) {
    if (message == WM_MONITOR_SETTINGS) {
        // The record is the window's on every path.
        const std::unique_ptr<MonitorSettingsChange> change =
            TakeRecord<MonitorSettingsChange>(lparam);
        // When another window had taken the preview, the delegate hears OnMonitorStart(false,
        // false) before the new settings apply.
        if (PublishPreview() && delegate_ != nullptr) {
            delegate_->OnMonitorStart(false, false);
        }
        if (change && *change) {
            (*change)(*this);
        }
        handled = true;
        return 0;
    }
    if (message == WM_CAMERA_READY_RESULT) {
        if (monitor_btn_ != nullptr) {
            monitor_btn_->SetEnabled(true);
        }
        // A wparam of 1 means the reset worked and restarts the throttle's pause from now; any
        // other value shows the failure hint.
        if (wparam == 1) {
            throttle_.ResetSucceeded(tick_());
        } else {
            show_hint_(L"刷新摄像头画面失败");
        }
        handled = true;
        return 0;
    }
    return CQSExamSystemBaseUI::HandleCustomMessage(message, wparam, lparam, handled);
}

void CFaceMonitorUI::OnFinalMessage(HWND hwnd) {
    {
        // The shared hint pointer is read only while its lock is held.
        std::lock_guard lock(g_HintUILock);
        if (g_pHintUI != nullptr) {
            g_pHintUI->Close(1);
        }
    }
    // The preview target is released before the timers stop and the base class finishes.
    if (clear_ && sink_) {
        clear_(sink_);
    }
    StopTimer(kMonitorTimerId);
    StopTimer(kCaptureTimerId);
    CQSExamSystemBaseUI::OnFinalMessage(hwnd);
}
