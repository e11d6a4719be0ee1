#pragma once

// The camera test of the environment check: a small preview with a camera
// selector near the top right of the check window, and its close button, a
// small owned window kept at the preview's top right corner.

#include "foundation/task_thread_slot.h"
#include "platform/dui/video_preview.h"
#include "ui/qs_exam_system_base_ui.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CCameraTestUIDelegate {
public:
    virtual void OnCameraTestSelect(int index) { (void)index; }

protected:
    ~CCameraTestUIDelegate() = default;
};

class CCameraTestUI : public CQSExamSystemBaseUI {
public:
    // Carries the camera names the lister found (a heap vector of UTF-8 names).
    static constexpr UINT kCameraNamesMessage = WM_APP + 0x3F2;

    using PreviewPublisher =
        std::function<bool(const std::shared_ptr<dui::VideoFrameSink>& sink, const RECT& box)>;
    using PreviewClearer = std::function<void(const std::shared_ptr<dui::VideoFrameSink>& sink)>;
    // Lists the usable cameras (refreshing the device list); runs on a worker
    // thread of the window's own, never on the UI thread, so a slow device
    // cannot freeze the window. The window object joins that thread when it
    // goes.
    using CameraLister = std::function<std::vector<std::string>()>;

    void SetDelegate(CCameraTestUIDelegate* delegate) { delegate_ = delegate; }
    void SetPlacementParent(HWND parent) { placement_parent_ = parent; }
    void SetTopWindow(HWND top) { top_ = top; }
    void SetPreviewPublisher(PreviewPublisher publish, PreviewClearer clear) {
        publish_ = std::move(publish);
        clear_ = std::move(clear);
    }
    void SetCameraLister(CameraLister lister) { lister_ = std::move(lister); }
    void SetHintShower(std::function<void(const std::wstring&, HWND)> show) {
        show_hint_ = std::move(show);
    }

    bool SelectCamera();
    void PlaceTopWindow();

    void InitWindow() override;
    void Notify(dui::TNotifyUI& msg) override;
    void OnClick(dui::TNotifyUI& msg) override;

protected:
    LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
    LRESULT HandleCustomMessage(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override;
    void OnFinalMessage(HWND hwnd) override;
    LRESULT OnSysCommand(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override {
        return SwallowSysClose(message, wparam, lparam, handled);
    }

private:
    void FillCameraList(const std::vector<std::string>& names);

    CCameraTestUIDelegate* delegate_ = nullptr;
    HWND placement_parent_ = nullptr;
    HWND top_ = nullptr;
    PreviewPublisher publish_;
    PreviewClearer clear_;
    CameraLister lister_;
    std::function<void(const std::wstring&, HWND)> show_hint_;
    std::shared_ptr<dui::VideoFrameSink> sink_;
    dui::CControlUI* combo_ = nullptr;
    dui::CControlUI* open_btn_ = nullptr;
    bool first_selection_ = true;
    // Declared last: joined before the rest of the window goes.
    TaskThreadSlot lister_thread_{"camera-list"};
};

class CCameraTestTopUIDelegate {
public:
    virtual void OnCameraTestClose() {}

protected:
    ~CCameraTestTopUIDelegate() = default;
};

class CCameraTestTopUI : public CQSExamSystemBaseUI {
public:
    void SetDelegate(CCameraTestTopUIDelegate* delegate) { delegate_ = delegate; }
    void InitWindow() override { m_pm.SetDPI(QuantizedMainMonitorDpi()); }
    void OnClick(dui::TNotifyUI& msg) override;

private:
    CCameraTestTopUIDelegate* delegate_ = nullptr;
    bool closing_ = false;
};
