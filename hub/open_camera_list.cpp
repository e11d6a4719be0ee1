/*
 * Shows the camera names carried in lParam as a modal choice, parented like the camera check. The
 * record is taken first, so it is freed even when no window opens.
 */
#include "hub/opener_support.h"
#include "hub/window_openers.h"
#include "ui/camera_check_ui.h"
#include "ui/window_messages.h"

#include <memory>

void OpenCameraListWindow(CQSWebExamSystemDlg& hub, LPARAM lparam) {
    std::unique_ptr<CameraNameList> names = TakeRecord<CameraNameList>(lparam);
    // An lParam without a record opens nothing.
    if (!names) {
        return;
    }
    // A choice already offered stays; the newer list is dropped.
    if (hub.Windows().ClearIfGone(WND_CAMERA_LIST)) {
        return;
    }
    auto window = std::make_unique<CCameraListUI>();
    window->SetDelegate(hub.FaceWindowsLink());
    window->SetCameraNames(std::move(*names));
    const HWND parent = hub_open::WindowOr(hub, WND_COLLECT_USER_FACE_INFO, hub.GetSafeHwnd());
    hub_open::RunModalTableWindow(hub, WND_CAMERA_LIST, std::move(window), parent);
}
