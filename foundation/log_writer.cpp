#include "foundation/log_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "foundation/file_helpers.h"
#include "foundation/text_helpers.h"
#include "foundation/time_helpers.h"

namespace {

std::mutex& LogLock() {
    // Never destroyed: singletons torn down at exit still write their last lines.
    static auto* lock = new std::mutex;
    return *lock;
}

// Files are written in binary here, so line feeds become CR LF by hand, as a
// text-mode file would write them.
std::string WithCrLf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16 + 4);
    for (char c : text) {
        if (c == '\n') {
            out.push_back('\r');
        }
        out.push_back(c);
    }
    return out;
}

// Writes one entry (a line feed, the time line, then body) under the log lock.
void AppendEntry(const wchar_t* logName, const std::string& body) {
    const std::wstring folder = GetLogFolder();
    CreateDirectoryTree(folder);
    FoundationClock& clock = GetFoundationClock();
    std::tm local{};
    if (!clock.ToLocalTime(clock.NowMs() / 1000, &local)) {
        return;
    }
    const std::wstring path =
        FormatWideString(L"%ls%04d%02d%02d_%ls", folder.c_str(), local.tm_year + 1900,
                         local.tm_mon + 1, local.tm_mday, logName);
    const std::string entry = WithCrLf(
        "\n" + FormatString("时间:%02d:%02d:%02d\n", local.tm_hour, local.tm_min, local.tm_sec) +
        body);
    std::lock_guard<std::mutex> guard(LogLock());
    // The logs are the candidate's alone (mode 0600), also a file an earlier version left open
    // to others.
    const int fd = ::open(WideToAnsi(path).c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0 && (info.st_mode & 077) != 0) {
        ::fchmod(fd, 0600);
    }
    size_t written = 0;
    while (written < entry.size()) {
        const ssize_t step = ::write(fd, entry.data() + written, entry.size() - written);
        if (step < 0 && errno == EINTR) {
            continue;
        }
        if (step <= 0) {
            break;
        }
        written += static_cast<size_t>(step);
    }
    ::close(fd);
}

} // namespace

void WriteLog(const wchar_t* logName, const std::string& message) {
    if (logName == nullptr) {
        return;
    }
    AppendEntry(logName, message);
}

void WriteFfmpegLog(void* /*context*/, int level, const char* format, va_list args) {
    if (format == nullptr) {
        return;
    }
    va_list counting;
    va_copy(counting, args);
    const int length = std::vsnprintf(nullptr, 0, format, counting);
    va_end(counting);
    std::string message;
    if (length > 0) {
        message.resize(static_cast<size_t>(length) + 1);
        va_list copy;
        va_copy(copy, args);
        std::vsnprintf(message.data(), message.size(), format, copy);
        va_end(copy);
        message.resize(static_cast<size_t>(length));
    }
    AppendEntry(L"ffmpeglog.txt", FormatString("err level:%d\n", level) + message);
}
