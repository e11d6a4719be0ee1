/*
 * Opens the collection hint unless a live one exists; ClearIfGone first frees an object whose
 * window is gone. The object goes into the table before its window is created, so a close report
 * from a failed creation still finds and frees it.
 */
#include "hub/opener_support.h"
#include "hub/window_openers.h"
#include "ui/collect_hint_ui.h"
#include "ui/window_messages.h"

#include <memory>

void OpenCollectHintWindow(CQSWebExamSystemDlg& hub, LPARAM) {
    HubWindowTable& windows = hub.Windows();
    if (windows.ClearIfGone(WND_COLLECT_HINT)) {
        return;
    }
    auto hint = std::make_unique<CCollectHintUI>();
    hint->SetDelegate(hub.FaceWindowsLink());
    // With several cameras the window offers another camera in place of cancel.
    IFaceDetectionController* face = hub.Controllers().face.get();
    // Without a face controller, the single-camera form is shown.
    hint->SetMultipleCameras(face != nullptr && face->HasMultipleCameras());
    CCollectHintUI* window = hint.get();
    windows.Set(WND_COLLECT_HINT, std::move(hint));
    hub_open::CreateTableWindow(
        *window, hub, WND_COLLECT_HINT,
        hub_open::WindowOr(hub, WND_COLLECT_USER_FACE_INFO, hub.GetSafeHwnd()));
}
