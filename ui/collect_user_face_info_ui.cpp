/*
 * Runs the full-screen face collection window and the bar laid over its preview. The window builds
 * one row per instruction line and takes the preview's sink. On windowinit it publishes the sink
 * for the preview area, places the bar and tells the delegate it is shown. Moving the window moves
 * the bar with it. A finish message or a system close reports a result once through Finish, which
 * clears the preview first. The bar runs the scanning sweep on a timer that custom messages start
 * and stop.
 */
#include "ui/collect_user_face_info_ui.h"

#include "foundation/file_helpers.h"
#include "foundation/log_writer.h"
#include "platform/dui/containers.h"
#include "platform/dui/dialog_builder.h"
#include "platform/win/message_box.h"
#include "platform/win/profile_file.h"
#include "ui/window_messages.h"

#include <algorithm>

namespace {

// Sent while the user drags a window; the window layer has no name for it yet.
constexpr UINT kWmMoving = 0x0216;

} // namespace

// Reads [info] field_count, which is 0 when absent, and then field_1 upward. For example,
// field_count=3 with field_2 empty gives two lines. Each value is read through a 1024-character
// buffer.
std::vector<std::wstring> ReadFaceCheckInstructions(const std::wstring& iniPath) {
    std::vector<std::wstring> lines;
    const int count = qs::win::GetProfileInt(L"info", L"field_count", 0, iniPath);
    // A page of instructions, not more: a broken count cannot make the window read for ever.
    for (int i = 1; i <= count && i <= 100; ++i) {
        std::wstring line =
            qs::win::GetProfileString(L"info", L"field_" + std::to_wstring(i), L"", 1024, iniPath);
        if (!line.empty()) {
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

void CCollectUserFaceInfoUI::InitWindow() {
    // Without a delegate the window shows a notice and stops here, so it is neither sized nor
    // filled. Notify then skips its windowinit work as well.
    if (delegate_ == nullptr) {
        MessageBoxW(hwnd_, L"代理对象没有设置", L"提示", MB_OK);
        return;
    }
    m_pm.SetDPI(QuantizedMainMonitorDpi());
    CenterWindow();
    FullScreen();
    if (dui::CControlUI* name = m_pm.FindControl(L"uname_label"); name != nullptr) {
        name->SetText(user_name_);
    }
    if (auto* list = dynamic_cast<dui::CContainerUI*>(m_pm.FindControl(L"check_value_list"))) {
        for (const std::wstring& line :
             ReadFaceCheckInstructions(GetExeFolder() + L"face_check_config.ini")) {
            dui::CDialogBuilder builder;
            dui::CControlUI* row = builder.Create(L"FaceCheckListCellUI.xml", nullptr, &m_pm);
            // A row whose layout fails to load is skipped; the other lines still get rows.
            if (row == nullptr) {
                continue;
            }
            list->Add(row);
            if (dui::CControlUI* label = row->FindControlByName(L"info_label")) {
                label->SetText(line);
                label->SetToolTip(line);
            }
        }
    }
    if (auto* preview =
            dynamic_cast<dui::CVideoPreviewUI*>(m_pm.FindControl(L"show_face_preview"))) {
        sink_ = preview->GetSink();
    }
    WriteLog(L"imgcollect.txt", "enter collect ui\r\n");
}

void CCollectUserFaceInfoUI::Notify(dui::TNotifyUI& msg) {
    if (msg.sType == L"windowinit" && delegate_ != nullptr) {
        // Layout runs first, so the preview area's position is final before it goes to the
        // publisher and is used to place the top bar.
        m_pm.LayoutNow();
        if (publish_ && sink_) {
            RECT box{};
            if (dui::CControlUI* area = m_pm.FindControl(L"show_face_hlayout")) {
                box = area->GetPos();
            }
            publish_(sink_, box);
        }
        MoveTopWindow();
        delegate_->OnCollectShown();
    }
    CQSExamSystemBaseUI::Notify(msg);
}

void CCollectUserFaceInfoUI::MoveTopWindow() {
    if (top_ == nullptr || !IsWindow(top_)) {
        return;
    }
    dui::CControlUI* area = m_pm.FindControl(L"show_face_hlayout");
    RECT window{};
    GetWindowRect(hwnd_, &window);
    // The area's position is relative to this window, so adding the window's screen origin gives
    // screen coordinates. A window at (100, 50) with the area at (20, 80) puts the bar at (120,
    // 130). Without the area, the bar goes to the window's corner.
    const RECT box = area != nullptr ? area->GetPos() : RECT{};
    SetWindowPos(top_, nullptr, window.left + box.left, window.top + box.top, 0, 0,
                 SWP_SHOWWINDOW | SWP_NOSIZE | SWP_NOZORDER);
}

void CCollectUserFaceInfoUI::Finish(int result) {
    if (finished_) {
        return;
    }
    // The preview is cleared before the delegate hears the result. The flag also makes any
    // camera-ready message that arrives later do nothing.
    finished_ = true;
    if (clear_ && sink_) {
        clear_(sink_);
    }
    if (delegate_ != nullptr) {
        delegate_->OnCollectClosed(result);
    }
    Close(1);
}

LRESULT CCollectUserFaceInfoUI::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
    // Every way the window can move or resize re-places the top bar, so it stays over the preview.
    if (message == WM_MOVE || message == WM_SIZE || message == kWmMoving ||
        message == WM_WINDOWPOSCHANGED) {
        MoveTopWindow();
    }
    return CQSExamSystemBaseUI::HandleMessage(message, wparam, lparam);
}

LRESULT CCollectUserFaceInfoUI::HandleCustomMessage(UINT message, WPARAM wparam, LPARAM lparam,
                                                    bool& handled) {
    if (message == WM_COLLECT_CAMERA_READY) {
        if (delegate_ != nullptr && !finished_) {
            delegate_->OnCollectReopenCamera();
        }
    } else if (message == WM_COLLECT_FINISHED) {
        Finish(static_cast<int>(lparam));
    }
    return CQSExamSystemBaseUI::HandleCustomMessage(message, wparam, lparam, handled);
}

LRESULT CCollectUserFaceInfoUI::OnSysCommand(UINT message, WPARAM wparam, LPARAM lparam,
                                             bool& handled) {
    // The system uses the low four bits of wparam, so they are masked before comparing. A close
    // from the title bar ends the collection with result 0 instead of closing the window directly.
    if ((wparam & 0xFFF0) == SC_CLOSE) {
        handled = true;
        Finish(0);
        return 0;
    }
    return CQSExamSystemBaseUI::OnSysCommand(message, wparam, lparam, handled);
}

void CTopUI::InitWindow() {
    m_pm.SetDPI(QuantizedMainMonitorDpi());
    scan_ = m_pm.FindControl(L"scan_pad");
    ShowBlinkHint(false);
}

void CTopUI::ShowBlinkHint(bool show) {
    if (dui::CControlUI* hint = m_pm.FindControl(L"eye_hint_label"); hint != nullptr) {
        hint->SetVisible(show);
    }
}

void CTopUI::StartAnimation() {
    // A restart resets the counter to the first frame. SetTimer with the same identifier replaces
    // a running timer, so a restart never leaves two timers running.
    counter_ = 1;
    animating_ = true;
    ShowFrame();
    SetTimer(hwnd_, kAnimationTimerId, kAnimationPeriodMs);
}

// Our animation is a scanning line that sweeps down the picture once per attempt.
void CTopUI::ShowFrame() {
    shown_ = counter_;
    dui::CControlUI* area = m_pm.FindControl(L"face_label");
    if (scan_ != nullptr && area != nullptr) {
        const RECT box = area->GetPos();
        // Layout heights are given at 96 DPI.
        const int height = (box.bottom - box.top) * 96 / std::max(m_pm.GetDPI(), 1);
        // A face area 300 pixels tall at 144 DPI is 200 layout units. Frame 1 gives 200*1/199 = 1
        // (kept at least 1 by max), frame 99 gives 99 and frame 197 gives 197, so the line grows
        // to nearly the full height.
        scan_->SetAttribute(L"height",
                            std::to_wstring(std::max(1, height * counter_ / kLastCounter)));
        m_pm.Invalidate();
    }
    counter_ += 2;
}

LRESULT CTopUI::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_TIMER && wparam == kAnimationTimerId) {
        if (!animating_) {
            return 0; // a tick that was already queued when the animation stopped
        }
        ShowFrame();
        // After frame 197 is shown the counter is 199, which ends the sweep and resets the counter
        // for the next start.
        if (counter_ >= kLastCounter) {
            counter_ = 1;
            animating_ = false;
            KillTimer(hwnd_, kAnimationTimerId);
            if (delegate_ != nullptr) {
                delegate_->OnAnimationFinished();
            }
        }
        return 0;
    }
    return CQSExamSystemBaseUI::HandleMessage(message, wparam, lparam);
}

LRESULT CTopUI::HandleCustomMessage(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) {
    if (message == WM_TOP_ANIMATION_START) {
        StartAnimation();
        if (delegate_ != nullptr) {
            delegate_->OnAnimationStarted();
        }
    } else if (message == WM_TOP_ANIMATION_STOP) {
        // An lparam of 1 restarts the sweep from frame 1 without telling the delegate it started.
        // Any other value stops the sweep without OnAnimationFinished.
        if (lparam == 1) {
            StartAnimation();
        } else {
            animating_ = false;
            KillTimer(hwnd_, kAnimationTimerId);
        }
    }
    return CQSExamSystemBaseUI::HandleCustomMessage(message, wparam, lparam, handled);
}
