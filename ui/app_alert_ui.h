#pragma once

// The proctor alert: a full-screen window with the title, message and button text of an alert,
// run modally by the hub until the candidate presses its button. A further alert for it arrives
// as WM_APP_ALERT and only replaces the texts.

#include "foundation/alert_record.h"
#include "ui/qs_exam_system_base_ui.h"

class CAppAlertUI : public CQSExamSystemBaseUI {
public:
    CAppAlertUI();
    ~CAppAlertUI() override;

    void SetAlertRecord(const AlertRecord& alert) { alert_ = alert; }
    const AlertRecord& GetAlertRecord() const { return alert_; }

    void InitWindow() override;
    // Covers the primary screen and comes to the top, without joining the topmost band.
    void FullScreen() override;
    void OnClick(dui::TNotifyUI& msg) override;

protected:
    LRESULT HandleCustomMessage(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override;
    LRESULT OnSysCommand(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override;

private:
    void ShowAlert();

    AlertRecord alert_;
};
