#pragma once

// The link between the camera windows' picture areas and the face controller's preview target:
// the frame pump draws into whichever window published its area last, until that window gives
// it up. Used by the hub's adapter of the real controller.

#include "platform/win/win_types.h"

#include <memory>
#include <string>
#include <vector>

class CFaceDetectionController;
namespace dui {
class VideoFrameSink;
}

// Makes the sink's area the preview target. Answers true when the target named no picture or
// another sink's before; a window that publishes again keeps its place (only its box changes).
bool PublishCameraPreview(CFaceDetectionController& controller,
                          const std::shared_ptr<dui::VideoFrameSink>& sink, const RECT& box);

// Gives the target up when it is still the sink's.
void ClearCameraPreview(CFaceDetectionController& controller,
                        const std::shared_ptr<dui::VideoFrameSink>& sink);

// Refreshes the process-wide camera list (virtual cameras sorted out) and answers the usable
// cameras' names, in the order of the indexes the controller opens. May be slow: never on the UI
// thread.
std::vector<std::string> RefreshUsableCameraNames();
