#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <stop_token>

// Orders the face controller's reports against its stops without calling the
// delegate under a lock. A stop asks its tasks to stop while it holds the
// gate, then waits for reports already on their way out; a report is let out
// only while its task has not been stopped. So once a stop has returned, no
// report of a task it stopped can still reach the delegate, and the delegate
// (which may take locks of its own or call back into the controller) never
// runs while the controller holds one.
class FaceReportGate {
public:
    FaceReportGate() = default;
    FaceReportGate(const FaceReportGate&) = delete;
    FaceReportGate& operator=(const FaceReportGate&) = delete;

    // Runs requestStops under the gate, then waits for the reports that were
    // admitted before it to finish. Reports running on the calling thread (a
    // delegate that stops the controller from inside a report) are not waited
    // for.
    void Stop(const std::function<void()>& requestStops);

    // Runs store under the gate unless the task was stopped; a stop never
    // falls between the test and the store. True when it stored.
    bool StoreUnlessStopped(const std::stop_token& stop, const std::function<void()>& store);

    // Lets a report out when admit (run under the gate) says so: call then
    // runs with the gate open, and a stop that comes meanwhile waits for it.
    // admit may change state that must change together with the report.
    bool Deliver(const std::function<bool()>& admit, const std::function<void()>& call);

private:
    // Reports of this gate running on the calling thread.
    size_t OwnReports() const;

    std::mutex mutex_;
    std::condition_variable finished_;
    size_t inFlight_ = 0;
};
