#include "hub/opener_support.h"
#include "hub/window_openers.h"
#include "ui/collect_user_face_info_ui.h"
#include "ui/window_messages.h"

#include <memory>

void OpenCollectWindows(CQSWebExamSystemDlg& hub, LPARAM) {
    HubWindowTable& windows = hub.Windows();
    // A face check under way stays as it is, its top bar included.
    if (windows.ClearIfGone(WND_COLLECT_USER_FACE_INFO)) {
        return;
    }
    auto collect = std::make_unique<CCollectUserFaceInfoUI>();
    collect->SetDelegate(hub.FaceWindowsLink());
    collect->SetUserName(hub.GetLoginUserDetail().name);
    hub_open::WirePreview(*collect, hub);
    CCollectUserFaceInfoUI* window = collect.get();
    windows.Set(WND_COLLECT_USER_FACE_INFO, std::move(collect));
    const HWND hwnd =
        hub_open::CreateTableWindow(*window, hub, WND_COLLECT_USER_FACE_INFO,
                                    hub_open::WindowOr(hub, WND_WEB_BROWSER, nullptr));
    if (hwnd == nullptr) {
        return; // no companion without its window
    }
    // The top bar lies over the picture and goes with the collection window, which owns it.
    auto top = std::make_unique<CTopUI>();
    top->SetDelegate(hub.FaceWindowsLink());
    CTopUI* bar = top.get();
    windows.Set(WND_TOP, std::move(top));
    window->SetTopWindow(hub_open::CreateTableWindow(*bar, hub, WND_TOP, hwnd));
}
