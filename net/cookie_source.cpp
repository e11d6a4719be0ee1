/*
 * Keeps one process-wide reader behind a mutex; installing replaces it and reading copies it.
 */
#include "net/cookie_source.h"

#include <mutex>

namespace qs::net {

namespace {

std::mutex& ReaderMutex() {
    static std::mutex mutex;
    return mutex;
}

CookieSnapshotReader& Reader() {
    static CookieSnapshotReader reader;
    return reader;
}

} // namespace

void SetCookieSnapshotReader(CookieSnapshotReader reader) {
    std::lock_guard lock(ReaderMutex());
    Reader() = std::move(reader);
}

std::vector<PageCookie> ReadCookieSnapshot() {
    CookieSnapshotReader reader;
    {
        std::lock_guard lock(ReaderMutex());
        // The reader is copied under the lock and called outside it, so a slow reader never blocks
        // installation.
        reader = Reader();
    }
    return reader ? reader() : std::vector<PageCookie>{};
}

} // namespace qs::net
