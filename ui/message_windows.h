#pragma once

// The modal message windows. Each show function builds its window on its own stack, runs it
// modally on the UI thread and returns the code of the button pressed (0 when the window was
// closed from outside). For the message, confirm and environment-check confirm windows one
// process-wide pointer per kind, under its own lock, names the open window, so that a newer
// window of the kind, and owners that are closing, can close it with Close(1).

#include "platform/dui/window_wnd.h"

#include <atomic>
#include <mutex>
#include <string>

class CHintUI;
class CHintExUI;
class CExamCheckHintUI;

extern CHintUI* g_pHintUI;
extern CHintExUI* g_pHintExUI;
extern CExamCheckHintUI* g_pExamCheckHintUI;
// Each lock guards its pointer alone; a closer holds it while it asks the window to close.
extern std::recursive_mutex g_HintUILock;
extern std::recursive_mutex g_HintExUILock;
extern std::recursive_mutex g_ExamCheckHintUILock;

// Closes the open window of a kind, if any (safe from any thread).
void CloseOpenHintUI();
void CloseOpenHintExUI();
void CloseOpenExamCheckHintUI();
// Whether a message window of any of those kinds is open (safe from any thread).
bool AnyHintUIOpen();

// The message window: one or two buttons (modes 1, 2, 4, 5, 6).
class CHintUI : public dui::WindowImplBase {
public:
    CHintUI();
    ~CHintUI() override;

    // Closes an open message window first; answers 2 (ok), 3 (cancel), 1 (close) or 0.
    static int ShowHint(std::wstring message, int mode = 2, int alignLeft = 0);
    // Shown over a parent; does not close an open message window.
    static int ShowHintWithParent(std::wstring message, HWND parent, int mode = 2);

    std::wstring GetWindowClassName() const override { return L"HintUI"; }
    std::wstring GetSkinFile() override { return skin_file_; }
    virtual std::wstring GetSkinFolder() { return L"Skin"; }
    void InitWindow() override;
    void OnClick(dui::TNotifyUI& msg) override;
    LRESULT MessageHandler(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override;
    int GetResult() const { return result_; }

protected:
    LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
    LRESULT OnCreate(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override;

private:
    static int Run(std::wstring message, HWND parent, int mode, int alignLeft, bool closePrevious);

    int mode_ = 2;
    int align_left_ = 0;
    std::wstring skin_file_ = L"HintUI.xml";
    std::wstring message_;
    int result_ = 0;
    int dpi_;
};

// The two-button confirm window.
class CHintExUI : public dui::WindowImplBase {
public:
    CHintExUI();
    ~CHintExUI() override;

    // Closes an open confirm window first; answers 2 (ok), 3 (cancel) or 0.
    static int ShowHintEx(std::wstring message, HWND parent, int mode = 0);

    std::wstring GetWindowClassName() const override { return L"HintExUI"; }
    std::wstring GetSkinFile() override { return skin_file_; }
    virtual std::wstring GetSkinFolder() { return L"Skin"; }
    void InitWindow() override;
    void OnClick(dui::TNotifyUI& msg) override;
    LRESULT MessageHandler(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override;

protected:
    LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
    LRESULT OnCreate(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override;

private:
    int mode_ = 2;
    std::wstring skin_file_ = L"HintExUI.xml";
    std::wstring message_;
    int result_ = 0;
    int dpi_;
};

// The environment-check confirm window.
class CExamCheckHintUI : public dui::WindowImplBase {
public:
    CExamCheckHintUI();
    ~CExamCheckHintUI() override;

    // Closes an open window of the kind first; answers 2 (sure), 1 (cancel) or 0 (close button
    // or closed from outside).
    static int ShowExamCheckHint(std::wstring message, HWND parent);

    std::wstring GetWindowClassName() const override { return L"ExamCheckHintUI"; }
    std::wstring GetSkinFile() override { return L"ExamCheckHintUI.xml"; }
    virtual std::wstring GetSkinFolder() { return L"Skin"; }
    void InitWindow() override;
    void OnClick(dui::TNotifyUI& msg) override;
    LRESULT MessageHandler(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override;

protected:
    LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
    LRESULT OnCreate(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override;

private:
    std::wstring title_;
    int number_ = 0;
    std::wstring message_;
    int result_ = 0;
    int dpi_;
};

// The camera warning window; keeps no pointer, so it never closes or is closed by another.
class CWarningHintUI : public dui::WindowImplBase {
public:
    CWarningHintUI();
    ~CWarningHintUI() override;

    // Answers 2 (sure), 1 (close) or 0 (skip).
    static int ShowWarningHint(std::wstring message, HWND parent);

    std::wstring GetWindowClassName() const override { return L"WarningHintUI"; }
    std::wstring GetSkinFile() override { return skin_file_; }
    virtual std::wstring GetSkinFolder() { return L"Skin"; }
    void InitWindow() override;
    void OnClick(dui::TNotifyUI& msg) override;
    LRESULT MessageHandler(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override;

protected:
    LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
    LRESULT OnCreate(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override;

private:
    std::wstring skin_file_ = L"CameraHintUI.xml";
    std::wstring message_;
    int result_ = 0;
    int dpi_;
};
