#include "foundation/log_writer.h"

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
    std::FILE* file = std::fopen(WideToAnsi(path).c_str(), "ab");
    if (file == nullptr) {
        return;
    }
    std::fwrite(entry.data(), 1, entry.size(), file);
    std::fflush(file);
    std::fclose(file);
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
