#pragma once

// The waiting window shown while a camera opens: small, centred and topmost.

#include "ui/qs_exam_system_base_ui.h"

class CLoadWaitingUI : public CQSExamSystemBaseUI {
public:
    void InitWindow() override { CenterTopmostInitWindow(); }

protected:
    LRESULT OnSysCommand(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override {
        return SwallowSysClose(message, wparam, lparam, handled);
    }
};
