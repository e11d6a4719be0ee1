#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace qs::net {

// When an upload that is under way has to be given up, judged from what its transfer reports
// about once a second. Two things can hold an upload without end, and each has a limit of its
// own; anything else keeps it going, however slowly it goes:
// - the line: while the request is still on its way, nothing reaches the platform for the
//   line stall time. "Reaches" is judged by delivery (the socket's queue of bytes the peer has
//   not acknowledged drains), not by bytes handed to the socket, which takes a whole image at
//   once and then carries it at the line's speed.
// - the answer: the platform has the whole request and says nothing for the answer time.
// Before the connection is up the connect time-out applies, not these.
class UploadProgressRule {
public:
    using Clock = std::chrono::steady_clock;

    struct Sample {
        Clock::time_point now;
        bool connected = false;
        int64_t uploaded = 0;    // request bytes handed to the socket
        int64_t uploadTotal = 0; // the request's size; 0 or less when not known
        int64_t downloaded = 0;  // answer bytes received
        // Bytes on the socket its peer has not acknowledged; none when it cannot be asked (the
        // request then counts as delivered once the socket took all of it).
        std::optional<int64_t> unacknowledged;
    };

    enum class Verdict {
        GoOn,
        LineStalled, // nothing delivered either way for the line stall time
        NoAnswer,    // the whole request delivered and no answer within the answer time
    };

    UploadProgressRule(std::chrono::milliseconds lineStall, std::chrono::milliseconds answerTime)
        : lineStall_(lineStall), answerTime_(answerTime) {}

    Verdict Next(const Sample& sample);

private:
    std::chrono::milliseconds lineStall_;
    std::chrono::milliseconds answerTime_;
    bool seen_ = false;
    int64_t lastUploaded_ = 0;
    int64_t lastDownloaded_ = 0;
    int64_t lastUnacknowledged_ = 0;
    Clock::time_point lastMove_{};
    std::optional<Clock::time_point> deliveredAt_;
};

} // namespace qs::net
