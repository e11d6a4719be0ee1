/*
 * Installs handlers for fatal signals and std::terminate that write one crash report folder, and
 * lists finished report folders afterwards. InstallCrashHandlers does the allocating work up
 * front: it copies paths and the properties text into the fixed-size global g_prepared, caches the
 * UTC offset, warms backtrace() and allocates an alternate signal stack. WriteReport, reached from
 * OnFatalSignal, OnTerminate or EndWithReport, then works from fixed buffers, raw descriptors and
 * system calls. The installed and writing flags let at most one report start per installation.
 * "report.ready" is written last, and PendingCrashReports lists only folders that have it.
 */
#include "platform/crash/crash_reporter.h"

#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace qs::crash {

namespace {

// The signals trapped. Prepared::previous[i] saves the earlier action of kSignals[i], so both
// arrays share this order and size.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t kPathMax = 4096;
// Upper bound for the properties text including its terminator; InstallCrashHandlers refuses
// settings whose text would not fit.
constexpr size_t kTextMax = 16384;
constexpr int kMaxFrames = 128;

// Everything the handler needs, prepared at installation.
struct Prepared {
    // Copied from the settings with the trailing "/" kept, since report paths are built by plain
    // concatenation.
    char reports_folder[kPathMax];
    char log_folder[kPathMax];
    // Prebuilt "key=value" lines written verbatim into properties.txt; properties_length is their
    // byte count without the terminator.
    char properties[kTextMax];
    size_t properties_length;
    // Local offset from UTC captured once at installation and used to pick the crash's local day,
    // since localtime is not async-signal-safe.
    long utc_offset_seconds;
    std::atomic<bool> installed;
    // Set by the first WriteReport and cleared only by InstallCrashHandlers, so the SIGABRT that
    // follows OnTerminate or EndWithReport writes nothing more.
    std::atomic<bool> writing;
    CrashCallback callback;
    struct sigaction previous[std::size(kSignals)];
    std::terminate_handler previous_terminate;
    // Allocated at installation and freed by UninstallCrashHandlers after the alternate stack is
    // disabled.
    void* alternate_stack;
};

Prepared g_prepared{};
// Static rather than local because the handler runs on a 64 KiB alternate stack that a 64 KiB
// local buffer would overflow.
char g_copy_buffer[65536];

// Signal-safe text helpers.
size_t Length(const char* text) {
    size_t n = 0;
    while (text[n] != '\0') {
        ++n;
    }
    return n;
}

// Appends at the existing terminator, so the buffer must already hold a terminated string; text
// beyond capacity - 1 characters is cut silently.
void Append(char* buffer, size_t capacity, const char* text) {
    size_t used = Length(buffer);
    for (size_t i = 0; text[i] != '\0' && used + 1 < capacity; ++i) {
        buffer[used++] = text[i];
    }
    buffer[used] = '\0';
}

void AppendNumber(char* buffer, size_t capacity, long long value, int width = 0) {
    char digits[32];
    int count = 0;
    const bool negative = value < 0;
    // Negates as -(value + 1) + 1 in unsigned arithmetic so the most negative long long does not
    // overflow; -5 gives magnitude 5.
    unsigned long long magnitude = negative ? static_cast<unsigned long long>(-(value + 1)) + 1
                                            : static_cast<unsigned long long>(value);
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0 && count < 30);
    // Pads with leading zeros up to width: value 7 with width 4 yields "0007". Digits are capped
    // at 30, so text[34] holds them plus sign and terminator.
    while (count < width && count < 30) {
        digits[count++] = '0';
    }
    char text[34];
    int n = 0;
    if (negative) {
        text[n++] = '-';
    }
    while (count > 0) {
        text[n++] = digits[--count];
    }
    text[n] = '\0';
    Append(buffer, capacity, text);
}

// Loops over short writes and retries when a signal interrupts a write. It gives up silently on
// any other error or a zero-byte write, leaving the rest unwritten.
void WriteAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
}

void WriteText(int fd, const char* text) {
    WriteAll(fd, text, Length(text));
}

// Joins by concatenation only, so folder must end in "/". Files are created owner-only (0600), and
// a path beyond kPathMax - 1 characters is truncated.
int OpenInFolder(const char* folder, const char* name, int flags) {
    char path[kPathMax] = {};
    Append(path, sizeof(path), folder);
    Append(path, sizeof(path), name);
    return ::open(path, flags | O_CLOEXEC, 0600);
}

// The civil date of a day count since 1970-01-01 (pure arithmetic).
void CivilDate(long long days, int& year, int& month, int& day) {
    // Shifts the count so that years begin on the first of March, then splits it into 400-year
    // eras of 146097 days; the adjusted division makes negative counts round down.
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long doe = days - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // mp counts months from March (0) to February (11). mp 10 and 11 become months 1 and 2 and
    // belong to the next year, hence the +1 on year.
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

// Copies the log files whose names begin with the crash's local day into the report.
void CopyDailyLogs(const char* report, long long now_seconds) {
    if (g_prepared.log_folder[0] == '\0') {
        return;
    }
    int year = 0;
    int month = 0;
    int day = 0;
    // Adds the offset before dividing into days, so a crash just after local midnight picks the
    // new local day even while UTC is still on the previous one.
    CivilDate((now_seconds + g_prepared.utc_offset_seconds) / 86400, year, month, day);
    char prefix[16] = {};
    // Builds "yyyymmdd_": month 3 becomes "03" through the width of 2, matching the log names
    // "<yyyymmdd>_…".
    AppendNumber(prefix, sizeof(prefix), year, 4);
    AppendNumber(prefix, sizeof(prefix), month, 2);
    AppendNumber(prefix, sizeof(prefix), day, 2);
    Append(prefix, sizeof(prefix), "_");
    const size_t prefix_length = Length(prefix);

    // Reads the directory with the raw getdents64 system call and a stack buffer instead of
    // opendir/readdir, which may allocate.
    const int dir = ::open(g_prepared.log_folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        return;
    }
    alignas(8) char entries[8192];
    for (;;) {
        const long count = ::syscall(SYS_getdents64, dir, entries, sizeof(entries));
        if (count <= 0) {
            break;
        }
        for (long offset = 0; offset < count;) {
            // struct linux_dirent64: ino (8), off (8), reclen (2), type (1), name.
            unsigned short record = 0;
            std::memcpy(&record, entries + offset + 16, sizeof(record));
            const char* name = entries + offset + 19;
            // Advances before the name check so each continue still moves on to the next record;
            // reclen covers the name and its padding.
            offset += record;
            if (std::strncmp(name, prefix, prefix_length) != 0) {
                continue;
            }
            // O_NOFOLLOW makes openat fail on symbolic links, which are then skipped like
            // unreadable files.
            const int in = ::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (in < 0) {
                continue;
            }
            char target[kPathMax] = {};
            // Copies land in the report folder as "log_" plus the original name.
            Append(target, sizeof(target), "log_");
            Append(target, sizeof(target), name);
            const int out = OpenInFolder(report, target, O_WRONLY | O_CREAT | O_TRUNC);
            if (out >= 0) {
                for (;;) {
                    // Copies in 64 KiB chunks until end of file or a read error; write failures
                    // are not reported.
                    const ssize_t got = ::read(in, g_copy_buffer, sizeof(g_copy_buffer));
                    if (got <= 0) {
                        break;
                    }
                    WriteAll(out, g_copy_buffer, static_cast<size_t>(got));
                }
                ::close(out);
            }
            ::close(in);
        }
    }
    ::close(dir);
}

const char* SignalName(int signal) {
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "signal";
    }
}

// Writes one report with the reason it names.
void WriteReport(const char* reason) {
    // Only the caller that flips writing from false to true proceeds, so nested or concurrent
    // faults cannot interleave two reports.
    bool expected = false;
    if (!g_prepared.installed.load() ||
        !g_prepared.writing.compare_exchange_strong(expected, true)) {
        return;
    }
    // A callback answering false skips the report but leaves writing set, so no later fault in
    // this installation writes one either.
    if (g_prepared.callback != nullptr && !g_prepared.callback()) {
        return;
    }
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    char report[kPathMax] = {};
    Append(report, sizeof(report), g_prepared.reports_folder);
    Append(report, sizeof(report), "report-");
    AppendNumber(report, sizeof(report), now.tv_sec);
    Append(report, sizeof(report), "-");
    AppendNumber(report, sizeof(report), ::getpid());
    // The folder is named report-<seconds>-<pid>. mkdir fails when one of that name exists, and
    // then nothing is written.
    if (::mkdir(report, 0700) != 0) {
        return;
    }
    Append(report, sizeof(report), "/");

    // The reason is the first line. backtrace_symbols_fd writes the frames straight to the
    // descriptor without allocating.
    const int trace = OpenInFolder(report, "backtrace.txt", O_WRONLY | O_CREAT | O_TRUNC);
    if (trace >= 0) {
        WriteText(trace, reason);
        WriteText(trace, "\n");
        void* frames[kMaxFrames];
        const int count = ::backtrace(frames, kMaxFrames);
        ::backtrace_symbols_fd(frames, count, trace);
        ::close(trace);
    }
    const int properties = OpenInFolder(report, "properties.txt", O_WRONLY | O_CREAT | O_TRUNC);
    if (properties >= 0) {
        WriteAll(properties, g_prepared.properties, g_prepared.properties_length);
        // Reason, process id and time share one 256-byte buffer, so a long reason is cut to fit.
        char line[256] = {};
        Append(line, sizeof(line), "Reason=");
        Append(line, sizeof(line), reason);
        Append(line, sizeof(line), "\nProcessId=");
        AppendNumber(line, sizeof(line), ::getpid());
        Append(line, sizeof(line), "\nTime=");
        AppendNumber(line, sizeof(line), now.tv_sec);
        Append(line, sizeof(line), "\n");
        WriteText(properties, line);
        ::close(properties);
    }
    CopyDailyLogs(report, now.tv_sec);
    // Created empty and last, after every other file is closed, so PendingCrashReports skips a
    // folder whose writing stopped part-way.
    const int ready = OpenInFolder(report, "report.ready", O_WRONLY | O_CREAT | O_TRUNC);
    if (ready >= 0) {
        ::close(ready);
    }
}

// Runs on the alternate stack with the action already reset by SA_RESETHAND. It sets the default
// action again and re-raises. The signal stays blocked inside its own handler, so it is delivered
// when the handler returns and ends the process as the signal would.
void OnFatalSignal(int signal) {
    WriteReport(SignalName(signal));
    // Die of the same signal, as without the handler.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
}

void OnTerminate() {
    WriteReport("uncaught exception");
    // abort() raises SIGABRT, whose handler finds the report written and lets the process die.
    std::abort();
}

bool CopyText(char* target, size_t capacity, const std::string& text) {
    // Needs room for the terminator: a 4095-character string fits kPathMax, a 4096-character one
    // is refused.
    if (text.size() + 1 > capacity) {
        return false;
    }
    std::memcpy(target, text.c_str(), text.size() + 1);
    return true;
}

// Answers an empty string when the file cannot be opened or is empty.
std::string ReadFirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

} // namespace

std::vector<std::pair<std::string, std::string>> SystemProperties() {
    std::vector<std::pair<std::string, std::string>> properties;
    utsname name{};
    if (::uname(&name) == 0) {
        properties.emplace_back("OperatingSystem", name.sysname);
        properties.emplace_back("Kernel", name.release);
        properties.emplace_back("Machine", name.machine);
    }
    // Each PRETTY_NAME line adds one Distribution entry. 12 is the length of "PRETTY_NAME=", and
    // every double quote is removed from the value.
    std::ifstream release("/etc/os-release");
    for (std::string line; std::getline(release, line);) {
        if (line.rfind("PRETTY_NAME=", 0) == 0) {
            std::string value = line.substr(12);
            value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
            properties.emplace_back("Distribution", value);
        }
    }
    // The graphics adapter as the kernel names it (PCI vendor and device ids).
    const std::string vendor = ReadFirstLine("/sys/class/drm/card0/device/vendor");
    const std::string device = ReadFirstLine("/sys/class/drm/card0/device/device");
    // Both ids must be read, else no VideoCard property is added.
    if (!vendor.empty() && !device.empty()) {
        properties.emplace_back("VideoCard", vendor + ":" + device);
    }
    return properties;
}

bool InstallCrashHandlers(const CrashReportSettings& settings, std::string* error) {
    auto fail = [error](const std::string& reason) {
        if (error != nullptr) {
            *error = reason;
        }
        return false;
    };
    // Refuses a second installation so the saved previous actions are not overwritten by this
    // handler's own.
    if (g_prepared.installed.load()) {
        return fail("crash handlers already installed");
    }
    std::error_code made;
    // The error from create_directories is ignored; whether the path is a directory afterwards
    // decides.
    std::filesystem::create_directories(settings.reportsFolder, made);
    if (settings.reportsFolder.empty() || !std::filesystem::is_directory(settings.reportsFolder)) {
        return fail("cannot make the crash reports folder " + settings.reportsFolder);
    }
    // Properties are ordered: app name and version, then the system properties, then the settings'
    // own, each as a "key=value" line.
    std::string properties =
        "AppName=" + settings.appName + "\nAppVersion=" + settings.appVersion + "\n";
    for (const auto& [key, value] : SystemProperties()) {
        properties += key + "=" + value + "\n";
    }
    for (const auto& [key, value] : settings.properties) {
        properties += key + "=" + value + "\n";
    }
    // Any text that does not fit its buffer fails the installation before any handler is set.
    if (!CopyText(g_prepared.reports_folder, kPathMax, settings.reportsFolder) ||
        !CopyText(g_prepared.log_folder, kPathMax, settings.dailyLogFolder) ||
        !CopyText(g_prepared.properties, kTextMax, properties)) {
        return fail("crash report settings too long");
    }
    g_prepared.properties_length = properties.size();
    const time_t now = ::time(nullptr);
    tm local{};
    ::localtime_r(&now, &local);
    // The offset is taken once here, so an offset change later in the run does not affect which
    // day's logs are copied.
    g_prepared.utc_offset_seconds = local.tm_gmtoff;

    // backtrace() loads its unwinder on first use, which allocates: do it now, not in a crash.
    void* frames[4];
    ::backtrace(frames, 4);

    // A stack overflow leaves no stack for the handler: it runs on a stack of its own.
    constexpr size_t kStackSize = 64 * 1024;
    // Allocated with operator new and released with operator delete in UninstallCrashHandlers.
    g_prepared.alternate_stack = ::operator new(kStackSize);
    stack_t stack{};
    stack.ss_sp = g_prepared.alternate_stack;
    stack.ss_size = kStackSize;
    ::sigaltstack(&stack, nullptr);

    for (size_t i = 0; i < std::size(kSignals); ++i) {
        struct sigaction action {};
        action.sa_handler = &OnFatalSignal;
        sigemptyset(&action.sa_mask);
        // SA_ONSTACK selects the alternate stack. SA_RESETHAND restores the default action on
        // entry, so a fault inside the handler ends the process instead of recursing.
        action.sa_flags = SA_ONSTACK | SA_RESETHAND;
        ::sigaction(kSignals[i], &action, &g_prepared.previous[i]);
    }
    g_prepared.previous_terminate = std::set_terminate(&OnTerminate);
    // installed is set last so a handler sees the prepared data complete; writing is reset so a
    // reinstall can report again.
    g_prepared.writing = false;
    g_prepared.installed = true;
    return true;
}

void UninstallCrashHandlers() {
    // exchange makes a second call, or a call before installation, return at once.
    if (!g_prepared.installed.exchange(false)) {
        return;
    }
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        ::sigaction(kSignals[i], &g_prepared.previous[i], nullptr);
    }
    std::set_terminate(g_prepared.previous_terminate);
    stack_t disable{};
    // The alternate stack is disabled before its memory is freed.
    disable.ss_flags = SS_DISABLE;
    ::sigaltstack(&disable, nullptr);
    ::operator delete(g_prepared.alternate_stack);
    g_prepared.alternate_stack = nullptr;
}

bool CrashHandlersInstalled() {
    return g_prepared.installed.load();
}

void EndWithReport(const char* reason) {
    // Without installed handlers WriteReport returns at once and only the abort follows.
    WriteReport(reason);
    // As a crash ends: SIGABRT, whose handler finds the report written.
    std::abort();
}

void SetCrashCallback(CrashCallback callback) {
    // Stored as given and read at the next report; may be set before or after installation, and
    // null asks nothing.
    g_prepared.callback = callback;
}

std::vector<std::string> PendingCrashReports(const std::string& reportsFolder) {
    std::vector<std::pair<std::filesystem::file_time_type, std::string>> found;
    std::error_code error;
    // A missing or unreadable folder yields an empty list; the shared error code is never
    // reported.
    for (const auto& entry : std::filesystem::directory_iterator(reportsFolder, error)) {
        // Symbolic links are skipped; only real folders holding "report.ready" count.
        if (entry.is_directory(error) && !entry.is_symlink(error) &&
            std::filesystem::exists(entry.path() / "report.ready", error)) {
            found.emplace_back(std::filesystem::last_write_time(entry.path(), error),
                               entry.path().string());
        }
    }
    // Pairs sort by the folder's modification time, then by path for equal times, giving oldest
    // first.
    std::sort(found.begin(), found.end());
    std::vector<std::string> reports;
    for (auto& item : found) {
        reports.push_back(std::move(item.second));
    }
    return reports;
}

} // namespace qs::crash
