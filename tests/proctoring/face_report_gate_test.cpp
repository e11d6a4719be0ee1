#include "proctoring/face_report_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stop_token>

namespace {

using namespace std::chrono_literals;

TEST(FaceReportGateTest, AStoppedTaskNeitherStoresNorReports) {
    FaceReportGate gate;
    std::stop_source task;
    int stored = 0;
    int reported = 0;
    EXPECT_TRUE(gate.StoreUnlessStopped(task.get_token(), [&] { ++stored; }));
    gate.Stop([&] { task.request_stop(); });
    EXPECT_FALSE(gate.StoreUnlessStopped(task.get_token(), [&] { ++stored; }));
    EXPECT_FALSE(
        gate.Deliver([&] { return !task.get_token().stop_requested(); }, [&] { ++reported; }));
    EXPECT_EQ(stored, 1);
    EXPECT_EQ(reported, 0);
}

// The delegate runs with the gate open: a store on another thread goes
// through while a report is under way (under a held lock it would wait for
// the report, which waits for it).
TEST(FaceReportGateTest, TheDelegateRunsWithTheGateOpen) {
    FaceReportGate gate;
    std::future_status other = std::future_status::deferred;
    const bool delivered = gate.Deliver([] { return true; },
                                        [&] {
                                            auto store = std::async(std::launch::async, [&] {
                                                return gate.StoreUnlessStopped({}, [] {});
                                            });
                                            other = store.wait_for(30s);
                                        });
    EXPECT_TRUE(delivered);
    EXPECT_EQ(other, std::future_status::ready);
}

// A stop waits for a report let out before it, so that once the stop has
// returned no report of the task it stopped is still on its way.
TEST(FaceReportGateTest, AStopWaitsForAReportUnderWay) {
    FaceReportGate gate;
    std::promise<void> inside;
    std::promise<void> release;
    std::atomic<bool> reportDone{false};
    auto report = std::async(std::launch::async, [&] {
        gate.Deliver([] { return true; },
                     [&] {
                         inside.set_value();
                         release.get_future().wait();
                         reportDone = true;
                     });
    });
    inside.get_future().wait();
    std::promise<void> asked;
    std::atomic<bool> stopReturned{false};
    auto stop = std::async(std::launch::async, [&] {
        gate.Stop([&] { asked.set_value(); });
        stopReturned = true;
        return reportDone.load();
    });
    // The stop has been asked while the report is held inside the delegate:
    // it cannot have returned.
    asked.get_future().wait();
    EXPECT_FALSE(stopReturned);
    release.set_value();
    ASSERT_EQ(stop.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(stop.get()); // the report had finished when the stop returned
    report.get();
}

// A delegate that stops the controller from inside its own report is not
// waited for by that stop.
TEST(FaceReportGateTest, AStopFromInsideAReportDoesNotWaitForItself) {
    FaceReportGate gate;
    std::stop_source task;
    auto report = std::async(std::launch::async, [&] {
        return gate.Deliver([] { return true; }, [&] { gate.Stop([&] { task.request_stop(); }); });
    });
    ASSERT_EQ(report.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(report.get());
    EXPECT_TRUE(task.stop_requested());
}

} // namespace
