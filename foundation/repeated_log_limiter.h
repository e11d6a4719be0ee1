#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

// Keeps a line that a loop writes on every turn (a camera that fails every
// 40 ms, a read's progress lines) from filling the disk: the first occurrence
// of a message is written as it is, repeats of it within the summary period
// are only counted, and the next occurrence after the period is written with
// the number of repeats it stands for ("... (repeated 250 times in 10 s)"); a
// count whose period has passed is also written when any other line comes.
// Counts still open are written by Flush and by the destructor, so no
// occurrence goes unrecorded. Each distinct message is counted on its own, so
// lines that alternate (a read's "enter" and "leave") are bounded too.
//
// Lines that differ only in a text from outside (a refused call's origin) are folded by kind
// instead (WriteOfKind): the first line of a kind in a period is written as it is, the others
// are counted under the kind's own text, so that a thousand distinct origins take no more room
// than one.
//
// The log writer itself keeps no state between calls; a limiter belongs to the
// loop that writes the repeating lines and lives as long as it does.
class RepeatedLogLimiter {
public:
    // Milliseconds of a steady clock; tests pass their own.
    using NowMs = std::function<int64_t()>;

    explicit RepeatedLogLimiter(const wchar_t* logName,
                                std::chrono::milliseconds summaryPeriod = std::chrono::seconds(10),
                                NowMs now = {});
    ~RepeatedLogLimiter();
    RepeatedLogLimiter(const RepeatedLogLimiter&) = delete;
    RepeatedLogLimiter& operator=(const RepeatedLogLimiter&) = delete;

    // Writes message to the log, or counts it when it was written less than the
    // summary period ago. Any thread.
    void Write(const std::string& message);
    // Writes message to the log, or counts it under kind when a line of that kind was written
    // less than the summary period ago; the count is written as kind with the number of lines
    // it stands for. Any thread.
    void WriteOfKind(const std::string& kind, const std::string& message);
    // Writes the count of every message with repeats not yet written.
    void Flush();

private:
    struct Line {
        int64_t writtenMs = 0; // when the message was last written
        int repeats = 0;       // occurrences counted since then
    };

    void WriteCount(const std::string& message, const Line& line, int64_t nowMs);

    const wchar_t* logName_;
    int64_t periodMs_;
    NowMs now_;
    std::mutex mutex_;
    std::map<std::string, Line> lines_;
};
