#pragma once

// What becomes of the results sent to a page whose process then dies. A result goes to its page
// as a script that the page process runs when it gets to it; a process that dies first (killed,
// out of memory, crashed) takes it along, and the page that is loaded again never hears of it.
// So the results sent to a page shortly before its process died, and those that arrive while it
// loads again, are held and sent once more when it has loaded (once each; the page tells a
// repeated result from a new one by its objectId). A result that cannot go again (its frame went
// with the old page, too many are waiting, the page closed) is answered as lost, for the log.
//
// Only the decisions live here; the browser client sends and logs. Times are given by the
// caller. Every operation takes the object's own lock.

#include "browser/bridge_caller.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class PageResultRedelivery {
public:
    using Clock = std::chrono::steady_clock;

    // How long before its page's process died a result counts as possibly not delivered. One
    // sent earlier has had the time to run in a page that still answered.
    static constexpr std::chrono::seconds kInFlightWindow{10};
    // How many results one page keeps at most, sent or held; older ones give way.
    static constexpr size_t kMaxPerPage = 64;

    struct Result {
        BridgeCaller caller;
        std::string key;    // the page's callback, for the log
        std::string script; // "key(json)"
    };

    // Whether the result may go to its page now; it is then remembered as sent. While the page
    // waits to be loaded again after its process died, the result is held instead, and an
    // older one it pushes out is answered in lost.
    bool Send(const Result& result, Clock::time_point now, std::vector<Result>& lost);

    // The page's process died: answers the results sent within the window before now, which are
    // held from now on with those that arrive until the page has loaded again (older held ones
    // they push out are answered in lost).
    std::vector<Result> ProcessDied(int browser_id, Clock::time_point now,
                                    std::vector<Result>& lost);
    // A load of the page has started; only a load started after the process died brings the
    // page back.
    void LoadStarted(int browser_id);

    struct Outcome {
        std::vector<Result> deliver; // send again now, in the order they were first sent
        std::vector<Result> lost;    // results for frames that went with the old page
    };
    // A load of the page has ended. When it is the load that brought the page back and it went
    // well, the held results go; when it failed they wait for the next load.
    Outcome LoadEnded(int browser_id, bool ok);

    // The page has closed: answers the results it still held.
    std::vector<Result> Forget(int browser_id);

private:
    enum class PageState { kRunning, kAwaitingLoad, kLoading };
    struct Page {
        PageState state = PageState::kRunning;
        std::deque<std::pair<Clock::time_point, Result>> sent;
        std::vector<Result> held;
    };
    // Makes room for one more held result; answers the one pushed out, if any.
    static void Hold(Page& page, const Result& result, std::vector<Result>& lost);

    std::mutex lock_;
    std::map<int, Page> pages_;
};
