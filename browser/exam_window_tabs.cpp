/*
 * Keeps the exam window's two tab places, each holding at most one tab object whose browser is
 * created asynchronously through the shared browser client. Open makes or reuses a place's tab;
 * the browser id arrives later in OnBrowserCreated, which loads any address queued for the second
 * place and selects the tab again. current_ points into tabs_ and is cleared whenever its tab is
 * removed or destroyed; Select hides the previous page, then lays out, places and shows the new
 * one. Changes to the tab bar or exit strip call Relayout so pages move at once.
 */
#include "browser/exam_window_tabs.h"

#include "foundation/log_writer.h"
#include "foundation/text_helpers.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_engine.h"
#include "platform/dui/containers.h"
#include "ui/window_messages.h"

namespace {

BrowserRect ToBrowserRect(const RECT& r) {
    return {static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.right),
            static_cast<int>(r.bottom)};
}

// An address as the logs may keep it: no query or fragment, which may carry a token.
std::string LoggableAddress(const std::wstring& address) {
    std::string text = WideToUtf8(address);
    const std::size_t cut = text.find_first_of("?#");
    if (cut != std::string::npos) {
        text = text.substr(0, cut) + "?…";
    }
    return text;
}

} // namespace

void ExamWindowTabs::Attach(HWND hwnd, std::shared_ptr<CBrowserClient> client) {
    hwnd_ = hwnd;
    client_ = std::move(client);
    // Attach must run before Open, which builds items into these layouts and creates browsers
    // through client_; a missing or non-container control gives null here.
    title_layout_ = dynamic_cast<dui::CContainerUI*>(pm_.FindControl(L"WebTitle_HLayout"));
    content_layout_ = dynamic_cast<dui::CContainerUI*>(pm_.FindControl(L"WebContent_TLayout"));
}

CSingleWebBrowserUI* ExamWindowTabs::Get(int place) const {
    // Places are 0 and 1 only; any other value, or an empty place, gives null.
    return place >= 0 && place < 2 ? tabs_[static_cast<std::size_t>(place)].get() : nullptr;
}

CSingleWebBrowserUI* ExamWindowTabs::ValidCurrent() const {
    return current_ != nullptr && current_->IsValid() ? current_ : nullptr;
}

CSingleWebBrowserUI* ExamWindowTabs::Find(int tab_id) const {
    for (const auto& tab : tabs_) {
        if (tab && tab->GetTabId() == tab_id) {
            return tab.get();
        }
    }
    return nullptr;
}

int ExamWindowTabs::PlaceOf(int tab_id) const {
    for (int place = 0; place < 2; ++place) {
        if (tabs_[static_cast<std::size_t>(place)] &&
            tabs_[static_cast<std::size_t>(place)]->GetTabId() == tab_id) {
            return place;
        }
    }
    return -1;
}

void ExamWindowTabs::Open(int place, bool main, const std::wstring& address, int dpi) {
    // Unlike Get, place is not range-checked here; callers pass 0 or 1.
    auto& slot = tabs_[static_cast<std::size_t>(place)];
    const bool created = !slot;
    if (created) {
        slot = std::make_unique<CSingleWebBrowserUI>(&pm_, hwnd_, dpi);
    }
    CSingleWebBrowserUI* tab = slot.get();
    // The tab id follows the place, not the order of opening, so reopening a place keeps its id.
    tab->SetTabId(place == 0 ? kMainTabId : kSecondTabId);
    tab->SetMain(main);
    tab->SetAddress(address);
    if (created) {
        tab->BuildItems(title_layout_, content_layout_);
        // A main tab hides the tab bar and any other shows it; ExitControls then shows the exit
        // strip only while the bar is hidden.
        SetTabBarVisible(!main);
        ExitControls();
        pm_.LayoutNow();
        // The browser is requested at the loading-state content rectangle; its id comes back later
        // through OnBrowserCreated.
        CreateBrowserWnd(tab->GetTabId(), address, tab->ContentRect(true), 0);
    } else {
        tab->RefreshItems();
        // A browser id of 0 means the tab's browser has not been created yet.
        if (tab->GetBrowserId() != 0) {
            if (client_) {
                client_->LoadUrl(tab->GetBrowserId(), address);
            }
        } else if (place == 1) {
            // Its browser is still being made: the address waits for it instead of being lost.
            pending_second_address_ = address;
        }
    }
    // OnBrowserCreated selects the tab again once its browser id is set.
    tab->Select();
    Select(tab->GetTabId());
}

bool ExamWindowTabs::CreateBrowserWnd(int tab_id, const std::wstring& address, const RECT& rect,
                                      double zoom) {
    if (!client_) {
        return false;
    }
    BrowserInfo info;
    info.tab_id = tab_id;
    info.rect = ToBrowserRect(rect);
    info.address = address;
    info.zoom_level = zoom;
    // The pending entry is added before the create call and removed only when that call fails.
    client_->AddPendingBrowser(info);
    CefWindowInfo window_info;
    window_info.parent = pm_.GetHost() != nullptr ? pm_.GetHost()->NativeContainer() : nullptr;
    window_info.bounds = {static_cast<int>(rect.left), static_cast<int>(rect.top),
                          static_cast<int>(rect.right - rect.left),
                          static_cast<int>(rect.bottom - rect.top)};
    if (!CefCreateBrowser(window_info, client_, WideToUtf8(address), CefBrowserSettings{})) {
        client_->RemovePendingBrowser(tab_id);
        // The address may carry a token: only its path goes to the log.
        WriteLog(L"cef_create.txt", "fun:CMultiTabPageWebBrowserUI::CreateBrowserWnd,\r\nurl:" +
                                        LoggableAddress(address) +
                                        ",\r\nCefBrowserHost::CreateBrowser失败");
        ::PostMessage(hwnd_, WM_WEB_CREATE_FAILED, 0, 0);
        return false;
    }
    return true;
}

void ExamWindowTabs::Select(int tab_id) {
    // Choosing the tab that is already current does nothing.
    if (current_ != nullptr && current_->GetTabId() == tab_id) {
        return;
    }
    if (current_ != nullptr && current_->IsValid() && client_) {
        current_->SetSelectedLook(false);
        client_->SetBrowserVisible(current_->GetBrowserId(), false);
    }
    // An unknown tab id leaves current_ null, so no tab is shown afterwards.
    current_ = Find(tab_id);
    if (current_ != nullptr && current_->IsValid() && client_) {
        if (auto* tabs = dynamic_cast<dui::CTabLayoutUI*>(content_layout_); tabs != nullptr) {
            // The content layout is switched only when that control really is a tab layout.
            tabs->SelectItem(tabs->GetItemIndex(current_->GetContentItem()));
        }
        current_->SetSelectedLook(true);
        // The page comes back where the bars around it are now: they may have come or gone
        // while it was hidden.
        pm_.LayoutNow();
        client_->SetBrowserRect(current_->GetBrowserId(),
                                ToBrowserRect(current_->ContentRect(false)));
        client_->ShowBrowser(current_->GetBrowserId(), current_->IsBrowserVisible());
    }
}

void ExamWindowTabs::SetTabBarVisible(bool visible) {
    dui::CControlUI* bar = pm_.FindControl(L"WebTitleHorLayout");
    // Returns early when the bar is missing or already in the asked state, so repeated calls cost
    // no relayout.
    if (bar == nullptr || bar->IsVisible() == visible) {
        return;
    }
    bar->SetVisible(visible);
    // The pages take the bar's room (or give it) at once.
    Relayout(true);
}

void ExamWindowTabs::Remove(int tab_id) {
    const int place = PlaceOf(tab_id);
    if (place < 0) {
        return;
    }
    auto& slot = tabs_[static_cast<std::size_t>(place)];
    CSingleWebBrowserUI* remembered = nullptr;
    // When the removed tab was current, the other place becomes the tab to select; removing a
    // background tab leaves the current one as it is.
    if (slot.get() == current_) {
        current_ = nullptr;
        remembered = tabs_[static_cast<std::size_t>(1 - place)].get();
    }
    slot->RemoveItems(title_layout_, content_layout_);
    // current_ was cleared above when it pointed here, so it never points at the destroyed tab.
    slot.reset();
    if (place == 1) {
        // An address waiting for the second place's browser is dropped with that place.
        pending_second_address_.clear();
    }
    // The bar goes before anything is laid out again, so the remaining page is placed without
    // it: laid out first, the page kept the bar's room as a blank band until its next load.
    SetTabBarVisible(false);
    ExitControls();
    if (remembered != nullptr && remembered->IsValid()) {
        remembered->Select();
        Select(remembered->GetTabId());
    }
    // A new layout at once: one pixel higher without repainting, then back.
    RECT rect;
    GetWindowRect(hwnd_, &rect);
    const int width = static_cast<int>(rect.right - rect.left);
    const int height = static_cast<int>(rect.bottom - rect.top);
    // SWP_NOSENDCHANGING keeps both resizes from sending WM_WINDOWPOSCHANGING, so a handler of
    // that message cannot alter them.
    SetWindowPos(hwnd_, nullptr, 0, 0, width, height + 1,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW | SWP_NOSENDCHANGING);
    SetWindowPos(hwnd_, nullptr, 0, 0, width, height,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSENDCHANGING);
}

void ExamWindowTabs::OnBrowserCreated(int tab_id, int browser_id) {
    CSingleWebBrowserUI* tab = Find(tab_id);
    if (tab == nullptr) {
        return;
    }
    tab->SetBrowserId(browser_id);
    // Only the second place ever has a queued address, because Open queues one only for place 1.
    if (tab == tabs_[1].get() && !pending_second_address_.empty() && client_) {
        client_->LoadUrl(tab->GetBrowserId(), pending_second_address_);
        pending_second_address_.clear();
    }
    // Selected again now that it has a browser to show.
    if (current_ == tab) {
        // Clearing current_ gets past Select's early return for the tab already current.
        current_ = nullptr;
    }
    tab->Select();
    Select(tab->GetTabId());
}

void ExamWindowTabs::SetHover(int tab_id, bool hover) {
    CSingleWebBrowserUI* tab = Find(tab_id);
    if (tab != nullptr && tab != current_) {
        tab->SetHoverLook(hover);
    }
}

void ExamWindowTabs::ShowLoadStart(int tab_id, int browser_id) {
    CSingleWebBrowserUI* tab = Find(tab_id);
    if (tab == nullptr || !client_) {
        return;
    }
    tab->ShowLoading();
    pm_.LayoutNow();
    // Laid out first so ContentRect reflects the loading look before the browser is moved.
    client_->SetBrowserRect(browser_id, ToBrowserRect(tab->ContentRect(true)));
    client_->ShowBrowser(browser_id, true);
}

void ExamWindowTabs::ShowLoadEnd(int tab_id, int browser_id, bool ok) {
    CSingleWebBrowserUI* tab = Find(tab_id);
    if (tab == nullptr || !client_) {
        return;
    }
    tab->ShowLoadEnd(ok);
    pm_.LayoutNow();
    client_->SetBrowserRect(browser_id, ToBrowserRect(tab->ContentRect(false)));
    // A failed load leaves the browser hidden.
    client_->ShowBrowser(browser_id, ok);
}

void ExamWindowTabs::Relayout(bool all) {
    pm_.LayoutNow();
    for (const auto& tab : tabs_) {
        if (tab) {
            tab->LayoutTitleItem();
        }
    }
    if (!client_) {
        return;
    }
    for (const auto& tab : tabs_) {
        // With all false only the current tab is placed; tabs that are not valid are skipped
        // either way.
        if (!tab || (!all && tab.get() != current_) || !tab->IsValid()) {
            continue;
        }
        client_->SetBrowserRect(tab->GetBrowserId(), ToBrowserRect(tab->ContentRect(false)));
        // A tab in the background keeps its page hidden; it is shown where it belongs when
        // it is chosen.
        if (tab.get() == current_) {
            client_->ShowBrowser(tab->GetBrowserId(), tab->IsBrowserVisible());
        }
    }
}

void ExamWindowTabs::ExitControls(bool shown) {
    bool strip_changed = false;
    if (dui::CControlUI* strip = pm_.FindControl(L"WebCloseHorLayout"); strip != nullptr) {
        const dui::CControlUI* bar = pm_.FindControl(L"WebTitleHorLayout");
        // The strip shows only when asked and the tab bar is hidden or absent, so the two never
        // show together.
        const bool visible = shown && (bar == nullptr || !bar->IsVisible());
        strip_changed = strip->IsVisible() != visible;
        strip->SetVisible(visible);
    }
    if (dui::CControlUI* exit = pm_.FindControl(L"exit_btn"); exit != nullptr) {
        exit->SetVisible(shown);
    }
    // The pages take the strip's room (or give it back) at once, not at the next resize: a
    // hidden strip would otherwise stay a blank band over the page.
    if (strip_changed) {
        Relayout(true);
    }
}

int ExamWindowTabs::BrowserOfFailedAddress(const std::wstring& address) const {
    if (client_) {
        for (const auto& tab : tabs_) {
            if (!tab || !tab->IsValid()) {
                continue;
            }
            CefRefPtr<CefBrowser> browser = client_->GetBrowserById(tab->GetBrowserId());
            if (browser && browser->GetMainFrame() &&
                Utf8ToWide(browser->GetMainFrame()->GetURL()) == address) {
                return tab->GetBrowserId();
            }
        }
    }
    // When no valid tab's main frame is exactly at that address, the current tab's browser is
    // used, or 0 when there is none.
    return current_ != nullptr && current_->IsValid() ? current_->GetBrowserId() : 0;
}

void ExamWindowTabs::DestroyAll() {
    for (auto& tab : tabs_) {
        // Both places become empty, so Get, Find and ValidCurrent return null until Open runs
        // again.
        tab.reset();
    }
    current_ = nullptr;
}
