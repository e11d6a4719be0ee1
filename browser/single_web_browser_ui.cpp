/*
 * Manages one tab's pair of skin items: a title item in the tab bar, and a content item holding
 * the progress bar, the panel shown when a load fails, and the browser area. BuildItems creates
 * both from their XML and adds them to the given layouts. RemoveItems takes them out and clears
 * the cached pointers. The remaining methods find controls inside the items by name, so they do
 * nothing before BuildItems or after RemoveItems. ContentRect works out where the browser goes
 * from the host window's currently visible chrome and the DPI given at construction.
 */
#include "browser/single_web_browser_ui.h"

#include "browser/exam_window_rules.h"
#include "platform/dui/controls.h"
#include "platform/dui/dialog_builder.h"
#include "platform/win/message_loop.h"

namespace {

constexpr std::uint32_t kTabNormalColor = 0xFF2A2D4F;
constexpr std::uint32_t kTabSelectedColor = 0xFF3D4170;
constexpr std::uint32_t kTabHoverColor = 0xFF33375E;

} // namespace

CSingleWebBrowserUI::CSingleWebBrowserUI(dui::CPaintManagerUI* paint_manager, HWND host_window,
                                         int dpi)
    : paint_manager_(paint_manager), host_window_(host_window), dpi_(dpi) {}

CSingleWebBrowserUI::~CSingleWebBrowserUI() = default;

dui::CControlUI* CSingleWebBrowserUI::CreateControl(const std::wstring&) {
    // No custom control types are supplied; the builder gets null for any class name it asks
    // about.
    return nullptr;
}

void CSingleWebBrowserUI::BuildItems(dui::CContainerUI* title_layout,
                                     dui::CContainerUI* content_layout) {
    if (title_layout == nullptr || content_layout == nullptr) {
        return;
    }
    dui::CDialogBuilder title_builder;
    dui::CControlUI* title = title_builder.Create(L"WebBrowerTitleItem.xml", this);
    dui::CDialogBuilder content_builder;
    dui::CControlUI* content = content_builder.Create(L"WebBrowerContentItem.xml", this);
    // Deleting a null pointer is a no-op, so whichever item was built is freed. The cached
    // pointers keep their earlier values and nothing is added.
    if (title == nullptr || content == nullptr) {
        delete title;
        delete content;
        return;
    }
    title_item_ = title;
    content_item_ = content;
    title_layout->Add(title);
    content_layout->Add(content);
    // This must follow the assignments above, because the lookups go through title_item_.
    ApplyUserData();
    // Stays null if the skin has no such control; every progress step checks for that.
    progress_ = FindInContent(L"broswer_progress");
}

void CSingleWebBrowserUI::RefreshItems() {
    if (title_item_ != nullptr) {
        // Re-applies tab_id_ and main_ after they change; before BuildItems, nothing happens.
        ApplyUserData();
    }
}

void CSingleWebBrowserUI::RemoveItems(dui::CContainerUI* title_layout,
                                      dui::CContainerUI* content_layout) {
    if (title_layout != nullptr && title_item_ != nullptr) {
        title_layout->Remove(title_item_);
    }
    if (content_layout != nullptr && content_item_ != nullptr) {
        content_layout->Remove(content_item_);
    }
    // The pointers are cleared even when a layout was null, so later lookups all return null.
    title_item_ = nullptr;
    content_item_ = nullptr;
    progress_ = nullptr;
}

void CSingleWebBrowserUI::ApplyUserData() {
    // Both controls carry the tab id as text, e.g. tab 7 gives L"7".
    const std::wstring id = std::to_wstring(tab_id_);
    if (dui::CControlUI* option = FindInTitle(L"BookmarkPageOption"); option != nullptr) {
        option->SetUserData(id);
    }
    if (dui::CControlUI* close = FindInTitle(L"singlewebclose_btn"); close != nullptr) {
        close->SetUserData(id);
        // The main tab has no close button.
        close->SetVisible(!main_);
    }
}

dui::CControlUI* CSingleWebBrowserUI::FindInTitle(const std::wstring& name) const {
    return title_item_ != nullptr ? title_item_->FindControlByName(name) : nullptr;
}

dui::CControlUI* CSingleWebBrowserUI::FindInContent(const std::wstring& name) const {
    return content_item_ != nullptr ? content_item_->FindControlByName(name) : nullptr;
}

void CSingleWebBrowserUI::SetTitle(const std::wstring& title) {
    // title_ is stored only from the first non-empty title; later titles still update the label,
    // and an empty later title blanks it.
    if (title_.empty()) {
        if (title.empty()) {
            return;
        }
        title_ = title;
    }
    if (dui::CControlUI* option = FindInTitle(L"BookmarkPageOption"); option != nullptr) {
        option->SetText(title);
        option->SetToolTip(title);
    }
}

void CSingleWebBrowserUI::ShowLoading() {
    if (progress_ != nullptr) {
        // A load start shows the bar reset to 0, hides the failure panel and shows the browser
        // area.
        progress_->SetVisible(true);
        if (auto* bar = dynamic_cast<dui::CProgressUI*>(progress_); bar != nullptr) {
            bar->SetValue(0);
        }
    }
    if (dui::CControlUI* panel = FindInContent(L"content_vlayout"); panel != nullptr) {
        panel->SetVisible(false);
    }
    if (dui::CControlUI* area = FindInContent(L"Browser_HLayout"); area != nullptr) {
        area->SetVisible(true);
    }
}

void CSingleWebBrowserUI::ShowLoadEnd(bool ok) {
    if (progress_ != nullptr) {
        if (auto* bar = dynamic_cast<dui::CProgressUI*>(progress_); bar != nullptr) {
            // The bar is set to 100 and then hidden. A good load shows the browser area, and a
            // failed one shows the failure panel instead.
            bar->SetValue(100);
        }
        progress_->SetVisible(false);
    }
    if (dui::CControlUI* panel = FindInContent(L"content_vlayout"); panel != nullptr) {
        panel->SetVisible(!ok);
    }
    if (dui::CControlUI* area = FindInContent(L"Browser_HLayout"); area != nullptr) {
        area->SetVisible(ok);
    }
}

void CSingleWebBrowserUI::SetProgress(int percent) {
    // dynamic_cast of a null pointer gives null, so this is a no-op when the skin lacks the bar.
    if (auto* bar = dynamic_cast<dui::CProgressUI*>(progress_); bar != nullptr) {
        bar->SetValue(percent);
    }
}

bool CSingleWebBrowserUI::IsBrowserVisible() const {
    const dui::CControlUI* area = FindInContent(L"Browser_HLayout");
    // False while the content item is not built.
    return area != nullptr && area->IsVisible();
}

RECT CSingleWebBrowserUI::ContentRect(bool progress_offset) const {
    RECT client;
    GetClientRect(host_window_, &client);
    exam_window::TabChrome chrome;
    // Without a paint manager the default TabChrome is used; each part's visibility is read at
    // call time.
    if (paint_manager_ != nullptr) {
        const dui::CControlUI* bar = paint_manager_->FindControl(L"WebTitleHorLayout");
        chrome.tab_bar_visible = bar != nullptr && bar->IsVisible();
        const dui::CControlUI* strip = paint_manager_->FindControl(L"WebCloseHorLayout");
        chrome.close_strip_visible = strip != nullptr && strip->IsVisible();
        if (const dui::CControlUI* toolbar = paint_manager_->FindControl(L"aadaa");
            toolbar != nullptr) {
            chrome.has_toolbar = true;
            chrome.toolbar_height = toolbar->GetHeight();
        }
    }
    return exam_window::TabContentRect(client, chrome, dpi_, progress_offset);
}

void CSingleWebBrowserUI::SetSelectedLook(bool on) {
    if (title_item_ != nullptr) {
        // Selected and hover looks write the same background, so whichever call comes last decides
        // it.
        title_item_->SetBkImage(on ? L"web_skin\\tabbar_pushed.png"
                                   : L"web_skin\\tabbar_normal.png");
        title_item_->SetBkColor(on ? kTabSelectedColor : kTabNormalColor);
    }
}

void CSingleWebBrowserUI::SetHoverLook(bool on) {
    if (title_item_ != nullptr) {
        title_item_->SetBkImage(on ? L"web_skin\\tabbar_hot.png" : L"web_skin\\tabbar_normal.png");
        title_item_->SetBkColor(on ? kTabHoverColor : kTabNormalColor);
    }
}

void CSingleWebBrowserUI::LayoutTitleItem() {
    if (title_item_ == nullptr) {
        return;
    }
    // The option fills the whole item. The close button keeps its width and vertical position and
    // sits 6 pixels at 96 DPI from the right edge. For example, item.right 200 with a 16-wide
    // button gives 178..194.
    const RECT item = title_item_->GetPos();
    if (dui::CControlUI* option = FindInTitle(L"BookmarkPageOption"); option != nullptr) {
        option->SetPos(item);
    }
    if (dui::CControlUI* close = FindInTitle(L"singlewebclose_btn"); close != nullptr) {
        const RECT at = close->GetPos();
        const long width = at.right - at.left;
        const long right = item.right - dpi_ * 6 / 96;
        close->SetPos({right - width, at.top, right, at.bottom});
    }
}

void CSingleWebBrowserUI::Select() {
    // If the control is missing or not an option control, nothing is selected.
    if (auto* option = dynamic_cast<dui::COptionUI*>(FindInTitle(L"BookmarkPageOption"));
        option != nullptr) {
        option->Selected(true);
    }
}
