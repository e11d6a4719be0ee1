/*
 * Runs the two camera windows of the face check. CCameraCheckUI turns one of three button clicks
 * into the matching delegate call and closes, and answered_ makes it answer only once.
 * CCameraListUI builds one row per camera name, sends the chosen index to its delegate, and waits
 * with both buttons disabled for WM_CAMERA_OPEN_RESULT. Success finishes with true. Failure shows
 * a warning, and an answer of 0 reports the failure and closes. finished_ makes sure the delegate
 * hears one final outcome.
 */
#include "ui/camera_check_ui.h"

#include "foundation/text_helpers.h"
#include "platform/dui/dialog_builder.h"
#include "platform/win/message_box.h"
#include "ui/message_windows.h"
#include "ui/window_messages.h"

namespace {

constexpr const wchar_t* kNoDelegate = L"代理对象没有设置";

} // namespace

// With no delegate the window still gets its DPI, but it only shows the notice and is not
// centered.
void CCameraCheckUI::InitWindow() {
    m_pm.SetDPI(QuantizedMainMonitorDpi());
    if (delegate_ == nullptr) {
        MessageBoxW(hwnd_, kNoDelegate, L"提示", MB_OK);
        return;
    }
    CenterWindow();
}

void CCameraCheckUI::OnClick(dui::TNotifyUI& msg) {
    if (msg.pSender == nullptr || answered_) {
        return;
    }
    const std::wstring name = msg.pSender->GetName();
    // A pointer to the delegate method, chosen by button name, lets the single call below serve
    // all three buttons; clicks on any other control are ignored.
    void (CCameraCheckUIDelegate::*choice)() = nullptr;
    if (name == L"retry_btn") {
        choice = &CCameraCheckUIDelegate::OnCameraCheckRetry;
    } else if (name == L"jump_btn") {
        choice = &CCameraCheckUIDelegate::OnCameraCheckSkip;
    } else if (name == L"hint_close_btn") {
        choice = &CCameraCheckUIDelegate::OnCameraCheckClose;
    } else {
        return;
    }
    // Without a delegate there is no one to tell: every button only closes
    // the window, so the candidate is never left before one that does nothing.
    answered_ = true;
    if (delegate_ != nullptr) {
        (delegate_->*choice)();
    }
    Close(1);
}

// By default the warning is the shared warning hint; tests replace it through SetWarningShower.
CCameraListUI::CCameraListUI()
    : show_warning_([](const std::wstring& text, HWND parent) {
          return CWarningHintUI::ShowWarningHint(text, parent);
      }) {}

void CCameraListUI::InitWindow() {
    if (delegate_ == nullptr) {
        MessageBoxW(hwnd_, kNoDelegate, L"提示", MB_OK);
        return;
    }
    m_pm.SetDPI(QuantizedMainMonitorDpi());
    CenterWindow();
    // Rows go into the camera_list_layout container. Without that container no list is built, and
    // GetSelectedIndex answers -1.
    list_ = dynamic_cast<dui::CContainerUI*>(m_pm.FindControl(L"camera_list_layout"));
    if (list_ == nullptr) {
        return;
    }
    bool selected = false;
    for (size_t i = 0; i < names_.size(); ++i) {
        dui::CDialogBuilder builder;
        // Each row is built from CameraListItem.xml, and a row that fails to build is skipped.
        // Tags still carry the index into names_, so a gap in the rows does not shift the indices.
        dui::CControlUI* row = builder.Create(L"CameraListItem.xml", nullptr, &m_pm);
        if (row == nullptr) {
            continue;
        }
        list_->Add(row);
        row->SetTag(static_cast<UINT_PTR>(i));
        if (auto* option = dynamic_cast<dui::COptionUI*>(row->FindControlByName(L"SelectOpt"))) {
            option->SetTag(static_cast<UINT_PTR>(i));
            // Only the first option built is pre-selected, so OK works without a click.
            if (!selected) {
                option->Selected(true);
                selected = true;
            }
        }
        if (dui::CControlUI* label = row->FindControlByName(L"camera_name_label")) {
            const std::wstring text = Utf8ToWide(names_[i]);
            label->SetText(text);
            label->SetToolTip(text);
        }
    }
}

int CCameraListUI::GetSelectedIndex() {
    if (list_ == nullptr) {
        return -1;
    }
    // Rows are scanned in order, and the answer is the tag of the first selected option, which is
    // the camera's index in names_ even when some rows were skipped.
    for (int i = 0; i < list_->GetCount(); ++i) {
        dui::CControlUI* row = list_->GetItemAt(i);
        auto* option =
            row ? dynamic_cast<dui::COptionUI*>(row->FindControlByName(L"SelectOpt")) : nullptr;
        if (option != nullptr && option->IsSelected()) {
            return static_cast<int>(option->GetTag());
        }
    }
    return -1;
}

void CCameraListUI::Finish(bool ok) {
    // finished_ stops a second outcome, for example a close click arriving after the result has
    // already finished the window.
    if (finished_) {
        return;
    }
    finished_ = true;
    if (delegate_ != nullptr) {
        delegate_->OnCameraListResult(ok);
    }
    Close(1);
}

void CCameraListUI::OnClick(dui::TNotifyUI& msg) {
    if (msg.pSender == nullptr || finished_) {
        return;
    }
    const std::wstring name = msg.pSender->GetName();
    if (name == L"camera_ok_btn") {
        const int index = GetSelectedIndex();
        if (index < 0) {
            MessageBoxW(hwnd_, L"请选择设备", L"提示", MB_OK);
            return;
        }
        // pending_ blocks a second selection while one is still opening. Both buttons stay
        // disabled until WM_CAMERA_OPEN_RESULT re-enables them.
        if (delegate_ != nullptr && !pending_) {
            pending_ = true;
            EnableControl(L"camera_ok_btn", false);
            EnableControl(L"camera_cancle_btn", false);
            delegate_->OnCameraSelected(index);
        }
    } else if (name == L"camera_list_close_btn") {
        // While a chosen camera is still opening, closing would leave its
        // result with no window; the close waits for that result.
        if (!pending_) {
            Finish(false);
        }
    }
}

LRESULT CCameraListUI::HandleCustomMessage(UINT message, WPARAM wparam, LPARAM lparam,
                                           bool& handled) {
    // wparam 1 means the camera opened and 0 means it failed; any other value only re-enables the
    // buttons.
    if (message == WM_CAMERA_OPEN_RESULT) {
        pending_ = false;
        EnableControl(L"camera_ok_btn", true);
        EnableControl(L"camera_cancle_btn", true);
        if (wparam == 1) {
            Finish(true);
        } else if (wparam == 0 && !finished_) {
            // An answer of 0 means the candidate gives up the camera: the delegate is told and the
            // window closes. Any other answer keeps the window open for another choice.
            if (show_warning_(L"摄像头打开失败，请确认设备连接", hwnd_) == 0) {
                finished_ = true;
                if (delegate_ != nullptr) {
                    delegate_->OnCameraListFailed();
                }
                Close(1);
            }
        }
    }
    return CQSExamSystemBaseUI::HandleCustomMessage(message, wparam, lparam, handled);
}
