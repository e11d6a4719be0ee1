#include "browser/multi_tab_page_web_browser_ui.h"
#include "browser/page_popups.h"
#include "hub/qs_web_exam_system_dlg.h"
#include "hub/window_openers.h"
#include "ui/window_messages.h"

#include <memory>
#include <string>

void OpenWebBrowserWindow(CQSWebExamSystemDlg& hub, LPARAM lparam) {
    std::unique_ptr<std::wstring> address = TakeRecord<std::wstring>(lparam);
    if (!address) {
        return;
    }
    HubWindowTable& windows = hub.Windows();
    // One exam window at a time: a second start while it is open changes nothing.
    if (windows.ClearIfGone(WND_WEB_BROWSER)) {
        return;
    }
    auto window = std::make_unique<CMultiTabPageWebBrowserUI>();
    auto input_hint = std::make_unique<CInputHintUI>();
    auto page_change = std::make_unique<CPageChangeUI>();
    const HWND hwnd =
        OpenExamBrowserWindow(*window, *input_hint, *page_change, hub.GetSafeHwnd(),
                              hub.BrowserLink(), hub.BrowserLink(), hub.BrowserLink(), *address);
    // A window whose layout cannot be built is destroyed and still reports its close: the
    // object goes into the table either way and is freed on WM_WINDOW_CLOSED.
    windows.Set(WND_WEB_BROWSER, std::move(window));
    if (hwnd != nullptr) {
        windows.Set(WND_INPUT_HINT, std::move(input_hint));
        windows.Set(WND_PAGE_CHANGE, std::move(page_change));
    }
}
