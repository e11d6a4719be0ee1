#include "proctoring/face_report_gate.h"

#include <algorithm>
#include <vector>

namespace {

// The gates whose reports run on this thread, innermost last.
thread_local std::vector<const FaceReportGate*> tReporting;

} // namespace

size_t FaceReportGate::OwnReports() const {
    return static_cast<size_t>(std::count(tReporting.begin(), tReporting.end(), this));
}

void FaceReportGate::Stop(const std::function<void()>& requestStops) {
    const size_t own = OwnReports();
    std::unique_lock lock(mutex_);
    requestStops();
    // A report admitted before the stop goes out in full; the delegate only
    // posts, so this wait is short.
    finished_.wait(lock, [&] { return inFlight_ <= own; });
}

bool FaceReportGate::StoreUnlessStopped(const std::stop_token& stop,
                                        const std::function<void()>& store) {
    std::lock_guard lock(mutex_);
    if (stop.stop_requested()) {
        return false;
    }
    store();
    return true;
}

bool FaceReportGate::Deliver(const std::function<bool()>& admit,
                             const std::function<void()>& call) {
    {
        std::lock_guard lock(mutex_);
        if (!admit()) {
            return false;
        }
        ++inFlight_;
    }
    tReporting.push_back(this);
    struct Leave {
        FaceReportGate& gate;
        ~Leave() {
            tReporting.pop_back();
            std::lock_guard lock(gate.mutex_);
            --gate.inFlight_;
            gate.finished_.notify_all();
        }
    } leave{*this};
    call();
    return true;
}
