#pragma once

// Which windows of other programs covered the front keeper's window lately, how often, and when
// last. A window that comes back again and again is answered more firmly each time: the count
// goes into the rules (FrontState::covered_before, came_back), and a window that skips the
// manager is taken off the screen once it has been put below too often.

#include "platform/dui/front_rules.h"

#include <chrono>
#include <map>
#include <vector>

namespace dui {

class OffenceTracker {
public:
    // The managed windows over the window at this look: forgets the old offences, counts these,
    // and fills state.covered_before and state.came_back.
    void CountCovering(const std::vector<unsigned long>& covering, FrontState& state);
    // A window that skips the manager rose over the window: how often it did lately (at least 1).
    int CountUnmanaged(unsigned long window);
    void Forget(unsigned long window) { offenders_.erase(window); }

    // Whether a line about the unmanaged window was written (once each while it is there).
    bool ReportedUnmanaged(unsigned long window) const;
    void MarkReportedUnmanaged(unsigned long window) { reported_unmanaged_[window] = true; }
    // Forgets the lines of windows that are no longer among `present`.
    void KeepReportedAmong(const std::vector<unsigned long>& present);

    void Clear();

private:
    struct Offence {
        int times = 0;
        // Times it came back over the window after a look had found it below.
        int came_back = 0;
        bool covering = false;
        std::chrono::steady_clock::time_point last{};
    };
    std::map<unsigned long, Offence> offenders_;
    std::map<unsigned long, bool> reported_unmanaged_;
};

} // namespace dui
