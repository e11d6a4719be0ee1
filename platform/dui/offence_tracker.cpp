#include "platform/dui/offence_tracker.h"

#include <algorithm>

namespace dui {

namespace {

using namespace std::chrono_literals;

// A window of another program that covered the window is remembered this long; its coming back
// counts again after the spacing.
constexpr auto kOffenceMemory = 3s;
constexpr auto kOffenceSpacing = 60ms;

bool Contains(const std::vector<unsigned long>& list, unsigned long value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

} // namespace

void OffenceTracker::CountCovering(const std::vector<unsigned long>& covering, FrontState& state) {
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(offenders_,
                  [&](const auto& entry) { return now - entry.second.last > kOffenceMemory; });
    // How often the window seen most of those over it came over it lately: one that keeps coming
    // back is answered more firmly each time, however quickly it was put below in between.
    state.covered_before = 0;
    for (auto& [window, offence] : offenders_) {
        if (!Contains(covering, window)) {
            offence.covering = false;
        }
    }
    for (unsigned long other : covering) {
        Offence& offence = offenders_[other];
        if (!offence.covering && offence.times > 0) {
            ++offence.came_back;
        }
        offence.covering = true;
        state.came_back = std::max(state.came_back, offence.came_back);
        // Looks follow each other closely while the manager has not yet carried out what the
        // last one asked for: those count once.
        if (offence.times == 0 || now - offence.last >= kOffenceSpacing) {
            ++offence.times;
            offence.last = now;
        }
        state.covered_before = std::max(state.covered_before, offence.times - 1);
    }
}

int OffenceTracker::CountUnmanaged(unsigned long window) {
    const auto now = std::chrono::steady_clock::now();
    Offence& offence = offenders_[window];
    if (offence.times == 0 || now - offence.last >= kOffenceSpacing) {
        ++offence.times;
        offence.last = now;
    }
    return offence.times;
}

bool OffenceTracker::ReportedUnmanaged(unsigned long window) const {
    const auto it = reported_unmanaged_.find(window);
    return it != reported_unmanaged_.end() && it->second;
}

void OffenceTracker::KeepReportedAmong(const std::vector<unsigned long>& present) {
    // A window that went is forgotten (its id may come back for another window).
    std::erase_if(reported_unmanaged_,
                  [&](const auto& entry) { return !Contains(present, entry.first); });
}

void OffenceTracker::Clear() {
    offenders_.clear();
    reported_unmanaged_.clear();
}

} // namespace dui
