/*
 * Tests CameraLossWatch, which turns each camera read (a status, whether a picture came, and its
 * time) into a Reading or Lost verdict and, once lost, spaces reopen attempts with a growing
 * pause. The first test replays scripted reads against a fresh watch for each case. The second
 * drives one loss through failed reopens, a successful reopen and a second loss, and checks the
 * attempt count along the way. Every time is an offset from a zero time_point, so each read's
 * moment is exact to the millisecond.
 */
#include "proctoring/camera_loss_watch.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = CameraLossWatch::Clock;
using Verdict = CameraLossWatch::Verdict;

// As the cases below bear out: 2000 ms without a good frame means lost, the first reopen pause is
// 500 ms, and pauses double up to 5000 ms.
const CameraLossWatch::Policy kPolicy{2000ms, 500ms, 5000ms};

TEST(CameraLossWatch, TellsALostCameraFromOneThatIsSlowOrBroken) {
    struct Read {
        int atMs;
        int status;
        bool image;
        Verdict verdict;
    };
    struct Case {
        const char* name;
        std::vector<Read> reads;
    };
    // In the second case the good frame at 2000 restarts the count, so the miss at 3999 is only
    // 1999 ms later and still Reading.
    const Case cases[] = {
        {"good frames", {{40, 0, true, Verdict::Reading}, {5000, 0, true, Verdict::Reading}}},
        {"misses shorter than the loss time",
         {{40, 1, false, Verdict::Reading},
          {1999, 1, false, Verdict::Reading},
          {2000, 0, true, Verdict::Reading},
          {3999, 1, false, Verdict::Reading}}},
        {"no good frame for the loss time",
         {{40, 1, false, Verdict::Reading}, {2000, 1, false, Verdict::Lost}}},
        {"a frame without a picture is no good frame",
         {{1000, 0, false, Verdict::Reading}, {2000, 0, false, Verdict::Lost}}},
        {"a broken stream at once", {{40, 2, false, Verdict::Lost}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Clock::time_point start{};
        // A fresh watch per case, because the loss time also counts from construction: in the
        // third case the first miss at 40 ms does not restart it, and the read at 2000 ms is Lost.
        CameraLossWatch watch(start, kPolicy);
        for (const Read& read : c.reads) {
            EXPECT_EQ(
                watch.OnRead(read.status, read.image, start + std::chrono::milliseconds(read.atMs)),
                read.verdict)
                << read.atMs;
        }
    }
}

TEST(CameraLossWatch, TriesAtOnceThenPausesLongerUpToTheLongest) {
    const Clock::time_point start{};
    CameraLossWatch watch(start, kPolicy);
    Clock::time_point now = start + 40ms;
    ASSERT_EQ(watch.OnRead(2, false, now), Verdict::Lost);
    EXPECT_TRUE(watch.IsLost());
    // A reopen is due at once after a loss, before any attempt has failed.
    EXPECT_TRUE(watch.ReopenDue(now));
    // The pause before each next try, after 1, 2, ... failed opens.
    const std::chrono::milliseconds pauses[] = {500ms, 1000ms, 2000ms, 4000ms, 5000ms, 5000ms};
    for (std::chrono::milliseconds pause : pauses) {
        // Each failure at `now` puts the next try exactly `pause` later, checked 1 ms before and
        // at that moment: 500, 1000, 2000, 4000, then capped at 5000.
        watch.OnReopenFailed(now);
        EXPECT_FALSE(watch.ReopenDue(now + pause - 1ms)) << pause.count();
        EXPECT_TRUE(watch.ReopenDue(now + pause)) << pause.count();
        now += pause;
    }
    EXPECT_EQ(watch.Attempts(), 6);
    // A successful reopen clears the loss, and no reopen is due even an hour later.
    watch.OnReopened(now);
    EXPECT_FALSE(watch.IsLost());
    EXPECT_FALSE(watch.ReopenDue(now + 1h));
    // Back to reading: the loss time counts from the reopen.
    EXPECT_EQ(watch.OnRead(1, false, now + 1999ms), Verdict::Reading);
    EXPECT_EQ(watch.OnRead(1, false, now + 2000ms), Verdict::Lost);
    // The new loss starts again from zero failed attempts.
    EXPECT_EQ(watch.Attempts(), 0);
}

} // namespace
