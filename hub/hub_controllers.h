#pragma once

// The five controllers the hub owns, reached through small interfaces: the program gives the hub
// the real controllers (real_hub_controllers.h), the tests give it recording fakes. Each
// interface lists what the hub itself calls; a controller that lands later is adapted to its
// interface in one file of this folder.

#include "foundation/capture_settings.h"
#include "platform/win/win_types.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CLoginUIControllerDelegate;
class CEasemobControllerDelegate;
class CLogControllerDelegate;
class CFaceDetectionControllerDelegate;
class CExamCheckControllerDelegate;
namespace dui {
class VideoFrameSink;
}

// The environment check controller: runs the ten checks for the check window.
class IExamCheckController {
public:
    virtual ~IExamCheckController() = default;
    virtual void SetDelegate(CExamCheckControllerDelegate* delegate) = 0;
    // The school id of the start data; the check asks the platform for the exam login address
    // with it.
    virtual void SetSchoolId(std::wstring schoolId) = 0;
    // Starts a run for the check window; false when one is still going.
    virtual bool StartCheck() { return false; }
    // The check window's stop request: the run ends at its next report.
    virtual void StopCheck() {}
    // The display-only check, when the exam browser window opens.
    virtual void StartScreenCheck() {}
    // The usable cameras as the last run found them.
    virtual std::vector<std::string> GetCameraNames() { return {}; }
};

// The face-detection controller: cameras, face collection, monitoring, captures, uploads.
class IFaceDetectionController {
public:
    virtual ~IFaceDetectionController() = default;
    virtual void SetDelegate(CFaceDetectionControllerDelegate* delegate) = 0;
    // Starts the face libraries on a worker thread when the settings ask for them.
    virtual void StartInitLibraries() = 0;
    // Sets the stop flag and waits for the library start-up thread, at most `wait`; a thread
    // still running then is left to end on its own. Answers true when it had ended.
    virtual bool StopInitLibraries(std::chrono::milliseconds wait) = 0;
    virtual void StopAll() = 0;
    // The program's orderly end, in place of StopAll: every task stops, but the images already
    // taken go on being sent until uploadsDeadline, which the controller's destruction waits for
    // at the latest.
    virtual void StopForExit(std::chrono::steady_clock::time_point uploadsDeadline) = 0;
    virtual void StopMirrorInit() = 0;
    virtual CaptureSettings GetFaceMonitorSettings() = 0;
    virtual CaptureSettings GetScreenCaptureByAutomaticSettings() = 0;
    virtual bool HasMultipleCameras() = 0;
    // The page's lock-state callback text for the given lock state.
    virtual std::string BuildLifecycleStatusJson(bool locked) = 0;

    // The page's settings and requests (CEF's UI thread, or an IM thread for the by-hand capture).
    virtual CaptureSettings ParseFaceMonitor(std::string /*json*/) { return {}; }
    virtual CaptureSettings ParseScreenCaptureByAutomatic(std::string /*json*/) { return {}; }
    virtual CaptureSettings ParseScreenCaptureByHand(std::string /*json*/) { return {}; }
    virtual bool ParseScreenCuttingData(std::string /*json*/) { return false; }
    virtual void ParseUploadUrl(std::string /*json*/) {}
    virtual void ParseCourseData(std::wstring /*fid*/, std::string /*json*/) {}
    // pageUrl: the address of the page that asked; a page off the exam site is refused.
    virtual void StartFormSign(std::string /*json*/, std::string /*pageUrl*/) {}
    // The page's face-check result for a FaceCollectResult; empty when nothing goes to the page.
    virtual std::string BuildFaceCheckResultJson(int /*result*/) { return {}; }

    // Tasks: each returns at once, the work runs on the controller's threads.
    virtual void StartCameraCheck() {}
    virtual void StartCameraRechoice() {}
    virtual void StartOpenDefaultCamera() {}
    virtual void StartOpenSelectedCamera(int /*index*/) {}
    virtual void RequestCameraRefresh() {}
    virtual void RequestCameraSwitch(int /*index*/) {}
    virtual void StartCollectData() {}
    virtual void StartCollectDataByTimeout() {}
    virtual void StartUploadCollectDataByMonitor() {}
    virtual void StartAutoCapture() {}
    virtual void StartHandCapture() {}
    virtual void StartCloudInit() {}

    // Fields the hub writes (atomically) and reads.
    virtual void SetPuid(int32_t /*puid*/) {}
    // The top bar's animation ran out: the collection's time is up.
    virtual void SetCollectTimeOut() {}
    // The frame pump's preview mode (2: the monitor window's picture).
    virtual void SetPreviewMode(int32_t /*mode*/) {}
    // 2 while a camera is open.
    virtual int32_t GetCameraState() { return 0; }

    // The camera windows' preview.
    // Makes a window's picture area (its frame sink and the area's box in window coordinates)
    // the frame pump's preview target. Answers true when the target named no picture or another
    // window's before, so that a window taking the preview back can say so. UI thread.
    virtual bool PublishPreview(const std::shared_ptr<dui::VideoFrameSink>& sink, const RECT& box) {
        (void)sink;
        (void)box;
        return false;
    }
    // Gives the preview target up when it is still the sink's; a newer window's stays. UI thread.
    virtual void ClearPreview(const std::shared_ptr<dui::VideoFrameSink>& sink) { (void)sink; }
    // What lists the usable cameras afresh for the camera test's selector, in the order whose
    // indexes the camera switch opens. It runs on a thread of the window's own and must not
    // outlive anything it reaches, so it holds nothing of the controller.
    virtual std::function<std::vector<std::string>()> MakeCameraLister() {
        return [] { return std::vector<std::string>{}; };
    }
};

// The login controller: user details after the page's sign-in, IM login and log-out.
class ILoginController {
public:
    virtual ~ILoginController() = default;
    virtual void SetDelegate(CLoginUIControllerDelegate* delegate) = 0;
    virtual void StopLoginThreads() = 0;
    virtual void StartEasemobLogout() = 0;
    virtual void StopAllThreads() = 0;
    // Starts a user-detail run with the page's cookie text.
    virtual void InitLoginUserDetail(std::string /*text*/) {}
};

// The IM controller: the proctor's command messages.
class IImController {
public:
    virtual ~IImController() = default;
    virtual void SetDelegate(CEasemobControllerDelegate* delegate) = 0;
    // Adds the IM listeners to the current IM client.
    virtual void Register() = 0;
    virtual void Unregister() = 0;
};

// The log upload.
class ILogController {
public:
    virtual ~ILogController() = default;
    virtual void SetDelegate(CLogControllerDelegate* delegate) = 0;
    // Ends a run under way without a report; bounded (it never waits on a stalled upload).
    virtual void Stop() = 0;
    // Packs and sends the log folder; the outcome comes back to the delegate.
    virtual void StartUpload(std::wstring /*schoolId*/, int32_t /*puid*/) {}
};

struct HubControllers {
    std::unique_ptr<IExamCheckController> check;
    std::unique_ptr<ILoginController> login;
    std::unique_ptr<IImController> im;
    std::unique_ptr<IFaceDetectionController> face;
    std::unique_ptr<ILogController> log;
};
