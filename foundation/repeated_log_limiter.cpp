#include "foundation/repeated_log_limiter.h"

#include "foundation/log_writer.h"
#include "foundation/text_helpers.h"

namespace {

// Distinct messages a limiter keeps counts for; a loop has a handful.
constexpr size_t kMaxLines = 32;

// The message without its line end, and the line end.
std::pair<std::string, std::string> SplitLineEnd(const std::string& message) {
    size_t end = message.size();
    while (end > 0 && (message[end - 1] == '\n' || message[end - 1] == '\r')) {
        --end;
    }
    return {message.substr(0, end), message.substr(end)};
}

} // namespace

RepeatedLogLimiter::RepeatedLogLimiter(const wchar_t* logName,
                                       std::chrono::milliseconds summaryPeriod, NowMs now)
    : logName_(logName), periodMs_(summaryPeriod.count()), now_(std::move(now)) {
    if (!now_) {
        now_ = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
    }
}

RepeatedLogLimiter::~RepeatedLogLimiter() {
    Flush();
}

void RepeatedLogLimiter::WriteCount(const std::string& message, const Line& line, int64_t nowMs) {
    const auto [body, lineEnd] = SplitLineEnd(message);
    const long long seconds = (nowMs - line.writtenMs + 999) / 1000;
    WriteLog(logName_, body +
                           FormatString(" (repeated %d times in %lld s)", line.repeats,
                                        seconds > 0 ? seconds : 1LL) +
                           (lineEnd.empty() ? std::string("\n") : lineEnd));
}

void RepeatedLogLimiter::Write(const std::string& message) {
    WriteOfKind(message, message);
}

void RepeatedLogLimiter::WriteOfKind(const std::string& kind, const std::string& message) {
    std::lock_guard lock(mutex_);
    const int64_t nowMs = now_();
    // Counts of other lines whose period has passed are written now rather than at their next
    // occurrence, which may never come (a flood that stopped, a page that moved on).
    for (auto& [text, line] : lines_) {
        if (line.repeats > 0 && nowMs - line.writtenMs >= periodMs_ && text != kind) {
            WriteCount(text, line, nowMs);
            line = Line{nowMs, 0};
        }
    }
    auto found = lines_.find(kind);
    if (found == lines_.end()) {
        if (lines_.size() >= kMaxLines) {
            for (const auto& [text, line] : lines_) {
                if (line.repeats > 0) {
                    WriteCount(text, line, nowMs);
                }
            }
            lines_.clear();
        }
        WriteLog(logName_, message);
        lines_.emplace(kind, Line{nowMs, 0});
        return;
    }
    Line& line = found->second;
    if (nowMs - line.writtenMs < periodMs_) {
        line.repeats++;
        return;
    }
    if (kind != message) {
        // The lines counted so far, then this one as it is.
        if (line.repeats > 0) {
            WriteCount(kind, line, nowMs);
        }
        WriteLog(logName_, message);
        line = Line{nowMs, 0};
        return;
    }
    // This occurrence is written, standing for itself and the repeats counted before it.
    line.repeats++;
    if (line.repeats > 1) {
        WriteCount(message, line, nowMs);
    } else {
        WriteLog(logName_, message);
    }
    line = Line{nowMs, 0};
}

void RepeatedLogLimiter::Flush() {
    std::lock_guard lock(mutex_);
    const int64_t nowMs = now_();
    for (auto& [text, line] : lines_) {
        if (line.repeats > 0) {
            WriteCount(text, line, nowMs);
        }
    }
    lines_.clear();
}
