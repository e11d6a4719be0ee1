/*
 * Supplies the environment that the browser process's proxy decision reads. It takes the PROXY
 * setting from the public settings, and the DNS restore and host check from the network-check
 * singleton. The proxy host list comes from services.ini and from the HTTP client.
 */
#include "browser/cef_browser_app.h"
#include "browser/cef_switches.h"

#include "foundation/file_helpers.h"
#include "foundation/public_function.h"
#include "foundation/text_helpers.h"
#include "net/net_settings.h"
#include "platform/win/profile_file.h"
#include "proctoring/network_check.h"

// The proxy's hosts: the browser's own first host ("services.ini" [browser]
// proxy_host) and the HTTP client's proxy host, each without a port.
std::vector<std::string> BrowserProxyHosts() {
    // Drops everything from the first colon, so "h:8080" becomes "h"; BuildProxyServerValue adds
    // the browser proxy port later.
    auto host_only = [](std::string host) {
        const size_t colon = host.find(':');
        if (colon != std::string::npos) {
            host.erase(colon);
        }
        return host;
    };
    std::vector<std::string> hosts;
    const std::string first = host_only(qs::win::GetProfileString(
        "browser", "proxy_host", "", 256, WideToUtf8(GetExeFolder()) + "services.ini"));
    const std::string second = host_only(qs::net::GetProxyHost());
    // Empty hosts are skipped, so the list holds zero, one or two entries, with the services.ini
    // host first.
    for (const std::string& host : {first, second}) {
        if (!host.empty()) {
            hosts.push_back(host);
        }
    }
    return hosts;
}

namespace {

class DefaultCefAppEnvironment : public CCefAppEnvironment {
public:
    bool GetProxyEnabled() override { return CPublicFunction::GetProxyEnabled(); }
    void RestoreDns() override { CNetworkCheck::GetInstance().RestoreDns(); }
    bool CheckServiceHosts() override { return CNetworkCheck::GetInstance().CheckServiceHosts(); }
    std::vector<std::string> GetProxyHosts() override { return BrowserProxyHosts(); }
};

} // namespace

std::shared_ptr<CCefAppEnvironment> CreateDefaultCefAppEnvironment() {
    return std::make_shared<DefaultCefAppEnvironment>();
}
