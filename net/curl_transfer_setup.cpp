#include "net/curl_transfer_setup.h"

#include "foundation/transfer_stop.h"
#include "net/net_settings.h"
#include "net/proxy_flags.h"
#include "net/reply_limits.h"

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
// transfer ends instead of holding its thread, and a stalled one ends when it has a stall limit.
int CurlTransferSetup::OnProgress(void* self, int64_t, int64_t downloaded, int64_t,
                                  int64_t uploaded) {
    if (TransferStopRequested()) {
        return 1;
    }
    auto* setup = static_cast<CurlTransferSetup*>(self);
    if (setup->stall_.count() <= 0) {
        return 0;
    }
    const auto now = std::chrono::steady_clock::now();
    // The connection's own time-out covers the connect; the stall is counted from there.
    curl_off_t connectedUs = 0;
    if (curl_easy_getinfo(static_cast<CURL*>(setup->handle_), CURLINFO_CONNECT_TIME_T,
                          &connectedUs) != CURLE_OK ||
        connectedUs <= 0 || downloaded != setup->lastDownloaded_ ||
        uploaded != setup->lastUploaded_) {
        setup->lastDownloaded_ = downloaded;
        setup->lastUploaded_ = uploaded;
        setup->lastMove_ = now;
        return 0;
    }
    if (now - setup->lastMove_ >= setup->stall_) {
        setup->stalled_ = true;
        return 1;
    }
    return 0;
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
