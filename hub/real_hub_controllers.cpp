#include "hub/real_hub_controllers.h"

#include "net/easemob_controller.h"
#include "net/log_controller.h"
#include "net/login_ui_controller.h"
#include "proctoring/exam_check_controller.h"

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

} // namespace

HubControllers MakeRealHubControllers() {
    HubControllers controllers;
    controllers.check = std::make_unique<ExamCheckControllerAdapter>();
    controllers.login = std::make_unique<LoginControllerAdapter>();
    controllers.im = std::make_unique<ImControllerAdapter>();
    controllers.log = std::make_unique<LogControllerAdapter>();
    return controllers;
}
