#pragma once

#include <string>

namespace qs::net {

// libcurl's global set-up, once per process, before the first easy handle.
void InitCurlOnce();

// What every libcurl transfer of the program shares, written in one place: the proxy of the
// proxy settings (when they ask for one), verified TLS with the deployment's extra CA
// certificates beside the system's, the redirect rule (followed, at most 20, only over the
// given protocols), the reply size limit of the platform's services, the stop hook that ends the
// transfer when its worker is asked to stop (foundation/transfer_stop.h) and no signals. Each
// caller adds its own time-outs, body handling and the OriginGuard. The object keeps the texts
// libcurl points to and must outlive the transfer.
class CurlTransferSetup {
public:
    // Applies the rules to the easy handle (a CURL*); protocols as libcurl's
    // CURLOPT_PROTOCOLS_STR takes them ("http,https" or "https").
    CurlTransferSetup(void* curlHandle, const char* protocols);
    CurlTransferSetup(const CurlTransferSetup&) = delete;
    CurlTransferSetup& operator=(const CurlTransferSetup&) = delete;

    // Whether the transfer goes through the configured proxy.
    bool UsesProxy() const { return usesProxy_; }

private:
    std::string proxyHost_;
    std::string proxyCredentials_;
    std::string caFile_;
    bool usesProxy_ = false;
};

} // namespace qs::net
