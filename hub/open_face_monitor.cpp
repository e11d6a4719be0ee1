#include "hub/hub_locks.h"
#include "hub/opener_support.h"
#include "hub/window_openers.h"
#include "ui/face_monitor_ui.h"
#include "ui/monitor_settings_change.h"
#include "ui/window_messages.h"

#include <memory>
#include <mutex>

// lParam says which settings changed: 0 the face monitoring's interval, 1 the automatic screen
// capture's settings.
void OpenFaceMonitorWindow(CQSWebExamSystemDlg& hub, LPARAM mode) {
    // The window lock first, the controller's settings locks inside it: never the other order.
    std::lock_guard lock(FaceMonitorWindowLock());
    IFaceDetectionController* face = hub.Controllers().face.get();
    HubWindowTable& windows = hub.Windows();
    if (windows.ClearIfGone(WND_FACE_MONITOR)) {
        // The open window takes the new settings; it reads nothing else from the controller.
        if (face == nullptr) {
            return;
        }
        if (mode == 0) {
            windows.PostRecord(WND_FACE_MONITOR, WM_MONITOR_SETTINGS, 0,
                               MakeMonitorIntervalChange(face->GetFaceMonitorSettings().interval));
        } else if (mode == 1) {
            windows.PostRecord(
                WND_FACE_MONITOR, WM_MONITOR_SETTINGS, 0,
                MakeCaptureSettingsChange(face->GetScreenCaptureByAutomaticSettings()));
        }
        return;
    }
    auto monitor = std::make_unique<CFaceMonitorUI>();
    monitor->SetDelegate(hub.FaceWindowsLink());
    if (face != nullptr) {
        monitor->SetMonitorInterval(face->GetFaceMonitorSettings().interval);
        monitor->SetCaptureSettings(face->GetScreenCaptureByAutomaticSettings());
    }
    hub_open::WirePreview(*monitor, hub);
    CFaceMonitorUI* window = monitor.get();
    windows.Set(WND_FACE_MONITOR, std::move(monitor));
    hub_open::CreateTableWindow(*window, hub, WND_FACE_MONITOR,
                                hub_open::WindowOr(hub, WND_WEB_BROWSER, hub.GetSafeHwnd()));
}
