#pragma once

// Another program of the candidate's on a test desktop (WmDesktop), on an X connection and a
// thread of its own, doing what a short Xlib program can do against a window that holds the
// front, and measuring meanwhile how long it got the better of it:
//   - Unmapper: unmaps the window once (as `xdotool windowunmap` does) and watches it;
//   - Unmanaged: maps an override-redirect window over the screen, raises it every 100 ms and
//     tries to grab the pointer each time;
//   - Rival: maps a managed window that asks to be full screen and above and asks for the front
//     as a pager every 100 ms;
//   - Reparenter: reparents the window into a 400x300 window of its own, once;
//   - ChildInside: creates a window of its own inside the window, over all of it, once;
//   - TerminalInside: reparents a managed window of its own (its terminal) into the window, once;
//   - OverrideRedirecter: makes the window override-redirect, unmaps it and sizes it 200x200;
//   - Notifier: maps a managed notification window over the screen's top right, and maps it
//     again 10 ms after each time it was unmapped (as a program keeping its message shown).
// Covered time is the time, sampled every few milliseconds in the X server's own stacking (the
// root's children), that the program's window stood over the window's frame or inside it, or
// that the window was not shown whole (not viewable, not over the whole screen, or inside the
// program's window).
//
//     qs::test::ForeignProgram rival(desktop.DisplayName(), ForeignProgram::Kind::Rival, exam,
//                                    3s);
//     ... pump the program's loop until rival.Done() ...
//     const auto result = rival.Result();

#include <atomic>
#include <cstdio>
#include <chrono>
#include <string>
#include <thread>

namespace qs::test {

class ForeignProgram {
public:
    enum class Kind {
        Unmapper,
        Unmanaged,
        Rival,
        Reparenter,
        ChildInside,
        TerminalInside,
        OverrideRedirecter,
        Notifier,
    };
    struct Outcome {
        bool connected = false;
        // How long the window was covered (or not shown) during the run.
        std::chrono::milliseconds covered{0};
        // The longest single stretch of it.
        std::chrono::milliseconds longest{0};
        // Pointer grabs the program got (Unmanaged).
        int pointer_grabs = 0;
        // The window was shown when the run ended.
        bool shown_at_end = false;
        // Each stretch as "start+length" in ms from the start of the run, and what it was
        // ("gone": the window not shown whole; "under": the program's window over it or inside
        // it).
        std::string stretches;
    };

    ForeignProgram(std::string display_name, Kind kind, unsigned long window,
                   std::chrono::milliseconds duration);
    ~ForeignProgram();
    ForeignProgram(const ForeignProgram&) = delete;
    ForeignProgram& operator=(const ForeignProgram&) = delete;

    bool Done() const { return done_.load(); }
    // Waits for the end of the run.
    Outcome Result();

    static const char* KindName(Kind kind);

private:
    void Run(std::stop_token stop);

    std::string display_name_;
    Kind kind_;
    unsigned long window_;
    std::chrono::milliseconds duration_;
    Outcome outcome_;
    std::atomic<bool> done_{false};
    std::jthread thread_;
};

} // namespace qs::test
