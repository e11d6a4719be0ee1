#include "hub/camera_preview_link.h"

#include "proctoring/camera_device_list.h"
#include "proctoring/camera_device_setup.h"
#include "proctoring/face_detection_controller.h"
#include "ui/camera_preview_sink.h"

namespace {

// The window sink behind a published target, or nullptr.
const std::shared_ptr<dui::VideoFrameSink>* WindowSinkOf(const PaintTarget& target) {
    const auto* preview = dynamic_cast<const VideoPreviewSink*>(target.sink.get());
    return preview != nullptr ? &preview->Sink() : nullptr;
}

} // namespace

bool PublishCameraPreview(CFaceDetectionController& controller,
                          const std::shared_ptr<dui::VideoFrameSink>& sink, const RECT& box) {
    if (!sink) {
        return false;
    }
    const PaintTarget current = controller.GetPaintTarget();
    const std::shared_ptr<dui::VideoFrameSink>* shown = WindowSinkOf(current);
    const bool taken = shown == nullptr || *shown != sink;
    PaintTarget target;
    // The same wrapper while the window keeps the target, so that its clear still matches.
    target.sink = taken ? std::make_shared<VideoPreviewSink>(sink) : current.sink;
    target.rect = {static_cast<int32_t>(box.left), static_cast<int32_t>(box.top),
                   static_cast<int32_t>(box.right), static_cast<int32_t>(box.bottom)};
    controller.SetPaintTarget(std::move(target));
    return taken;
}

void ClearCameraPreview(CFaceDetectionController& controller,
                        const std::shared_ptr<dui::VideoFrameSink>& sink) {
    const PaintTarget current = controller.GetPaintTarget();
    const std::shared_ptr<dui::VideoFrameSink>* shown = WindowSinkOf(current);
    if (shown != nullptr && *shown == sink) {
        // Clears only while the target is still this wrapper: a window that published in
        // between keeps its own.
        controller.ClearPaintTarget(current.sink);
    }
}

std::vector<std::string> RefreshUsableCameraNames() {
    std::vector<std::string> ids;
    CCameraDeviceSetup::GetInstance().GetVirtualCameraDeviceIds(ids);
    CCameraDeviceList::GetInstance().Refresh(ids);
    return CCameraDeviceList::GetInstance().GetCameraNames();
}
