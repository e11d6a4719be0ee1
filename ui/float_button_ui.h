#pragma once

// The float button: a small topmost bar with one toggle button "切出"/"切入" that reports each
// press to its delegate.

#include "ui/qs_exam_system_base_ui.h"

class CFloatButtonUIDelegate {
public:
    virtual void OnFloatButtonToggled(bool wasSwitchedOut) { (void)wasSwitchedOut; }

protected:
    ~CFloatButtonUIDelegate() = default;
};

class CFloatButtonUI : public CQSExamSystemBaseUI {
public:
    CFloatButtonUI();

    // Set by the opener before the window is created; may stay unset.
    void SetDelegate(CFloatButtonUIDelegate* delegate) { delegate_ = delegate; }

    void InitWindow() override;
    void OnClick(dui::TNotifyUI& msg) override;

protected:
    LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
    LRESULT OnSysCommand(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override {
        return SwallowSysClose(message, wparam, lparam, handled);
    }

private:
    CFloatButtonUIDelegate* delegate_ = nullptr;
    int dpi_;
};
