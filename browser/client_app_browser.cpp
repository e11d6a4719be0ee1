/*
 * Forwards the browser process's callbacks to a list of delegates, which holds one
 * ClientBrowserDelegate from construction. Each forwarding method first takes a counted self
 * reference from the derived class's SelfReference. It then calls the matching delegate method on
 * every delegate in list order.
 */
#include "browser/client_app_browser.h"

#include "platform/cef/cef_engine.h"

namespace client {

ClientAppBrowser::ClientAppBrowser() {
    delegates_.push_back(std::make_unique<ClientBrowserDelegate>());
}

// Delegates are visited in insertion order; with the constructor's single entry, each callback
// reaches exactly one delegate.
void ClientAppBrowser::ForEachDelegate(const std::function<void(Delegate&)>& fn) {
    for (const auto& delegate : delegates_) {
        fn(*delegate);
    }
}

void ClientAppBrowser::OnBeforeCommandLineProcessing(const std::string&,
                                                     CefRefPtr<CefCommandLine> command_line) {
    CefRefPtr<ClientAppBrowser> self = SelfReference();
    ForEachDelegate(
        [&](Delegate& delegate) { delegate.OnBeforeCommandLineProcessing(self, command_line); });
}

void ClientAppBrowser::OnContextInitialized() {
    print_handler_ = nullptr;
    CefRefPtr<ClientAppBrowser> self = SelfReference();
    ForEachDelegate([&](Delegate& delegate) { delegate.OnContextInitialized(self); });
}

void ClientAppBrowser::OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> command_line) {
    CefRefPtr<ClientAppBrowser> self = SelfReference();
    ForEachDelegate(
        [&](Delegate& delegate) { delegate.OnBeforeChildProcessLaunch(self, command_line); });
}

void ClientAppBrowser::OnRenderProcessThreadCreated() {
    CefRefPtr<ClientAppBrowser> self = SelfReference();
    ForEachDelegate([&](Delegate& delegate) { delegate.OnRenderProcessThreadCreated(self); });
}

// The engine runs its own message loop, so no external pump exists to forward to.
void ClientAppBrowser::OnScheduleMessagePumpWork(int64_t) {}

void ClientBrowserDelegate::OnContextInitialized(CefRefPtr<ClientAppBrowser>) {
    // The six crash keys are set only when the engine reports that crash reporting is enabled.
    if (cef_crash_reporting_enabled()) {
        cef_set_crash_key_value("testkey_small1", "value1_small_browser");
        cef_set_crash_key_value("testkey_small2", "value2_small_browser");
        cef_set_crash_key_value("testkey_medium1", "value1_medium_browser");
        cef_set_crash_key_value("testkey_medium2", "value2_medium_browser");
        cef_set_crash_key_value("testkey_large1", "value1_large_browser");
        cef_set_crash_key_value("testkey_large2", "value2_large_browser");
    }
    const std::string crl_sets_path =
        CefCommandLine::GetGlobalCommandLine()->GetSwitchValue("crl-sets-path");
    // A CRL set is loaded only when the global command line names one with crl-sets-path; an empty
    // value skips the load.
    if (!crl_sets_path.empty()) {
        cef_load_crlsets_file(crl_sets_path);
    }
}

} // namespace client
