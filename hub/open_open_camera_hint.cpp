#include "hub/opener_support.h"
#include "hub/window_openers.h"
#include "ui/collect_hint_ui.h"
#include "ui/window_messages.h"

#include <memory>

void OpenOpenCameraHintWindow(CQSWebExamSystemDlg& hub, LPARAM) {
    // A new window each time: the slot names the newest, and an earlier one still open is freed
    // when its own close report arrives.
    auto hint = std::make_unique<COpenCameraHintUI>();
    hint->SetDelegate(hub.FaceWindowsLink());
    COpenCameraHintUI* window = hint.get();
    hub.Windows().Set(WND_OPEN_CAMERA_HINT, std::move(hint));
    hub_open::CreateTableWindow(
        *window, hub, WND_OPEN_CAMERA_HINT,
        hub_open::WindowOr(hub, WND_COLLECT_USER_FACE_INFO, hub.GetSafeHwnd()));
}
