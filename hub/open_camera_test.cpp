#include "hub/opener_support.h"
#include "hub/window_openers.h"
#include "ui/camera_test_ui.h"
#include "ui/window_messages.h"

#include <memory>

void OpenCameraTestWindows(CQSWebExamSystemDlg& hub, LPARAM) {
    HubWindowTable& windows = hub.Windows();
    if (windows.Exists(WND_CAMERA_TEST)) {
        if (windows.IsLive(WND_CAMERA_TEST)) {
            return;
        }
        // The test's window went without its close report handled yet: its camera stops with
        // it, as that report would have done.
        windows.Delete(WND_CAMERA_TEST_TOP);
        if (IFaceDetectionController* face = hub.Controllers().face.get()) {
            face->StopAll();
        }
        windows.Delete(WND_CAMERA_TEST);
    }
    const HWND parent = hub_open::WindowOr(hub, WND_EXAM_CHECK, hub.GetSafeHwnd());
    auto test = std::make_unique<CCameraTestUI>();
    test->SetDelegate(hub.FaceWindowsLink());
    test->SetPlacementParent(parent);
    hub_open::WirePreview(*test, hub);
    if (IFaceDetectionController* face = hub.Controllers().face.get()) {
        test->SetCameraLister(face->MakeCameraLister());
    }
    CCameraTestUI* window = test.get();
    windows.Set(WND_CAMERA_TEST, std::move(test));
    const HWND hwnd = hub_open::CreateTableWindow(*window, hub, WND_CAMERA_TEST, parent);
    if (hwnd == nullptr) {
        return; // no companion without its window
    }
    // The close button: a small window owned by the test, kept at its top right corner.
    auto top = std::make_unique<CCameraTestTopUI>();
    top->SetDelegate(hub.FaceWindowsLink());
    CCameraTestTopUI* bar = top.get();
    windows.Set(WND_CAMERA_TEST_TOP, std::move(top));
    window->SetTopWindow(hub_open::CreateTableWindow(*bar, hub, WND_CAMERA_TEST_TOP, hwnd));
}
