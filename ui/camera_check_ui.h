#pragma once

// The camera windows of the face check: the no-camera window (retry, skip the
// camera or close) and the camera choice window (one row per camera; the
// choice is opened and confirmed before the window closes).

#include "platform/dui/containers.h"
#include "platform/dui/controls.h"
#include "ui/qs_exam_system_base_ui.h"

#include <functional>
#include <string>
#include <vector>

class CCameraCheckUIDelegate {
public:
    virtual void OnCameraCheckRetry() {}
    virtual void OnCameraCheckSkip() {}
    virtual void OnCameraCheckClose() {}

protected:
    ~CCameraCheckUIDelegate() = default;
};

class CCameraCheckUI : public CQSExamSystemBaseUI {
public:
    void SetDelegate(CCameraCheckUIDelegate* delegate) { delegate_ = delegate; }

    void InitWindow() override;
    void OnClick(dui::TNotifyUI& msg) override;

protected:
    LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) override {
        return dui::WindowImplBase::HandleMessage(message, wparam, lparam);
    }
    LRESULT OnSysCommand(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override {
        return SwallowSysClose(message, wparam, lparam, handled);
    }

private:
    CCameraCheckUIDelegate* delegate_ = nullptr;
    bool answered_ = false;
};

class CCameraListDelegate {
public:
    virtual void OnCameraSelected(int index) { (void)index; }
    virtual void OnCameraListResult(bool ok) { (void)ok; }
    virtual void OnCameraListFailed() {}

protected:
    ~CCameraListDelegate() = default;
};

class CCameraListUI : public CQSExamSystemBaseUI {
public:
    CCameraListUI();

    void SetDelegate(CCameraListDelegate* delegate) { delegate_ = delegate; }
    // UTF-8 camera names in the order of the device list.
    void SetCameraNames(std::vector<std::string> names) { names_ = std::move(names); }
    // Replaceable for tests: the warning shown when the chosen camera fails
    // (answers 0 when the candidate skips the camera).
    void SetWarningShower(std::function<int(const std::wstring&, HWND)> show) {
        show_warning_ = std::move(show);
    }

    // The tag of the first selected row; -1 when none is.
    int GetSelectedIndex();

    void InitWindow() override;
    void OnClick(dui::TNotifyUI& msg) override;

protected:
    LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) override {
        return dui::WindowImplBase::HandleMessage(message, wparam, lparam);
    }
    LRESULT HandleCustomMessage(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override;
    LRESULT OnSysCommand(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override {
        return SwallowSysClose(message, wparam, lparam, handled);
    }

private:
    void Finish(bool ok);

    CCameraListDelegate* delegate_ = nullptr;
    std::vector<std::string> names_;
    dui::CContainerUI* list_ = nullptr;
    std::function<int(const std::wstring&, HWND)> show_warning_;
    bool pending_ = false;
    bool finished_ = false;
};
