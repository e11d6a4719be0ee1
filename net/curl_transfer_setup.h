#pragma once

#include <chrono>
#include <cstdint>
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

    // Ends the transfer (as aborted by the callback) once the connection is up
    // and no byte has moved either way for stall: a peer that took the
    // request and hangs. A slow transfer that keeps moving is not cut. Set
    // before the transfer starts.
    void SetStallLimit(std::chrono::milliseconds stall) { stall_ = stall; }
    // Whether the stall limit ended the transfer.
    bool Stalled() const { return stalled_; }

private:
    static int OnProgress(void* self, int64_t downloadTotal, int64_t downloaded,
                          int64_t uploadTotal, int64_t uploaded);

    void* handle_ = nullptr;
    std::chrono::milliseconds stall_{0};
    bool stalled_ = false;
    int64_t lastDownloaded_ = -1;
    int64_t lastUploaded_ = -1;
    std::chrono::steady_clock::time_point lastMove_{};

    std::string proxyHost_;
    std::string proxyCredentials_;
    std::string caFile_;
    bool usesProxy_ = false;
};

} // namespace qs::net
