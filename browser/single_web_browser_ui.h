#pragma once

// One tab of the exam browser window: a title item in the window's tab bar and a content item
// in its content layout, under which the tab's browser view lies. The window keeps the tabs and
// does all locking; a tab builds, looks after and measures its two items.

#include "platform/dui/containers.h"
#include "platform/dui/control.h"
#include "platform/dui/paint_manager.h"

#include <string>

inline constexpr int kMainTabId = 333334;
inline constexpr int kSecondTabId = 333335;

class CSingleWebBrowserUI : public dui::IDialogBuilderCallback {
public:
    CSingleWebBrowserUI(dui::CPaintManagerUI* paint_manager, HWND host_window, int dpi);
    ~CSingleWebBrowserUI() override;
    CSingleWebBrowserUI(const CSingleWebBrowserUI&) = delete;
    CSingleWebBrowserUI& operator=(const CSingleWebBrowserUI&) = delete;

    dui::CControlUI* CreateControl(const std::wstring& class_name) override;

    // Builds both items and adds them to the two layouts; when either cannot be built nothing
    // is added.
    void BuildItems(dui::CContainerUI* title_layout, dui::CContainerUI* content_layout);
    // The user data and the close button of an existing title item again.
    void RefreshItems();
    // Takes the items out of the layouts (which free them).
    void RemoveItems(dui::CContainerUI* title_layout, dui::CContainerUI* content_layout);

    // The first non-empty title is kept; every title is shown.
    void SetTitle(const std::wstring& title);
    void ShowLoading();
    void ShowLoadEnd(bool ok);
    void SetProgress(int percent);
    bool IsBrowserVisible() const;
    // The browser view's rectangle in the host window's client coordinates.
    RECT ContentRect(bool progress_offset) const;
    void SetSelectedLook(bool on);
    void SetHoverLook(bool on);
    void LayoutTitleItem();
    // Sets the tab's option selected (which notifies "selectchanged").
    void Select();

    int GetTabId() const { return tab_id_; }
    void SetTabId(int id) { tab_id_ = id; }
    bool IsValid() const { return tab_id_ >= 0; }
    const std::wstring& GetAddress() const { return address_; }
    void SetAddress(const std::wstring& address) { address_ = address; }
    const std::wstring& GetTitle() const { return title_; }
    bool IsMain() const { return main_; }
    void SetMain(bool main) { main_ = main; }
    int GetBrowserId() const { return browser_id_; }
    void SetBrowserId(int id) { browser_id_ = id; }
    dui::CControlUI* GetTitleItem() const { return title_item_; }
    dui::CControlUI* GetContentItem() const { return content_item_; }
    bool HasItems() const { return title_item_ != nullptr && content_item_ != nullptr; }

private:
    dui::CControlUI* FindInTitle(const std::wstring& name) const;
    dui::CControlUI* FindInContent(const std::wstring& name) const;
    void ApplyUserData();

    dui::CPaintManagerUI* paint_manager_;
    HWND host_window_;
    int dpi_;
    dui::CControlUI* progress_ = nullptr;
    dui::CControlUI* title_item_ = nullptr;
    dui::CControlUI* content_item_ = nullptr;
    int tab_id_ = 0;
    std::wstring address_;
    std::wstring title_;
    bool main_ = false;
    int browser_id_ = 0;
};
