#pragma once

// The exam browser's two modal windows: the page-load error window, which shows the failed
// address and error and offers refresh, exit or close, and the leave-page reminder.

#include "browser/browser_client.h"
#include "platform/dui/window_wnd.h"

#include <mutex>
#include <string>

class CWebHintUI;

// The page-load error window that is open (none at start), under its own lock.
extern CWebHintUI* g_pWebHintUI;
extern std::recursive_mutex g_WebHintUILock;
// Closes the open page-load error window with code 1, if any (safe from any thread).
void CloseOpenWebHintUI();

class CWebHintUI : public dui::WindowImplBase {
public:
    CWebHintUI();
    ~CWebHintUI() override;

    // Closes an open page-load error window first; answers 1 (refresh), 2 (exit) or 0 (closed,
    // also from outside).
    static int ShowWebHint(LoadErrorRecord record, HWND parent);

    std::wstring GetWindowClassName() const override { return L"WebHintUI"; }
    std::wstring GetSkinFile() override { return L"WebHintUI.xml"; }
    virtual std::wstring GetSkinFolder();
    void InitWindow() override;
    void OnClick(dui::TNotifyUI& msg) override;
    LRESULT MessageHandler(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override;

protected:
    LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
    LRESULT OnCreate(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override;

private:
    std::wstring address_;
    int error_code_ = 0;
    std::wstring error_text_;
    int result_ = 0;
    int dpi_;
};

class CWebCloseRemindUI : public dui::WindowImplBase {
public:
    explicit CWebCloseRemindUI(HWND parent);
    ~CWebCloseRemindUI() override;

    // Asks "离开此网站？" over the parent; answers 1 (leave) or 0 (stay).
    static int ShowCloseRemind(HWND parent);

    std::wstring GetWindowClassName() const override { return L"WebCloseRemindUI"; }
    std::wstring GetSkinFile() override { return skin_file_; }
    void SetSkinFile(std::wstring skin) { skin_file_ = std::move(skin); }
    virtual std::wstring GetSkinFolder();
    void InitWindow() override;
    void OnClick(dui::TNotifyUI& msg) override;

protected:
    LRESULT OnCreate(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override;
    LRESULT OnNcHitTest(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override;
    LRESULT HandleCustomMessage(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override;

private:
    std::wstring skin_file_;
    int result_ = 0;
    HWND parent_;
    int dpi_;
};
