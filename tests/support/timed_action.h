#pragma once

#include "platform/win/message_loop.h"

#include <functional>
#include <utility>

namespace qs::test {

// Runs an action on the UI thread after a delay, from inside whatever loop runs then (a window's
// modal loop included), so a test can answer a window that waits in its own loop. It runs once,
// or on every tick until the action calls Stop.
class TimedAction : public IWindowProc {
public:
    enum class Repeat { Once, UntilStopped };

    explicit TimedAction(std::function<void()> act, UINT delay_ms = 20,
                         Repeat repeat = Repeat::Once)
        : act_(std::move(act)), repeat_(repeat) {
        WindowCreateParams params;
        params.class_name = L"TimedAction";
        hwnd_ = CreateWindowEx(this, params);
        SetTimer(hwnd_, 1, delay_ms);
    }
    ~TimedAction() override { DestroyWindow(hwnd_); }
    TimedAction(const TimedAction&) = delete;
    TimedAction& operator=(const TimedAction&) = delete;

    void Stop() { KillTimer(hwnd_, 1); }

    LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) override {
        if (message == WM_TIMER) {
            if (repeat_ == Repeat::Once) {
                Stop();
            }
            act_();
            return 0;
        }
        return DefWindowProc(hwnd, message, wparam, lparam);
    }

private:
    std::function<void()> act_;
    Repeat repeat_;
    HWND hwnd_ = nullptr;
};

} // namespace qs::test
