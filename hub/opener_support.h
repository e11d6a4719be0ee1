#pragma once

// What the openers of the hub's windows share: creating a window of the base table for the hub,
// the parents the table names, the camera preview wiring and the modal run of a window that the
// opener itself frees.

#include "hub/qs_web_exam_system_dlg.h"
#include "ui/qs_exam_system_base_ui.h"

#include <memory>

namespace hub_open {

// Creates a window of the base table with CreateAndShow (or CreateOwned for the owned kinds),
// notifying the hub when it closes. nullptr when the window could not be built; it then still
// reports its close, so its object belongs in the table either way.
inline HWND CreateTableWindow(CQSExamSystemBaseUI& window, CQSWebExamSystemDlg& hub, int id,
                              HWND parent) {
    const BaseWindowEntry* entry = FindBaseWindowEntry(id);
    if (entry == nullptr) {
        return nullptr;
    }
    if (entry->kind == BaseCreateKind::Owned) {
        return window.CreateOwned(id, entry->className, entry->skinFile, parent, entry->title,
                                  hub.GetSafeHwnd());
    }
    return window.CreateAndShow(id, entry->className, entry->skinFile, parent, entry->title,
                                hub.GetSafeHwnd());
}

// The window of the id when its object exists, else the fallback. A window already gone whose
// close report is still on its way is no owner either: a new window never hangs on a dead one.
inline HWND WindowOr(CQSWebExamSystemDlg& hub, int id, HWND fallback) {
    return hub.Windows().IsLive(id) ? hub.Windows().Handle(id) : fallback;
}

// Hands a camera window's picture area to the face controller and takes it back when the window
// closes. The hub outlives its windows (they are destroyed before its controllers go).
template <class Window> void WirePreview(Window& window, CQSWebExamSystemDlg& hub) {
    window.SetPreviewPublisher(
        [&hub](const std::shared_ptr<dui::VideoFrameSink>& sink, const RECT& box) {
            IFaceDetectionController* face = hub.Controllers().face.get();
            return face != nullptr && face->PublishPreview(sink, box);
        },
        [&hub](const std::shared_ptr<dui::VideoFrameSink>& sink) {
            if (IFaceDetectionController* face = hub.Controllers().face.get()) {
                face->ClearPreview(sink);
            }
        });
}

// Puts a modal window into the table, creates it, runs it inside the current handler and frees
// it when the run returns (or at once when it could not be built). Its close report is not
// acted on: the object is gone by then.
template <class Window>
void RunModalTableWindow(CQSWebExamSystemDlg& hub, int id, std::unique_ptr<Window> owned,
                         HWND parent) {
    HubWindowTable& windows = hub.Windows();
    Window* window = owned.get();
    windows.Set(id, std::move(owned));
    if (CreateTableWindow(*window, hub, id, parent) != nullptr) {
        window->ShowModal();
    }
    if (windows.Get(id) == window) {
        windows.Delete(id);
    }
}

} // namespace hub_open
