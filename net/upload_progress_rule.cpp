#include "net/upload_progress_rule.h"

namespace qs::net {

UploadProgressRule::Verdict UploadProgressRule::Next(const Sample& sample) {
    const int64_t unacknowledged = sample.unacknowledged.value_or(0);
    // Something moved when the socket took more, handed bytes reached the peer (the queue
    // shrank), or the answer grew; counters that start again (a redirect sends the request
    // anew) count as moving too.
    const bool moved = !seen_ || !sample.connected || sample.uploaded != lastUploaded_ ||
                       sample.downloaded != lastDownloaded_ || unacknowledged < lastUnacknowledged_;
    seen_ = true;
    lastUploaded_ = sample.uploaded;
    lastDownloaded_ = sample.downloaded;
    lastUnacknowledged_ = unacknowledged;
    if (moved) {
        lastMove_ = sample.now;
    }
    if (!sample.connected) {
        deliveredAt_.reset();
        return Verdict::GoOn;
    }

    const bool allHanded = sample.uploadTotal <= 0 || sample.uploaded >= sample.uploadTotal;
    const bool waitingForAnswer = allHanded && unacknowledged == 0 && sample.downloaded == 0;
    if (waitingForAnswer) {
        // The platform has every byte: only its answer is awaited, and silence is expected
        // while it works.
        if (!deliveredAt_) {
            deliveredAt_ = sample.now;
        }
        return sample.now - *deliveredAt_ >= answerTime_ ? Verdict::NoAnswer : Verdict::GoOn;
    }
    deliveredAt_.reset();
    return sample.now - lastMove_ >= lineStall_ ? Verdict::LineStalled : Verdict::GoOn;
}

} // namespace qs::net
