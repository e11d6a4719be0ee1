// The record a candidate leaves when the platform answers slowly: monitoring snapshots and
// captures every period for a while against the platform simulator on loopback, which answers
// each upload after the given time, then the wait until every image has gone (or the limit).
// Prints one row: periods, images taken, images acknowledged, objectIds reaching the page,
// images stored twice, images deleted. Run under an X server for screenshots:
//   xvfb-run -a -s "-screen 0 1920x1080x24" capture_record_bench --answer-ms 6000
// Options: --answer-ms N (0: at once), --seconds S (180), --period-ms P (5000),
// --drain-seconds D (900); --read-bps B --slow-seconds T: for the first T seconds the platform
// reads every upload at B bytes a second (a slow line: each connection gets B, so B is the line's
// rate divided by the uploads that share it), then at full speed; --frozen-seconds F: for the
// first F seconds the platform takes every upload in and does not answer (then answers them).
#include "net/cookie_source.h"
#include "net/proxy_flags.h"
#include "proctoring/face_detection_controller.h"
#include "tests/net/net_test_env.h"
#include "tests/proctoring/face/result_json.h"
#include "tools/platform_sim/platform_sim.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform_sim::Endpoint;
using qs::test::Member;

// The period a capture's funconfig names (the funconfig is a text inside the result).
std::string PeriodOf(const std::string& json) {
    const size_t at = json.find("period");
    if (at == std::string::npos) {
        return "";
    }
    const size_t digits = json.find_first_of("0123456789", at);
    return digits == std::string::npos
               ? ""
               : json.substr(digits, json.find_first_not_of("0123456789", digits) - digits);
}

class Page : public CFaceDetectionControllerDelegate {
public:
    void OnFaceCollectionResult(std::string json) override {
        std::lock_guard lock(mutex_);
        snapshots_.push_back(std::move(json));
    }
    void OnSnapShotResult(std::string json) override {
        std::lock_guard lock(mutex_);
        captures_.push_back(std::move(json));
    }
    std::vector<std::string> Snapshots() {
        std::lock_guard lock(mutex_);
        return snapshots_;
    }
    std::vector<std::string> Captures() {
        std::lock_guard lock(mutex_);
        return captures_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> snapshots_;
    std::vector<std::string> captures_;
};

long Arg(int argc, char** argv, const std::string& name, long fallback) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (name == argv[i]) {
            return std::strtol(argv[i + 1], nullptr, 10);
        }
    }
    return fallback;
}

} // namespace

int main(int argc, char** argv) {
    const long answerMs = Arg(argc, argv, "--answer-ms", 0);
    const long seconds = Arg(argc, argv, "--seconds", 180);
    const long periodMs = Arg(argc, argv, "--period-ms", 5000);
    const long drainSeconds = Arg(argc, argv, "--drain-seconds", 900);
    const long readBps = Arg(argc, argv, "--read-bps", 0);
    const long slowSeconds = Arg(argc, argv, "--slow-seconds", 0);
    const long frozenSeconds = Arg(argc, argv, "--frozen-seconds", 0);

    qs::test::NetTestFolders folders;
    platform_sim::Options options;
    options.stall = std::chrono::milliseconds(answerMs);
    if (readBps > 0) {
        options.read_bytes_per_second = static_cast<size_t>(readBps);
        options.receive_buffer_bytes = platform_sim::kSlowReadReceiveBufferBytes;
    }
    platform_sim::PlatformSim platform(options);
    if (!platform.Start()) {
        std::fprintf(stderr, "the simulator did not start\n");
        return 1;
    }
    const std::string base = platform.BaseUrl();
    folders.WriteServices("[services]\nsign_on=" + base + "\ncloud_disk=" + base +
                          "\nexam_platform=" + base + "\nlog_service=" + base +
                          "\nmirror_manager=" + base + "\n");
    UseProxyFlag = false;
    DirectConnectFlag = false;
    qs::net::SetCookieSnapshotReader([] {
        return std::vector<qs::net::PageCookie>{{"sid", "s3cret"}};
    });

    Page page;
    auto controller = std::make_unique<CFaceDetectionController>();
    controller->SetDelegate(&page);
    controller->puid = 42;
    controller->SetFrameMaxAge(std::chrono::minutes(10));
    controller->StartCloudInit();
    for (int i = 0; i < 1000 && controller->GetCloudToken().empty(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    if (controller->GetCloudToken().empty()) {
        std::fprintf(stderr, "no cloud token\n");
        return 1;
    }
    if (answerMs > 0) {
        platform.SetFault(Endpoint::CloudUpload, platform_sim::Fault::Stall);
    }
    if (readBps > 0) {
        platform.SetFault(Endpoint::CloudUpload, platform_sim::Fault::SlowRead);
    }
    if (frozenSeconds > 0) {
        platform.SetFault(Endpoint::CloudUpload, platform_sim::Fault::Unanswered);
    }
    controller->ParseFaceMonitor(R"({"enable":1,"funconfig":{"k":"monitor"}})");

    cv::RNG noise(7);
    const auto start = Clock::now();
    long periods = 0;
    for (auto next = start; next < start + std::chrono::seconds(seconds);
         next += std::chrono::milliseconds(periodMs)) {
        std::this_thread::sleep_until(next);
        if ((readBps > 0 && next >= start + std::chrono::seconds(slowSeconds)) ||
            (frozenSeconds > 0 && next >= start + std::chrono::seconds(frozenSeconds))) {
            platform.SetFault(Endpoint::CloudUpload, platform_sim::Fault::None);
        }
        // A camera frame that changes from period to period.
        cv::Mat frame(480, 640, CV_8UC3,
                      cv::Scalar(noise.uniform(0, 255), noise.uniform(0, 255), 128));
        cv::rectangle(frame, cv::Rect(noise.uniform(0, 320), noise.uniform(0, 240), 200, 160),
                      cv::Scalar(noise.uniform(0, 255), 40, 200), cv::FILLED);
        controller->StoreCurrentFrame(frame);
        controller->StartUploadCollectDataByMonitor();
        // Each capture names its period in its funconfig, so its late result is told apart.
        controller->ParseScreenCaptureByHand(R"({"enable":1,"funconfig":{"period":)" +
                                             std::to_string(periods) + "}}");
        controller->StartHandCapture();
        ++periods;
    }
    // The last period is taken and queued before the queues are looked at.
    std::this_thread::sleep_until(start + std::chrono::seconds(seconds));
    while (controller->IsMonitorBusy() || controller->IsCaptureBusy()) {
        std::this_thread::sleep_for(10ms);
    }
    const auto drainEnd = Clock::now() + std::chrono::seconds(drainSeconds);
    while (Clock::now() < drainEnd &&
           (controller->GetSendCount() != 0 || controller->GetResendCount() != 0)) {
        std::this_thread::sleep_for(100ms);
    }
    const long drainedAfter =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count() - seconds;

    // Snapshots by their time of taking, captures by their period.
    std::set<std::string> snapshotsTaken, snapshotIds;
    for (const std::string& json : page.Snapshots()) {
        const std::string when = Member(json, "picCollectTime");
        if (Member(json, "completeTime") != "\"0\"") {
            snapshotsTaken.insert(when);
        }
        if (Member(json, "objectId").rfind("\"obj-", 0) == 0) {
            snapshotIds.insert(when);
        }
    }
    std::set<std::string> screensTaken, photosTaken, screenIds, photoIds;
    for (const std::string& json : page.Captures()) {
        const std::string period = PeriodOf(json);
        if (Member(json, "captureStatus") != "200") {
            screensTaken.insert(period);
        }
        if (Member(json, "frontStatus") != "200" && Member(json, "frontStatus") != "500") {
            photosTaken.insert(period);
        }
        if (Member(json, "objectId").rfind("\"obj-", 0) == 0) {
            screenIds.insert(period);
        }
        if (Member(json, "frontFaceId").rfind("\"obj-", 0) == 0) {
            photoIds.insert(period);
        }
    }
    std::map<std::string, int> stored;
    size_t uploads = 0;
    size_t bytes = 0;
    for (const auto& upload : platform.Requests(Endpoint::CloudUpload)) {
        ++uploads;
        bytes += upload.parts.empty() ? 0 : upload.parts[0].content.size();
        if (upload.status == 200 && !upload.parts.empty()) {
            ++stored[upload.parts[0].filename];
        }
    }
    int storedTwice = 0;
    for (const auto& [name, count] : stored) {
        storedTwice += count > 1 ? 1 : 0;
    }
    const std::string log = folders.ReadLog("faceController.txt");
    long deleted = 0;
    const std::regex dropped(R"(dropped \([^\n]*\), (\d+) file\(s\) deleted)");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), dropped);
         it != std::sregex_iterator(); ++it) {
        deleted += std::stol((*it)[1]);
    }
    const size_t taken = snapshotsTaken.size() + screensTaken.size() + photosTaken.size();
    size_t putAside = 0;
    for (size_t at = log.find("too many periods wait"); at != std::string::npos;
         at = log.find("too many periods wait", at + 1)) {
        ++putAside;
    }
    std::printf("answer after %ld ms, read at %ld B/s for %ld s, frozen for %ld s, %ld s of %ld "
                "ms periods, drained %ld s after the last\n",
                answerMs, readBps, slowSeconds, frozenSeconds, seconds, periodMs, drainedAfter);
    std::printf("periods %ld (x2: snapshot and capture) | images taken %zu (snapshots %zu, "
                "screenshots %zu, photos %zu) | acknowledged %zu | objectIds on the page %zu | "
                "stored twice %d | deleted %ld | uploads %zu (%zu KB) | periods put aside for a "
                "resend %zu | still waiting %zu\n",
                periods, taken, snapshotsTaken.size(), screensTaken.size(), photosTaken.size(),
                stored.size(), snapshotIds.size() + screenIds.size() + photoIds.size(), storedTwice,
                deleted, uploads, bytes / 1024, putAside,
                controller->GetSendCount() + controller->GetResendCount());
    controller.reset();
    qs::net::SetCookieSnapshotReader({});
    return 0;
}
