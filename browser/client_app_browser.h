#pragma once

// The application bases of the browser process: a CefApp that carries the
// browser-process handler and a list of browser-process delegates.

#include "platform/cef/cef_app.h"

#include <vector>

namespace client {

class ClientApp : public CefApp {
public:
    ClientApp() = default;
};

class ClientAppBrowser : public ClientApp, public CefBrowserProcessHandler {
public:
    // Delegates that take part in the browser process's start.
    class Delegate {
    public:
        virtual ~Delegate() = default;
        virtual void OnContextInitialized(CefRefPtr<ClientAppBrowser>) {}
        virtual void OnBeforeCommandLineProcessing(CefRefPtr<ClientAppBrowser>,
                                                   CefRefPtr<CefCommandLine>) {}
        virtual void OnBeforeChildProcessLaunch(CefRefPtr<ClientAppBrowser>,
                                                CefRefPtr<CefCommandLine>) {}
        virtual void OnRenderProcessThreadCreated(CefRefPtr<ClientAppBrowser>) {}
    };

    ClientAppBrowser();

    // CefApp
    void OnBeforeCommandLineProcessing(const std::string& process_type,
                                       CefRefPtr<CefCommandLine> command_line) override;
    // CefBrowserProcessHandler
    void OnContextInitialized() override;
    void OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> command_line) override;
    void OnScheduleMessagePumpWork(int64_t delay_ms) override;
    void OnRenderProcessThreadCreated();

    size_t DelegateCount() const { return delegates_.size(); }

protected:
    // The counted reference of this object handed to the delegates.
    virtual CefRefPtr<ClientAppBrowser> SelfReference() = 0;
    void ForEachDelegate(const std::function<void(Delegate&)>& fn);

private:
    std::vector<std::unique_ptr<Delegate>> delegates_;
    // This platform has no print handler; it stays empty.
    void* print_handler_ = nullptr;
};

// The one browser-process delegate: crash keys and the certificate
// revocation set once the browser context exists.
class ClientBrowserDelegate : public ClientAppBrowser::Delegate {
public:
    void OnContextInitialized(CefRefPtr<ClientAppBrowser> app) override;
};

} // namespace client
