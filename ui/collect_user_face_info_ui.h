#pragma once

// The face collection window (full screen: the candidate's name, the camera
// preview and the instructions of "face_check_config.ini") and its top bar,
// laid over the preview, whose scanning animation bounds one attempt and which
// shows the blink request.

#include "platform/dui/video_preview.h"
#include "ui/qs_exam_system_base_ui.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CCollectUserFaceInfoUIDelegate {
public:
    virtual void OnCollectClosed(int result) { (void)result; }
    virtual void OnCollectShown() {}
    virtual void OnCollectReopenCamera() {}

protected:
    ~CCollectUserFaceInfoUIDelegate() = default;
};

// The non-empty instruction lines of "face_check_config.ini" [info] (field_1 ... field_N).
std::vector<std::wstring> ReadFaceCheckInstructions(const std::wstring& iniPath);

class CCollectUserFaceInfoUI : public CQSExamSystemBaseUI {
public:
    using PreviewPublisher =
        std::function<bool(const std::shared_ptr<dui::VideoFrameSink>& sink, const RECT& box)>;
    using PreviewClearer = std::function<void(const std::shared_ptr<dui::VideoFrameSink>& sink)>;

    void SetDelegate(CCollectUserFaceInfoUIDelegate* delegate) { delegate_ = delegate; }
    void SetUserName(std::wstring name) { user_name_ = std::move(name); }
    // Set by the opener after it created the top bar.
    void SetTopWindow(HWND top) { top_ = top; }
    void SetPreviewPublisher(PreviewPublisher publish, PreviewClearer clear) {
        publish_ = std::move(publish);
        clear_ = std::move(clear);
    }

    void InitWindow() override;
    void Notify(dui::TNotifyUI& msg) override;

protected:
    LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
    LRESULT HandleCustomMessage(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override;
    LRESULT OnSysCommand(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override;

private:
    void MoveTopWindow();
    // Reports the result once and closes; a second finish does nothing.
    void Finish(int result);

    CCollectUserFaceInfoUIDelegate* delegate_ = nullptr;
    std::wstring user_name_;
    HWND top_ = nullptr;
    PreviewPublisher publish_;
    PreviewClearer clear_;
    std::shared_ptr<dui::VideoFrameSink> sink_;
    bool finished_ = false;
};

class CTopUIDelegate {
public:
    virtual void OnAnimationStarted() {}
    virtual void OnAnimationFinished() {}

protected:
    ~CTopUIDelegate() = default;
};

class CTopUI : public CQSExamSystemBaseUI {
public:
    static constexpr UINT_PTR kAnimationTimerId = 2021;
    static constexpr UINT kAnimationPeriodMs = 100;
    // The frames shown are 1, 3, ... 197: 99 frames, 98 ticks.
    static constexpr int kLastCounter = 199;

    void SetDelegate(CTopUIDelegate* delegate) { delegate_ = delegate; }
    // The blink request over the picture.
    void ShowBlinkHint(bool show);
    // The frame shown last (1 ... 197), 0 before the first.
    int GetShownFrame() const { return shown_; }
    bool IsAnimating() const { return animating_; }

    void InitWindow() override;

protected:
    LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
    LRESULT HandleCustomMessage(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override;

private:
    void StartAnimation();
    void ShowFrame();

    CTopUIDelegate* delegate_ = nullptr;
    dui::CControlUI* scan_ = nullptr;
    int counter_ = 1;
    int shown_ = 0;
    bool animating_ = false;
};
