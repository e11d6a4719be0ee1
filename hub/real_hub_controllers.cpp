#include "hub/real_hub_controllers.h"

#include "net/easemob_controller.h"
#include "net/log_controller.h"
#include "net/login_ui_controller.h"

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

} // namespace

HubControllers MakeRealHubControllers() {
    HubControllers controllers;
    controllers.login = std::make_unique<LoginControllerAdapter>();
    controllers.im = std::make_unique<ImControllerAdapter>();
    controllers.log = std::make_unique<LogControllerAdapter>();
    return controllers;
}
