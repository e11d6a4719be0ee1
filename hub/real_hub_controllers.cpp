#include "hub/real_hub_controllers.h"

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

private:
    CLogController controller_;
};

class ExamCheckControllerAdapter : public IExamCheckController {
public:
    ExamCheckControllerAdapter() : controller_(MakeSystemExamCheckProbes()) {}
    void SetDelegate(CExamCheckControllerDelegate* delegate) override {
        controller_.SetDelegate(delegate);
    }
    void SetSchoolId(std::wstring schoolId) override { controller_.SetFid(std::move(schoolId)); }
    bool StartCheck() override { return controller_.StartCheck(); }
    void StopCheck() override { controller_.StopCheck(); }

private:
    CExamCheckController controller_;
};

class FaceDetectionControllerAdapter : public IFaceDetectionController {
public:
    void SetDelegate(CFaceDetectionControllerDelegate* delegate) override {
        controller_.SetDelegate(delegate);
    }
    void StartInitLibraries() override { controller_.StartInitLibraries(); }
    bool StopInitLibraries(std::chrono::milliseconds) override {
        // The controller bounds the wait for its library thread itself (its destructor); the
        // stop flag keeps the thread from reporting anything more.
        controller_.stopFlag = true;
        return true;
    }
    void StopAll() override { controller_.StopAll(); }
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

private:
    CFaceDetectionController controller_;
};

} // namespace

HubControllers MakeRealHubControllers() {
    HubControllers controllers;
    controllers.check = std::make_unique<ExamCheckControllerAdapter>();
    controllers.face = std::make_unique<FaceDetectionControllerAdapter>();
    controllers.login = std::make_unique<LoginControllerAdapter>();
    controllers.im = std::make_unique<ImControllerAdapter>();
    controllers.log = std::make_unique<LogControllerAdapter>();
    return controllers;
}
