#include "foundation/log_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/time_helpers.h"
#include "tests/support/scoped_test_folders.h"

namespace {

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

} // namespace
