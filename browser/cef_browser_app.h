#pragma once

// The application object of every process role: in the browser process it
// prepares the engine's command line and makes the proxy decision; in a
// render process it registers the page bridge and keeps the frame list from
// which the bridge's messages are sent.

#include "browser/client_app_browser.h"
#include "browser/my_v8_hander.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// What the browser process's proxy decision asks of the machine. The program
// uses the settings and the network check; tests give answers of their own.
class CCefAppEnvironment {
public:
    virtual ~CCefAppEnvironment() = default;
    // The "config.ini" setting PROXY.
    virtual bool GetProxyEnabled() = 0;
    // Writes back the DNS servers saved by an earlier repair.
    virtual void RestoreDns() = 0;
    // True when every platform host answered directly.
    virtual bool CheckServiceHosts() = 0;
    // The proxy's two hosts; the second is the HTTP client's proxy host.
    virtual std::vector<std::string> GetProxyHosts() = 0;
};

class CCefBrowserApp : public client::ClientAppBrowser,
                       public CefRenderProcessHandler,
                       public CMyV8HanderDelegate,
                       public std::enable_shared_from_this<CCefBrowserApp> {
public:
    // The environment is needed only in the browser process; a render process
    // passes none.
    explicit CCefBrowserApp(std::shared_ptr<CCefAppEnvironment> environment = nullptr);

    // CefApp
    void OnBeforeCommandLineProcessing(const std::string& process_type,
                                       CefRefPtr<CefCommandLine> command_line) override;
    void OnRegisterCustomSchemes(CefSchemeRegistrar* registrar) override;
    CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override;
    CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override;

    // CefRenderProcessHandler
    void OnWebKitInitialized() override;
    void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                          CefRefPtr<CefV8Context> context) override;
    void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefV8Context> context) override;
    void OnFocusedNodeChanged(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                              CefRefPtr<CefDOMNode> node) override;
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                  CefProcessId source,
                                  CefRefPtr<CefProcessMessage> message) override;

    // CMyV8HanderDelegate
    void LoginOutFromWeb() override;
    void OpenFaceCheck(std::string text) override;
    void OpenFaceMonitor(std::string text) override;
    void OpenScreenCutting(std::string text) override;
    void ScreenAndCapture(std::string text) override;
    void notificationClient() override;
    void ShowClientTitle(std::string text) override;
    void ExamEnd() override;
    void GetCourseData(std::string text) override;
    void CLIENT_FORM_SIGN(std::string text) override;

    // Sends the process message name (with text as its only argument unless
    // it is empty) from the current frame to the browser process.
    void SendJsBridgeMessage(const std::string& name, const std::string& text);

    // Frame bookkeeping, for tests: identifiers in list order and the current one (-1: none).
    std::vector<int64_t> FrameIdentifiers();
    int64_t CurrentFrameIdentifier();

protected:
    CefRefPtr<ClientAppBrowser> SelfReference() override { return shared_from_this(); }

private:
    void MakeProxyDecision(CefCommandLine& command_line);

    std::shared_ptr<CCefAppEnvironment> environment_;
    CefRefPtr<CMyV8Hander> v8_handler_;
    // The renderer's frame-list lock: guards the list and the current frame,
    // and is held while a message is sent so the current frame cannot change.
    std::recursive_mutex frame_lock_;
    CefRefPtr<CefFrame> current_frame_;
    std::vector<CefRefPtr<CefFrame>> frames_;
};

// The program's environment: the PROXY setting, the network check and the
// proxy hosts of the settings.
std::shared_ptr<CCefAppEnvironment> CreateDefaultCefAppEnvironment();
