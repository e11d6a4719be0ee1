// Downloads of the WebKitGTK back-end: the client chooses where a download goes and hears when
// it ends or fails.

#include "platform/cef/webkit_engine_internal.h"

namespace qs::webkit_backend {

namespace {

// One download as the client sees it, holding a reference on the WebKitDownload for as long as it
// lives; complete and canceled are set by the signal handlers below.
class Download : public CefDownloadItem {
public:
    Download(WebKitDownload* download, unsigned id)
        : download_(WEBKIT_DOWNLOAD(g_object_ref(download))), id_(id) {}
    unsigned GetId() override { return id_; }
    bool IsInProgress() override { return !complete && !canceled; }
    bool IsComplete() override { return complete; }
    bool IsCanceled() override { return canceled; }
    // Gives -1 when the size is zero or unknown (no response yet), else whole percent rounded
    // down: 512 of 2048 bytes gives 25.
    int GetPercentComplete() override {
        const int64_t total = GetTotalBytes();
        if (total <= 0) {
            return -1;
        }
        return static_cast<int>(GetReceivedBytes() * 100 / total);
    }
    int64_t GetTotalBytes() override {
        WebKitURIResponse* response = webkit_download_get_response(download_.get());
        return response ? static_cast<int64_t>(webkit_uri_response_get_content_length(response))
                        : -1;
    }
    int64_t GetReceivedBytes() override {
        return static_cast<int64_t>(webkit_download_get_received_data_length(download_.get()));
    }
    std::string GetFullPath() override {
        const char* destination = webkit_download_get_destination(download_.get());
        if (!destination) {
            return {};
        }
        // The destination is a URI; it is turned back into a local path, or kept as it is when it
        // is not a file URI.
        gchar* path = g_filename_from_uri(destination, nullptr, nullptr);
        std::string result = path ? path : destination;
        g_free(path);
        return result;
    }
    std::string GetURL() override {
        WebKitURIRequest* request = webkit_download_get_request(download_.get());
        return request ? ToString(webkit_uri_request_get_uri(request)) : std::string();
    }
    // Empty until OnDecideDestination fills it in.
    std::string GetSuggestedFileName() override { return suggested; }

    WebKitDownload* Get() { return download_.get(); }
    bool complete = false;
    bool canceled = false;
    std::string suggested;

private:
    GObjectPtr<WebKitDownload> download_;
    unsigned id_;
};

// Only records the client's answer; OnDecideDestination reads it as soon as OnBeforeDownload
// returns, so a Continue made later finds the download already canceled.
class BeforeDownloadCallback : public CefBeforeDownloadCallback {
public:
    void Continue(const std::string& download_path, bool) override {
        continued = true;
        path = download_path;
    }
    bool continued = false;
    std::string path;
};

class DownloadItemCallback : public CefDownloadItemCallback {
public:
    explicit DownloadItemCallback(WebKitDownload* download) : download_(download) {}
    // Lets the client stop a download from OnDownloadUpdated.
    void Cancel() override { webkit_download_cancel(download_); }

private:
    WebKitDownload* download_;
};

// Downloads: the client chooses where a download goes and hears when it ends.
struct DownloadState {
    // A shared reference that keeps the browser object alive for as long as the download's state
    // lives.
    CefRefPtr<WebKitBrowser> browser;
    CefRefPtr<Download> item;
};

// Returning TRUE tells WebKit that the destination was decided here, so no other handler decides
// it.
gboolean OnDecideDestination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto* state = static_cast<DownloadState*>(data);
    CefRefPtr<CefDownloadHandler> handler = state->browser->client_->GetDownloadHandler();
    auto callback = std::make_shared<BeforeDownloadCallback>();
    state->item->suggested = ToString(suggested);
    if (handler) {
        handler->OnBeforeDownload(state->browser, state->item, state->item->suggested, callback);
    }
    // With no download handler, or no Continue during OnBeforeDownload, the download is canceled.
    if (!callback->continued) {
        webkit_download_cancel(download);
        return TRUE;
    }
    // The chosen path becomes a file URI; when the conversion fails (for a relative path, say),
    // the path is passed unchanged.
    gchar* uri = g_filename_to_uri(callback->path.c_str(), nullptr, nullptr);
    // The client chose this path, so a file already there is replaced rather than the download
    // failing.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri ? uri : callback->path.c_str());
    g_free(uri);
    return TRUE;
}

void ReportDownload(DownloadState* state, WebKitDownload* download) {
    if (CefRefPtr<CefDownloadHandler> handler = state->browser->client_->GetDownloadHandler()) {
        handler->OnDownloadUpdated(state->browser, state->item,
                                   std::make_shared<DownloadItemCallback>(download));
    }
}

// WebKit also emits "finished" after "failed", and a download already marked canceled was reported
// there, so it is neither reported twice nor called complete.
void OnDownloadFinished(WebKitDownload* download, gpointer data) {
    auto* state = static_cast<DownloadState*>(data);
    if (!state->item->canceled) {
        state->item->complete = true;
        ReportDownload(state, download);
    }
}

// Every failure, a cancel included, marks the item canceled before the client hears of it.
void OnDownloadFailed(WebKitDownload* download, GError*, gpointer data) {
    auto* state = static_cast<DownloadState*>(data);
    state->item->canceled = true;
    ReportDownload(state, download);
}

} // namespace

// Start connects this to the web context; a download from a view that no browser of this engine
// owns is canceled at once.
void OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* engine = static_cast<WebKitEngine*>(data);
    WebKitBrowser* browser = engine->BrowserOfView(webkit_download_get_web_view(download));
    if (!browser) {
        webkit_download_cancel(download);
        return;
    }
    auto* state = new DownloadState{Lock(browser),
                                    std::make_shared<Download>(download, engine->NextDownloadId())};
    g_signal_connect(download, "decide-destination", G_CALLBACK(OnDecideDestination), state);
    g_signal_connect(download, "failed", G_CALLBACK(OnDownloadFailed), state);
    g_signal_connect(download, "finished", G_CALLBACK(OnDownloadFinished), state);
    // The state shared by the three handlers is tied to the download object and freed when it is
    // finalized, after its last signal.
    g_object_set_data_full(G_OBJECT(download), "qs-download-state", state,
                           [](gpointer p) { delete static_cast<DownloadState*>(p); });
}

} // namespace qs::webkit_backend
