#include "browser/multi_tab_page_web_browser_ui.h"

#include "browser/page_popups.h"
#include "browser/web_hint_ui.h"
#include "foundation/file_helpers.h"
#include "foundation/log_writer.h"
#include "foundation/public_function.h"
#include "foundation/server_conf.h"
#include "foundation/text_helpers.h"
#include "net/debug_level_flags.h"
#include "net/proxy_flags.h"
#include "net/update_server_interface.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_engine.h"
#include "platform/dui/menu.h"
#include "platform/screen/screen_capture.h"
#include "platform/win/debug_output.h"
#include "platform/win/key_synthesizer.h"
#include "platform/win/profile_file.h"
#include "platform/win/screen_info.h"
#include "platform/win/virtual_keys.h"
#include "proctoring/input_method_manage.h"
#include "proctoring/network_check.h"
#include "qs_version.h"
#include "ui/message_windows.h"
#include "ui/qs_exam_system_base_ui.h"
#include "ui/window_handlers.h"
#include "ui/window_messages.h"

#include <chrono>
#include <cstdio>
#include <vector>

namespace {

std::mutex g_ExamBrowserWndLock;
HWND g_hExamBrowserWnd = nullptr;

constexpr std::uint32_t kPopupShownColor = 0xFF16182E;
constexpr std::uint32_t kPopupHiddenColor = 0xFF202340;
constexpr int kRefocusDelayMs = 500;
constexpr auto kWorkerGrace = std::chrono::milliseconds(500);

bool Inside(const RECT& r, POINT p) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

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

int DecimalOf(const std::wstring& text) {
    try {
        return std::stoi(text);
    } catch (...) {
        return -1;
    }
}

// The help page of "services.ini" [browser] help_url; only an https address is taken.
std::wstring ConfiguredHelpAddress() {
    const std::string configured = qs::win::GetProfileString(
        "browser", "help_url", "", 2048, WideToUtf8(GetExeFolder()) + "services.ini");
    return configured.rfind("https://", 0) == 0 ? Utf8ToWide(configured) : std::wstring();
}

} // namespace

HWND GetExamBrowserWindow() {
    std::lock_guard lock(g_ExamBrowserWndLock);
    return g_hExamBrowserWnd;
}

CMultiTabPageWebBrowserUI::CMultiTabPageWebBrowserUI() : dpi_(QuantizedMainMonitorDpi()) {}

CMultiTabPageWebBrowserUI::~CMultiTabPageWebBrowserUI() {
    // A window taken down without its final routine (its owner went first) still stops its
    // workers and gives back what it changed on the machine.
    StopRoutine();
    RestoreSystemChanges();
    if (client_) {
        client_->SetDelegate(nullptr);
        client_->GetCookieVisitor().SetDelegate(nullptr);
    }
    if (IsWindow(hwnd_)) {
        DestroyWindow(hwnd_);
    }
}

HWND CMultiTabPageWebBrowserUI::Create(HWND parent) {
    notify_wnd_ = parent;
    window_id_ = WND_WEB_BROWSER;
    const HWND hwnd = CWindowWnd::Create(parent, L"", WS_VISIBLE | WS_OVERLAPPEDWINDOW,
                                         WS_EX_APPWINDOW | WS_EX_ACCEPTFILES, 0, 0, 0, 0);
    if (hwnd == nullptr) {
        return nullptr;
    }
    const auto style = static_cast<std::uint32_t>(GetWindowLong(hwnd, GWL_STYLE));
    SetWindowLong(hwnd, GWL_STYLE,
                  static_cast<long>((style & ~WS_CAPTION) | WS_CLIPSIBLINGS | WS_CLIPCHILDREN));
    ShowWindow(true, true);
    return hwnd;
}

CSingleWebBrowserUI* CMultiTabPageWebBrowserUI::GetTab(int place) const {
    return place >= 0 && place < 2 ? tabs_[static_cast<std::size_t>(place)].get() : nullptr;
}

int CMultiTabPageWebBrowserUI::CallbackBrowser(const std::string& key) const {
    const std::optional<BridgeCaller> caller = callback_keys_.Lookup(key);
    return caller ? caller->browser_id : 0;
}

void CMultiTabPageWebBrowserUI::RegisterCallbackKey(const char* key, int browser_id,
                                                    const char* message_name) {
    callback_keys_.Register(key, client_ ? client_->GetBridgeCaller(browser_id, message_name)
                                         : BridgeCaller{browser_id, 0, true, std::string()});
}

std::wstring CMultiTabPageWebBrowserUI::GetSkinFolder() {
    return MessageWindowSkinFolder();
}

LRESULT CMultiTabPageWebBrowserUI::OnCreate(UINT, WPARAM, LPARAM, bool& handled) {
    handled = true;
    return OnCreateFromZipSkin(*this);
}

void CMultiTabPageWebBrowserUI::InitWindow() {
    system_changed_ = true;
    CPublicFunction::ChangeCustomPhraseByRegedit(0);
    {
        std::lock_guard lock(g_ExamBrowserWndLock);
        g_hExamBrowserWnd = hwnd_;
    }
    // Kept out of the program's own screen captures; a screenshot lifts this for its one shot.
    capture_excluded_ = GetHost() != nullptr ? GetHost()->NativeWindowId() : 0;
    if (capture_excluded_ != 0) {
        qs::screen::SetExamWindow(capture_excluded_);
        qs::screen::SetWindowCaptureExcluded(capture_excluded_, true);
    }
    CPublicFunction::SetDisableLockWorkstation(1);
    m_pm.SetDPI(dpi_);
    CenterWindow();
    ToFullScreen();
    HoldFrontWhenLocked();

    if (dui::CControlUI* label = m_pm.FindControl(L"versionLabel"); label != nullptr) {
        label->SetText(std::wstring(L"版本号:V") + QS_VERSION_WTEXT);
    }
    title_layout_ = dynamic_cast<dui::CContainerUI*>(m_pm.FindControl(L"WebTitle_HLayout"));
    content_layout_ = dynamic_cast<dui::CContainerUI*>(m_pm.FindControl(L"WebContent_TLayout"));
    input_control_ = m_pm.FindControl(L"input_ver");
    zoom_control_ = m_pm.FindControl(L"pageChange_ver");

    if (!client_) {
        client_ = std::make_shared<CBrowserClient>();
    }
    client_->SetPopupsAsTabs(true);
    client_->SetDelegate(this);
    client_->SetHostWindow(hwnd_);
    client_->GetCookieVisitor().SetDelegate(this);
    // The page bridge answers the exam site: the configured platform origins, the start
    // address's origin and, in mirror mode, the mirror site.
    std::vector<std::string> origins = client_->GetBridgeOrigins();
    if (!start_address_.empty()) {
        origins.push_back(OriginOf(WideToUtf8(start_address_)));
    }
    if (CPublicFunction::IsMirrorEnabled()) {
        origins.push_back(OriginOf(CPublicFunction::GetMirrorDomainUrl()));
    }
    client_->SetBridgeOrigins(origins);

    // "常见问题" is offered only when there is a help page to open.
    if (help_address_.empty()) {
        help_address_ = ConfiguredHelpAddress();
    }
    if (dui::CControlUI* help = m_pm.FindControl(L"helpVer"); help != nullptr) {
        help->SetVisible(!help_address_.empty());
    }
    if (dui::CControlUI* bar = m_pm.FindControl(L"WebTitleHorLayout"); bar != nullptr) {
        bar->SetVisible(false);
    }
    ExitControls(true);
    if (CPublicFunction::IsMirrorEnabled()) {
        for (const wchar_t* name :
             {L"setting_ver", L"setting_control", L"helpVer", L"help_control"}) {
            if (dui::CControlUI* control = m_pm.FindControl(name); control != nullptr) {
                control->SetVisible(false);
            }
        }
    }
    StartUpdateCheck(true);
    if (hub_ != nullptr) {
        hub_->OnBrowserWindowInit();
    }
}

void CMultiTabPageWebBrowserUI::ToFullScreen() {
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    SetWindowPos(hwnd_, nullptr, 0, 0, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowPos(hwnd_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    if (OutputLevelFlag.load()) {
        char line[256];
        std::snprintf(line, sizeof line, "fun:[%s],l:[%d],t:[%d],r:[%d],b:[%d]\r\n",
                      "CMultiTabPageWebBrowserUI::ToMaxScreen", 0, 0, width, height);
        qs::win::OutputDebugText(line);
    }
}

void CMultiTabPageWebBrowserUI::HoldFrontWhenLocked() {
    // On a desktop with a window manager, keys and the manager's own actions (switchers,
    // workspaces, "show desktop", other programs asking for the focus) can take the front away;
    // the host takes it back while the exam is locked.
    if (GetHost() != nullptr) {
        GetHost()->HoldFront(locked_.load());
    }
}

void CMultiTabPageWebBrowserUI::BackToTopmostWhenLocked() {
    if (locked_.load() && IsWindow(hwnd_)) {
        SetWindowPos(hwnd_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    }
}

void CMultiTabPageWebBrowserUI::ExitControls(bool shown) {
    bool strip_changed = false;
    if (dui::CControlUI* strip = m_pm.FindControl(L"WebCloseHorLayout"); strip != nullptr) {
        const dui::CControlUI* bar = m_pm.FindControl(L"WebTitleHorLayout");
        const bool visible = shown && (bar == nullptr || !bar->IsVisible());
        strip_changed = strip->IsVisible() != visible;
        strip->SetVisible(visible);
    }
    if (dui::CControlUI* exit = m_pm.FindControl(L"exit_btn"); exit != nullptr) {
        exit->SetVisible(shown);
    }
    // The pages take the strip's room (or give it back) at once, not at the next resize: a
    // hidden strip would otherwise stay a blank band over the page.
    if (strip_changed) {
        RelayoutTabs(true);
    }
}

// ---- notifications and clicks ----

void CMultiTabPageWebBrowserUI::Notify(dui::TNotifyUI& msg) {
    const std::wstring sender = msg.pSender != nullptr ? msg.pSender->GetName() : L"";
    if (msg.sType == L"windowinit") {
        if (CPublicFunction::IsCheckItemEnabled(5)) {
            std::vector<std::wstring> allowed;
            std::vector<std::wstring> defaults;
            CPublicFunction::GetInputMethodSettings(allowed, defaults);
            bool default_set = false;
            CInputMethodManage::GetInstance().ChangeInputMethodEnable(allowed, defaults,
                                                                      default_set);
        }
        std::wstring address = start_address_;
        if (address.empty()) {
            address = GetServerUrlFromConf(L"MainWebURL.ini", true) + L"/exam/test/examcode";
            start_address_ = address;
        }
        OpenTab(0, true, address);
        return;
    }
    if (msg.sType == L"windowsize") {
        OnWindowSize();
        return;
    }
    if (sender == L"BookmarkPageOption" && msg.pSender != nullptr &&
        !msg.pSender->GetUserData().empty()) {
        const int tab_id = DecimalOf(msg.pSender->GetUserData());
        if (msg.sType == L"selectchanged") {
            SelectTab(tab_id);
            return;
        }
        if (msg.sType == L"mouseenter" || msg.sType == L"mouseleave") {
            CSingleWebBrowserUI* tab = FindTab(tab_id);
            if (tab != nullptr && tab != current_tab_) {
                tab->SetHoverLook(msg.sType == L"mouseenter");
            }
            return;
        }
    }
    dui::WindowImplBase::Notify(msg);
}

void CMultiTabPageWebBrowserUI::OnClick(dui::TNotifyUI& msg) {
    const std::wstring name = msg.pSender != nullptr ? msg.pSender->GetName() : L"";
    if (name == L"singlewebclose_btn") {
        if (!msg.pSender->GetUserData().empty()) {
            PostMessage(WM_CLOSE, kCloseTab, DecimalOf(msg.pSender->GetUserData()));
        }
        return;
    }
    if (name == L"exit_btn" || name == L"err_close_btn") {
        OnExitClicked();
        return;
    }
    if (name == L"settingBtn") {
        ShowSettingsMenu();
        return;
    }
    if (name == L"refresh_btn" || name == L"err_refresh_btn") {
        CPublicFunction::ForceRefreshKeyboard();
        const std::weak_ptr<int> alive = alive_;
        DnsRepairTest(last_load_error_);
        if (alive.expired()) {
            return;
        }
        if (current_tab_ != nullptr && current_tab_->IsValid()) {
            Refresh(current_tab_->GetBrowserId());
        }
        return;
    }
    if (name == L"help_btn") {
        if (!help_address_.empty()) {
            OnOpenUrlInNewTab(WideToUtf8(help_address_));
        }
        return;
    }
    if (name == L"status_change_btn") {
        SwitchOutRule(msg.pSender->GetTag() != 0);
        return;
    }
    dui::WindowImplBase::OnClick(msg);
}

void CMultiTabPageWebBrowserUI::OnExitClicked() {
    if (exit_asked_) {
        return;
    }
    const std::weak_ptr<int> alive = alive_;
    const HWND hwnd = hwnd_;
    exit_asked_ = true;
    const int answer = CHintExUI::ShowHintEx(L"是否关闭程序？", hwnd, 0);
    if (alive.expired() || !IsWindow(hwnd)) {
        return;
    }
    exit_asked_ = false;
    if (answer == 2) {
        PostMessage(WM_CLOSE, kCloseExit, 0);
    } else {
        BackToTopmostWhenLocked();
    }
}

void CMultiTabPageWebBrowserUI::OnCloseRequest() {
    // The way out the page offers, and only while it offers it: a close request of the desktop
    // or an exit key never ends the exam at once, and does nothing while "关闭" is hidden (the
    // candidate has signed in on the page).
    if (!exit_controls_shown_) {
        qs::win::OutputDebugText(
            "CMultiTabPageWebBrowserUI::OnCloseRequest | 关闭 is hidden: request refused\r\n");
        return;
    }
    OnExitClicked();
}

void CMultiTabPageWebBrowserUI::Refresh(int browser_id) {
    if (!client_) {
        return;
    }
    // Ctrl held at the click: reload without the cache. The keyboard is asked, not the page:
    // the page lost the focus to the toolbar and with it the keys it saw held.
    if (qs::win::GetKeySynthesizer().IsKeyDown(qs::win::kVkControl)) {
        client_->ReloadBrowserIgnoreCache(browser_id);
    } else {
        client_->ReloadBrowser(browser_id);
    }
}

// ---- settings menu and update check ----

void CMultiTabPageWebBrowserUI::ShowSettingsMenu() {
    if (settings_menu_ != nullptr && IsWindow(settings_menu_)) {
        SetActiveWindow(hwnd_);
        ::PostMessage(settings_menu_, WM_CLOSE, 1, 0);
        settings_menu_ = nullptr;
        return;
    }
    dui::CControlUI* anchor = m_pm.FindControl(L"setting_ver");
    if (anchor == nullptr) {
        return;
    }
    POINT point{anchor->GetPos().left, anchor->GetPos().top - dpi_ * 80 / 96};
    ClientToScreen(hwnd_, &point);
    dui::CMenuWnd* menu =
        dui::CMenuWnd::CreateMenu(nullptr, L"settingMenu.xml", point, &m_pm, nullptr, 6);
    if (menu == nullptr || menu->GetMenuUI() == nullptr) {
        return;
    }
    settings_menu_ = menu->GetHWND();
    const struct {
        const wchar_t* name;
        const wchar_t* text;
    } rows[] = {{L"uploadLog", L"上传日志"}, {L"updateInstance", L"检查更新"}};
    for (const auto& row : rows) {
        auto* element = new dui::CMenuElementUI();
        element->SetName(row.name);
        element->SetText(row.text);
        element->SetFixedWidth(120);
        element->SetFixedHeight(40);
        element->SetTextColor(0xFFFFFFFF);
        if (std::wstring(row.name) == L"updateInstance" &&
            CUpdateServerInterface::GetInstance().IsUpdateAvailable()) {
            element->SetBkImage(L"SelectMenuBkImage.png");
            element->SetBkColor(0xFF3D4170);
        }
        menu->GetMenuUI()->Add(element);
    }
    menu->ResizeMenu();
}

void CMultiTabPageWebBrowserUI::OnMenuClick(const std::wstring& name) {
    settings_menu_ = nullptr;
    if (name == L"uploadLog") {
        const std::weak_ptr<int> alive = alive_;
        const int answer = CHintExUI::ShowHintEx(L"是否上传日志？", hwnd_, 0);
        if (alive.expired()) {
            return;
        }
        if (answer == 2) {
            if (hub_ != nullptr) {
                hub_->OnLogUploadRequest();
            }
        } else {
            BackToTopmostWhenLocked();
        }
    } else if (name == L"updateInstance") {
        StartUpdateCheck(false);
    }
}

void CMultiTabPageWebBrowserUI::StartUpdateCheck(bool silent) {
    if (CPublicFunction::IsMirrorEnabled() || stopped_ || update_thread_.Running()) {
        return;
    }
    update_thread_.Start([window = hwnd_, silent](std::stop_token stop) {
        const bool found = CUpdateServerInterface::GetInstance().CheckUpdate();
        // A check stopped with the window reports nothing (its request was ended).
        if (stop.stop_requested()) {
            return;
        }
        ::PostMessage(window, WM_UPDATE_AVAILABLE, 0, found ? 1 : 0);
        if (!silent) {
            ::PostMessage(window, WM_UPDATE_CHECK_RESULT, 0, found ? 1 : 0);
        }
    });
}

void CMultiTabPageWebBrowserUI::StartPhraseWatcher() {
    // One watcher at a time: an earlier one is stopped and joined before the next starts.
    watcher_.RequestStop();
    watcher_.Join();
    watcher_.Start([](std::stop_token stop) {
        for (int round = 0; round < 40 && !stop.stop_requested(); ++round) {
            if (CPublicFunction::GetCustomPhraseStatusFromRegedit() == 1) {
                CPublicFunction::ChangeCustomPhraseByRegedit(0);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
}

// ---- tabs ----

CSingleWebBrowserUI* CMultiTabPageWebBrowserUI::FindTab(int tab_id) const {
    for (const auto& tab : tabs_) {
        if (tab && tab->GetTabId() == tab_id) {
            return tab.get();
        }
    }
    return nullptr;
}

int CMultiTabPageWebBrowserUI::PlaceOfTab(int tab_id) const {
    for (int place = 0; place < 2; ++place) {
        if (tabs_[static_cast<std::size_t>(place)] &&
            tabs_[static_cast<std::size_t>(place)]->GetTabId() == tab_id) {
            return place;
        }
    }
    return -1;
}

void CMultiTabPageWebBrowserUI::OpenTab(int place, bool main, const std::wstring& address) {
    auto& slot = tabs_[static_cast<std::size_t>(place)];
    const bool created = !slot;
    if (created) {
        slot = std::make_unique<CSingleWebBrowserUI>(&m_pm, hwnd_, dpi_);
    }
    CSingleWebBrowserUI* tab = slot.get();
    tab->SetTabId(place == 0 ? kMainTabId : kSecondTabId);
    tab->SetMain(main);
    tab->SetAddress(address);
    if (created) {
        tab->BuildItems(title_layout_, content_layout_);
        SetTabBarVisible(!main);
        ExitControls();
        m_pm.LayoutNow();
        CreateBrowserWnd(tab->GetTabId(), address, tab->ContentRect(true), 0);
    } else {
        tab->RefreshItems();
        if (tab->GetBrowserId() != 0) {
            if (client_) {
                client_->LoadUrl(tab->GetBrowserId(), address);
            }
        } else if (place == 1) {
            // Its browser is still being made: the address waits for it instead of being lost.
            pending_second_address_ = address;
        }
    }
    tab->Select();
    SelectTab(tab->GetTabId());
}

bool CMultiTabPageWebBrowserUI::CreateBrowserWnd(int tab_id, const std::wstring& address,
                                                 const RECT& rect, double zoom) {
    if (!client_) {
        return false;
    }
    BrowserInfo info;
    info.tab_id = tab_id;
    info.rect = ToBrowserRect(rect);
    info.address = address;
    info.zoom_level = zoom;
    client_->AddPendingBrowser(info);
    CefWindowInfo window_info;
    window_info.parent = GetHost() != nullptr ? GetHost()->NativeContainer() : nullptr;
    window_info.bounds = {static_cast<int>(rect.left), static_cast<int>(rect.top),
                          static_cast<int>(rect.right - rect.left),
                          static_cast<int>(rect.bottom - rect.top)};
    if (!CefCreateBrowser(window_info, client_, WideToUtf8(address), CefBrowserSettings{})) {
        client_->RemovePendingBrowser(tab_id);
        // The address may carry a token: only its path goes to the log.
        WriteLog(L"cef_create.txt", "fun:CMultiTabPageWebBrowserUI::CreateBrowserWnd,\r\nurl:" +
                                        LoggableAddress(address) +
                                        ",\r\nCefBrowserHost::CreateBrowser失败");
        PostMessage(WM_WEB_CREATE_FAILED, 0, 0);
        return false;
    }
    return true;
}

void CMultiTabPageWebBrowserUI::SelectTab(int tab_id) {
    if (current_tab_ != nullptr && current_tab_->GetTabId() == tab_id) {
        return;
    }
    if (current_tab_ != nullptr && current_tab_->IsValid() && client_) {
        current_tab_->SetSelectedLook(false);
        client_->SetBrowserVisible(current_tab_->GetBrowserId(), false);
    }
    current_tab_ = FindTab(tab_id);
    if (current_tab_ != nullptr && current_tab_->IsValid() && client_) {
        if (auto* tabs = dynamic_cast<dui::CTabLayoutUI*>(content_layout_); tabs != nullptr) {
            tabs->SelectItem(tabs->GetItemIndex(current_tab_->GetContentItem()));
        }
        current_tab_->SetSelectedLook(true);
        // The page comes back where the bars around it are now: they may have come or gone
        // while it was hidden.
        m_pm.LayoutNow();
        client_->SetBrowserRect(current_tab_->GetBrowserId(),
                                ToBrowserRect(current_tab_->ContentRect(false)));
        client_->ShowBrowser(current_tab_->GetBrowserId(), current_tab_->IsBrowserVisible());
    }
}

void CMultiTabPageWebBrowserUI::SetTabBarVisible(bool visible) {
    dui::CControlUI* bar = m_pm.FindControl(L"WebTitleHorLayout");
    if (bar == nullptr || bar->IsVisible() == visible) {
        return;
    }
    bar->SetVisible(visible);
    // The pages take the bar's room (or give it) at once.
    RelayoutTabs(true);
}

void CMultiTabPageWebBrowserUI::RemoveTab(int tab_id) {
    const int place = PlaceOfTab(tab_id);
    if (place < 0) {
        return;
    }
    auto& slot = tabs_[static_cast<std::size_t>(place)];
    CSingleWebBrowserUI* remembered = nullptr;
    if (slot.get() == current_tab_) {
        current_tab_ = nullptr;
        remembered = tabs_[static_cast<std::size_t>(1 - place)].get();
    }
    slot->RemoveItems(title_layout_, content_layout_);
    slot.reset();
    if (place == 1) {
        pending_second_address_.clear();
    }
    // The bar goes before anything is laid out again, so the remaining page is placed without
    // it: laid out first, the page kept the bar's room as a blank band until its next load.
    SetTabBarVisible(false);
    ExitControls();
    if (remembered != nullptr && remembered->IsValid()) {
        remembered->Select();
        SelectTab(remembered->GetTabId());
    }
    // A new layout at once: one pixel higher without repainting, then back.
    RECT rect;
    GetWindowRect(hwnd_, &rect);
    const int width = static_cast<int>(rect.right - rect.left);
    const int height = static_cast<int>(rect.bottom - rect.top);
    SetWindowPos(hwnd_, nullptr, 0, 0, width, height + 1,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW | SWP_NOSENDCHANGING);
    SetWindowPos(hwnd_, nullptr, 0, 0, width, height,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSENDCHANGING);
}

void CMultiTabPageWebBrowserUI::OnLoadStartMessage(int tab_id, int browser_id) {
    CSingleWebBrowserUI* tab = FindTab(tab_id);
    if (tab == nullptr || !client_) {
        return;
    }
    tab->ShowLoading();
    m_pm.LayoutNow();
    client_->SetBrowserRect(browser_id, ToBrowserRect(tab->ContentRect(true)));
    client_->ShowBrowser(browser_id, true);
}

void CMultiTabPageWebBrowserUI::OnLoadEndMessage(int tab_id, int browser_id, bool ok,
                                                 int error_code) {
    CSingleWebBrowserUI* tab = FindTab(tab_id);
    if (tab == nullptr || !client_) {
        return;
    }
    // The error behind the tab's error panel is remembered too, so that its refresh button
    // repairs the name servers when a name did not resolve.
    if (!ok && error_code != 0) {
        last_load_error_ = error_code;
    }
    tab->ShowLoadEnd(ok);
    m_pm.LayoutNow();
    client_->SetBrowserRect(browser_id, ToBrowserRect(tab->ContentRect(false)));
    client_->ShowBrowser(browser_id, ok);
}

void CMultiTabPageWebBrowserUI::OnWindowSize() {
    if (dui::CControlUI* exit = m_pm.FindControl(L"exit_btn"); exit != nullptr) {
        RECT client;
        GetClientRect(hwnd_, &client);
        const RECT at = exam_window::ExitButtonRect(static_cast<int>(client.right), dpi_);
        exit->SetFixedWidth(60);
        exit->SetFixedHeight(27);
        exit->SetFloatPos(at);
    }
    if (skip_next_size_) {
        skip_next_size_ = false;
        return;
    }
    const bool all = relayout_all_tabs_;
    relayout_all_tabs_ = false;
    RelayoutTabs(all);
}

void CMultiTabPageWebBrowserUI::RelayoutTabs(bool all) {
    m_pm.LayoutNow();
    for (const auto& tab : tabs_) {
        if (tab) {
            tab->LayoutTitleItem();
        }
    }
    if (!client_) {
        return;
    }
    for (const auto& tab : tabs_) {
        if (!tab || (!all && tab.get() != current_tab_) || !tab->IsValid()) {
            continue;
        }
        client_->SetBrowserRect(tab->GetBrowserId(), ToBrowserRect(tab->ContentRect(false)));
        // A tab in the background keeps its page hidden; it is shown where it belongs when
        // it is chosen.
        if (tab.get() == current_tab_) {
            client_->ShowBrowser(tab->GetBrowserId(), tab->IsBrowserVisible());
        }
    }
}

// ---- page results, lock, screen cutting ----

void CMultiTabPageWebBrowserUI::RunPageResult(const char* key, const std::string& json) {
    const std::optional<BridgeCaller> caller = callback_keys_.Lookup(key);
    // A result nobody asked for, or for a page whose tab has closed since (a capture the
    // proctor asked for after "交卷"), goes nowhere; the log says so.
    const char* dropped = nullptr;
    if (!caller) {
        dropped = "no page asked for it";
    } else if (!client_ || !client_->GetBrowserById(caller->browser_id)) {
        dropped = "the page that asked is gone";
    }
    if (dropped != nullptr) {
        WriteLog(L"cefjs.txt",
                 FormatString("fun:[%s],key:[%s],dropped:[%s]\n",
                              "CMultiTabPageWebBrowserUI::RunPageResult", key, dropped));
        return;
    }
    // The frame that asked, not whichever frame of its tab used the bridge last.
    client_->ExecuteJavaScriptInFrame(*caller, std::string(key) + "(" + json + ")");
}

void CMultiTabPageWebBrowserUI::OnLockState(int state) {
    lock_report_.Report(state);
    locked_ = state > 0;
    HoldFrontWhenLocked();
    BackToTopmostWhenLocked();
}

void CMultiTabPageWebBrowserUI::SwitchOutRule(bool on) {
    dui::CControlUI* status = m_pm.FindControl(L"status_change");
    dui::CControlUI* button = m_pm.FindControl(L"status_change_btn");
    if (status == nullptr || !status->IsVisible() || button == nullptr) {
        return;
    }
    if (!on) {
        button->SetText(L"切入");
        button->SetTag(1);
        if (hub_ != nullptr) {
            hub_->OnStatusChange(false);
        }
        switching_out_ = true;
        SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
        switching_out_ = false;
    } else {
        button->SetText(L"切出");
        button->SetTag(0);
        if (hub_ != nullptr) {
            hub_->OnStatusChange(true);
        }
    }
}

// ---- popups and page fullscreen ----

void CMultiTabPageWebBrowserUI::UpdatePopups(POINT point) {
    if (input_control_ != nullptr) {
        ShowPopup(input_hint_popup_, input_control_,
                  Inside(exam_window::PopupHoverArea(input_control_->GetPos(), dpi_), point));
    }
    if (zoom_control_ != nullptr) {
        ShowPopup(zoom_popup_, zoom_control_,
                  Inside(exam_window::PopupHoverArea(zoom_control_->GetPos(), dpi_), point));
    }
}

void CMultiTabPageWebBrowserUI::ShowPopup(HWND popup, dui::CControlUI* control, bool show) {
    if (popup == nullptr || !IsWindow(popup) || control == nullptr) {
        return;
    }
    control->SetBkColor(show ? kPopupShownColor : kPopupHiddenColor);
    RECT popup_rect;
    GetWindowRect(popup, &popup_rect);
    const SIZE size{popup_rect.right - popup_rect.left, popup_rect.bottom - popup_rect.top};
    POINT corner{control->GetPos().left, control->GetPos().top};
    ClientToScreen(hwnd_, &corner);
    const RECT control_screen{corner.x, corner.y, corner.x + control->GetWidth(),
                              corner.y + control->GetHeight()};
    const POINT target =
        exam_window::PopupTarget(control_screen, size, dpi_, GetSystemMetrics(SM_CXSCREEN), show);
    if (popup_rect.left == target.x) {
        return;
    }
    SetActiveWindow(hwnd_);
    ::ShowWindow(popup, SW_SHOW);
    SetWindowPos(popup, nullptr, static_cast<int>(target.x), static_cast<int>(target.y), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (popup == zoom_popup_ && show && current_tab_ != nullptr && current_tab_->IsValid() &&
        client_) {
        client_->ReportBrowserZoom(current_tab_->GetBrowserId());
    }
}

void CMultiTabPageWebBrowserUI::PageFullscreen(bool on) {
    if (on) {
        if (current_tab_ == nullptr) {
            return;
        }
        GetWindowRect(hwnd_, &saved_rect_);
        const RECT content = current_tab_->ContentRect(false);
        const SIZE screen{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        const RECT target = exam_window::PageFullscreenRect(saved_rect_, content, screen);
        SetWindowPos(hwnd_, HWND_TOPMOST, static_cast<int>(target.left),
                     static_cast<int>(target.top), static_cast<int>(target.right - target.left),
                     static_cast<int>(target.bottom - target.top),
                     SWP_NOACTIVATE | SWP_NOSENDCHANGING);
        return;
    }
    if (saved_rect_.right - saved_rect_.left > 0 && saved_rect_.bottom - saved_rect_.top > 0) {
        // Back in place; while the exam is locked the window stays in the topmost band.
        SetWindowPos(hwnd_, locked_.load() ? HWND_TOPMOST : HWND_NOTOPMOST,
                     static_cast<int>(saved_rect_.left), static_cast<int>(saved_rect_.top),
                     static_cast<int>(saved_rect_.right - saved_rect_.left),
                     static_cast<int>(saved_rect_.bottom - saved_rect_.top), SWP_NOACTIVATE);
    }
}

// ---- load errors and the DNS repair ----

int CMultiTabPageWebBrowserUI::BrowserOfFailedAddress(const std::wstring& address) const {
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
    return current_tab_ != nullptr && current_tab_->IsValid() ? current_tab_->GetBrowserId() : 0;
}

void CMultiTabPageWebBrowserUI::OnLoadErrorMessage(const LoadErrorRecord& record) {
    last_load_error_ = record.error_code;
    // The tab that failed is reloaded on refresh, whichever tab is current.
    const int failed_browser = BrowserOfFailedAddress(record.address);
    const std::weak_ptr<int> alive = alive_;
    const int answer = CWebHintUI::ShowWebHint(record, hwnd_);
    if (alive.expired() || !IsWindow(hwnd_)) {
        return;
    }
    if (answer == 2) {
        PostMessage(WM_CLOSE, kCloseExit, 0);
    } else if (answer == 1) {
        DnsRepairTest(record.error_code);
        if (alive.expired()) {
            return;
        }
        if (failed_browser != 0 && client_) {
            client_->ReloadBrowser(failed_browser);
        }
    } else {
        BackToTopmostWhenLocked();
    }
}

void CMultiTabPageWebBrowserUI::DnsRepairTest(int code) {
    if (!exam_window::WantsDnsRepair(code, UseProxyFlag.load(), DirectConnectFlag.load(),
                                     CPublicFunction::GetIsNds())) {
        return;
    }
    last_load_error_ = 0;
    // The system's name servers change only on the candidate's word.
    const std::weak_ptr<int> alive = alive_;
    const int answer =
        CHintExUI::ShowHintEx(L"无法解析考试网站的地址，是否切换到公共DNS后重试？", hwnd_, 0);
    if (alive.expired() || answer != 2) {
        return;
    }
    WriteLog(L"mulweb.txt", "change dns");
    std::vector<DnsEntry> entries;
    CNetworkCheck::GetInstance().GetAdapterDnsServers(entries);
    if (!entries.empty()) {
        CNetworkCheck::GetInstance().SetPublicDns(entries);
    }
}

// ---- closing ----

bool CMultiTabPageWebBrowserUI::CloseWindowOfKind(WPARAM kind, LPARAM lparam) {
    switch (kind) {
    case kCloseExit:
        if (client_) {
            client_->SetCloseMode(CBrowserClient::kCloseAll);
            client_->CloseAllBrowsers(true);
        }
        return true;
    case kCloseTab: {
        CSingleWebBrowserUI* tab = FindTab(static_cast<int>(lparam));
        if (tab != nullptr && client_) {
            client_->SetCloseMode(CBrowserClient::kCloseTab);
            client_->CloseBrowserById(tab->GetBrowserId());
        }
        return true;
    }
    case kCloseBrowser:
        if (client_) {
            client_->SetCloseMode(CBrowserClient::kCloseTab);
            client_->CloseBrowserById(static_cast<int>(lparam));
        }
        return true;
    case kCloseSecondTab:
        if (tabs_[1] && client_) {
            client_->SetCloseMode(CBrowserClient::kCloseTab);
            client_->CloseBrowserById(tabs_[1]->GetBrowserId());
        }
        return true;
    case kCloseFinal:
        StopRoutine();
        return false; // the kit closes the window
    default:
        return true; // a plain close (kind 0) leaves the exam open
    }
}

void CMultiTabPageWebBrowserUI::StopRoutine() {
    if (stopped_) {
        return;
    }
    stopped_ = true;
    face_check_delivered_ = false;
    CloseOpenWebHintUI();
    CloseOpenHintUI();
    CloseOpenHintExUI();
    if (IsWindow(hwnd_)) {
        KillTimer(hwnd_, kRefocusTimerId);
    }
    // The update check's request ends on the stop; the window waits half a second for its
    // thread, and one that needs longer is joined when the window object goes.
    update_thread_.Stop(kWorkerGrace);
    watcher_.RequestStop();
    watcher_.Join();
}

void CMultiTabPageWebBrowserUI::RestoreSystemChanges() {
    if (capture_excluded_ != 0) {
        if (qs::screen::GetExamWindow() == capture_excluded_) {
            qs::screen::SetExamWindow(0);
        }
        qs::screen::SetWindowCaptureExcluded(capture_excluded_, false);
        capture_excluded_ = 0;
    }
    if (!system_changed_) {
        return;
    }
    system_changed_ = false;
    CPublicFunction::SetDisableLockWorkstation(0);
    CPublicFunction::WriteDebugLevelFlag(L"0");
    CInputMethodManage::GetInstance().SetInputMethodEnable();
}

void CMultiTabPageWebBrowserUI::OnFinalMessage(HWND hwnd) {
    RestoreSystemChanges();
    for (auto& tab : tabs_) {
        tab.reset();
    }
    current_tab_ = nullptr;
    if (hub_ != nullptr) {
        hub_->OnBrowserWindowClosed();
    }
    {
        std::lock_guard lock(g_ExamBrowserWndLock);
        if (g_hExamBrowserWnd == hwnd) {
            g_hExamBrowserWnd = nullptr;
        }
    }
    if (client_) {
        client_->SetDelegate(nullptr);
        client_->GetCookieVisitor().SetDelegate(nullptr);
    }
    if (notify_wnd_ != nullptr) {
        ::PostMessage(notify_wnd_, WM_WINDOW_CLOSED, static_cast<WPARAM>(window_id_), 0);
    }
    dui::WindowImplBase::OnFinalMessage(hwnd);
}

// ---- message routing ----

LRESULT CMultiTabPageWebBrowserUI::MessageHandler(UINT message, WPARAM wparam, LPARAM lparam,
                                                  bool& handled) {
    return dui::WindowImplBase::MessageHandler(message, wparam, lparam, handled);
}

LRESULT CMultiTabPageWebBrowserUI::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_NCLBUTTONDBLCLK:
        relayout_all_tabs_ = true;
        return 0;
    case WM_TIMER:
        if (wparam == kRefocusTimerId) {
            KillTimer(hwnd_, kRefocusTimerId);
            if (current_tab_ != nullptr && current_tab_->IsValid() && client_) {
                client_->FocusBrowser(current_tab_->GetBrowserId());
            }
            return 0;
        }
        break;
    case WM_DPICHANGED: {
        const int dpi = static_cast<int>(LOWORD(wparam));
        dpi_ = QuantizeDpi(dpi);
        MessageWindowDpiChanged(*this, wparam, lparam);
        return 0;
    }
    case WM_CLOSE:
        if (CloseWindowOfKind(wparam, lparam)) {
            return 0;
        }
        break;
    case WM_WINDOWPOSCHANGING:
        if (locked_.load() && lparam != 0) {
            std::string line;
            const SIZE screen{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
            if (exam_window::FilterLockedWindowPos(*reinterpret_cast<WINDOWPOS*>(lparam), screen,
                                                   line)) {
                if (!line.empty()) {
                    qs::win::OutputDebugText(line);
                }
                return 0;
            }
        }
        break;
    case dui::WM_MENUCLICK: {
        std::unique_ptr<dui::MenuCmd> command = TakeRecord<dui::MenuCmd>(lparam);
        if (command) {
            OnMenuClick(command->szName);
        }
        return 0;
    }
    default:
        break;
    }
    return dui::WindowImplBase::HandleMessage(message, wparam, lparam);
}

LRESULT CMultiTabPageWebBrowserUI::OnNcHitTest(UINT, WPARAM, LPARAM lparam, bool& handled) {
    handled = true;
    POINT point{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
    ScreenToClient(hwnd_, &point);
    RECT client;
    GetClientRect(hwnd_, &client);
    return dui::CaptionHitTest(m_pm, point, client, IsZoomed(hwnd_),
                               exam_window::CaptionClickClasses());
}

LRESULT CMultiTabPageWebBrowserUI::OnSysCommand(UINT message, WPARAM wparam, LPARAM lparam,
                                                bool& handled) {
    const WPARAM command = wparam & 0xFFF0u;
    if (command == SC_CLOSE) {
        OnCloseRequest();
        handled = true;
        return 1;
    }
    if (command == SC_MINIMIZE && locked_.load() && !switching_out_) {
        // While the exam is locked only the switch-out button minimises the window; the
        // desktop's own minimising ("show desktop", the window manager's keys) is undone.
        handled = true;
        return 0;
    }
    if (command == SC_MINIMIZE || command == SC_MAXIMIZE || command == SC_SIZE) {
        relayout_all_tabs_ = true;
    } else if (command == SC_RESTORE) {
        relayout_all_tabs_ = true;
        StartPhraseWatcher();
        SwitchOutRule(true);
    }
    return dui::WindowImplBase::OnSysCommand(message, wparam, lparam, handled);
}

LRESULT CMultiTabPageWebBrowserUI::OnMouseMove(UINT message, WPARAM wparam, LPARAM lparam,
                                               bool& handled) {
    UpdatePopups({GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
    return dui::WindowImplBase::OnMouseMove(message, wparam, lparam, handled);
}

LRESULT CMultiTabPageWebBrowserUI::HandleCustomMessage(UINT message, WPARAM wparam, LPARAM lparam,
                                                       bool& handled) {
    handled = true;
    switch (message) {
    case WM_JS_FACE_RECOGNITION_RESULT: {
        auto json = TakeRecord<std::string>(lparam);
        RunPageResult("CLIENT_FACE_RECOGNITION_BLINK", json ? *json : std::string());
        face_check_delivered_ = true;
        return 0;
    }
    case WM_JS_FACE_COLLECTION_RESULT: {
        auto json = TakeRecord<std::string>(lparam);
        RunPageResult("CLIENT_FACE_COLLECTION", json ? *json : std::string());
        return 0;
    }
    case WM_JS_WEB_LIFECYCLE_RESULT: {
        auto json = TakeRecord<std::string>(lparam);
        if (lock_report_.PassNextResult()) {
            RunPageResult("CLIENT_WEB_LIFECYCLE", json ? *json : std::string());
        }
        return 0;
    }
    case WM_JS_SNAP_SHOT_RESULT: {
        auto json = TakeRecord<std::string>(lparam);
        RunPageResult("CLIENT_SNAP_SHOT", json ? *json : std::string());
        return 0;
    }
    case WM_JS_FORM_SIGN_RESULT: {
        auto json = TakeRecord<std::string>(lparam);
        RunPageResult("CLIENT_FORM_SIGN", json ? *json : std::string());
        return 0;
    }
    case WM_EXAM_LOCK_STATE:
        OnLockState(static_cast<int>(lparam));
        return 0;
    case WM_WEB_LOGOUT:
        if (wparam == 0) {
            exit_controls_shown_ = true;
            ExitControls();
            if (client_) {
                client_->LoadUrl(static_cast<int>(lparam), start_address_);
            }
            if (hub_ != nullptr) {
                hub_->OnWebLogout();
            }
        }
        return 0;
    case WM_WEB_OPEN_TAB: {
        auto address = TakeRecord<std::string>(lparam);
        SetTabBarVisible(true);
        ExitControls();
        if (address) {
            OpenTab(1, false, Utf8ToWide(*address));
        }
        return 0;
    }
    case WM_WEB_BROWSER_CREATED: {
        CSingleWebBrowserUI* tab = FindTab(static_cast<int>(wparam));
        if (tab != nullptr) {
            tab->SetBrowserId(static_cast<int>(lparam));
            if (tab == tabs_[1].get() && !pending_second_address_.empty() && client_) {
                client_->LoadUrl(tab->GetBrowserId(), pending_second_address_);
                pending_second_address_.clear();
            }
            // Selected again now that it has a browser to show.
            if (current_tab_ == tab) {
                current_tab_ = nullptr;
            }
            tab->Select();
            SelectTab(tab->GetTabId());
        }
        return 0;
    }
    case WM_WEB_TITLE: {
        auto record = TakeRecord<WebTitleRecord>(lparam);
        if (record) {
            if (CSingleWebBrowserUI* tab = FindTab(record->tab_id); tab != nullptr) {
                tab->SetTitle(record->title);
            }
        }
        return 0;
    }
    case WM_WEB_FULLSCREEN:
        PageFullscreen(lparam != 0);
        return 0;
    case WM_WEB_LOADING_STATE:
        TakeRecord<LoadingStateRecord>(lparam);
        return 0;
    case WM_WEB_LOAD_START:
        OnLoadStartMessage(static_cast<int>(wparam), static_cast<int>(lparam));
        return 0;
    case WM_WEB_LOAD_PROGRESS:
        if (CSingleWebBrowserUI* tab = FindTab(static_cast<int>(wparam)); tab != nullptr) {
            tab->SetProgress(static_cast<int>(lparam));
        }
        return 0;
    case WM_WEB_LOAD_END:
        if (wparam == 0) {
            auto record = TakeRecord<LoadEndRecord>(lparam);
            if (record) {
                OnLoadEndMessage(record->tab_id, record->browser_id, record->ok,
                                 record->error_code);
            }
        } else {
            auto record = TakeRecord<LoadErrorRecord>(lparam);
            if (record) {
                const LoadErrorRecord copy = *record;
                record.reset();
                OnLoadErrorMessage(copy);
            }
        }
        return 0;
    case WM_WEB_BROWSER_CLOSED:
        RemoveTab(static_cast<int>(lparam));
        return 0;
    case WM_WEB_CREATE_FAILED:
        if (hub_ != nullptr) {
            hub_->OnBrowserCreateFailed();
        }
        return 0;
    case WM_WEB_COOKIES_READY:
        exit_controls_shown_ = lparam != 0;
        ExitControls();
        return 0;
    case WM_ZOOM_ACTION:
        if (current_tab_ != nullptr && current_tab_->IsValid() && client_) {
            if (lparam == 2) {
                client_->ResetBrowserZoom(current_tab_->GetBrowserId());
            } else {
                client_->ZoomBrowser(current_tab_->GetBrowserId(), lparam == 1);
            }
        }
        return 0;
    case WM_ZOOM_PERCENT:
        return 0;
    case WM_SCREEN_CUTTING_STATE: {
        dui::CControlUI* status = m_pm.FindControl(L"status_change");
        const bool open = lparam != 0;
        if (status != nullptr && status->IsVisible() != open) {
            status->SetVisible(open);
        }
        if (open) {
            lock_report_.Forget();
            if (dui::CControlUI* button = m_pm.FindControl(L"status_change_btn");
                button != nullptr) {
                button->SetTag(0);
                button->SetText(L"切出");
            }
        }
        return 0;
    }
    case WM_POPUP_LEFT: {
        dui::CControlUI* control = lparam == 0 ? zoom_control_ : input_control_;
        if (control != nullptr) {
            control->SetBkColor(kPopupHiddenColor);
        }
        return 0;
    }
    case WM_INPUT_METHOD_TEXT: {
        auto text = TakeRecord<std::wstring>(lparam);
        if (dui::CControlUI* label = m_pm.FindControl(L"defaultInputLabel");
            label != nullptr && text) {
            label->SetText(*text);
            label->SetToolTip(*text);
        }
        return 0;
    }
    case WM_REFOCUS_PAGE:
        KillTimer(hwnd_, kRefocusTimerId);
        SetTimer(hwnd_, kRefocusTimerId, kRefocusDelayMs);
        return 0;
    case WM_LOG_UPLOAD_RESULT: {
        std::wstring text = L"上传成功";
        if (wparam == 0) {
            auto error = TakeRecord<std::wstring>(lparam);
            text = error ? *error : std::wstring();
        }
        CHintUI::ShowHintWithParent(text, hwnd_, 1);
        return 0;
    }
    case WM_UPDATE_AVAILABLE:
        if (dui::CControlUI* dot = m_pm.FindControl(L"updateStatusLabel"); dot != nullptr) {
            dot->SetVisible(lparam == 1);
        }
        return 0;
    case WM_UPDATE_CHECK_RESULT:
        if (lparam == 1) {
            if (hub_ != nullptr) {
                hub_->OnUpdateFound();
            }
        } else {
            const std::weak_ptr<int> alive = alive_;
            CHintUI::ShowHint(L"当前已是最新版本", 1, 0);
            if (!alive.expired()) {
                BackToTopmostWhenLocked();
            }
        }
        return 0;
    case WM_ESCAPE_KEY:
        if (current_tab_ != nullptr && current_tab_->IsValid() && client_) {
            client_->ExitPageFullscreen(current_tab_->GetBrowserId());
        }
        return 0;
    default:
        break;
    }
    handled = false;
    return dui::WindowImplBase::HandleCustomMessage(message, wparam, lparam, handled);
}

// ---- the client's delegate (engine's UI thread) ----

void CMultiTabPageWebBrowserUI::OnBrowserCreated(int tab_id, int browser_id) {
    PostMessage(WM_WEB_BROWSER_CREATED, static_cast<WPARAM>(tab_id), browser_id);
}

void CMultiTabPageWebBrowserUI::OnOpenUrlInNewTab(std::string address) {
    PostNewRecord<std::string>(hwnd_, WM_WEB_OPEN_TAB, 0, std::move(address));
}

void CMultiTabPageWebBrowserUI::OnTitleChange(int tab_id, std::wstring title) {
    PostNewRecord<WebTitleRecord>(hwnd_, WM_WEB_TITLE, 0, WebTitleRecord{tab_id, std::move(title)});
}

void CMultiTabPageWebBrowserUI::OnLoadStart(int tab_id, int browser_id) {
    PostMessage(WM_WEB_LOAD_START, static_cast<WPARAM>(tab_id), browser_id);
}

void CMultiTabPageWebBrowserUI::OnLoadingProgress(int tab_id, int percent) {
    PostMessage(WM_WEB_LOAD_PROGRESS, static_cast<WPARAM>(tab_id), percent);
}

void CMultiTabPageWebBrowserUI::OnLoadEnd(int tab_id, int browser_id, bool ok) {
    const int error_code = !ok && client_ ? client_->GetLoadErrorCode(browser_id) : 0;
    PostNewRecord<LoadEndRecord>(hwnd_, WM_WEB_LOAD_END, 0,
                                 LoadEndRecord{tab_id, browser_id, ok, error_code});
}

void CMultiTabPageWebBrowserUI::OnLoadError(LoadErrorRecord record) {
    PostNewRecord<LoadErrorRecord>(hwnd_, WM_WEB_LOAD_END, 1, std::move(record));
}

void CMultiTabPageWebBrowserUI::OnLogout(int browser_id) {
    PostMessage(WM_WEB_LOGOUT, 0, browser_id);
}

void CMultiTabPageWebBrowserUI::OnFullscreenModeChange(bool fullscreen) {
    PostMessage(WM_WEB_FULLSCREEN, 0, fullscreen ? 1 : 0);
}

void CMultiTabPageWebBrowserUI::OnFaceCheck(int browser_id) {
    RegisterCallbackKey("CLIENT_FACE_RECOGNITION_BLINK", browser_id, "OpenFaceCheck");
    if (hub_ != nullptr) {
        hub_->OnFaceRecognitionRequest();
    }
}

void CMultiTabPageWebBrowserUI::OnFaceMonitor(int browser_id, std::string json) {
    RegisterCallbackKey("CLIENT_FACE_COLLECTION", browser_id, "OpenFaceMonitor");
    if (hub_ != nullptr) {
        hub_->OnFaceMonitorRequest(std::move(json));
    }
}

void CMultiTabPageWebBrowserUI::OnScreenCutting(int browser_id, std::string json) {
    RegisterCallbackKey("CLIENT_WEB_LIFECYCLE", browser_id, "OpenScreenCutting");
    if (hub_ != nullptr) {
        hub_->OnScreenCuttingRequest(std::move(json));
    }
}

void CMultiTabPageWebBrowserUI::OnAllBrowsersClosed() {
    PostMessage(WM_CLOSE, kCloseFinal, 0);
}

void CMultiTabPageWebBrowserUI::OnScreenAndCapture(int browser_id, std::string json) {
    RegisterCallbackKey("CLIENT_SNAP_SHOT", browser_id, "ScreenAndCapture");
    if (hub_ != nullptr) {
        hub_->OnScreenCaptureRequest(std::move(json));
    }
}

void CMultiTabPageWebBrowserUI::OnExamEnd() {
    face_check_delivered_ = false;
    PostMessage(WM_CLOSE, kCloseSecondTab, 0);
}

void CMultiTabPageWebBrowserUI::OnExitKey(bool pressed) {
    // From the engine's thread: the request is the window's own close request, handled on its
    // thread by the rule of "关闭".
    if (pressed) {
        PostMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
    }
}

void CMultiTabPageWebBrowserUI::OnZoomChange(int percent) {
    if (zoom_popup_ != nullptr) {
        ::PostMessage(zoom_popup_, WM_ZOOM_PERCENT, 0, percent);
    }
}

void CMultiTabPageWebBrowserUI::OnRefocus() {
    PostMessage(WM_REFOCUS_PAGE, 0, 0);
}

void CMultiTabPageWebBrowserUI::OnInputMethodText(std::wstring text) {
    PostNewRecord<std::wstring>(hwnd_, WM_INPUT_METHOD_TEXT, 0, std::move(text));
}

void CMultiTabPageWebBrowserUI::OnUploadConfig(std::string json) {
    if (hub_ != nullptr) {
        hub_->OnUploadUrl(std::move(json));
    }
}

void CMultiTabPageWebBrowserUI::OnCourseData(std::string json) {
    if (hub_ != nullptr) {
        hub_->OnCourseData(std::move(json));
    }
}

void CMultiTabPageWebBrowserUI::OnFormSign(int browser_id, std::string json) {
    RegisterCallbackKey("CLIENT_FORM_SIGN", browser_id, "CLIENT_FORM_SIGN");
    if (hub_ == nullptr) {
        return;
    }
    // The signer checks the address of the document that asked, as its page process reported
    // it: the browser's own address moves to a load's target while the old page still runs.
    std::string page_url;
    if (client_) {
        page_url = client_->GetBridgeCaller(browser_id, "CLIENT_FORM_SIGN").url;
        CefRefPtr<CefBrowser> browser = client_->GetBrowserById(browser_id);
        if (page_url.empty() && browser && browser->GetMainFrame()) {
            page_url = browser->GetMainFrame()->GetURL();
        }
    }
    hub_->OnFormSignRequest(std::move(json), std::move(page_url));
}

void CMultiTabPageWebBrowserUI::OnCookieUid(std::string uid, std::string extra) {
    if (hub_ != nullptr) {
        hub_->OnCookiesVisited(std::move(uid), std::move(extra));
    }
    PostMessage(WM_WEB_COOKIES_READY, 0, 0);
}

void CMultiTabPageWebBrowserUI::OnCookieVisitDone(int browser_id) {
    OnFaceCheck(browser_id);
}

// ---- the hub's opener ----

HWND OpenExamBrowserWindow(CMultiTabPageWebBrowserUI& window, CInputHintUI& input_hint,
                           CPageChangeUI& page_change, HWND hub_window,
                           CMultiTabPageWebBrowserUIDelegate* hub,
                           CInputHintUIDelegate* input_hint_delegate,
                           CPageChangeUIDelegate* page_change_delegate,
                           std::wstring start_address) {
    window.SetHub(hub);
    window.SetStartAddress(std::move(start_address));
    window.SetSkinFile(L"MultiTabWebBrowerUI.xml");
    const HWND hwnd = window.Create(hub_window);
    if (hwnd == nullptr) {
        return nullptr;
    }
    input_hint.SetDelegate(input_hint_delegate);
    page_change.SetDelegate(page_change_delegate);
    const HWND hint = input_hint.CreateOwned(WND_INPUT_HINT, L"InputHintUI", L"InputHintUI.xml",
                                             hwnd, L"", hub_window);
    const HWND zoom = page_change.CreateOwned(WND_PAGE_CHANGE, L"PageChangeUI", L"PageChangeUI.xml",
                                              hwnd, L"", hub_window);
    window.SetPopups(hint, zoom);
    return hwnd;
}
