#pragma once

// The two small windows of a face check that went wrong: the time-out window
// (cancel, or choose another camera, and retry) and the camera failure window
// (close, cancel and retry). Each reports the candidate's one choice once and closes.

#include "ui/qs_exam_system_base_ui.h"

class CCollectHintUIDelegate {
public:
    virtual void OnCollectHintCancel() {}
    virtual void OnCollectHintReturn() {}
    virtual void OnCollectHintRetry() {}

protected:
    ~CCollectHintUIDelegate() = default;
};

class CCollectHintUI : public CQSExamSystemBaseUI {
public:
    // Set by the opener before the window is created.
    void SetDelegate(CCollectHintUIDelegate* delegate) { delegate_ = delegate; }
    // With several cameras the window offers another camera instead of cancel.
    void SetMultipleCameras(bool several) { several_cameras_ = several; }

    void InitWindow() override;
    void OnClick(dui::TNotifyUI& msg) override;

protected:
    LRESULT OnSysCommand(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override {
        return SwallowSysClose(message, wparam, lparam, handled);
    }

private:
    CCollectHintUIDelegate* delegate_ = nullptr;
    bool several_cameras_ = false;
    bool answered_ = false;
};

class COpenCameraHintUIDelegate {
public:
    virtual void OnOpenCameraHintClose() {}
    virtual void OnOpenCameraHintCancel() {}
    virtual void OnOpenCameraHintRetry() {}

protected:
    ~COpenCameraHintUIDelegate() = default;
};

class COpenCameraHintUI : public CQSExamSystemBaseUI {
public:
    void SetDelegate(COpenCameraHintUIDelegate* delegate) { delegate_ = delegate; }

    void InitWindow() override { CenterTopmostInitWindow(); }
    void OnClick(dui::TNotifyUI& msg) override;

protected:
    LRESULT OnSysCommand(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override {
        return SwallowSysClose(message, wparam, lparam, handled);
    }

private:
    COpenCameraHintUIDelegate* delegate_ = nullptr;
    bool answered_ = false;
};
