#include "foundation/log_writer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/file_helpers.h"
#include "foundation/text_helpers.h"
#include "foundation/time_helpers.h"

namespace {

std::mutex& LogLock() {
    // Never destroyed: singletons torn down at exit still write their last lines.
    static auto* lock = new std::mutex;
    return *lock;
}

// Room kept at the end of a day's file for the entry that says the file is full.
constexpr size_t kLimitEntryRoomBytes = 512;
// The most one entry can take: a cut message whose every byte is a line feed, its cut note and
// the time line.
constexpr size_t kLargestEntryBytes = 2 * kLogEntryLimitBytes + 256;
// A file at or above this size takes no more entries. The test is on the size before the
// entry, not after it, so that once a file has refused an entry it refuses every later one,
// small or large, and the one entry saying so stays its last.
constexpr size_t kFullAtBytes = kLogFileDailyLimitBytes - kLimitEntryRoomBytes - kLargestEntryBytes;
// How the entry that closes a day's file ends; a file that ends so is full.
constexpr const char* kFullEnding = "later entries of the day are dropped]\n";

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

// A message above the entry limit keeps its start, its length and its line end.
std::string LimitedMessage(const std::string& message) {
    if (message.size() <= kLogEntryLimitBytes) {
        return message;
    }
    size_t end = message.size();
    while (end > 0 && message.size() - end < 2 &&
           (message[end - 1] == '\n' || message[end - 1] == '\r')) {
        --end;
    }
    return LogExcerpt(message, kLogEntryLimitBytes) + message.substr(end);
}

bool WriteAll(int fd, const std::string& bytes) {
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t step = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (step < 0 && errno == EINTR) {
            continue;
        }
        if (step <= 0) {
            return false;
        }
        written += static_cast<size_t>(step);
    }
    return true;
}

// Whether the day's file already ends with the entry that closes it. A file whose end cannot be
// read counts as closed, so that its closing entry is not written again and again.
bool IsClosed(int fd, off_t size) {
    const std::string ending = WithCrLf(kFullEnding);
    if (size < static_cast<off_t>(ending.size())) {
        return false;
    }
    std::string tail(ending.size(), '\0');
    const ssize_t read =
        ::pread(fd, tail.data(), tail.size(), size - static_cast<off_t>(tail.size()));
    return read != static_cast<ssize_t>(tail.size()) || tail == ending;
}

// Page processes write to the same files as the program. A short wait keeps their entries and
// the size test whole; a lock someone else holds for longer (anyone can lock a file they can
// read) must not stop the program, so the entry is then written without it.
void LockAgainstOtherProcesses(int fd) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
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
    const std::string timeLine =
        "\n" + FormatString("时间:%02d:%02d:%02d\n", local.tm_hour, local.tm_min, local.tm_sec);
    const std::string entry = WithCrLf(timeLine + LimitedMessage(body));
    std::lock_guard<std::mutex> guard(LogLock());
    // The logs are the candidate's alone (mode 0600), also a file an earlier version left open
    // to others. Opened to read as well: the end of a full file is read back (IsClosed).
    const std::string file = WideToAnsi(path);
    int fd = ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EACCES) {
        fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
        return;
    }
    LockAgainstOtherProcesses(fd);
    struct stat info {};
    const bool known = ::fstat(fd, &info) == 0;
    if (known && (info.st_mode & 077) != 0) {
        ::fchmod(fd, 0600);
    }
    if (!known || static_cast<size_t>(info.st_size) < kFullAtBytes) {
        WriteAll(fd, entry);
    } else if (!IsClosed(fd, info.st_size)) {
        WriteAll(fd, WithCrLf(timeLine + FormatString("fun:[WriteLog],err:[this file reached its "
                                                      "limit of %zu bytes for the day; %s",
                                                      kLogFileDailyLimitBytes, kFullEnding)));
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

std::string LogExcerpt(const std::string& text, size_t limitBytes) {
    if (text.size() <= limitBytes) {
        return text;
    }
    size_t cut = limitBytes;
    // Back to the start of a UTF-8 character (its continuation bytes are 10xxxxxx).
    while (cut > 0 && limitBytes - cut < 3 &&
           (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return text.substr(0, cut) + FormatString("…(%zu bytes)", text.size());
}
