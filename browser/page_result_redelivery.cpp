/*
 * Tracks, per browser id, which results were recently sent and which are held back, and moves each
 * page between running, awaiting load and loading. Send records a result while the page runs and
 * holds it otherwise. ProcessDied turns recent sent results into held ones. LoadStarted followed
 * by a successful LoadEnded releases them. Each public method takes lock_ before touching pages_,
 * and Hold runs only under that lock.
 */
#include "browser/page_result_redelivery.h"

void PageResultRedelivery::Hold(Page& page, const Result& result, std::vector<Result>& lost) {
    // Held results are kept oldest first and capped at 64; the oldest one gives way and is
    // reported in lost.
    if (page.held.size() >= kMaxPerPage) {
        lost.push_back(page.held.front());
        page.held.erase(page.held.begin());
    }
    page.held.push_back(result);
}

bool PageResultRedelivery::Send(const Result& result, Clock::time_point now,
                                std::vector<Result>& lost) {
    std::lock_guard<std::mutex> guard(lock_);
    // operator[] creates an unknown page in kRunning, so a page's first result goes straight
    // through.
    Page& page = pages_[result.caller.browser_id];
    if (page.state != PageState::kRunning) {
        Hold(page, result, lost);
        return false;
    }
    // Drops entries older than 10 seconds, then the oldest entries until fewer than 64 remain, so
    // the deque never exceeds 64 after the push. For example, an entry sent at t=0 is dropped at
    // t=11 s.
    while (!page.sent.empty() &&
           (now - page.sent.front().first > kInFlightWindow || page.sent.size() >= kMaxPerPage)) {
        page.sent.pop_front();
    }
    page.sent.emplace_back(now, result);
    return true;
}

std::vector<PageResultRedelivery::Result>
PageResultRedelivery::ProcessDied(int browser_id, Clock::time_point now,
                                  std::vector<Result>& lost) {
    std::lock_guard<std::mutex> guard(lock_);
    // A death reported for an unknown page creates that page in the awaiting-load state.
    Page& page = pages_[browser_id];
    std::vector<Result> in_flight;
    for (const auto& [sent_at, result] : page.sent) {
        // The window is inclusive: a result sent exactly 10 seconds before the death still counts
        // as in flight.
        if (now - sent_at <= kInFlightWindow) {
            in_flight.push_back(result);
        }
    }
    page.sent.clear();
    // Results held for an earlier death stay held ahead of these.
    for (const Result& result : in_flight) {
        Hold(page, result, lost);
    }
    // This is set even when a load was already running, so that load's LoadEnded finds
    // kAwaitingLoad and releases nothing.
    page.state = PageState::kAwaitingLoad;
    return in_flight;
}

void PageResultRedelivery::LoadStarted(int browser_id) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = pages_.find(browser_id);
    // Pages that are unknown or running ignore a load start.
    if (it != pages_.end() && it->second.state == PageState::kAwaitingLoad) {
        it->second.state = PageState::kLoading;
    }
}

PageResultRedelivery::Outcome PageResultRedelivery::LoadEnded(int browser_id, bool ok) {
    std::lock_guard<std::mutex> guard(lock_);
    Outcome outcome;
    const auto it = pages_.find(browser_id);
    if (it == pages_.end() || it->second.state != PageState::kLoading) {
        return outcome;
    }
    Page& page = it->second;
    if (!ok) {
        // Held results stay, and the next LoadStarted/LoadEnded pair tries again.
        page.state = PageState::kAwaitingLoad;
        return outcome;
    }
    page.state = PageState::kRunning;
    for (Result& result : page.held) {
        // A sub-frame's identifier named a frame of the old page process; the new page's
        // frames have identifiers of their own.
        (result.caller.main ? outcome.deliver : outcome.lost).push_back(std::move(result));
    }
    page.held.clear();
    return outcome;
}

std::vector<PageResultRedelivery::Result> PageResultRedelivery::Forget(int browser_id) {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<Result> held;
    const auto it = pages_.find(browser_id);
    if (it != pages_.end()) {
        // Only held results are returned; recorded sent results are discarded with the page.
        held = std::move(it->second.held);
        pages_.erase(it);
    }
    return held;
}
