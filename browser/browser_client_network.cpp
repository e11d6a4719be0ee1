// Credentials, referrers of popup targets and downloads.

#include "browser/browser_client.h"

#include "browser/cef_switches.h"
#include "foundation/log_writer.h"
#include "foundation/text_helpers.h"
#include "net/net_settings.h"
#include "net/proxy_flags.h"
#include "net/url_tools.h"
#include "platform/cef/cef_engine.h"

#include <filesystem>
#include <system_error>

namespace {

struct DownloadRecord {
    std::string temporary_path;
    std::string final_path;
};

// The process-wide download lock and list. A message box may be open while
// the lock is held, and a nested event loop may deliver another download
// event on the same thread, hence re-entrant.
std::recursive_mutex& DownloadLock() {
    static std::recursive_mutex lock;
    return lock;
}

std::vector<DownloadRecord>& Downloads() {
    static std::vector<DownloadRecord> records;
    return records;
}

CefWindowHandle OwnerOf(const CefRefPtr<CefBrowser>& browser) {
    return browser && browser->GetHost() ? browser->GetHost()->GetWindowHandle() : nullptr;
}

// The endpoints ("host:port") of the engine's "proxy-server" switch.
std::vector<std::string> EngineProxyEndpoints() {
    const std::string list = CefCommandLine::GetGlobalCommandLine()->GetSwitchValue("proxy-server");
    std::vector<std::string> endpoints;
    size_t start = 0;
    while (start < list.size()) {
        const size_t comma = list.find(',', start);
        std::string item =
            list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t scheme = item.find("://");
        if (scheme != std::string::npos) {
            item.erase(0, scheme + 3);
        }
        while (!item.empty() && item.back() == '/') {
            item.pop_back();
        }
        if (!item.empty()) {
            endpoints.push_back(item);
        }
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return endpoints;
}

} // namespace

bool CBrowserClient::GetAuthCredentials(CefRefPtr<CefBrowser>, const std::string&, bool is_proxy,
                                        const std::string& host, int port, const std::string&,
                                        const std::string&, CefRefPtr<CefAuthCallback> callback) {
    if (!UseProxyFlag || DirectConnectFlag || !callback) {
        return false;
    }
    // The proxy's credentials go only to the challenge of a proxy the engine
    // was told to use; a site that asks for a login gets nothing.
    if (!is_proxy) {
        return false;
    }
    bool known_proxy = false;
    const std::string endpoint = host + ":" + std::to_string(port);
    for (const std::string& proxy : EngineProxyEndpoints()) {
        known_proxy = known_proxy || proxy == endpoint;
    }
    const std::string credentials = qs::net::GetProxyCredentials();
    const size_t colon = credentials.find(':');
    if (!known_proxy || colon == std::string::npos) {
        return false;
    }
    callback->Continue(credentials.substr(0, colon), credentials.substr(colon + 1));
    return true;
}

CefRefPtr<CefResourceRequestHandler>
CBrowserClient::GetResourceRequestHandler(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                          CefRefPtr<CefRequest>) {
    return shared_from_this();
}

CefReturnValue CBrowserClient::OnBeforeResourceLoad(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                                    CefRefPtr<CefRequest> request,
                                                    CefRefPtr<CefCallback>) {
    if (request && request->GetResourceType() == RT_MAIN_FRAME &&
        request->GetReferrerURL().empty()) {
        std::string opener;
        {
            std::lock_guard<std::mutex> guard(popup_lock_);
            auto it = popups_.find(request->GetURL());
            if (it != popups_.end()) {
                opener = it->second;
            }
        }
        // The opener's origin only: its address may carry a token in its path or query, and
        // the popup may be any site.
        const std::string origin = qs::net::OriginText(opener);
        if (!origin.empty()) {
            request->SetReferrer(origin + "/", REFERRER_POLICY_DEFAULT);
        }
    }
    return RV_CONTINUE;
}

void CBrowserClient::OnBeforeDownload(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem>,
                                      const std::string& suggested_name,
                                      CefRefPtr<CefBeforeDownloadCallback> callback) {
    if (browser) {
        SetLoadFailed(browser->GetIdentifier(), true);
    }
    const std::string chosen = CefRunSaveFileDialog(OwnerOf(browser), suggested_name);
    if (chosen.empty() || !callback) {
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(DownloadLock());
    for (const DownloadRecord& record : Downloads()) {
        if (record.final_path == chosen) {
            CefShowMessageBox(OwnerOf(browser), "正在下载中", "提示");
            return;
        }
    }
    // The whole chosen name is kept in the temporary one, so two downloads
    // into one folder ("a.pdf", "a.doc") never share a temporary file; a file
    // already at the chosen path stays until the new one is complete.
    const std::string temporary = chosen + ".qsdownload";
    Downloads().push_back({temporary, chosen});
    callback->Continue(temporary, false);
}

void CBrowserClient::OnDownloadUpdated(CefRefPtr<CefBrowser> browser,
                                       CefRefPtr<CefDownloadItem> item,
                                       CefRefPtr<CefDownloadItemCallback>) {
    if (!item || (!item->IsComplete() && !item->IsCanceled())) {
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(DownloadLock());
    auto& records = Downloads();
    const std::string full_path = item->GetFullPath();
    auto it = std::find_if(records.begin(), records.end(), [&](const DownloadRecord& record) {
        return record.temporary_path == full_path;
    });
    if (it == records.end()) {
        return;
    }
    const DownloadRecord record = *it;
    records.erase(it);
    if (item->IsCanceled()) {
        // A cancelled download frees its final path for a later attempt.
        WriteLog(L"cefBrowser.txt", "download cancelled\n");
        return;
    }
    // Complete with every byte, or complete without a known size: the engine
    // reports completion only when the transfer ended normally.
    const int percent = item->GetPercentComplete();
    const bool size_unknown = percent < 0 || item->GetTotalBytes() <= 0;
    if (percent == 100 || size_unknown) {
        std::error_code error;
        std::filesystem::rename(record.temporary_path, record.final_path, error);
        if (!error) {
            // The file is not opened: a downloaded program must never start
            // by itself during an exam.
            WriteLog(L"cefBrowser.txt", "download finished\n");
            return;
        }
    }
    CefShowMessageBox(OwnerOf(browser), record.final_path + "\r\n下载失败", "提示");
}
