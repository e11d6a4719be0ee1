// The WebKitGTK back-end of the browser engine: the engine (web context, website data, proxy,
// languages, cookies, browsers, tasks on the UI thread, dialogs). Its browsers, their view's
// signals, downloads and cookies are in the files beside it (webkit_engine_internal.h).

#include "platform/cef/webkit_engine.h"

#include "platform/cef/webkit_engine_internal.h"

#include <algorithm>
#include <vector>

namespace qs::webkit_backend {

namespace {

// Each task is a heap-allocated std::function passed to GLib as user data.
void RunTask(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
}
// G_SOURCE_REMOVE makes each task run only once, after which GLib calls DeleteTask.
gboolean RunTaskOnce(gpointer data) {
    RunTask(data);
    return G_SOURCE_REMOVE;
}
// The destroy notify frees the task after it has run, or when its source is removed without
// running.
void DeleteTask(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

// Dialogs need a GtkWindow as their transient parent; a null owner, or a widget not yet inside a
// window, gives none.
GtkWindow* ToplevelOf(CefWindowHandle owner) {
    if (!owner) {
        return nullptr;
    }
    GtkWidget* toplevel = gtk_widget_get_toplevel(static_cast<GtkWidget*>(owner));
    return GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
}

} // namespace

// The thread argument is ignored, and every task goes to the default main context;
// g_main_context_invoke_full runs it at once when the caller already owns that context, and queues
// it otherwise.
bool WebKitEngine::PostTask(CefThreadId, std::function<void()> task) {
    g_main_context_invoke_full(g_main_context_default(), G_PRIORITY_DEFAULT, &RunTaskOnce,
                               new std::function<void()>(std::move(task)), &DeleteTask);
    return true;
}

bool WebKitEngine::PostDelayedTask(CefThreadId, std::function<void()> task, int64_t delay_ms) {
    // The delay is clamped into guint milliseconds: a negative one becomes 0, and one past
    // G_MAXUINT is capped.
    const guint interval = static_cast<guint>(std::clamp<int64_t>(delay_ms, 0, G_MAXUINT));
    g_timeout_add_full(G_PRIORITY_DEFAULT, interval, &RunTaskOnce,
                       new std::function<void()>(std::move(task)), &DeleteTask);
    return true;
}

bool WebKitEngine::Initialize(const CefSettings& settings, CefRefPtr<CefApp>,
                              CefRefPtr<CefCommandLine> command_line) {
    // CurrentlyOn compares against this thread, whatever thread id it is asked about.
    ui_thread_ = std::this_thread::get_id();
    // Chromium's switches for the cache folder, the user agent and the
    // language stand in for the settings when given.
    CefSettings effective = settings;
    if (command_line) {
        // The cache path switch only fills an empty setting, while the user-agent and lang
        // switches replace what the settings gave.
        if (command_line->HasSwitch("cache-path") && effective.cache_path.empty()) {
            effective.cache_path = command_line->GetSwitchValue("cache-path");
        }
        if (command_line->HasSwitch("user-agent")) {
            effective.user_agent = command_line->GetSwitchValue("user-agent");
        }
        if (command_line->HasSwitch("lang")) {
            effective.accept_language_list = command_line->GetSwitchValue("lang");
        }
    }
    return Start(effective, command_line);
}

// The order is needed: the web context is made from the data manager, and the cookie manager is
// taken from it.
bool WebKitEngine::Start(const CefSettings& settings,
                         const CefRefPtr<CefCommandLine>& command_line) {
    // Without a cache path nothing persists: data and cookies stay in memory only.
    if (settings.cache_path.empty()) {
        data_manager_ = webkit_website_data_manager_new_ephemeral();
    } else {
        // A cache path of "/var/app" gives "/var/app/cache", "/var/app/data" and, below,
        // "/var/app/cookies.sqlite".
        const std::string cache = settings.cache_path + "/cache";
        const std::string data = settings.cache_path + "/data";
        data_manager_ = webkit_website_data_manager_new(
            "base-cache-directory", cache.c_str(), "base-data-directory", data.c_str(), nullptr);
    }
    // A certificate error makes the load fail instead of going on.
    webkit_website_data_manager_set_tls_errors_policy(data_manager_, WEBKIT_TLS_ERRORS_POLICY_FAIL);
    // Without a command line the proxy settings are left as WebKit's default.
    if (command_line) {
        // Chromium's proxy switches: the first endpoint of the list is the
        // proxy; WebKit has no fall-back list.
        const std::string proxy = command_line->GetSwitchValue("proxy-server");
        // no-proxy-server wins over any list, and an empty proxy-server also means a direct
        // connection.
        if (command_line->HasSwitch("no-proxy-server") || proxy.empty()) {
            webkit_website_data_manager_set_network_proxy_settings(
                data_manager_, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
        } else {
            const std::string first = proxy.substr(0, proxy.find(','));
            const std::string uri =
                first.find("://") == std::string::npos ? "http://" + first : first;
            WebKitNetworkProxySettings* proxy_settings =
                webkit_network_proxy_settings_new(uri.c_str(), nullptr);
            webkit_website_data_manager_set_network_proxy_settings(
                data_manager_, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy_settings);
            webkit_network_proxy_settings_free(proxy_settings);
        }
    }
    context_ = webkit_web_context_new_with_website_data_manager(data_manager_);
    std::string extension_dir = settings.web_extension_dir;
    if (extension_dir.empty()) {
        // The page-process module ships in "web-extensions" beside the program.
        gchar* program = g_file_read_link("/proc/self/exe", nullptr);
        // When the program's path cannot be read, no extension folder is set.
        if (program) {
            gchar* folder = g_path_get_dirname(program);
            extension_dir = std::string(folder) + "/web-extensions";
            g_free(folder);
            g_free(program);
        }
    }
    if (!extension_dir.empty()) {
        webkit_web_context_set_web_extensions_directory(context_, extension_dir.c_str());
    }
    std::vector<std::string> languages;
    // accept_language_list wins over locale, and the list is split on commas with empty items
    // dropped, so "en-US,,fr" gives "en-US" and "fr".
    const std::string list =
        !settings.accept_language_list.empty() ? settings.accept_language_list : settings.locale;
    for (size_t start = 0; start < list.size();) {
        const size_t comma = list.find(',', start);
        std::string item =
            list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!item.empty()) {
            languages.push_back(item);
        }
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    if (!languages.empty()) {
        // A null-terminated array of pointers into languages, which outlives the call.
        std::vector<const gchar*> pointers;
        for (const std::string& language : languages) {
            pointers.push_back(language.c_str());
        }
        pointers.push_back(nullptr);
        webkit_web_context_set_preferred_languages(context_, pointers.data());
    }
    // Kept for CreateBrowser, which puts it into the settings of each new view.
    user_agent_ = settings.user_agent;
    WebKitCookieManager* cookie_manager =
        webkit_website_data_manager_get_cookie_manager(data_manager_);
    if (!settings.cache_path.empty()) {
        const std::string file = settings.cache_path + "/cookies.sqlite";
        webkit_cookie_manager_set_persistent_storage(cookie_manager, file.c_str(),
                                                     WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    }
    webkit_cookie_manager_set_accept_policy(cookie_manager, WEBKIT_COOKIE_POLICY_ACCEPT_ALWAYS);
    cookies_ = MakeWebKitCookies(cookie_manager);
    // The engine is the user data, which lets Shutdown disconnect the handler by it before
    // dropping the context.
    g_signal_connect(context_, "download-started", G_CALLBACK(OnDownloadStarted), this);
    return true;
}

void WebKitEngine::Shutdown() {
    // A copy, because Destroy calls Forget, which erases from browsers_ while the loop runs.
    auto browsers = browsers_;
    for (auto& [id, browser] : browsers) {
        browser->Destroy();
    }
    cookies_.reset();
    if (context_) {
        g_signal_handlers_disconnect_by_data(context_, this);
        g_object_unref(context_);
        context_ = nullptr;
    }
    if (data_manager_) {
        g_object_unref(data_manager_);
        data_manager_ = nullptr;
    }
}

bool WebKitEngine::CreateBrowser(const CefWindowInfo& window_info, CefRefPtr<CefClient> client,
                                 const std::string& url, const CefBrowserSettings&) {
    // Fails before Start has made the context, for a null client, or for a parent that is not a
    // container; without a parent the view is made but placed nowhere.
    if (!context_ || !client) {
        return false;
    }
    GtkWidget* parent = static_cast<GtkWidget*>(window_info.parent);
    if (parent && !GTK_IS_CONTAINER(parent)) {
        return false;
    }
    WebKitSettings* view_settings = webkit_settings_new();
    if (!user_agent_.empty()) {
        webkit_settings_set_user_agent(view_settings, user_agent_.c_str());
    }
    webkit_settings_set_enable_developer_extras(view_settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(view_settings, TRUE);
    webkit_settings_set_enable_media_stream(view_settings, TRUE);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                              "settings", view_settings, nullptr));
    g_object_unref(view_settings);
    // Sinks the floating reference, so the browser holds its own reference (released in Destroy)
    // besides the one its container takes.
    g_object_ref_sink(view);
    // Identifiers start at 1 and are never reused.
    const int id = next_id_++;
    auto browser = std::make_shared<WebKitBrowser>(this, id, client, view, parent);
    // Attach comes first, so the host and the main frame exist for SetWindowRect below and for the
    // view's signals.
    browser->Attach();
    browsers_[id] = browser;
    if (parent) {
        // A GtkFixed places the view at the rectangle's origin; other containers lay it out
        // themselves, and SetWindowRect only sets its size request.
        if (GTK_IS_FIXED(parent)) {
            gtk_fixed_put(GTK_FIXED(parent), GTK_WIDGET(view), window_info.bounds.x,
                          window_info.bounds.y);
        } else {
            gtk_container_add(GTK_CONTAINER(parent), GTK_WIDGET(view));
        }
    }
    // A width or height under 1 becomes 1.
    browser->host_->SetWindowRect(window_info.bounds);
    gtk_widget_show(GTK_WIDGET(view));
    // As with Chromium, the client hears of the new browser before its first load.
    if (CefRefPtr<CefLifeSpanHandler> handler = client->GetLifeSpanHandler()) {
        handler->OnAfterCreated(browser);
    }
    browser->Load(url);
    return true;
}

// Gives an empty rectangle without a display or any monitor, and falls back to the first monitor
// when none is primary.
CefRect WebKitEngine::GetPrimaryScreenRect() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) {
        return {};
    }
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) {
        monitor = gdk_display_get_monitor(display, 0);
    }
    if (!monitor) {
        return {};
    }
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    return CefRect{area.x, area.y, area.width, area.height};
}

std::string WebKitEngine::RunSaveFileDialog(CefWindowHandle owner, const std::string& suggested) {
    // A host's own answer wins; otherwise a GTK dialog runs in its own loop until it is answered,
    // and a cancel gives an empty path.
    if (dialogs_.save_file) {
        return dialogs_.save_file(owner, suggested);
    }
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        nullptr, ToplevelOf(owner), GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel", GTK_RESPONSE_CANCEL,
        "_Save", GTK_RESPONSE_ACCEPT, nullptr);
    // Asks before replacing a file that already exists.
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), suggested.c_str());
    std::string chosen;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        chosen = ToString(path);
        g_free(path);
    }
    gtk_widget_destroy(dialog);
    return chosen;
}

void WebKitEngine::ShowMessageBox(CefWindowHandle owner, const std::string& text,
                                  const std::string& caption) {
    if (dialogs_.message_box) {
        dialogs_.message_box(owner, text, caption);
        return;
    }
    // The "%s" keeps the text from being read as a format string.
    GtkWidget* dialog = gtk_message_dialog_new(
        ToplevelOf(owner), GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

} // namespace qs::webkit_backend

// With the default empty dialogs the engine shows GTK's own dialogs.
CefRefPtr<CefEngine> CefCreateWebKitEngine(CefWebKitDialogs dialogs) {
    return std::make_shared<qs::webkit_backend::WebKitEngine>(std::move(dialogs));
}
