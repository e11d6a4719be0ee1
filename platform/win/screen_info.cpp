/*
 * Keeps one process-wide screen provider behind a mutex and makes it lazily on first use when none
 * was installed; GetCursorPos reads the pointer through it.
 */
#include "platform/win/screen_info.h"

#include <mutex>

namespace {

std::mutex& ProviderMutex() {
    static std::mutex mutex;
    return mutex;
}

std::unique_ptr<IScreenInfo>& Provider() {
    static std::unique_ptr<IScreenInfo> provider;
    return provider;
}

} // namespace

void InstallScreenInfo(std::unique_ptr<IScreenInfo> provider) {
    std::lock_guard lock(ProviderMutex());
    Provider() = std::move(provider);
}

// The lock is released on return, so the reference stays valid only until InstallScreenInfo
// replaces the provider.
const IScreenInfo& ScreenInfo() {
    std::lock_guard lock(ProviderMutex());
    auto& provider = Provider();
    if (!provider) {
        provider = CreateX11ScreenInfo();
        if (!provider) {
            provider = std::make_unique<FakeScreenInfo>(1280, 1024, 96);
        }
    }
    return *provider;
}

bool GetCursorPos(POINT* point) {
    if (point == nullptr) {
        return false;
    }
    // A failed lookup never writes into the caller's point.
    POINT where;
    if (!ScreenInfo().CursorPos(&where)) {
        return false;
    }
    *point = where;
    return true;
}
