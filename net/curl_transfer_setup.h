#pragma once

#include "net/upload_progress_rule.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

    // Ends the transfer (as aborted by the callback) when UploadProgressRule gives it up: the
    // line delivers nothing of the request for lineStall, or the platform has the whole request
    // and does not answer within answerTime. A slow transfer that keeps moving is not cut, nor
    // is a platform that takes its time within answerTime. Set before the transfer starts.
    void SetUploadLimits(std::chrono::milliseconds lineStall, std::chrono::milliseconds answerTime);
    // What ended the transfer; GoOn when the limits did not.
    UploadProgressRule::Verdict EndedBy() const { return endedBy_; }

private:
    static int OnProgress(void* self, int64_t downloadTotal, int64_t downloaded,
                          int64_t uploadTotal, int64_t uploaded);
    static int OnSocket(void* self, int socket, int purpose);
    // The bytes the peers have not acknowledged, summed over the transfer's sockets that are
    // still open; none when none can be asked.
    std::optional<int64_t> UnacknowledgedBytes() const;
    // An upload given up (stopped, or ended by its limits) must not reach the platform whole
    // after all: the kernel would go on delivering what the socket holds once libcurl closes
    // it, and the platform would store an image that is then sent again.
    void AbandonSockets() const;

    struct OpenedSocket {
        int descriptor = -1;
        uint64_t identity = 0;
    };

    void* handle_ = nullptr;
    std::optional<UploadProgressRule> rule_;
    UploadProgressRule::Verdict endedBy_ = UploadProgressRule::Verdict::GoOn;
    std::vector<OpenedSocket> sockets_;

    std::string proxyHost_;
    std::string proxyCredentials_;
    std::string caFile_;
    bool usesProxy_ = false;
};

} // namespace qs::net
