#pragma once

// The running program's side of a refused start. Another start of the program on this data
// folder was refused and told this one (through the single-instance lock's channel): the
// candidate is shown, over the program's own windows, that the program runs already. The locked
// exam keeps other programs' windows below its own, so the refused start's own box would never be
// seen. The notice is a message window of the program's own, opened from an idle call: the
// channel's answer must not wait for the candidate.
//
// Never over another message window of the program: the newer one would close it, and the code
// that waits for it would go on as if the candidate had closed it. The refused start then shows
// its own box instead. One notice at a time: starts told while it is up (or about to be) are
// answered that it shows. What was heard is written to "base.txt", repeated lines folded.

#include "foundation/repeated_log_limiter.h"

#include <functional>

class RefusedStartNotice {
public:
    // `mainWindowUp`: whether the program's main window (the hub) runs, over which the notice
    // shows. `show`: shows the notice and returns once it is closed.
    RefusedStartNotice(std::function<bool()> mainWindowUp, std::function<void()> show);
    // A notice not yet opened is dropped. UI thread.
    ~RefusedStartNotice();
    RefusedStartNotice(const RefusedStartNotice&) = delete;
    RefusedStartNotice& operator=(const RefusedStartNotice&) = delete;

    // A refused start told this program: answers whether the candidate is shown the notice. UI
    // thread.
    bool Heard();

private:
    bool CanShow() const;
    static int OnShow(void* self);

    std::function<bool()> mainWindowUp_;
    std::function<void()> show_;
    unsigned pending_ = 0;
    bool open_ = false;
    RepeatedLogLimiter log_{L"base.txt"};
};
