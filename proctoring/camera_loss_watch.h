#pragma once

#include <chrono>

// Decides, from the frame pump's reads, when the open camera counts as lost
// and when the pump tries to open it again. A camera is lost when a read
// reports a broken stream, or when no good frame has come for the loss time
// (a file camera moved away, a stream cut off, a device unplugged). While it
// is lost the pump reads nothing; it tries to open the same camera again,
// first at once, then with growing pauses up to the longest pause, until the
// camera is back or the pump is stopped. Pure rules: the pump supplies the
// reads and the clock, and does the closing and opening.
class CameraLossWatch {
public:
    using Clock = std::chrono::steady_clock;

    struct Policy {
        std::chrono::milliseconds lossTime{2000};
        std::chrono::milliseconds firstPause{500};
        std::chrono::milliseconds longestPause{5000};
    };

    enum class Verdict {
        Reading, // go on reading
        Lost,    // the camera was just lost: close it and start opening it again
    };

    CameraLossWatch(Clock::time_point start, Policy policy);

    // One read of the open camera: its status (0 a frame, 2 a broken stream)
    // and whether it carried a picture.
    Verdict OnRead(int status, bool hasImage, Clock::time_point now);
    bool IsLost() const { return lost_; }
    // While lost: whether the next open should be tried now.
    bool ReopenDue(Clock::time_point now) const { return lost_ && now >= nextTry_; }
    void OnReopenFailed(Clock::time_point now);
    void OnReopened(Clock::time_point now);
    // Opens tried since the camera was lost.
    int Attempts() const { return attempts_; }

private:
    Policy policy_;
    Clock::time_point lastGood_;
    Clock::time_point nextTry_;
    bool lost_ = false;
    int attempts_ = 0;
};
