#include "foundation/log_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/text_helpers.h"
#include "foundation/time_helpers.h"
#include "tests/support/scoped_test_folders.h"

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

// A day's file stops short of its limit with one entry saying so, whoever wrote the bytes
// before (another process of the program writes to the same files); other files and the next
// day's file go on.
TEST_F(LogWriterTest, StopsADaysFileAtItsLimitWithOneEntrySayingSo) {
    clock_.ms = UtcMs(2024, 3, 1, 12, 0, 0);
    const std::filesystem::path full = folders_.Data() / "log" / "20240301_v8.txt";
    const std::string earlier(kLogFileDailyLimitBytes - 2 * kLogEntryLimitBytes - 600 * 1000, '\0');
    ScopedTestFolders::WriteFile(full, "");
    std::filesystem::resize_file(full, earlier.size());
    const std::string large(100 * 1000, 'l');
    for (int i = 0; i < 40; ++i) {
        WriteLog(L"v8.txt", large + "\n");
        WriteLog(L"v8.txt", "small\n");
    }
    WriteLog(L"cefBrowser.txt", "still written\n");
    const std::string text = ReadWhole(full);
    EXPECT_LE(text.size(), kLogFileDailyLimitBytes);
    ASSERT_TRUE(text.starts_with(earlier));
    const std::string timeLine = "\r\n时间:12:00:00\r\n";
    const std::string limitEntry =
        timeLine +
        FormatString("fun:[WriteLog],err:[this file reached its limit of %zu bytes for the day; "
                     "later entries of the day are dropped]\r\n",
                     kLogFileDailyLimitBytes);
    ASSERT_TRUE(text.ends_with(limitEntry));
    EXPECT_EQ(CountOf(text, "later entries of the day are dropped"), 1);
    // Between them only whole entries, large and small ones in turn.
    std::string entries =
        text.substr(earlier.size(), text.size() - earlier.size() - limitEntry.size());
    const std::string largeEntry = timeLine + large + "\r\n";
    const std::string smallEntry = timeLine + "small\r\n";
    int whole = 0;
    for (bool largeNext = true; !entries.empty(); largeNext = !largeNext, ++whole) {
        const std::string& next = largeNext ? largeEntry : smallEntry;
        ASSERT_TRUE(entries.starts_with(next)) << "after " << whole << " entries";
        entries.erase(0, next.size());
    }
    EXPECT_GE(whole, 4);

    // Later entries of the day, small ones too, change nothing.
    WriteLog(L"v8.txt", "later\n");
    EXPECT_EQ(std::filesystem::file_size(full), text.size());
    EXPECT_EQ(ReadLog("20240301_cefBrowser.txt"), "\r\n时间:12:00:00\r\nstill written\r\n");
    clock_.ms = UtcMs(2024, 3, 2, 0, 0, 1);
    WriteLog(L"v8.txt", "next day\n");
    EXPECT_EQ(ReadLog("20240302_v8.txt"), "\r\n时间:00:00:01\r\nnext day\r\n");
}

} // namespace
