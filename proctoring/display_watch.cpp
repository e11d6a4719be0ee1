#include "proctoring/display_watch.h"

#include "foundation/log_writer.h"
#include "foundation/text_helpers.h"
#include "proctoring/screen_manager.h"

#include <algorithm>
#include <utility>

namespace {

bool SameMonitor(const qs::display::MonitorInfo& a, const qs::display::MonitorInfo& b) {
    return a.name == b.name && a.automatic == b.automatic && a.rect.x == b.rect.x &&
           a.rect.y == b.rect.y && a.rect.width == b.rect.width && a.rect.height == b.rect.height;
}

} // namespace

DisplayWatchVerdict JudgeDisplays(const std::vector<qs::display::MonitorInfo>& last,
                                  const std::vector<qs::display::MonitorInfo>& now) {
    DisplayWatchVerdict verdict;
    if (now.empty()) {
        // Nothing read (no display server answer): nothing is known to have changed.
        return verdict;
    }
    bool same = last.size() == now.size();
    for (std::size_t i = 0; same && i < now.size(); ++i) {
        same = SameMonitor(last[i], now[i]);
    }
    if (same) {
        return verdict;
    }
    verdict.changed = true;
    verdict.takeOffOthers = now.size() > 1;
    // Whatever changed, the window manager may have fitted the exam window to a part of the
    // screen (or to a screen of another size): it is asked for the whole screen again.
    verdict.cover = true;
    return verdict;
}

std::string DescribeMonitors(const std::vector<qs::display::MonitorInfo>& monitors) {
    std::string text;
    const std::size_t named = std::min(monitors.size(), kMonitorsNamedInLog);
    for (std::size_t i = 0; i < named; ++i) {
        const qs::display::MonitorInfo& monitor = monitors[i];
        if (!text.empty()) {
            text += "; ";
        }
        text += FormatString("%s %d,%d %dx%d%s", LogField(monitor.name).c_str(), monitor.rect.x,
                             monitor.rect.y, monitor.rect.width, monitor.rect.height,
                             monitor.automatic ? "" : "*");
    }
    if (monitors.size() > named) {
        text += FormatString("; … and %zu more", monitors.size() - named);
    }
    return text;
}

CDisplayWatch::CDisplayWatch(std::shared_ptr<qs::display::DisplayBackend> backend)
    : backend_(std::move(backend)) {}

bool CDisplayWatch::Read(std::vector<qs::display::MonitorInfo>& monitors) {
    monitors.clear();
    std::string error;
    if (!backend_ || !backend_->Monitors(monitors, error)) {
        monitors.clear();
        return false;
    }
    return true;
}

void CDisplayWatch::Start() {
    // Read once: only a lock that found no monitors yet (nothing read) reads again.
    if (!started_ || last_.empty()) {
        Read(last_);
    }
    started_ = true;
}

bool CDisplayWatch::Look() {
    if (!started_) {
        Start();
    }
    std::vector<qs::display::MonitorInfo> now;
    Read(now);
    const DisplayWatchVerdict verdict = JudgeDisplays(last_, now);
    if (!verdict.changed) {
        if (settle_looks_ > 0) {
            --settle_looks_;
            return true;
        }
        return false;
    }
    settle_looks_ = verdict.cover ? kSettleLooks : 0;
    log_.WriteOfKind("fun:[CDisplayWatch::Look],the displays changed during the exam\n",
                     FormatString("fun:[%s],the displays changed during the exam: [%s]\n",
                                  "CDisplayWatch::Look", DescribeMonitors(now).c_str()));
    if (verdict.takeOffOthers) {
        // The same way as the check: what is taken off is kept and put back at the exit.
        CScreenManager manager(backend_);
        if (manager.HasMultipleMonitors() && !manager.SwitchDisplayMode(false)) {
            log_.Write(FormatString("fun:[%s],关闭多余屏幕失败\n", "CDisplayWatch::Look"));
        }
        if (!Read(now)) {
            // Looked at again next time.
            return verdict.cover;
        }
        log_.WriteOfKind("fun:[CDisplayWatch::Look],the displays now\n",
                         FormatString("fun:[%s],the displays now: [%s]\n", "CDisplayWatch::Look",
                                      DescribeMonitors(now).c_str()));
    }
    last_ = std::move(now);
    return verdict.cover;
}
