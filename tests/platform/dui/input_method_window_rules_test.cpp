/*
 * Checks the rules that decide whether an input method's window is spared, with no display
 * involved. Helpers build the process facts of IBus's panel or fcitx5 as they run, and With copies
 * such facts with one change, so each table row differs from a real run in one respect. The first
 * test gives each row's facts and window rectangle to WhyNotSpared against a 1920x1080 screen and
 * compares the start of any reason. The second gives rectangles alone to FitsCandidateList against
 * a 1280x1024 exam window.
 */
#include "platform/dui/input_method_window_rules.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

namespace {

using dui::BusNameHeld;
using dui::InputMethodProcessFacts;
using dui::LoadedFile;
using dui::ScreenRect;

// A regular file with mode 0755, used for the programs and for some of the candidate's files;
// those rows differ from system files by path and by the 1000 in their second field, not by mode.
constexpr mode_t kInstalled = S_IFREG | 0755;

// IBus's panel or fcitx5 as they run on a desktop: their system files loaded, their connections,
// their names held.
InputMethodProcessFacts Running(const char* path, int connections) {
    InputMethodProcessFacts facts;
    facts.program = {path, 0, kInstalled, {"PATH=/usr/bin:/bin", "DISPLAY=:0"}};
    // The loaded list is optional: a row that resets it stands for maps that cannot be read, and
    // that window is refused.
    facts.loaded = std::vector<LoadedFile>{
        {path, 0, kInstalled, true},
        {"/usr/lib/x86_64-linux-gnu/libc.so.6", 0, S_IFREG | 0644, true},
        {"/usr/lib/x86_64-linux-gnu/libgtk-3.so.0.2406.32", 0, S_IFREG | 0644, true},
    };
    // IBus's panel is given 2 connections and fcitx5 1; the table refuses one more than that and
    // spares the panel with 1.
    facts.x_connections = connections;
    facts.bus_name = BusNameHeld::Held;
    return facts;
}

InputMethodProcessFacts Panel() {
    return Running("/usr/libexec/ibus-ui-gtk3", 2);
}

InputMethodProcessFacts Fcitx5() {
    return Running("/usr/bin/fcitx5", 1);
}

// Takes the facts by value, so the change lands on a copy that is returned, and the Panel() or
// Fcitx5() used by other rows is untouched.
InputMethodProcessFacts With(InputMethodProcessFacts facts,
                             const std::function<void(InputMethodProcessFacts&)>& change) {
    change(facts);
    return facts;
}

TEST(InputMethodWindowRulesTest, OnlyTheRunningInputMethodsOwnCandidateSizedWindowsAreSpared) {
    struct Case {
        const char* what;
        InputMethodProcessFacts facts;
        ScreenRect window;
        // Empty: spared; else the start of the reason.
        std::string refused;
    };
    // Reasons quote the part of the window that lies over this rectangle: {-5000, 0, 20000, 443}
    // is clipped to 1920x443.
    const ScreenRect screen{0, 0, 1920, 1080};
    // The size rows bracket the bound: the whole width at 324 rows (30% of 1080) is spared, while
    // 443 rows (41%) and 1000x644 (644000 of 2073600 pixels, 31%) are refused. A list 18511 wide
    // at y 549 covers only 1920x64 of the screen and is spared.
    const Case table[] = {
        // The real ones, as measured (see the bound's comment).
        {"IBus's horizontal list", Panel(), {0, 0, 1364, 64}, ""},
        {"IBus's vertical list", Panel(), {0, 0, 604, 279}, ""},
        {"IBus's horizontal list of long phrases", Panel(), {0, 0, 1835, 289}, ""},
        {"fcitx5's horizontal list", Fcitx5(), {0, 0, 770, 31}, ""},
        {"fcitx5's vertical list", Fcitx5(), {0, 0, 307, 274}, ""},
        {"IBus's panel before its second connection",
         With(Panel(), [](auto& f) { f.x_connections = 1; }),
         {0, 0, 604, 279},
         ""},
        // Its program, its files.
        {"another program", Running("/usr/bin/xterm", 1), {0, 0, 300, 200}, "runs /usr/bin/xterm"},
        {"the program with a preload in its environment",
         With(Fcitx5(),
              [](auto& f) { f.program.environment.push_back("LD_PRELOAD=/home/c/x.so"); }),
         {0, 0, 300, 200},
         "its environment loads code of another place (LD_PRELOAD)"},
        {"a library of the candidate's loaded (its variable hidden)",
         With(Panel(),
              [](auto& f) {
                  f.loaded->push_back({"/home/c/x.so", 1000, kInstalled, true});
              }),
         {0, 0, 300, 200},
         "loaded file /home/c/x.so is not a system file"},
        {"a GIO module of the candidate's folder",
         With(Panel(),
              [](auto& f) {
                  f.loaded->push_back({"/home/c/gio/libx.so", 1000, S_IFREG | 0644, true});
              }),
         {0, 0, 300, 200},
         "loaded file /home/c/gio/libx.so is not a system file"},
        {"an fcitx5 add-on of the candidate's",
         With(Fcitx5(),
              [](auto& f) {
                  f.loaded->push_back({"/home/c/.local/lib/addon.so", 1000, kInstalled, true});
              }),
         {0, 0, 300, 200},
         "loaded file /home/c/.local/lib/addon.so is not a system file"},
        {"code from a memory file",
         With(Fcitx5(),
              [](auto& f) {
                  f.loaded->push_back({"/memfd:x (deleted)", 1000, S_IFREG | 0777, false});
              }),
         {0, 0, 300, 200},
         "loaded file /memfd:x (deleted) is not a system file"},
        {"maps not readable",
         With(Fcitx5(), [](auto& f) { f.loaded.reset(); }),
         {0, 0, 300, 200},
         "its loaded files cannot be read"},
        // Its connections: a program that connected and then became IBus's panel or fcitx5.
        {"IBus's panel with a connection of another program's",
         With(Panel(), [](auto& f) { f.x_connections = 3; }),
         {0, 0, 300, 200},
         "3 connections to the X server for a program that opens 2"},
        {"fcitx5 with a connection of another program's",
         With(Fcitx5(), [](auto& f) { f.x_connections = 2; }),
         {0, 0, 300, 200},
         "2 connections to the X server for a program that opens 1"},
        // Its name on its bus.
        {"a second fcitx5 beside the running one",
         With(Fcitx5(), [](auto& f) { f.bus_name = BusNameHeld::NotHeld; }),
         {0, 0, 300, 200},
         "does not own its bus name org.fcitx.Fcitx5"},
        {"IBus's panel not connected to IBus",
         With(Panel(), [](auto& f) { f.bus_name = BusNameHeld::NotHeld; }),
         {0, 0, 300, 200},
         "does not own its bus name org.freedesktop.IBus.Panel"},
        {"no bus to ask",
         With(Fcitx5(), [](auto& f) { f.bus_name = BusNameHeld::NoBus; }),
         {0, 0, 300, 200},
         "no bus to ask whether it owns its bus name org.fcitx.Fcitx5"},
        // Its size.
        {"the whole screen",
         Panel(),
         {0, 0, 1920, 1080},
         "bigger than a candidate list (1920x1080 of it over"},
        {"more than the screen", Fcitx5(), {0, 0, 4000, 3000}, "bigger than a candidate list"},
        {"the whole width and 41% of the height",
         Panel(),
         {0, 0, 1920, 443},
         "bigger than a candidate list"},
        // What it covers of the exam counts: the candidate's own long rows in a horizontal list.
        {"a list wider than the screen", Panel(), {0, 549, 18511, 64}, ""},
        {"a list wider than the screen and 41% of its height",
         Panel(),
         {-5000, 0, 20000, 443},
         "bigger than a candidate list (1920x443 of it over an exam window of 1920x1080)"},
        {"31% of the area", Panel(), {0, 0, 1000, 644}, "bigger than a candidate list"},
        {"a tall narrow window", Fcitx5(), {0, 0, 100, 1000}, "bigger than a candidate list"},
        {"an empty window (over nothing of the exam)", Fcitx5(), {0, 0, 0, 0}, ""},
        {"the whole width and 30% of the height", Panel(), {0, 0, 1920, 324}, ""},
    };
    for (const Case& c : table) {
        const auto why = dui::WhyNotSpared(c.facts, c.window, screen);
        if (c.refused.empty()) {
            // An empty optional means spared; value_or prints the reason when a row meant to be
            // spared was refused.
            EXPECT_FALSE(why) << c.what << ": " << why.value_or("");
        } else {
            // ASSERT ends the test on a row that was wrongly spared, before why is dereferenced.
            ASSERT_TRUE(why) << c.what;
            // rfind from position 0 can only match at 0, so this asks whether the reason starts
            // with the expected text; the rest of the reason, such as the exam's size, is left
            // free.
            EXPECT_EQ(why->rfind(c.refused, 0), 0u) << c.what << ": " << *why;
        }
    }
}

TEST(InputMethodWindowRulesTest, WhatAWindowCoversOfTheExamIsMeasuredAgainstTheBound) {
    // Each window is clipped to this exam before its share is taken. {-7386, 549, 9306, 58} covers
    // 1280x58, {0, 924, 1280, 1000} covers 1280x100, and {1280, 0, ...} covers nothing, so all
    // three fit. {-5000, 0, 20000, 420} covers 1280x420, which is 41% of the height, and does not
    // fit.
    const ScreenRect exam{0, 0, 1280, 1024};
    const struct {
        const char* what;
        ScreenRect window;
        bool fits;
    } table[] = {
        // At 1280×1024 the same lists take a larger share.
        {"IBus's vertical list", {300, 500, 604, 279}, true},
        {"IBus's horizontal list, wider than the screen", {0, 500, 1364, 64}, true},
        {"the candidate's own 140-character rows in IBus's horizontal list",
         {0, 549, 18511, 64},
         true},
        {"fcitx5's quick phrases, mostly left of the screen", {-7386, 549, 9306, 58}, true},
        {"the whole width, 29% of the height", {0, 0, 1280, 300}, true},
        {"a list below the screen's bottom edge but for 100 rows", {0, 924, 1280, 1000}, true},
        {"a window beside the exam, over none of it", {1280, 0, 1280, 1024}, true},
        {"the whole width, 41% of the height", {0, 0, 1280, 420}, false},
        {"a window far wider than the screen, 41% of its height", {-5000, 0, 20000, 420}, false},
        {"31% of the area", {0, 0, 1000, 404}, false},
        {"the whole exam", {0, 0, 1280, 1024}, false},
        {"more than the whole exam", {-10, -10, 1300, 1044}, false},
    };
    for (const auto& c : table) {
        EXPECT_EQ(dui::FitsCandidateList(c.window, exam), c.fits) << c.what;
    }
    // With an empty exam rectangle, even a 300x60 window is judged not to fit.
    EXPECT_FALSE(dui::FitsCandidateList({0, 0, 300, 60}, ScreenRect{}));
}

} // namespace
