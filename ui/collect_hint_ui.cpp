/*
 * Two small windows that each report one answer and close. CCollectHintUI, on init, shows either
 * its cancel button or its reselect button, depending on the flag the opener set. In each window,
 * OnClick maps the clicked control's name to a delegate member pointer. The answered_ flag lets it
 * report that choice at most once, and the window then closes with 1. COpenCameraHintUI passes
 * clicks it does not map on to the base window, while CCollectHintUI drops them.
 */
#include "ui/collect_hint_ui.h"

void CCollectHintUI::InitWindow() {
    CenterTopmostInitWindow();
    dui::CControlUI* cancel = m_pm.FindControl(L"collect_cancle_btn");
    dui::CControlUI* reselect = m_pm.FindControl(L"collect_return_btn");
    // If either control is missing from the layout, both keep the visibility the layout gives
    // them.
    if (cancel != nullptr && reselect != nullptr) {
        cancel->SetVisible(!several_cameras_);
        reselect->SetVisible(several_cameras_);
    }
}

void CCollectHintUI::OnClick(dui::TNotifyUI& msg) {
    if (msg.pSender == nullptr) {
        return;
    }
    const std::wstring name = msg.pSender->GetName();
    void (CCollectHintUIDelegate::*choice)() = nullptr;
    // The close button and the cancel button give the same answer.
    if (name == L"hint_close_btn" || name == L"collect_cancle_btn") {
        choice = &CCollectHintUIDelegate::OnCollectHintCancel;
    } else if (name == L"collect_return_btn") {
        choice = &CCollectHintUIDelegate::OnCollectHintReturn;
    } else if (name == L"collect_retry_btn") {
        choice = &CCollectHintUIDelegate::OnCollectHintRetry;
    }
    // A second click that arrives while the window is closing is not a second answer.
    if (choice == nullptr || answered_) {
        return;
    }
    answered_ = true;
    if (delegate_ != nullptr) {
        (delegate_->*choice)();
    }
    Close(1);
}

void COpenCameraHintUI::OnClick(dui::TNotifyUI& msg) {
    if (msg.pSender == nullptr) {
        return;
    }
    const std::wstring name = msg.pSender->GetName();
    void (COpenCameraHintUIDelegate::*choice)() = nullptr;
    if (name == L"hint_close_btn") {
        choice = &COpenCameraHintUIDelegate::OnOpenCameraHintClose;
    } else if (name == L"collect_cancle_btn") {
        choice = &COpenCameraHintUIDelegate::OnOpenCameraHintCancel;
    } else if (name == L"collect_retry_btn") {
        choice = &COpenCameraHintUIDelegate::OnOpenCameraHintRetry;
    }
    if (choice != nullptr && !answered_) {
        answered_ = true;
        if (delegate_ != nullptr) {
            (delegate_->*choice)();
        }
        Close(1);
        return;
    }
    CQSExamSystemBaseUI::OnClick(msg);
}
