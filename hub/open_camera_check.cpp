/*
 * Opens the camera check as a modal window unless one is still live, parenting it to a live
 * face-collection window or else the hub, and lets the modal run free it.
 */
#include "hub/opener_support.h"
#include "hub/window_openers.h"
#include "ui/camera_check_ui.h"
#include "ui/window_messages.h"

#include <memory>

void OpenCameraCheckWindow(CQSWebExamSystemDlg& hub, LPARAM) {
    if (hub.Windows().ClearIfGone(WND_CAMERA_CHECK)) {
        return;
    }
    auto window = std::make_unique<CCameraCheckUI>();
    window->SetDelegate(hub.FaceWindowsLink());
    const HWND parent = hub_open::WindowOr(hub, WND_COLLECT_USER_FACE_INFO, hub.GetSafeHwnd());
    hub_open::RunModalTableWindow(hub, WND_CAMERA_CHECK, std::move(window), parent);
}
