#pragma once

// The exam window's tabs: at most two, the main tab in place 0 and the second tab in place 1,
// their title items in the tab bar and their content items in the content layout, which of them
// is shown, where their pages lie, and the exit controls that share the strip above the pages.
// The window owns one and hands it whatever concerns a tab. UI thread only.

#include "browser/browser_client.h"
#include "browser/single_web_browser_ui.h"
#include "platform/dui/paint_manager.h"

#include <array>
#include <memory>
#include <string>

class ExamWindowTabs {
public:
    explicit ExamWindowTabs(dui::CPaintManagerUI& paint_manager) : pm_(paint_manager) {}
    ExamWindowTabs(const ExamWindowTabs&) = delete;
    ExamWindowTabs& operator=(const ExamWindowTabs&) = delete;

    // Binds the tabs to the created window and its client, and finds the two layouts.
    void Attach(HWND hwnd, std::shared_ptr<CBrowserClient> client);

    CSingleWebBrowserUI* Get(int place) const;
    CSingleWebBrowserUI* Current() const { return current_; }
    // The current tab when it has a valid id, else none.
    CSingleWebBrowserUI* ValidCurrent() const;
    CSingleWebBrowserUI* Find(int tab_id) const;

    // Opens the address in the tab of the place, making the tab and its browser when the place
    // is empty, and chooses that tab.
    void Open(int place, bool main, const std::wstring& address, int dpi);
    // Shows the tab with the id (none: no tab shown) and hides the one shown before.
    void Select(int tab_id);
    // Takes the tab whose browser has closed out of both layouts and shows the other one.
    void Remove(int tab_id);
    // The tab's browser exists: it is stored and the tab is chosen again.
    void OnBrowserCreated(int tab_id, int browser_id);
    // A tab's hover look; the current tab keeps its selected look.
    void SetHover(int tab_id, bool hover);

    void ShowLoadStart(int tab_id, int browser_id);
    void ShowLoadEnd(int tab_id, int browser_id, bool ok);
    // Lays the title items out again and puts the pages over their content rectangles: every
    // tab's page, or only the current one.
    void Relayout(bool all);
    // Shows or hides the tab bar; the pages are laid out again when it changes.
    void SetTabBarVisible(bool visible);

    // The exit strip and "关闭"; the strip shows only while the tab bar is hidden.
    void ExitControls(bool shown);
    void ExitControls() { ExitControls(exit_controls_shown_); }
    bool ExitControlsShown() const { return exit_controls_shown_; }
    void SetExitControlsShown(bool shown) { exit_controls_shown_ = shown; }

    // The browser whose main frame shows the address, else the current tab's (0: none).
    int BrowserOfFailedAddress(const std::wstring& address) const;
    // Destroys both tabs (the window's final message).
    void DestroyAll();

private:
    bool CreateBrowserWnd(int tab_id, const std::wstring& address, const RECT& rect, double zoom);
    int PlaceOf(int tab_id) const;

    dui::CPaintManagerUI& pm_;
    HWND hwnd_ = nullptr;
    std::shared_ptr<CBrowserClient> client_;
    dui::CContainerUI* title_layout_ = nullptr;
    dui::CContainerUI* content_layout_ = nullptr;
    std::array<std::unique_ptr<CSingleWebBrowserUI>, 2> tabs_;
    CSingleWebBrowserUI* current_ = nullptr;
    // An address for the second tab that arrived before its browser existed.
    std::wstring pending_second_address_;
    bool exit_controls_shown_ = true;
};
