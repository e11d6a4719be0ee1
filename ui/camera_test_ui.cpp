/*
 * Runs the camera test window and its small companion window. InitWindow finds the combo, the open
 * button and the preview sink, places the window beside a placement parent and switches the
 * DirectShow settings. On windowinit it hands the sink and the preview box to publish_, and starts
 * a thread that lists camera names and posts them back. The list fills the combo, or with a single
 * camera selects it at once; each selection goes to the delegate, whose open result re-enables the
 * button and may show a failure hint. OnFinalMessage closes any hint, clears the sink, resets the
 * flag and asks the lister to stop.
 */
#include "ui/camera_test_ui.h"

#include "foundation/public_function.h"
#include "foundation/text_helpers.h"
#include "platform/dui/combo.h"
#include "ui/message_windows.h"
#include "ui/window_messages.h"

namespace {

// Sent while the user drags a window; the window layer has no name for it yet.
constexpr UINT kWmMoving = 0x0216;

} // namespace

void CCameraTestUI::InitWindow() {
    const int dpi = QuantizedMainMonitorDpi();
    m_pm.SetDPI(dpi);
    combo_ = m_pm.FindControl(L"input_combo");
    open_btn_ = m_pm.FindControl(L"testOpenBtn");
    if (auto* preview =
            dynamic_cast<dui::CVideoPreviewUI*>(m_pm.FindControl(L"show_img_preview"))) {
        sink_ = preview->GetSink();
    }
    // Without a placement parent the window keeps its position and the DirectShow settings are
    // left unchanged.
    if (placement_parent_ == nullptr) {
        return;
    }
    RECT parent{};
    GetWindowRect(placement_parent_, &parent);
    RECT client{};
    GetClientRect(hwnd_, &client);
    // The offsets are given at 96 DPI and scaled. At 144 DPI the window's right edge sits 150
    // pixels left of the parent's right edge, and its top 270 pixels below the parent's top.
    SetWindowPos(hwnd_, HWND_TOPMOST, parent.right - 100 * dpi / 96 - (client.right - client.left),
                 parent.top + 180 * dpi / 96, 0, 0, SWP_SHOWWINDOW | SWP_NOSIZE);
    CPublicFunction::ToggleIsDShow();
    // The flag stays at 1 for the window's life; OnFinalMessage sets it back to 0.
    CPublicFunction::SetIsDShowFlag(1);
}

void CCameraTestUI::Notify(dui::TNotifyUI& msg) {
    if (msg.sType == L"windowinit") {
        // Layout is forced before the preview area's position is read, so publish_ gets the
        // laid-out box.
        PlaceTopWindow();
        m_pm.LayoutNow();
        if (publish_ && sink_) {
            RECT box{};
            if (dui::CControlUI* area = m_pm.FindControl(L"show_img_vlayout")) {
                box = area->GetPos();
            }
            publish_(sink_, box);
        }
        if (combo_ != nullptr && lister_) {
            // The list comes back as a posted record; one the window does not
            // live to receive is freed by the window layer, and a listing the
            // window stopped posts nothing.
            lister_thread_.Start([hwnd = hwnd_, lister = lister_](std::stop_token stop) {
                // This runs off the UI thread. The window handle and the lister are captured by
                // value, so the thread never touches the window object.
                auto names = std::make_unique<std::vector<std::string>>(lister());
                if (!stop.stop_requested()) {
                    PostRecord(hwnd, kCameraNamesMessage, 0, std::move(names));
                }
            });
        }
    } else if (msg.sType == L"itemselect" && msg.pSender != nullptr && msg.pSender == combo_ &&
               first_selection_) {
        // Only the first item selection opens a camera by itself; later choices are opened through
        // the open button.
        first_selection_ = false;
        SelectCamera();
    }
    CQSExamSystemBaseUI::Notify(msg);
}

void CCameraTestUI::FillCameraList(const std::vector<std::string>& names) {
    auto* combo = dynamic_cast<dui::CComboUI*>(combo_);
    if (combo == nullptr) {
        return;
    }
    // With exactly one camera the chooser row is hidden and the window is shortened by 30 pixels
    // at 96 DPI (45 at 144). Camera 0 then goes straight to the delegate, and the combo is never
    // filled.
    if (names.size() == 1) {
        if (dui::CControlUI* row = m_pm.FindControl(L"selectHor")) {
            row->SetVisible(false);
        }
        RECT rect{};
        GetWindowRect(hwnd_, &rect);
        const int shrink = 30 * m_pm.GetDPI() / 96;
        MoveWindow(hwnd_, rect.left, rect.top, rect.right - rect.left,
                   rect.bottom - rect.top - shrink, true);
        // The companion is placed again after the resize so it follows the new size.
        PlaceTopWindow();
        if (delegate_ != nullptr) {
            delegate_->OnCameraTestSelect(0);
        }
        return;
    }
    for (size_t i = 0; i < names.size(); ++i) {
        auto* row = new dui::CListLabelElementUI();
        const std::wstring text = Utf8ToWide(names[i]);
        row->SetTag(static_cast<UINT_PTR>(i));
        row->SetText(text);
        row->SetToolTip(text);
        row->SetAttribute(L"height", L"30");
        combo->Add(row);
    }
    // An empty list leaves the combo empty, with nothing selected.
    if (combo->GetCount() > 0) {
        combo->SelectItem(0, false);
    }
}

bool CCameraTestUI::SelectCamera() {
    auto* combo = dynamic_cast<dui::CComboUI*>(combo_);
    // The answer is false when nothing is selected, which makes OnClick re-enable the button.
    // Otherwise the delegate gets the row's tag, the camera's index in the listed names.
    if (combo == nullptr || combo->GetCurSel() < 0) {
        return false;
    }
    dui::CControlUI* row = combo->GetItemAt(combo->GetCurSel());
    if (row == nullptr) {
        return false;
    }
    if (delegate_ != nullptr) {
        delegate_->OnCameraTestSelect(static_cast<int>(row->GetTag()));
    }
    return true;
}

void CCameraTestUI::OnClick(dui::TNotifyUI& msg) {
    if (msg.pSender != nullptr && msg.pSender == open_btn_) {
        // The button stays disabled until WM_CAMERA_READY_RESULT arrives, so a second click cannot
        // start another open.
        open_btn_->SetEnabled(false);
        if (!SelectCamera()) {
            open_btn_->SetEnabled(true);
        }
    }
    CQSExamSystemBaseUI::OnClick(msg);
}

void CCameraTestUI::PlaceTopWindow() {
    if (top_ == nullptr || !IsWindow(top_)) {
        return;
    }
    RECT self{};
    GetWindowRect(hwnd_, &self);
    RECT top{};
    GetWindowRect(top_, &top);
    // The companion's right edge is aligned with the test window's right edge, at the same top.
    SetWindowPos(top_, hwnd_, self.right - (top.right - top.left), self.top, 0, 0,
                 SWP_SHOWWINDOW | SWP_NOSIZE);
}

LRESULT CCameraTestUI::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
    // Every move, resize, drag step or position change places the companion again, so it stays
    // pinned to the window.
    if (message == WM_MOVE || message == WM_SIZE || message == kWmMoving ||
        message == WM_WINDOWPOSCHANGED) {
        PlaceTopWindow();
    }
    return CQSExamSystemBaseUI::HandleMessage(message, wparam, lparam);
}

LRESULT CCameraTestUI::HandleCustomMessage(UINT message, WPARAM wparam, LPARAM lparam,
                                           bool& handled) {
    if (message == kCameraNamesMessage) {
        // Taking ownership at once frees the posted vector on every path; a null record fills
        // nothing, but the message still counts as handled.
        std::unique_ptr<std::vector<std::string>> names(
            reinterpret_cast<std::vector<std::string>*>(lparam));
        if (names) {
            FillCameraList(*names);
        }
        handled = true;
        return 0;
    }
    if (message == WM_CAMERA_READY_RESULT) {
        if (open_btn_ != nullptr) {
            open_btn_->SetEnabled(true);
        }
        // wparam 0 means the open failed. show_hint_, when set, replaces the shared hint.
        if (wparam == 0) {
            if (show_hint_) {
                show_hint_(L"摄像头打开失败", hwnd_);
            } else {
                CHintUI::ShowHintWithParent(L"摄像头打开失败", hwnd_, 1);
            }
        }
    }
    return CQSExamSystemBaseUI::HandleCustomMessage(message, wparam, lparam, handled);
}

void CCameraTestUI::OnFinalMessage(HWND hwnd) {
    {
        // The shared hint window is closed under its lock so that no hint outlives this window.
        std::lock_guard lock(g_HintUILock);
        if (g_pHintUI != nullptr) {
            g_pHintUI->Close(1);
        }
    }
    if (clear_ && sink_) {
        clear_(sink_);
    }
    CPublicFunction::SetIsDShowFlag(0);
    // The listing cannot be cut short (a device-list refresh); it is asked to
    // report nothing, and the window object joins its thread when it goes.
    lister_thread_.RequestStop();
    CQSExamSystemBaseUI::OnFinalMessage(hwnd);
}

void CCameraTestTopUI::OnClick(dui::TNotifyUI& msg) {
    if (msg.pSender != nullptr && msg.pSender->GetName() == L"testCloseBtn") {
        // closing_ makes the close button act only once, so the delegate hears a single close even
        // after repeated clicks.
        if (closing_) {
            return;
        }
        closing_ = true;
        if (delegate_ != nullptr) {
            delegate_->OnCameraTestClose();
        }
        Close(1);
        return;
    }
    CQSExamSystemBaseUI::OnClick(msg);
}
