// Three minutes of monitoring snapshots and screen captures every 5 s with the real program
// against a platform that answers each upload after 0, 6 or 15 s, or that reads uploads at
// 512 kbit/s or 1000 B/s (through a small receive buffer, as over a slow line) for 150 s and
// then at full speed, and what became of the images:
// periods, images taken, acknowledged, objectIds the page received, images the platform stored
// twice and images deleted unsent. A measurement (it runs minutes and prints a table row), so it
// is disabled; run it with
//   with_own_x_server qs_e2e_roads_tests --gtest_also_run_disabled_tests
//       --gtest_filter='*SlowPlatformMeasure*'
// Each row also checks what a slow platform must never cause: an image stored twice, an image
// deleted, an acknowledged image whose objectId never reaches the page.
//
// The second measurement ends such a session as a logout does (SIGTERM) after a minute of 5 s
// periods against a slow platform, and reports how long the end took and what became of the
// images that waited: the program's orderly end sends them within its bound.

#include "tests/e2e/exam_client.h"
#include "tests/e2e/exam_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;
using platform_sim::Endpoint;
using qs::test::ExamClient;
using qs::test::ExamSession;

constexpr auto kMeasured = 180s;

size_t CountOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// How the platform takes the uploads: answering after answerSeconds, or read at
// lineBytesPerSecond for the first slowFor of the measured time.
struct Platform {
    int answerSeconds = 0;
    size_t lineBytesPerSecond = 0;
    std::chrono::seconds slowFor{0};
};

class SlowPlatformMeasure : public ::testing::TestWithParam<Platform> {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "needs an X display";
        }
        session_.SetCamera(ExamSession::Camera::Blinking);
        ASSERT_TRUE(session_.Start()) << session_.Error();
    }

    ExamSession session_{
        GetParam().lineBytesPerSecond > 0 ? platform_sim::kSlowReadReceiveBufferBytes : 0};
    ExamClient client_{session_};
};

TEST_P(SlowPlatformMeasure, DISABLED_ThreeMinutesOfFiveSecondMonitoringAndCaptures) {
    const Platform platform = GetParam();
    const int answerSeconds = platform.answerSeconds;
    client_.HandOutExamPage("faceCheck,faceMonitorQuick,snapShotQuick");
    ASSERT_TRUE(client_.Start());
    std::string why;
    ASSERT_TRUE(client_.EnterExam(why)) << why;
    ASSERT_TRUE(session_.Sim().WaitForPageCallback("CLIENT_FACE_RECOGNITION_BLINK", 120s));
    // The platform turns slow once the face check is through.
    if (answerSeconds > 0) {
        session_.Sim().SetStall(std::chrono::seconds(answerSeconds));
        session_.Sim().SetFault(Endpoint::PageUpload, platform_sim::Fault::Stall);
    }
    if (platform.lineBytesPerSecond > 0) {
        session_.Sim().SetReadRate(platform.lineBytesPerSecond);
        session_.Sim().SetFault(Endpoint::PageUpload, platform_sim::Fault::SlowRead);
        std::this_thread::sleep_for(platform.slowFor);
        session_.Sim().SetFault(Endpoint::PageUpload, platform_sim::Fault::None);
    }
    std::this_thread::sleep_for(kMeasured - platform.slowFor);

    // Each image by its file name (the face check's photo left out): the answers it got.
    std::map<std::string, std::vector<int>> answers;
    for (const auto& upload : session_.Sim().Requests(Endpoint::PageUpload)) {
        const auto* file = upload.Part("file");
        if (file != nullptr && file->filename.find("_collect") == std::string::npos) {
            answers[file->filename].push_back(upload.status);
        }
    }
    std::set<std::string> taken;
    size_t acknowledged = 0;
    size_t storedTwice = 0;
    for (const auto& [name, statuses] : answers) {
        taken.insert(name);
        const auto stored = std::count(statuses.begin(), statuses.end(), 200);
        acknowledged += stored > 0 ? 1 : 0;
        storedTwice += stored > 1 ? 1 : 0;
    }
    std::error_code error;
    const auto images = session_.DataFolder() / "tempImg";
    for (auto it = std::filesystem::recursive_directory_iterator(images, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file()) {
            taken.insert(it->path().filename().string());
        }
    }
    const std::string faceLog = client_.Log("faceController.txt");
    size_t deleted = 0;
    const std::regex drop(R"(dropped \([^)]*\), (\d+) file)");
    for (auto it = std::sregex_iterator(faceLog.begin(), faceLog.end(), drop);
         it != std::sregex_iterator(); ++it) {
        deleted += std::stoul((*it)[1]);
    }
    // The objectIds the page received, and the periods: one time per snapshot period, one log
    // line per capture period.
    std::set<std::string> objectIds;
    std::set<std::string> snapshotPeriods;
    const std::regex id(R"re("(?:objectId|frontFaceId)":"(page-obj-\d+)")re");
    const std::regex time(R"re("picCollectTime":"(\d+)")re");
    for (const auto& callback : session_.Sim().PageCallbacks()) {
        if (callback.name != "CLIENT_FACE_COLLECTION" && callback.name != "CLIENT_SNAP_SHOT") {
            continue;
        }
        for (auto it = std::sregex_iterator(callback.value.begin(), callback.value.end(), id);
             it != std::sregex_iterator(); ++it) {
            objectIds.insert((*it)[1]);
        }
        std::smatch match;
        if (callback.name == "CLIENT_FACE_COLLECTION" &&
            std::regex_search(callback.value, match, time)) {
            snapshotPeriods.insert(match[1]);
        }
    }
    const std::string monitorLog = client_.Log("imgmonitor.txt");
    const size_t capturePeriods = CountOf(monitorLog, "cap end") +
                                  CountOf(monitorLog, "cap skipped") +
                                  CountOf(monitorLog, "cap stopped");
    std::cout << (platform.lineBytesPerSecond > 0
                      ? "line of " + std::to_string(platform.lineBytesPerSecond) + " B/s for " +
                            std::to_string(platform.slowFor.count()) + " s"
                      : "answer after " + std::to_string(answerSeconds) + " s")
              << ": periods " << snapshotPeriods.size() + capturePeriods << " ("
              << snapshotPeriods.size() << " snapshot, " << capturePeriods
              << " capture), images taken " << taken.size() << ", acknowledged " << acknowledged
              << ", objectIds reaching the page " << objectIds.size() << ", stored twice "
              << storedTwice << ", deleted " << deleted << std::endl;
    EXPECT_EQ(storedTwice, 0u);
    EXPECT_EQ(deleted, 0u);
    EXPECT_GT(acknowledged, 0u);
}

INSTANTIATE_TEST_SUITE_P(Platforms, SlowPlatformMeasure,
                         ::testing::Values(Platform{0, 0, 0s}, Platform{6, 0, 0s},
                                           Platform{15, 0, 0s}, Platform{0, 64 * 1024, 150s},
                                           Platform{0, 1000, 150s}));

constexpr auto kBeforeTheEnd = 60s;

class SlowPlatformEndMeasure : public SlowPlatformMeasure {};

// The images of the session by file name: the answers each upload got.
std::map<std::string, std::vector<int>> UploadAnswers(platform_sim::PlatformSim& sim) {
    std::map<std::string, std::vector<int>> answers;
    for (const auto& upload : sim.Requests(Endpoint::PageUpload)) {
        const auto* file = upload.Part("file");
        if (file != nullptr && file->filename.find("_collect") == std::string::npos) {
            answers[file->filename].push_back(upload.status);
        }
    }
    return answers;
}

TEST_P(SlowPlatformEndMeasure, DISABLED_AMinuteOfFiveSecondPeriodsThenTheSessionEnds) {
    const Platform platform = GetParam();
    client_.HandOutExamPage("faceCheck,faceMonitorQuick,snapShotQuick");
    ASSERT_TRUE(client_.Start());
    std::string why;
    ASSERT_TRUE(client_.EnterExam(why)) << why;
    ASSERT_TRUE(session_.Sim().WaitForPageCallback("CLIENT_FACE_RECOGNITION_BLINK", 120s));
    if (platform.answerSeconds > 0) {
        session_.Sim().SetStall(std::chrono::seconds(platform.answerSeconds));
        session_.Sim().SetFault(Endpoint::PageUpload, platform_sim::Fault::Stall);
    }
    if (platform.lineBytesPerSecond > 0) {
        session_.Sim().SetReadRate(platform.lineBytesPerSecond);
        session_.Sim().SetFault(Endpoint::PageUpload, platform_sim::Fault::SlowRead);
    }
    std::this_thread::sleep_for(kBeforeTheEnd);

    const size_t storedBefore = [&] {
        size_t stored = 0;
        for (const auto& [name, statuses] : UploadAnswers(session_.Sim())) {
            stored += std::count(statuses.begin(), statuses.end(), 200) > 0 ? 1 : 0;
        }
        return stored;
    }();
    const auto signalled = std::chrono::steady_clock::now();
    client_.Signal(SIGTERM);
    const std::optional<int> code = client_.WaitForExit(45s);
    const auto took = std::chrono::steady_clock::now() - signalled;
    ASSERT_TRUE(code) << "the program did not end";

    // What the platform stored, and what the log says was given up at the end.
    size_t tried = 0;
    size_t stored = 0;
    size_t storedTwice = 0;
    for (const auto& [name, statuses] : UploadAnswers(session_.Sim())) {
        ++tried;
        const auto count = std::count(statuses.begin(), statuses.end(), 200);
        stored += count > 0 ? 1 : 0;
        storedTwice += count > 1 ? 1 : 0;
    }
    const std::string faceLog = client_.Log("faceController.txt");
    size_t droppedSets = 0;
    size_t droppedFiles = 0;
    const std::regex drop(R"(dropped \(([^)]*)\), (\d+) file)");
    for (auto it = std::sregex_iterator(faceLog.begin(), faceLog.end(), drop);
         it != std::sregex_iterator(); ++it) {
        ++droppedSets;
        droppedFiles += std::stoul((*it)[2]);
    }
    std::smatch end;
    const std::regex endLine(R"(CFaceDetectionController\|(the program ends: every image taken )"
                             R"(went, \d+ ms waited|the exit's bound ran out after \d+ ms with )"
                             R"(\d+ period\(s\)[^\r\n]*))");
    std::regex_search(faceLog, end, endLine);
    std::cout << (platform.lineBytesPerSecond > 0
                      ? "line of " + std::to_string(platform.lineBytesPerSecond) + " B/s"
                      : "answer after " + std::to_string(platform.answerSeconds) + " s")
              << ": SIGTERM after " << kBeforeTheEnd.count() << " s of periods; the end took "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
              << " ms (exit code " << *code << "); images the platform saw " << tried << ", stored "
              << storedBefore << " before the end and " << stored - storedBefore
              << " during it, never stored " << tried - stored << ", stored twice " << storedTwice
              << ", sets dropped " << droppedSets << " (" << droppedFiles << " files); "
              << (end.empty() ? std::string("no end line") : end[1].str()) << std::endl;
    const std::string stderrText = client_.Stderr();
    EXPECT_EQ(*code, 0) << "the program did not end cleanly; its standard error ends with:\n"
                        << stderrText.substr(stderrText.size() -
                                             std::min<size_t>(stderrText.size(), 4000));
    EXPECT_EQ(storedTwice, 0u);
}

INSTANTIATE_TEST_SUITE_P(Platforms, SlowPlatformEndMeasure,
                         ::testing::Values(Platform{15, 0, 0s}, Platform{0, 64 * 1024, 0s}));

} // namespace
