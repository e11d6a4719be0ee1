/*
 * Drives UploadProgressRule through scripted transfers and checks the verdict after each report.
 * Each case builds a fresh rule with a 3 s line-stall limit and a 10 s answer limit, then feeds
 * its steps in time order, because the rule keeps state between calls to Next. The cases fix which
 * clock runs when. Nothing runs before the connection exists. The stall clock runs while bytes
 * wait to leave or a begun answer stops growing. The answer clock runs from delivery of the whole
 * request and restarts when the uploaded count falls back, as after a redirect.
 */
#include "net/upload_progress_rule.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using qs::net::UploadProgressRule;
using Verdict = UploadProgressRule::Verdict;
using namespace std::chrono_literals;

// One report of the transfer: seconds since the start and what it says.
struct Step {
    // Offset from the case's start; offsets must rise within a case, since stalls and answer waits
    // are measured from earlier samples.
    int atSeconds;
    bool connected;
    // Bytes handed to the socket so far, compared with the case's uploadTotal to tell whether the
    // whole request has been handed.
    int64_t uploaded;
    int64_t downloaded;
    // Bytes the socket still holds; nullopt is a socket that cannot be asked, and then the cases
    // expect handing all bytes to count as delivery.
    std::optional<int64_t> unacknowledged;
    Verdict expected;
};

struct Case {
    const char* name;
    // Zero stands for an unknown size: the last case expects delivery to be judged by the socket
    // holding nothing.
    int64_t uploadTotal;
    std::vector<Step> steps;
};

constexpr int64_t kImage = 300000;
// Inclusive limit: in the case where 5000 bytes stay unacknowledged, LineStalled comes at exactly
// 3 s, not after it.
constexpr auto kLineStall = 3s;
// Counted from delivery, not from the start: when the socket empties at 4 s, NoAnswer comes at 14
// s. The first answer byte ends the wait, as the 120 bytes at 10 s show.
constexpr auto kAnswerTime = 10s;

TEST(UploadProgressRuleTest, GivesUpOnlyOnASilentLineOrAnUnansweredWholeRequest) {
    const Case cases[] = {
        {"a connection still opening is the connect time-out's",
         kImage,
         {{0, false, 0, 0, 0, Verdict::GoOn}, {30, false, 0, 0, 0, Verdict::GoOn}}},
        {"the socket takes the whole image at once and the line carries it slowly",
         kImage,
         {{0, true, kImage, 0, kImage, Verdict::GoOn},
          {2, true, kImage, 0, kImage - 1000, Verdict::GoOn},
          {4, true, kImage, 0, kImage - 2000, Verdict::GoOn},
          {6, true, kImage, 0, kImage - 3000, Verdict::GoOn},
          {8, true, kImage, 0, kImage - 4000, Verdict::GoOn}}},
        {"bytes sit in the socket unacknowledged for the stall time",
         kImage,
         {{0, true, kImage, 0, 5000, Verdict::GoOn},
          {2, true, kImage, 0, 5000, Verdict::GoOn},
          {3, true, kImage, 0, 5000, Verdict::LineStalled}}},
        {"libcurl cannot hand more and nothing drains",
         kImage,
         {{0, true, 1000, 0, 1000, Verdict::GoOn},
          {1, true, 1000, 0, 1000, Verdict::GoOn},
          {3, true, 1000, 0, 1000, Verdict::LineStalled}}},
        {"the whole request delivered: the platform may take its time within the answer time",
         kImage,
         {{0, true, kImage, 0, 0, Verdict::GoOn},
          {6, true, kImage, 0, 0, Verdict::GoOn},
          {9, true, kImage, 0, 0, Verdict::GoOn},
          {10, true, kImage, 120, 0, Verdict::GoOn}}},
        {"the whole request delivered and no answer within the answer time",
         kImage,
         {{0, true, kImage, 0, 0, Verdict::GoOn},
          {9, true, kImage, 0, 0, Verdict::GoOn},
          {10, true, kImage, 0, 0, Verdict::NoAnswer}}},
        {"the answer time counts from the delivery, not from the start",
         kImage,
         {{0, true, kImage, 0, kImage, Verdict::GoOn},
          {2, true, kImage, 0, 100000, Verdict::GoOn},
          {4, true, kImage, 0, 0, Verdict::GoOn},
          {13, true, kImage, 0, 0, Verdict::GoOn},
          {14, true, kImage, 0, 0, Verdict::NoAnswer}}},
        {"an answer that begins and then stops is a silent line",
         kImage,
         {{0, true, kImage, 0, 0, Verdict::GoOn},
          {1, true, kImage, 50, 0, Verdict::GoOn},
          {3, true, kImage, 50, 0, Verdict::GoOn},
          {4, true, kImage, 50, 0, Verdict::LineStalled}}},
        {"a redirect sends the request anew and counts afresh",
         kImage,
         {{0, true, kImage, 0, 0, Verdict::GoOn},
          {9, true, 0, 0, 0, Verdict::GoOn},
          {11, true, 2000, 0, 1000, Verdict::GoOn},
          {12, true, kImage, 0, 0, Verdict::GoOn},
          {21, true, kImage, 0, 0, Verdict::GoOn},
          {22, true, kImage, 0, 0, Verdict::NoAnswer}}},
        {"a socket that cannot be asked: the request counts as delivered once handed",
         kImage,
         {{0, true, 1000, 0, std::nullopt, Verdict::GoOn},
          {3, true, 1000, 0, std::nullopt, Verdict::LineStalled}}},
        {"a socket that cannot be asked, the whole request handed",
         kImage,
         {{0, true, kImage, 0, std::nullopt, Verdict::GoOn},
          {9, true, kImage, 0, std::nullopt, Verdict::GoOn},
          {10, true, kImage, 0, std::nullopt, Verdict::NoAnswer}}},
        {"a request of unknown size: delivered once the socket holds nothing",
         0,
         {{0, true, 5000, 0, 4000, Verdict::GoOn},
          {2, true, 5000, 0, 0, Verdict::GoOn},
          {11, true, 5000, 0, 0, Verdict::GoOn},
          {12, true, 5000, 0, 0, Verdict::NoAnswer}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rule per case, so no state from an earlier case carries into the next.
        UploadProgressRule rule(kLineStall, kAnswerTime);
        // Only sample.now carries time to the rule, so a step at 30 s needs no real waiting.
        const auto start = UploadProgressRule::Clock::now();
        for (const Step& step : c.steps) {
            SCOPED_TRACE(testing::Message() << "at " << step.atSeconds << " s");
            UploadProgressRule::Sample sample;
            sample.now = start + std::chrono::seconds(step.atSeconds);
            sample.connected = step.connected;
            sample.uploaded = step.uploaded;
            sample.uploadTotal = c.uploadTotal;
            sample.downloaded = step.downloaded;
            sample.unacknowledged = step.unacknowledged;
            // Next is called once per step; a verdict other than GoOn is expected only on a case's
            // last step, so no case checks what follows a give-up.
            EXPECT_EQ(rule.Next(sample), step.expected);
        }
    }
}

} // namespace
