#include "net/curl_transfer_setup.h"

#include "foundation/transfer_stop.h"
#include "net/net_settings.h"
#include "net/proxy_flags.h"
#include "net/reply_limits.h"
#include "platform/net_sys/socket_send_queue.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <mutex>

namespace qs::net {

namespace {

// The proxy's port is fixed by the deployment; only its host and credentials are settings.
constexpr long kProxyPort = 10128;
// Redirects are followed, but a loop must not hold an upload (which has no overall time limit)
// for ever.
constexpr long kMaxRedirects = 20;

// Trusts the deployment's extra CA certificates beside the system's.
CURLcode AddExtraCa(CURL*, void* sslContext, void* caFile) {
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    if (store == nullptr ||
        X509_STORE_load_file(store, static_cast<const std::string*>(caFile)->c_str()) != 1) {
        return CURLE_SSL_CACERT_BADFILE;
    }
    return CURLE_OK;
}

} // namespace

// Runs on every transfer (about once a second while nothing moves), so that a stopped worker's
// transfer ends instead of holding its thread, and an upload ends when its limits give it up.
int CurlTransferSetup::OnProgress(void* self, int64_t, int64_t downloaded, int64_t uploadTotal,
                                  int64_t uploaded) {
    auto* setup = static_cast<CurlTransferSetup*>(self);
    if (TransferStopRequested()) {
        setup->AbandonSockets();
        return 1;
    }
    if (!setup->rule_) {
        return 0;
    }
    // The connection's own time-out covers the connect; the limits apply from there.
    curl_off_t connectedUs = 0;
    UploadProgressRule::Sample sample;
    sample.now = UploadProgressRule::Clock::now();
    sample.connected = curl_easy_getinfo(static_cast<CURL*>(setup->handle_),
                                         CURLINFO_CONNECT_TIME_T, &connectedUs) == CURLE_OK &&
                       connectedUs > 0;
    sample.uploaded = uploaded;
    sample.uploadTotal = uploadTotal;
    sample.downloaded = downloaded;
    sample.unacknowledged = setup->UnacknowledgedBytes();
    const UploadProgressRule::Verdict verdict = setup->rule_->Next(sample);
    if (verdict != UploadProgressRule::Verdict::GoOn) {
        setup->endedBy_ = verdict;
        setup->AbandonSockets();
        return 1;
    }
    return 0;
}

// Every socket libcurl opens for the transfer is noted: libcurl 7.88 names the transfer's
// socket (CURLINFO_ACTIVESOCKET) only once the transfer is done, and the progress hook needs it
// while the request is on its way.
int CurlTransferSetup::OnSocket(void* self, int socket, int) {
    auto* setup = static_cast<CurlTransferSetup*>(self);
    if (const std::optional<uint64_t> identity = net_sys::SocketIdentity(socket)) {
        setup->sockets_.push_back({socket, *identity});
    }
    return CURL_SOCKOPT_OK;
}

std::optional<int64_t> CurlTransferSetup::UnacknowledgedBytes() const {
    std::optional<int64_t> total;
    for (const OpenedSocket& opened : sockets_) {
        // A descriptor libcurl closed may already stand for another socket of the program.
        if (net_sys::SocketIdentity(opened.descriptor) != opened.identity) {
            continue;
        }
        if (const std::optional<int64_t> queued = net_sys::UnacknowledgedBytes(opened.descriptor)) {
            total = total.value_or(0) + *queued;
        }
    }
    return total;
}

void CurlTransferSetup::AbandonSockets() const {
    for (const OpenedSocket& opened : sockets_) {
        if (net_sys::SocketIdentity(opened.descriptor) == opened.identity) {
            net_sys::DiscardUnsentOnClose(opened.descriptor);
        }
    }
}

void CurlTransferSetup::SetUploadLimits(std::chrono::milliseconds lineStall,
                                        std::chrono::milliseconds answerTime) {
    rule_.emplace(lineStall, answerTime);
    CURL* handle = static_cast<CURL*>(handle_);
    curl_sockopt_callback onSocket = [](void* self, curl_socket_t socket, curlsocktype purpose) {
        return OnSocket(self, socket, static_cast<int>(purpose));
    };
    curl_easy_setopt(handle, CURLOPT_SOCKOPTFUNCTION, onSocket);
    curl_easy_setopt(handle, CURLOPT_SOCKOPTDATA, this);
}

void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlTransferSetup::CurlTransferSetup(void* curlHandle, const char* protocols)
    : handle_(curlHandle), caFile_(GetExtraCaFile()) {
    CURL* handle = static_cast<CURL*>(curlHandle);
    if (UseProxyFlag && !DirectConnectFlag) {
        usesProxy_ = true;
        proxyHost_ = GetProxyHost();
        proxyCredentials_ = GetProxyCredentials();
        curl_easy_setopt(handle, CURLOPT_PROXY, proxyHost_.c_str());
        curl_easy_setopt(handle, CURLOPT_PROXYPORT, kProxyPort);
        if (!proxyCredentials_.empty()) {
            curl_easy_setopt(handle, CURLOPT_PROXYUSERPWD, proxyCredentials_.c_str());
        }
    }
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile_.empty()) {
        curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, AddExtraCa);
        curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, &caFile_);
    }
    // libcurl refuses a reply that announces more; the callers' write functions stop one that
    // does not announce its size at the same limit.
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(kMaxServiceReplyBytes));
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
}

} // namespace qs::net
