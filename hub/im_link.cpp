#include "hub/im_link.h"

#include "browser/multi_tab_page_web_browser_ui.h"
#include "hub/hub_controllers.h"
#include "hub/hub_environment.h"
#include "hub/hub_link_host.h"
#include "hub/hub_window_table.h"
#include "ui/window_messages.h"

#include <memory>
#include <utility>

void CImLink::OnLoginUserDetail(LoginUserDetail detail) {
    hub_.SetLoginUserDetail(std::move(detail));
}

void CImLink::OnEasemobLogin() {
    const HubEnvironment& environment = hub_.Environment();
    if (environment.initImClient && environment.initImClient() && hub_.Controllers().im) {
        hub_.Controllers().im->Register();
    }
}

void CImLink::OnAppAlert(AlertRecord alert) {
    // An alert never covers the face collection or the camera choice, and needs the exam.
    HubWindowTable& windows = hub_.Windows();
    if (windows.IsLive(WND_COLLECT_USER_FACE_INFO) || windows.IsLive(WND_CAMERA_LIST) ||
        !windows.IsLive(WND_WEB_BROWSER)) {
        return;
    }
    PostRecord(hub_.GetSafeHwnd(), WM_OPEN_WINDOW, WND_APP_ALERT,
               std::make_unique<AlertRecord>(std::move(alert)));
}

void CImLink::OnScreenCaptureCommand(std::string captureConfig) {
    // A proctor's capture needs the exam window, and a candidate whose face check reached the
    // page: before that there is nobody to compare the capture with.
    bool delivered = false;
    hub_.Windows().WithLive<CMultiTabPageWebBrowserUI>(
        WND_WEB_BROWSER, [&delivered](const CMultiTabPageWebBrowserUI& window) {
            delivered = window.IsFaceCheckDelivered();
        });
    if (!delivered || !hub_.Controllers().face) {
        return;
    }
    hub_.Controllers().face->ParseScreenCaptureByHand(std::move(captureConfig));
    hub_.Controllers().face->StartHandCapture();
}
