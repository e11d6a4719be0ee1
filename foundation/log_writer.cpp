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

// Opens a day's file to append, creating it for the candidate alone (mode 0600). An earlier
// version's file left open to others is narrowed to 0600 once it is locked.
int OpenDayFile(const std::string& file) {
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EACCES) {
        fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    }
    return fd;
}

// Whether fd is still the file at path: another process may have moved the day's file aside
// while this one waited for its lock.
bool IsAtPath(int fd, const std::string& file) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::lstat(file.c_str(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// The day's file, opened and locked; -1 when it cannot be opened.
int OpenLockedDayFile(const std::string& file) {
    int fd = OpenDayFile(file);
    for (int attempt = 0; fd >= 0 && attempt < 3; ++attempt) {
        LockAgainstOtherProcesses(fd);
        if (IsAtPath(fd, file)) {
            break;
        }
        ::close(fd);
        fd = OpenDayFile(file);
    }
    return fd;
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
    const std::wstring fileName = FormatWideString(L"%04d%02d%02d_%ls", local.tm_year + 1900,
                                                   local.tm_mon + 1, local.tm_mday, logName);
    const std::string timeLine =
        FormatString("\n时间:%02d:%02d:%02d\n", local.tm_hour, local.tm_min, local.tm_sec);
    const std::string entry = WithCrLf(timeLine + LimitedMessage(body));
    std::lock_guard<std::mutex> guard(LogLock());
    const std::string file = WideToAnsi(folder + fileName);
    int fd = OpenLockedDayFile(file);
    if (fd < 0) {
        return;
    }
    struct stat info {};
    const bool known = ::fstat(fd, &info) == 0;
    if (known && (info.st_mode & 077) != 0) {
        ::fchmod(fd, 0600);
    }
    if (known && info.st_size > 0 &&
        static_cast<size_t>(info.st_size) + entry.size() > kLogFilePartLimitBytes) {
        // Full: the day's earlier part goes aside whole, so the newest entries are kept and the
        // day's two files stay within the daily limit. What an earlier move left there goes.
        const std::wstring earlierName = EarlierLogFileName(fileName);
        const std::string earlier = WideToAnsi(folder + earlierName);
        std::string note;
        if (::rename(file.c_str(), earlier.c_str()) == 0) {
            ::close(fd);
            fd = OpenLockedDayFile(file);
            if (fd < 0) {
                return;
            }
            note = FormatString("fun:[WriteLog],err:[this file reached %zu bytes; the day's "
                                "earlier entries are in %s, older ones dropped]\n",
                                kLogFilePartLimitBytes, WideToAnsi(earlierName).c_str());
        } else {
            // Cannot be moved (something else holds the name): the earlier part is dropped
            // rather than the later one.
            const int error = errno;
            if (::ftruncate(fd, 0) != 0) {
                ::close(fd);
                return;
            }
            note = FormatString("fun:[WriteLog],err:[this file reached %zu bytes and could not "
                                "be moved aside (%d); the day's earlier entries are dropped]\n",
                                kLogFilePartLimitBytes, error);
        }
        WriteAll(fd, WithCrLf(timeLine + note));
    }
    WriteAll(fd, entry);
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

std::string LogField(const std::string& text) {
    return LogExcerpt(text, kLogFieldLimitBytes);
}

std::wstring EarlierLogFileName(const std::wstring& fileName) {
    const size_t dot = fileName.rfind(L'.');
    if (dot == std::wstring::npos || dot == 0) {
        return fileName + L".earlier";
    }
    return fileName.substr(0, dot) + L".earlier" + fileName.substr(dot);
}
