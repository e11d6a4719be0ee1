#pragma once

// The update prompt: shows the running version, the version the platform offers and its list of
// changes, and asks whether to update now. It only shows texts and reports the candidate's one
// answer through its delegate; the hub acts on it (the updater, or carrying on).

#include "ui/qs_exam_system_base_ui.h"

#include <string>

class CReadOnlyRichEditUI;

// Implemented by the hub.
class CUpdateVersionUIDelegate {
public:
    virtual ~CUpdateVersionUIDelegate() = default;
    // 1: update now, 0: not now. Called on the UI thread before the window closes.
    virtual void OnUpdateAnswer(int update) { (void)update; }
};

class CUpdateVersionUI : public CQSExamSystemBaseUI {
public:
    CUpdateVersionUI();
    ~CUpdateVersionUI() override;

    // Set by the opener before the window is created.
    void SetDelegate(CUpdateVersionUIDelegate* delegate) { delegate_ = delegate; }
    // The offered version without a leading "V" (4.2.1.0) and its changes, shown unchanged.
    void SetNewVersion(std::wstring version) { new_version_ = std::move(version); }
    void SetUpdateContent(std::wstring content) { update_content_ = std::move(content); }

    void InitWindow() override;
    void Notify(dui::TNotifyUI& msg) override;
    void OnClick(dui::TNotifyUI& msg) override;
    // Fills the two labels from the format texts of the layout and the content box; a control
    // missing from the layout is skipped. Runs once per window: the labels keep no placeholder.
    virtual void SetUpdateTexts();

protected:
    // The kit's plain handling: this window may be hidden.
    LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
    // A press on the content box, its scroll bar included, goes no further.
    LRESULT OnLButtonDown(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override;
    // The base's handling, and the mouse wheel over the content box scrolls it.
    LRESULT HandleCustomMessage(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override;
    dui::CControlUI* CreateControl(const std::wstring& class_name) override;

private:
    dui::CControlUI* hint_label_ = nullptr;
    dui::CControlUI* title_label_ = nullptr;
    dui::CControlUI* content_box_ = nullptr;
    CUpdateVersionUIDelegate* delegate_ = nullptr;
    std::wstring new_version_;
    std::wstring update_content_;
};

// A layout text with its first "%s" replaced by value and "%%" read as "%" (what a wide printf
// of the text with one text argument gives); a text without "%s" stays as it is otherwise.
std::wstring FormatLayoutText(const std::wstring& format, const std::wstring& value);
