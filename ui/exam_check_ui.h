#pragma once

// The environment check window: the enabled items as rows with their state and text, a header
// with the progress, the overall result and the abnormal items, and the buttons that start the
// exam, check again, test the camera, open the help page or quit. It shows what the hub hands
// over as posted records and asks the hub for everything else through its delegate.

#include "platform/shell/shell_opener.h"
#include "proctoring/exam_check_types.h"
#include "ui/qs_exam_system_base_ui.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

// Implemented by the hub. Called on the UI thread.
class CExamCheckUIDelegate {
public:
    // true: start the exam; false: quit.
    virtual void OnStartExam(bool start) { (void)start; }
    // true: start a run; false: stop the one going.
    virtual void OnCheckRun(bool run) { (void)run; }
    virtual void OnCameraTest() {}

protected:
    ~CExamCheckUIDelegate() = default;
};

class CExamCheckUI : public CQSExamSystemBaseUI {
public:
    CExamCheckUI();
    ~CExamCheckUI() override;

    // Set by the opener before the window is created.
    void SetDelegate(CExamCheckUIDelegate* delegate) { delegate_ = delegate; }
    // The usable cameras' names, read when the camera item's result arrives.
    void SetCameraNames(std::function<std::vector<std::string>()> names) {
        camera_names_ = std::move(names);
    }
    // How the help page is opened; without one the click is only logged.
    void SetShellOpener(qs::platform::ShellOpener* opener) { shell_ = opener; }
    // Answers the confirm window's choice (2: go on); the modal confirm window by default.
    void SetConfirm(std::function<int(const std::wstring&, HWND)> confirm) {
        confirm_ = std::move(confirm);
    }

    void InitWindow() override;
    void Notify(dui::TNotifyUI& msg) override;
    void OnClick(dui::TNotifyUI& msg) override;

    // The help page: "services.ini" [exam_check] help_url when it is an https address, else
    // the platform's own page.
    static std::string HelpUrl();

    bool Passed() const { return passed_; }
    int LastResult() const { return last_result_; }

protected:
    LRESULT HandleCustomMessage(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override;
    LRESULT OnSysCommand(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override;

private:
    void BuildCheckList();
    void AddCheckRow(int item);
    void OnCheckItemResult(const CheckItemResult& result);
    void OnCheckFinished(const CheckSummary& summary);
    void ShowRunningItem(int item);
    void ShowProgress();
    void SetRowStatusIcon(dui::CControlUI* row, int status);
    void SetRowResult(dui::CControlUI* row, const std::wstring& text, int status);
    void ShowOverallResult(const std::wstring& summary, int result, int count);
    void SetResultButtons(bool start, bool again);
    void StartExamClicked();
    int TextWidth(dui::CControlUI* control, int available, int height);

    dui::CControlUI* check_list_ = nullptr;
    std::map<int, dui::CControlUI*> rows_;
    std::map<int, int> settled_;
    bool passed_ = false;
    int last_result_ = 0;
    CExamCheckUIDelegate* delegate_ = nullptr;
    std::function<std::vector<std::string>()> camera_names_;
    std::function<int(const std::wstring&, HWND)> confirm_;
    qs::platform::ShellOpener* shell_ = nullptr;
};
