#pragma once

// The rule that spares the input method's windows (its candidate list, preedit and status
// windows) over the locked exam window, apart from the X server and /proc that give its facts.
// A window is spared only while all of these hold:
//   - its process runs one of the input method's programs, installed as the system's, with
//     nothing in its environment that loads code of another place (input_method_program.h);
//   - every file the process has mapped to run code from is a system file (whatever its
//     environment says now: a preloaded library that hid its own entry is still mapped);
//   - the process holds no more connections to the X server than its program opens (a program
//     of the candidate's that opened its connection and then became the input method's program
//     holds one more);
//   - the process holds the input method's name on its bus (a copy started beside the running
//     input method, or one with no bus at all, does not);
//   - the window covers no more of the exam than a candidate list, a preedit or a status window
//     does: not the exam's whole width and height, and within a share of its height and of its
//     area.
// A window that fails is any other program's window.

#include "platform/dui/input_method_program.h"

#include <optional>
#include <string>
#include <vector>

namespace dui {

// Whether the process holds its program's name on the program's bus.
enum class BusNameHeld {
    Held,
    // The bus answered: another process holds it, or nobody.
    NotHeld,
    // No bus to ask (none running, none reachable, no answer in time).
    NoBus,
};

// What is known of a process that made a window.
struct InputMethodProcessFacts {
    ProgramFacts program;
    // Nothing when the maps were not readable.
    std::optional<std::vector<LoadedFile>> loaded;
    // The connections to the X server whose process is this one.
    int x_connections = 0;
    BusNameHeld bus_name = BusNameHeld::NoBus;
};

// The share of the exam window a spared window may take at most: its height and its area. Chosen
// from the real candidate lists with 10 candidates of long phrases (IBus 1.5.27 with libpinyin,
// fcitx5 5.0.21 with its pinyin; Xvfb, Debian 12's default fonts):
//   at 1280×1024: IBus horizontal 1364×64 (wider than the screen, at x 0), vertical 604×279;
//                 fcitx5 horizontal 770×31, vertical 307×274;
//   at 1920×1080: IBus horizontal 1364×64, vertical 604×279; fcitx5 horizontal 770×31,
//                 vertical 307×274;
//   and a horizontal IBus list of longer phrases measured 1835×289 at 1920×1080 (27% of the
//   height, 26% of the area). Lists of the candidate's own long text (libpinyin's user.lua, 10
//   rows of 140 characters: horizontal 18511×64 from x 0, vertical 1887×279; fcitx5's quick
//   phrases: horizontal 9306×58 from x -7386, vertical 1890×166; fcitx5's clipboard history
//   353×166) stay within the bound by what they cover of the screen.
// The highest took 27% of the screen's height and the largest 26% of its area: a window may take
// up to 40% of the exam's height and 30% of its area, and never its whole width and height.
constexpr int kCandidateListHeightPercent = 40;
constexpr int kCandidateListAreaPercent = 30;

// A rectangle in the root window's coordinates.
struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The part of the window that lies over the exam window (empty when none does).
ScreenRect PartOver(const ScreenRect& window, const ScreenRect& exam);

// Whether the part of the window over the exam window fits what a candidate list needs. (A list
// of long phrases may be wider than the screen: what it covers of the exam counts.)
bool FitsCandidateList(const ScreenRect& window, const ScreenRect& exam);

// Nothing when the window fits; the reason when it does not.
std::optional<std::string> WhyNotCandidateListSize(const ScreenRect& window,
                                                   const ScreenRect& exam);

// The process's part of the rule: nothing when its windows may be spared, the reason when not.
std::optional<std::string> WhyNotInputMethodProcess(const InputMethodProcessFacts& facts);

// The whole rule for one window of the process: nothing when it is spared, the reason when not.
std::optional<std::string> WhyNotSpared(const InputMethodProcessFacts& facts,
                                        const ScreenRect& window, const ScreenRect& exam);

} // namespace dui
