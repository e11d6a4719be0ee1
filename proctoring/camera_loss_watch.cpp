/*
 * Keeps the reading or lost state for the frame pump: OnRead may mark the camera lost,
 * OnReopenFailed sets nextTry_ for ReopenDue, and OnReopened returns to reading with a fresh
 * good-frame time.
 */
#include "proctoring/camera_loss_watch.h"

#include <algorithm>

CameraLossWatch::CameraLossWatch(Clock::time_point start, Policy policy)
    : policy_(policy), lastGood_(start), nextTry_(start) {}

CameraLossWatch::Verdict CameraLossWatch::OnRead(int status, bool hasImage, Clock::time_point now) {
    if (lost_) {
        return Verdict::Lost;
    }
    if (status == 0 && hasImage) {
        lastGood_ = now;
        return Verdict::Reading;
    }
    // Status 2 counts as lost at once; any other bad read counts as lost only after lossTime has
    // passed without a good frame.
    if (status != 2 && now - lastGood_ < policy_.lossTime) {
        return Verdict::Reading;
    }
    lost_ = true;
    attempts_ = 0;
    nextTry_ = now;
    return Verdict::Lost;
}

void CameraLossWatch::OnReopenFailed(Clock::time_point now) {
    ++attempts_;
    // The pause doubles with every failed open, from the first to the longest.
    auto pause = policy_.firstPause;
    // With the default 500 and 5000 ms, failed tries 1 to 4 wait 500, 1000, 2000 and 4000 ms, and
    // the fifth and later wait 5000 ms.
    for (int i = 1; i < attempts_ && pause < policy_.longestPause; ++i) {
        pause *= 2;
    }
    nextTry_ = now + std::min(pause, policy_.longestPause);
}

void CameraLossWatch::OnReopened(Clock::time_point now) {
    lost_ = false;
    attempts_ = 0;
    lastGood_ = now;
}
