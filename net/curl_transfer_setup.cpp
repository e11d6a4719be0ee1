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

// Runs on every transfer, so that a stopped worker's transfer ends instead of holding its
// thread.
int AbortWhenStopped(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return TransferStopRequested() ? 1 : 0;
}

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

void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlTransferSetup::CurlTransferSetup(void* curlHandle, const char* protocols)
    : caFile_(GetExtraCaFile()) {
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
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, AbortWhenStopped);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
}

} // namespace qs::net
