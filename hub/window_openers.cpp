#include "hub/window_openers.h"

#include "foundation/alert_record.h"
#include "hub/qs_web_exam_system_dlg.h"
#include "ui/app_alert_ui.h"
#include "ui/float_button_ui.h"
#include "ui/load_waiting_ui.h"
#include "ui/update_version_ui.h"
#include "ui/window_messages.h"

#include <iterator>

namespace {

// One line per window id that has an opener.
const WindowOpenerEntry kDefaultWindowOpeners[] = {
    {WND_FLOAT_BUTTON, &OpenFloatButtonWindow},
    {WND_LOAD_WAITING, &OpenLoadWaitingWindow},
    {WND_APP_ALERT, &OpenAppAlertWindow},
    {WND_UPDATE_VERSION, &OpenUpdateVersionWindow},
    {WND_EXAM_CHECK, &OpenExamCheckWindow},
    {WND_WEB_BROWSER, &OpenWebBrowserWindow},
    {WND_COLLECT_USER_FACE_INFO, &OpenCollectWindows},
    {WND_CAMERA_CHECK, &OpenCameraCheckWindow},
    {WND_CAMERA_LIST, &OpenCameraListWindow},
    {WND_FACE_MONITOR, &OpenFaceMonitorWindow},
    {WND_COLLECT_HINT, &OpenCollectHintWindow},
    {WND_OPEN_CAMERA_HINT, &OpenOpenCameraHintWindow},
    {WND_CAMERA_TEST, &OpenCameraTestWindows},
};

// Creates a base window of the table with CreateAndShow, notifying the hub when it closes.
template <class T>
std::unique_ptr<T> CreateAndShowWindow(CQSWebExamSystemDlg& hub, int id, HWND parent,
                                       std::unique_ptr<T> window) {
    const BaseWindowEntry* entry = FindBaseWindowEntry(id);
    if (entry == nullptr) {
        return nullptr;
    }
    // A window whose layout cannot be built is destroyed and still reports its close: the object
    // goes into the table either way and is freed on WM_WINDOW_CLOSED.
    window->CreateAndShow(id, entry->className, entry->skinFile, parent, entry->title,
                          hub.GetSafeHwnd());
    return window;
}

} // namespace

std::span<const WindowOpenerEntry> DefaultWindowOpeners() {
    return {std::begin(kDefaultWindowOpeners), std::end(kDefaultWindowOpeners)};
}

void FreeOpenWindowRecord(int windowId, LPARAM lparam) {
    switch (windowId) {
    case WND_CAMERA_LIST:
        TakeRecord<CameraNameList>(lparam);
        break;
    case WND_APP_ALERT:
        TakeRecord<AlertRecord>(lparam);
        break;
    case WND_WEB_BROWSER:
        TakeRecord<std::wstring>(lparam);
        break;
    case WND_UPDATE_VERSION:
        TakeRecord<VersionMessagePair>(lparam);
        break;
    default:
        break;
    }
}

void OpenFloatButtonWindow(CQSWebExamSystemDlg& hub, LPARAM) {
    // A new window each time; an earlier one still open stays until it closes.
    auto window = std::make_unique<CFloatButtonUI>();
    window->SetDelegate(hub.BrowserLink());
    HubWindowTable& windows = hub.Windows();
    const HWND parent = windows.Handle(WND_WEB_BROWSER);
    hub.Windows().Set(WND_FLOAT_BUTTON,
                      CreateAndShowWindow(hub, WND_FLOAT_BUTTON, parent, std::move(window)));
}

void OpenLoadWaitingWindow(CQSWebExamSystemDlg& hub, LPARAM) {
    HubWindowTable& windows = hub.Windows();
    if (windows.ClearIfGone(WND_LOAD_WAITING)) {
        return;
    }
    HWND parent = hub.GetSafeHwnd();
    if (windows.IsLive(WND_CAMERA_LIST)) {
        parent = windows.Handle(WND_CAMERA_LIST);
    } else if (windows.IsLive(WND_COLLECT_USER_FACE_INFO)) {
        parent = windows.Handle(WND_COLLECT_USER_FACE_INFO);
    }
    windows.Set(WND_LOAD_WAITING, CreateAndShowWindow(hub, WND_LOAD_WAITING, parent,
                                                      std::make_unique<CLoadWaitingUI>()));
}

void OpenAppAlertWindow(CQSWebExamSystemDlg& hub, LPARAM lparam) {
    std::unique_ptr<AlertRecord> record = TakeRecord<AlertRecord>(lparam);
    if (!record) {
        return;
    }
    HubWindowTable& windows = hub.Windows();
    if (windows.ClearIfGone(WND_APP_ALERT)) {
        // An alert is running modally: it takes the newer alert in place.
        windows.PostRecord(WND_APP_ALERT, WM_APP_ALERT, 0, std::move(record));
        return;
    }
    HWND parent = windows.IsLive(WND_WEB_BROWSER) ? windows.Handle(WND_WEB_BROWSER) : nullptr;
    auto alert = std::make_unique<CAppAlertUI>();
    alert->SetAlertRecord(*record);
    CAppAlertUI* window = alert.get();
    windows.Set(WND_APP_ALERT, std::move(alert));
    const BaseWindowEntry* entry = FindBaseWindowEntry(WND_APP_ALERT);
    if (window->CreateModalPopup(entry->className, entry->skinFile, parent, entry->title) !=
        nullptr) {
        window->ShowModal();
    }
    // The modal run is over (or never began): the alert is freed here, not on WM_WINDOW_CLOSED.
    if (windows.Get(WND_APP_ALERT) == window) {
        windows.Delete(WND_APP_ALERT);
    }
}

void OpenUpdateVersionWindow(CQSWebExamSystemDlg& hub, LPARAM lparam) {
    std::unique_ptr<VersionMessagePair> texts = TakeRecord<VersionMessagePair>(lparam);
    if (!texts) {
        return;
    }
    HubWindowTable& windows = hub.Windows();
    if (windows.ClearIfGone(WND_UPDATE_VERSION)) {
        return;
    }
    HWND parent =
        windows.IsLive(WND_WEB_BROWSER) ? windows.Handle(WND_WEB_BROWSER) : hub.GetSafeHwnd();
    auto window = std::make_unique<CUpdateVersionUI>();
    window->SetDelegate(hub.BrowserLink());
    window->SetNewVersion(texts->first);
    window->SetUpdateContent(texts->second);
    windows.Set(WND_UPDATE_VERSION,
                CreateAndShowWindow(hub, WND_UPDATE_VERSION, parent, std::move(window)));
}
