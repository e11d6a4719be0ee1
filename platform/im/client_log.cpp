/*
 * Appends timestamped lines to the client's log file. Under a mutex it opens the file, writes one
 * line and closes it again, so concurrent writers never mix their lines.
 */
#include "platform/im/client_log.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace qs::im {

ClientLog::ClientLog(const std::string& workPath, int level, bool enabled) : mLevel(level) {
    // With logging off or no work folder the path stays empty, and Write then drops every line.
    if (enabled && !workPath.empty()) {
        mPath = workPath;
        if (mPath.back() != '/') {
            mPath += '/';
        }
        mPath += "im_client.log";
    }
}

void ClientLog::Write(Level level, const std::string& text) {
    if (mPath.empty() || level < mLevel) {
        return;
    }
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // This is the millisecond part of the current time: 1700000000123 ms gives 123, printed after
    // the seconds as ".123".
    const long ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    static const char* const kNames[] = {"debug", "info", "error"};
    std::lock_guard lock(mMutex);
    if (std::FILE* file = std::fopen(mPath.c_str(), "a")) {
        std::fprintf(file, "%s.%03ld %s %s\n", stamp, ms, kNames[level], text.c_str());
        std::fclose(file);
    }
}

} // namespace qs::im
