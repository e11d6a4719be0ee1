#include "platform/win/message_box.h"

#include <glib.h>

#include <cstdio>
#include <mutex>

namespace {

std::mutex& ProviderMutex() {
    static std::mutex mutex;
    return mutex;
}

std::unique_ptr<IMessageBoxProvider>& Provider() {
    static std::unique_ptr<IMessageBoxProvider> provider;
    return provider;
}

std::string ToUtf8(const std::wstring& text) {
    gchar* utf8 = g_ucs4_to_utf8(reinterpret_cast<const gunichar*>(text.c_str()),
                                 static_cast<glong>(text.size()), nullptr, nullptr, nullptr);
    std::string result = utf8 != nullptr ? utf8 : "";
    g_free(utf8);
    return result;
}

} // namespace

int RecordingMessageBox::Show(HWND owner, const std::wstring& text, const std::wstring& caption,
                              UINT type) {
    shown_.push_back({owner, text, caption, type});
    return answer_;
}

std::unique_ptr<IMessageBoxProvider>
InstallMessageBoxProvider(std::unique_ptr<IMessageBoxProvider> provider) {
    std::lock_guard lock(ProviderMutex());
    std::swap(Provider(), provider);
    return provider;
}

int MessageBoxW(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) {
    IMessageBoxProvider* provider = nullptr;
    {
        std::lock_guard lock(ProviderMutex());
        provider = Provider().get();
    }
    if (provider != nullptr) {
        return provider->Show(owner, text, caption, type);
    }
    std::fprintf(stderr, "[%s] %s\n", ToUtf8(caption).c_str(), ToUtf8(text).c_str());
    return IDOK;
}

int MessageBoxWithin(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type,
                     std::chrono::milliseconds bound) {
    bool closed_itself = false;
    const guint timer = g_timeout_add(
        static_cast<guint>(bound.count()),
        [](gpointer data) -> gboolean {
            *static_cast<bool*>(data) = true;
            DismissOpenMessageBoxes();
            return G_SOURCE_REMOVE;
        },
        &closed_itself);
    const int answer = MessageBoxW(owner, text, caption, type);
    if (!closed_itself) {
        g_source_remove(timer);
    }
    return closed_itself ? 0 : answer;
}

void DismissOpenMessageBoxes() {
    IMessageBoxProvider* provider = nullptr;
    {
        std::lock_guard lock(ProviderMutex());
        provider = Provider().get();
    }
    if (provider != nullptr) {
        provider->DismissAll();
    }
}
