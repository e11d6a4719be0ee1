#include "hub/real_hub_controllers.h"

#include "hub/camera_preview_link.h"
#include "net/easemob_controller.h"
#include "net/log_controller.h"
#include "net/login_ui_controller.h"
#include "proctoring/exam_check_controller.h"
#include "proctoring/face_detection_controller.h"

namespace {

class LoginControllerAdapter : public ILoginController {
public:
    void SetDelegate(CLoginUIControllerDelegate* delegate) override {
        controller_.SetDelegate(delegate);
    }
    void StopLoginThreads() override { controller_.StopLoginThreads(); }
    void StartEasemobLogout() override { controller_.StartEasemobLogout(); }
    void StopAllThreads() override { controller_.StopAllThreads(); }
    void InitLoginUserDetail(std::string text) override {
        controller_.InitLoginUserDetail(std::move(text));
    }

private:
    CLoginUIController controller_;
};

class ImControllerAdapter : public IImController {
public:
    void SetDelegate(CEasemobControllerDelegate* delegate) override {
        controller_.SetDelegate(delegate);
    }
    void Register() override { controller_.Register(); }
    void Unregister() override { controller_.Unregister(); }

private:
    CEasemobController controller_;
};

class LogControllerAdapter : public ILogController {
public:
    void SetDelegate(CLogControllerDelegate* delegate) override {
        controller_.SetDelegate(delegate);
    }
    void Stop() override { controller_.Stop(); }
    void StartUpload(std::wstring schoolId, int32_t puid) override {
        controller_.StartUpload(std::move(schoolId), puid);
    }

private:
    CLogController controller_;
};

class ExamCheckControllerAdapter : public IExamCheckController {
public:
    ExamCheckControllerAdapter()
        : probes_(MakeSystemExamCheckProbes().release()),
          controller_(std::unique_ptr<ExamCheckProbes>(probes_)) {}
    void SetDelegate(CExamCheckControllerDelegate* delegate) override {
        controller_.SetDelegate(delegate);
    }
    void SetSchoolId(std::wstring schoolId) override { controller_.SetFid(std::move(schoolId)); }
    bool StartCheck() override { return controller_.StartCheck(); }
    void StopCheck() override { controller_.StopCheck(); }
    void StartScreenCheck() override { controller_.StartScreenCheck(); }
    std::vector<std::string> GetCameraNames() override { return probes_->GetCameraNames(); }

private:
    ExamCheckProbes* probes_; // owned by the controller, which outlives every call here
    CExamCheckController controller_;
};

class FaceControllerAdapter : public IFaceDetectionController {
public:
    void SetDelegate(CFaceDetectionControllerDelegate* delegate) override {
        controller_.SetDelegate(delegate);
    }
    void StartInitLibraries() override { controller_.StartInitLibraries(); }
    bool StopInitLibraries(std::chrono::milliseconds wait) override {
        return controller_.StopInitLibraries(wait);
    }
    void StopAll() override { controller_.StopAll(); }
    void StopForExit(std::chrono::steady_clock::time_point uploadsDeadline) override {
        controller_.StopForExit(uploadsDeadline);
    }
    void StopMirrorInit() override { controller_.StopMirrorInit(); }
    CaptureSettings GetFaceMonitorSettings() override {
        return controller_.GetFaceMonitorSettings();
    }
    CaptureSettings GetScreenCaptureByAutomaticSettings() override {
        return controller_.GetScreenCaptureByAutomaticSettings();
    }
    bool HasMultipleCameras() override { return controller_.HasMultipleCameras(); }
    std::string BuildLifecycleStatusJson(bool locked) override {
        return controller_.BuildLifecycleStatusJson(locked);
    }

    CaptureSettings ParseFaceMonitor(std::string json) override {
        return controller_.ParseFaceMonitor(std::move(json));
    }
    CaptureSettings ParseScreenCaptureByAutomatic(std::string json) override {
        return controller_.ParseScreenCaptureByAutomatic(std::move(json));
    }
    CaptureSettings ParseScreenCaptureByHand(std::string json) override {
        return controller_.ParseScreenCaptureByHand(std::move(json));
    }
    bool ParseScreenCuttingData(std::string json) override {
        return controller_.ParseScreenCuttingData(std::move(json));
    }
    void ParseUploadUrl(std::string json) override { controller_.ParseUploadUrl(std::move(json)); }
    void ParseCourseData(std::wstring fid, std::string json) override {
        controller_.ParseCourseData(std::move(fid), std::move(json));
    }
    void StartFormSign(std::string json, std::string pageUrl) override {
        controller_.StartFormSign(std::move(json), std::move(pageUrl));
    }
    std::string BuildFaceCheckResultJson(int result) override {
        return controller_.BuildFaceCheckResultJson(result);
    }

    void StartCameraCheck() override { controller_.StartCameraCheck(); }
    void StartCameraRechoice() override { controller_.StartCameraRechoice(); }
    void StartOpenDefaultCamera() override { controller_.StartOpenDefaultCamera(); }
    void StartOpenSelectedCamera(int index) override { controller_.StartOpenSelectedCamera(index); }
    void RequestCameraRefresh() override { controller_.RequestCameraRefresh(); }
    void RequestCameraSwitch(int index) override { controller_.RequestCameraSwitch(index); }
    void StartCollectData() override { controller_.StartCollectData(); }
    void StartCollectDataByTimeout() override { controller_.StartCollectDataByTimeout(); }
    void StartUploadCollectDataByMonitor() override {
        controller_.StartUploadCollectDataByMonitor();
    }
    void StartAutoCapture() override { controller_.StartAutoCapture(); }
    void StartHandCapture() override { controller_.StartHandCapture(); }
    void StartCloudInit() override { controller_.StartCloudInit(); }

    void SetPuid(int32_t puid) override { controller_.puid = puid; }
    void SetCollectTimeOut() override { controller_.collectTimeOutFlag = true; }
    void SetPreviewMode(int32_t mode) override { controller_.SetPreviewMode(mode); }
    int32_t GetCameraState() override { return controller_.GetCameraState(); }

private:
    CFaceDetectionController controller_;

    // The camera windows' preview.
public:
    bool PublishPreview(const std::shared_ptr<dui::VideoFrameSink>& sink,
                        const RECT& box) override {
        return PublishCameraPreview(controller_, sink, box);
    }
    void ClearPreview(const std::shared_ptr<dui::VideoFrameSink>& sink) override {
        ClearCameraPreview(controller_, sink);
    }
    std::function<std::vector<std::string>()> MakeCameraLister() override {
        return &RefreshUsableCameraNames;
    }
};

} // namespace

HubControllers MakeRealHubControllers() {
    HubControllers controllers;
    controllers.check = std::make_unique<ExamCheckControllerAdapter>();
    controllers.login = std::make_unique<LoginControllerAdapter>();
    controllers.im = std::make_unique<ImControllerAdapter>();
    controllers.log = std::make_unique<LogControllerAdapter>();
    controllers.face = std::make_unique<FaceControllerAdapter>();
    return controllers;
}
