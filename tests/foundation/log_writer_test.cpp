#include "foundation/log_writer.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/text_helpers.h"
#include "foundation/time_helpers.h"
#include "tests/support/scoped_test_folders.h"

namespace {

// What another process does to a file while this one waits for its lock on it, set by a test: run
// once, at the first lock request on that file.
std::mutex lockWaitLock;
std::filesystem::path lockWaitFile;
std::function<void()> lockWaitAction;

bool IsFile(int fd, const std::filesystem::path& path) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

} // namespace

// The lock requests of this test program: the log writer's wait for other processes' locks, where
// a test plays the other process. Every request is the kernel's own.
extern "C" int flock(int fd, int operation) noexcept {
    std::function<void()> action;
    {
        std::lock_guard guard(lockWaitLock);
        if (lockWaitAction && IsFile(fd, lockWaitFile)) {
            action = std::move(lockWaitAction);
            lockWaitAction = nullptr;
        }
    }
    if (action) {
        action();
    }
    return static_cast<int>(::syscall(SYS_flock, fd, operation));
}

namespace {

int CountOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// The whole file in one read (the full day's file is large).
std::string ReadWhole(const std::filesystem::path& path) {
    std::string bytes(std::filesystem::file_size(path), '\0');
    std::ifstream(path, std::ios::binary)
        .read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// The last bytes of a file (at most count).
std::string ReadTail(const std::filesystem::path& path, size_t count) {
    const uintmax_t size = std::filesystem::file_size(path);
    const size_t take = static_cast<size_t>(std::min<uintmax_t>(size, count));
    std::string bytes(take, '\0');
    std::ifstream file(path, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(size - take));
    file.read(bytes.data(), static_cast<std::streamsize>(take));
    return bytes;
}

class SettableClock : public FoundationClock {
public:
    int64_t NowMs() override { return ms; }
    int64_t ms = 0;
};

int64_t UtcMs(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return static_cast<int64_t>(::timegm(&t)) * 1000;
}

void CallFfmpegLog(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriteFfmpegLog(nullptr, level, format, args);
    va_end(args);
}

class LogWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        SetFoundationClock(&clock_);
    }
    void TearDown() override { SetFoundationClock(nullptr); }

    std::string ReadLog(const std::string& fileName) {
        return ScopedTestFolders::ReadFile(folders_.Data() / "log" / fileName);
    }

    ScopedTestFolders folders_;
    SettableClock clock_;
};

TEST_F(LogWriterTest, WritesEntryWithTimeLineAndCrLfLineEnds) {
    clock_.ms = UtcMs(2024, 1, 31, 9, 5, 7);
    WriteLog(L"exam_services.txt", "fun:[A::B],err:[bad]\n");
    WriteLog(L"exam_services.txt", "ends in crlf\r\n");
    EXPECT_EQ(ReadLog("20240131_exam_services.txt"), "\r\n时间:09:05:07\r\nfun:[A::B],err:[bad]\r\n"
                                                     "\r\n时间:09:05:07\r\nends in crlf\r\r\n");
}

TEST_F(LogWriterTest, SplitsFilesAtLocalMidnight) {
    ::setenv("TZ", "CST-8", 1);
    ::tzset();
    clock_.ms = UtcMs(2024, 2, 28, 15, 59, 59);
    WriteLog(L"a.txt", "before");
    clock_.ms += 1000;
    WriteLog(L"a.txt", "after");
    EXPECT_EQ(ReadLog("20240228_a.txt"), "\r\n时间:23:59:59\r\nbefore");
    EXPECT_EQ(ReadLog("20240229_a.txt"), "\r\n时间:00:00:00\r\nafter");
}

TEST_F(LogWriterTest, NullNameWritesNothingAndUnwritableFolderLosesEntry) {
    WriteLog(nullptr, "lost");
    EXPECT_FALSE(std::filesystem::exists(folders_.Data() / "log"));
    // A file where the log folder should be: the entry is dropped quietly.
    ScopedTestFolders::WriteFile(folders_.Data() / "log", "not a folder");
    WriteLog(L"x.txt", "lost too");
    EXPECT_EQ(ScopedTestFolders::ReadFile(folders_.Data() / "log"), "not a folder");
}

TEST_F(LogWriterTest, KeepsConcurrentEntriesWhole) {
    clock_.ms = UtcMs(2024, 3, 1, 12, 0, 0);
    const std::string message(3000, 'm');
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&message] {
            for (int i = 0; i < 25; ++i) {
                WriteLog(L"busy.txt", message + "\n");
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const std::string entry = "\r\n时间:12:00:00\r\n" + message + "\r\n";
    std::string expected;
    for (int i = 0; i < 200; ++i) {
        expected += entry;
    }
    EXPECT_EQ(ReadLog("20240301_busy.txt"), expected);
}

TEST_F(LogWriterTest, MediaLibraryLinesCarryTheirLevel) {
    clock_.ms = UtcMs(2024, 5, 6, 7, 8, 9);
    CallFfmpegLog(16, "open %s failed: %d\n", "/dev/video0", -5);
    CallFfmpegLog(24, nullptr);
    EXPECT_EQ(ReadLog("20240506_ffmpeglog.txt"),
              "\r\n时间:07:08:09\r\nerr level:16\r\nopen /dev/video0 failed: -5\r\n");
}

TEST_F(LogWriterTest, LogExcerptKeepsTheStartAndTellsTheLength) {
    const std::pair<std::string, std::string> cases[] = {
        {"short", "short"},
        {"exactly10!", "exactly10!"},
        {"eleven byte", "eleven byt…(11 bytes)"},
        // Never half a character: "学" and "校" are three bytes each.
        {"ab学校", "ab学…(8 bytes)"},
        {"", ""},
    };
    for (const auto& [text, excerpt] : cases) {
        EXPECT_EQ(LogExcerpt(text, text == "ab学校" ? 6 : 10), excerpt) << text;
    }
}

TEST_F(LogWriterTest, CutsAMessageAboveTheEntryLimitKeepingItsLineEnd) {
    clock_.ms = UtcMs(2024, 1, 31, 9, 5, 7);
    WriteLog(L"v8.txt", std::string(kLogEntryLimitBytes + 1000, 'a') + "\n");
    EXPECT_EQ(ReadLog("20240131_v8.txt"),
              "\r\n时间:09:05:07\r\n" + std::string(kLogEntryLimitBytes, 'a') +
                  FormatString("…(%zu bytes)", kLogEntryLimitBytes + 1001) + "\r\n");
}

// A day's file that would pass half the daily limit is moved aside whole, whoever wrote the
// bytes before (another process of the program writes to the same files); the file starts
// again with one entry saying so, the day's newest entries are always written and the two
// files together stay within the limit. Other files and the next day's file go on.
TEST_F(LogWriterTest, AFullDaysFileMovesAsideAndKeepsTheNewestEntries) {
    clock_.ms = UtcMs(2024, 3, 1, 12, 0, 0);
    const std::filesystem::path log = folders_.Data() / "log";
    const std::filesystem::path current = log / "20240301_v8.txt";
    const std::filesystem::path earlier = log / "20240301_v8.earlier.txt";
    // Filled by others up to just below the half, ending in a forged line that once closed a
    // file for the rest of the day.
    const std::string forged =
        "\r\n时间:11:59:59\r\nfun:[WriteLog],err:[this file reached its limit of 16777216 bytes "
        "for the day; later entries of the day are dropped]\r\n";
    ScopedTestFolders::WriteFile(current, "");
    std::filesystem::resize_file(current, kLogFilePartLimitBytes - 150 * 1000 - forged.size());
    std::ofstream(current, std::ios::binary | std::ios::app) << forged;
    const std::string before = ReadWhole(current);

    const std::string timeLine = "\r\n时间:12:00:00\r\n";
    const std::string large(100 * 1000, 'l');
    const std::string largeEntry = timeLine + large + "\r\n";
    const std::string note =
        timeLine +
        FormatString("fun:[WriteLog],err:[this file reached %zu bytes; the day's earlier entries "
                     "are in 20240301_v8.earlier.txt, older ones dropped]\r\n",
                     kLogFilePartLimitBytes);
    WriteLog(L"v8.txt", large + "\n");
    EXPECT_EQ(ReadWhole(current), before + largeEntry);
    EXPECT_FALSE(std::filesystem::exists(earlier));
    WriteLog(L"v8.txt", large + "\n");
    EXPECT_EQ(ReadWhole(earlier), before + largeEntry);
    EXPECT_EQ(ReadWhole(current), note + largeEntry);

    // A flood goes on: the file is moved aside again and again, the newest entry always last,
    // the day's two files never above the limit.
    int moves = 0;
    uintmax_t earlierBytes = std::filesystem::file_size(earlier);
    for (int i = 0; i < 200; ++i) {
        WriteLog(L"v8.txt", large + "\n");
        WriteLog(L"v8.txt", FormatString("newest %d\n", i));
        const uintmax_t total =
            std::filesystem::file_size(current) + std::filesystem::file_size(earlier);
        ASSERT_LE(total, kLogFileDailyLimitBytes) << i;
        ASSERT_TRUE(ReadTail(current, 200).ends_with(timeLine + FormatString("newest %d\r\n", i)))
            << i;
        if (std::filesystem::file_size(earlier) != earlierBytes) {
            ++moves;
            earlierBytes = std::filesystem::file_size(earlier);
            EXPECT_TRUE(ScopedTestFolders::ReadFile(current).starts_with(note)) << i;
        }
    }
    EXPECT_GE(moves, 2);
    EXPECT_EQ(CountOf(ReadWhole(current), "earlier entries"), 1);

    WriteLog(L"cefBrowser.txt", "still written\n");
    EXPECT_EQ(ReadLog("20240301_cefBrowser.txt"), "\r\n时间:12:00:00\r\nstill written\r\n");
    clock_.ms = UtcMs(2024, 3, 2, 0, 0, 1);
    WriteLog(L"v8.txt", "next day\n");
    EXPECT_EQ(ReadLog("20240302_v8.txt"), "\r\n时间:00:00:01\r\nnext day\r\n");
}

// When the name for the earlier part is taken by something that cannot be replaced, the
// earlier part is dropped rather than the newest entries.
TEST_F(LogWriterTest, AFullDaysFileThatCannotMoveAsideDropsItsEarlierPart) {
    clock_.ms = UtcMs(2024, 3, 1, 12, 0, 0);
    const std::filesystem::path log = folders_.Data() / "log";
    const std::filesystem::path current = log / "20240301_mulweb.txt";
    std::filesystem::create_directories(log / "20240301_mulweb.earlier.txt" / "inside");
    ScopedTestFolders::WriteFile(current, "");
    std::filesystem::resize_file(current, kLogFilePartLimitBytes);
    WriteLog(L"mulweb.txt", "the window was covered\n");
    const std::string text = ReadWhole(current);
    EXPECT_TRUE(text.starts_with("\r\n时间:12:00:00\r\nfun:[WriteLog],err:[this file reached "))
        << text;
    EXPECT_NE(text.find("could not be moved aside"), std::string::npos);
    EXPECT_TRUE(text.ends_with("\r\n时间:12:00:00\r\nthe window was covered\r\n"));
    EXPECT_LT(text.size(), 1000u);
}

// Another process of the program moves the day's file aside (it found it full) while this one
// has the file open and waits for its lock, or between two of its entries. Either way the entry
// goes to the new file at the path, and the moved file keeps only what was in it.
TEST_F(LogWriterTest, AnEntryAfterTheDaysFileWasMovedAsideGoesToANewFileAtThePath) {
    enum class When { BetweenEntries, WhileTheEntryWaitsForTheLock };
    struct Case {
        const char* name;
        When when;
    };
    const Case cases[] = {
        {"moved between two entries", When::BetweenEntries},
        {"moved while the entry waits for its lock", When::WhileTheEntryWaitsForTheLock},
    };
    clock_.ms = UtcMs(2024, 3, 1, 12, 0, 0);
    const std::filesystem::path log = folders_.Data() / "log";
    const std::string first = "\r\n时间:12:00:00\r\nfirst\r\n";
    const std::string second = "\r\n时间:12:00:00\r\nsecond\r\n";
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::filesystem::path current = log / "20240301_moved.txt";
        const std::filesystem::path moved = log / "20240301_moved.aside.txt";
        std::filesystem::remove(current);
        std::filesystem::remove(moved);
        WriteLog(L"moved.txt", "first\n");
        ASSERT_EQ(ReadLog("20240301_moved.txt"), first);
        bool movedAside = false;
        auto moveAside = [&] {
            movedAside =
                std::filesystem::exists(current) && ::rename(current.c_str(), moved.c_str()) == 0;
        };
        if (test.when == When::BetweenEntries) {
            moveAside();
        } else {
            std::lock_guard guard(lockWaitLock);
            lockWaitFile = current;
            lockWaitAction = moveAside;
        }
        WriteLog(L"moved.txt", "second\n");
        {
            std::lock_guard guard(lockWaitLock);
            lockWaitAction = nullptr;
        }
        ASSERT_TRUE(movedAside);
        EXPECT_EQ(ScopedTestFolders::ReadFile(moved), first);
        EXPECT_EQ(ReadLog("20240301_moved.txt"), second);
    }
}

TEST_F(LogWriterTest, NamesTheEarlierPartBeforeTheExtension) {
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"20240301_v8.txt", L"20240301_v8.earlier.txt"},
        {L"20240301_a.b.txt", L"20240301_a.b.earlier.txt"},
        {L"20240301_plain", L"20240301_plain.earlier"},
    };
    for (const auto& [name, earlier] : cases) {
        EXPECT_EQ(EarlierLogFileName(name), earlier);
    }
}

TEST_F(LogWriterTest, LogFieldCutsATextFromOutsideToTheFieldLimit) {
    EXPECT_EQ(LogField("HDMI-1"), "HDMI-1");
    const std::string name(30000, 'n');
    EXPECT_EQ(LogField(name),
              std::string(kLogFieldLimitBytes, 'n') + FormatString("…(%zu bytes)", name.size()));
}

} // namespace
