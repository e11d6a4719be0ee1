#include "foundation/repeated_log_limiter.h"

#include "tests/support/scoped_test_folders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;

class RepeatedLogLimiterTest : public ::testing::Test {
protected:
    // The message lines of the log file in order (the time lines left out).
    std::vector<std::string> Lines() {
        std::vector<std::string> lines;
        for (const auto& entry : std::filesystem::directory_iterator(folders_.Data() / "log")) {
            const std::string text = ScopedTestFolders::ReadFile(entry.path());
            size_t start = 0;
            while (start < text.size()) {
                size_t end = text.find("\r\n", start);
                if (end == std::string::npos) {
                    end = text.size();
                }
                const std::string line = text.substr(start, end - start);
                if (!line.empty() && line.rfind("时间:", 0) != 0) {
                    lines.push_back(line);
                }
                start = end + 2;
            }
        }
        return lines;
    }

    RepeatedLogLimiter::NowMs Clock() {
        return [this] { return nowMs_; };
    }

    ScopedTestFolders folders_;
    int64_t nowMs_ = 1000;
};

TEST_F(RepeatedLogLimiterTest, WritesTheFirstLineThenOneCountPerPeriod) {
    struct Step {
        int64_t atMs;
        const char* message;
    };
    // A failing read every 40 ms for 25 s, a different line in between.
    std::vector<Step> steps;
    for (int64_t t = 0; t < 25000; t += 40) {
        steps.push_back({t, "ReadCameraDataDispose|读取摄像头数据失败\n"});
    }
    steps.push_back({25000, "other\n"});
    {
        RepeatedLogLimiter limiter(L"faceController.txt", std::chrono::seconds(10), Clock());
        for (const Step& step : steps) {
            nowMs_ = step.atMs;
            limiter.Write(step.message);
        }
    }
    // 625 failures: one at 0, 250 at 10 s, 250 at 20 s, 124 at the end (the destructor).
    EXPECT_THAT(Lines(), ElementsAre("ReadCameraDataDispose|读取摄像头数据失败",
                                     "ReadCameraDataDispose|读取摄像头数据失败 (repeated 250 "
                                     "times in 10 s)",
                                     "ReadCameraDataDispose|读取摄像头数据失败 (repeated 250 "
                                     "times in 10 s)",
                                     "other",
                                     "ReadCameraDataDispose|读取摄像头数据失败 (repeated 124 "
                                     "times in 5 s)"));
}

TEST_F(RepeatedLogLimiterTest, CountsAlternatingLinesEachOnItsOwn) {
    RepeatedLogLimiter limiter(L"ffmpeg_debug.txt", std::chrono::seconds(10), Clock());
    for (int i = 0; i < 100; ++i) {
        nowMs_ += 40;
        limiter.Write("ReadCameraStream|enter\n");
        limiter.Write("ReadCameraStream|leave\n");
    }
    limiter.Flush();
    EXPECT_THAT(Lines(), ElementsAre("ReadCameraStream|enter", "ReadCameraStream|leave",
                                     "ReadCameraStream|enter (repeated 99 times in 4 s)",
                                     "ReadCameraStream|leave (repeated 99 times in 4 s)"));
    // After a flush the next occurrence is written again at once.
    nowMs_ += 40;
    limiter.Write("ReadCameraStream|enter\n");
    EXPECT_EQ(Lines().back(), "ReadCameraStream|enter");
}

// A flood that stops still has its count written as soon as any other line comes after the
// period, not only when the flood itself comes back.
TEST_F(RepeatedLogLimiterTest, WritesADueCountWhenAnotherLineComes) {
    RepeatedLogLimiter limiter(L"cefBrowser.txt", std::chrono::seconds(1), Clock());
    for (int i = 0; i < 50; ++i) {
        nowMs_ += 10;
        limiter.Write("name:[GetCourseData],origin:[https://evil.test],refused\n");
    }
    nowMs_ += 100;
    limiter.Write("name:[ExamEnd],origin:[https://evil.test],refused\n");
    nowMs_ += 1000;
    limiter.Write("name:[ExamEnd],origin:[https://other.test],refused\n");
    EXPECT_THAT(Lines(),
                ElementsAre("name:[GetCourseData],origin:[https://evil.test],refused",
                            "name:[ExamEnd],origin:[https://evil.test],refused",
                            "name:[GetCourseData],origin:[https://evil.test],refused (repeated 49 "
                            "times in 2 s)",
                            "name:[ExamEnd],origin:[https://other.test],refused"));
}

// Lines that differ only in a text from outside are folded by their kind: a hundred origins
// calling in turn take one line and one count per period, not a hundred lines each.
TEST_F(RepeatedLogLimiterTest, FoldsLinesOfOneKindWhateverTheirText) {
    RepeatedLogLimiter limiter(L"cefBrowser.txt", std::chrono::seconds(1), Clock());
    const std::string kind = "name:[ExamEnd],refused\n";
    const auto call = [&](int origin) {
        limiter.WriteOfKind(kind, "name:[ExamEnd],origin:[https://o" + std::to_string(origin) +
                                      ".test],refused\n");
    };
    for (int round = 0; round < 3; ++round) {
        for (int origin = 0; origin < 100; ++origin) {
            nowMs_ += 4;
            call(origin);
        }
    }
    // Another kind is written on its own.
    limiter.WriteOfKind("name:[GetCourseData],refused\n",
                        "name:[GetCourseData],origin:[https://o1.test],refused\n");
    limiter.Flush();
    EXPECT_THAT(Lines(), ElementsAre("name:[ExamEnd],origin:[https://o0.test],refused",
                                     "name:[ExamEnd],refused (repeated 249 times in 1 s)",
                                     "name:[ExamEnd],origin:[https://o50.test],refused",
                                     "name:[GetCourseData],origin:[https://o1.test],refused",
                                     "name:[ExamEnd],refused (repeated 49 times in 1 s)"));
}

TEST_F(RepeatedLogLimiterTest, ALineThatComesRarelyIsAlwaysWrittenAsItIs) {
    RepeatedLogLimiter limiter(L"faceController.txt", std::chrono::seconds(10), Clock());
    std::vector<std::string> expected;
    for (int i = 0; i < 5; ++i) {
        nowMs_ += 10000;
        limiter.Write("no camera\n");
        expected.push_back("no camera");
    }
    limiter.Flush();
    EXPECT_THAT(Lines(), ElementsAreArray(expected));
}

TEST_F(RepeatedLogLimiterTest, ManyDistinctLinesAreAllWrittenAndCounted) {
    {
        RepeatedLogLimiter limiter(L"faceController.txt", std::chrono::seconds(10), Clock());
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < 40; ++i) {
                limiter.Write("line " + std::to_string(i) + "\n");
            }
        }
    }
    // Every distinct line is written, and each repeat is either counted or written again.
    int written = 0;
    int counted = 0;
    for (const std::string& line : Lines()) {
        const size_t at = line.find(" (repeated ");
        if (at == std::string::npos) {
            ++written;
        } else {
            counted += std::stoi(line.substr(at + 11));
        }
    }
    EXPECT_EQ(written + counted, 80);
    EXPECT_GE(written, 40);
}

} // namespace
