#pragma once

// The two popups above the exam browser window's toolbar: the input-hint popup lists the hints
// about the allowed input methods ("face_check_config.ini" [inputHint]); the page-zoom popup
// shows the page's zoom and offers zoom out, in and reset. Both are parked off-screen instead of
// hidden, and park themselves when the pointer leaves them, telling their delegate.

#include "browser/multi_tab_page_web_browser_ui_delegate.h"
#include "ui/qs_exam_system_base_ui.h"

#include <string>
#include <vector>

// The hint lines of "face_check_config.ini" in the program folder: field_1 ... field_N of
// [inputHint], N = field_count (at most kMaxInputHintLines), empty lines skipped, each cut to
// 1023 characters.
std::vector<std::wstring> ReadInputHintFields();
inline constexpr int kMaxInputHintLines = 100;

// Whether a popup sits at the parked position.
bool IsPopupParked(HWND popup);
// Moves a popup to the parked position with its size kept.
void ParkPopup(HWND popup);

class CInputHintUI : public CQSExamSystemBaseUI {
public:
    void SetDelegate(CInputHintUIDelegate* delegate) { delegate_ = delegate; }
    void InitWindow() override;

protected:
    LRESULT OnMouseMove(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override;
    LRESULT HandleCustomMessage(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override;

private:
    void ParkIfLeft(POINT client_point, bool left_window);

    dui::CControlUI* list_ = nullptr;
    CInputHintUIDelegate* delegate_ = nullptr;
};

class CPageChangeUI : public CQSExamSystemBaseUI {
public:
    void SetDelegate(CPageChangeUIDelegate* delegate) { delegate_ = delegate; }
    void InitWindow() override;
    void OnClick(dui::TNotifyUI& msg) override;

protected:
    LRESULT OnMouseMove(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override;
    LRESULT HandleCustomMessage(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override;

private:
    void ParkIfLeft(POINT client_point, bool left_window);

    CPageChangeUIDelegate* delegate_ = nullptr;
};
