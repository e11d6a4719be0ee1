/*
 * Checks KeyboardFilter::Decide against scripted key sequences. The filter keeps state from one
 * event to the next (whether Win was pressed alone), so each sequence replays its steps in order
 * on a fresh filter. Before each step, the test derives the held modifiers from the keys the
 * sequence has pressed so far. It then compares the verdict and the follow-up action the hub
 * should post against the step's expectation. The second test follows the Win-alone state through
 * WinKeyAlone.
 */
#include "app/keyboard_filter.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Key codes the tables use, named by the key they stand for.
constexpr int kWin = 0x5B;
constexpr int kShift = 0xA0;
constexpr int kCtrl = 0xA2;
constexpr int kAlt = 0xA4;
constexpr int kEsc = 0x1B;
constexpr int kTab = 0x09;
constexpr int kSpace = 0x20;
constexpr int kF4 = 0x73;
constexpr int kLeft = 0x25;
constexpr int kUp = 0x26;
constexpr int kRight = 0x27;
constexpr int kDown = 0x28;

// One-letter aliases keep each table row short enough to read as one sequence.
constexpr KeyVerdict P = KeyVerdict::Pass;
constexpr KeyVerdict S = KeyVerdict::Swallow;
constexpr HubKeyPost None = HubKeyPost::None;
constexpr HubKeyPost Refocus = HubKeyPost::RefocusPage;
constexpr HubKeyPost WinUp = HubKeyPost::WinKeyReleased;
constexpr HubKeyPost Escape = HubKeyPost::EscapeKey;

// One key event with the decision expected for it. press is true for a key going down and false
// for its release.
struct Step {
    int vk;
    bool press;
    KeyVerdict verdict;
    HubKeyPost post;
};

struct Sequence {
    const char* name;
    std::vector<Step> steps;
};

// The desktop's view of held keys, from the key events themselves (before each event).
HeldKeys Held(const std::set<int>& down) {
    HeldKeys held;
    held.win = down.count(kWin) || down.count(0x5C);
    held.ctrl = down.count(kCtrl) || down.count(0xA3);
    held.shift = down.count(kShift) || down.count(0xA1);
    held.alt = down.count(kAlt) || down.count(0xA5);
    // Space counts through its single code only.
    held.space = down.count(kSpace);
    return held;
}

// Names let EXPECT_STREQ print a readable mismatch. "?" covers a value outside the four known
// ones.
const char* PostName(HubKeyPost post) {
    switch (post) {
    case HubKeyPost::None:
        return "none";
    case HubKeyPost::RefocusPage:
        return "refocus";
    case HubKeyPost::WinKeyReleased:
        return "win released";
    case HubKeyPost::EscapeKey:
        return "escape";
    }
    return "?";
}

TEST(KeyboardFilterTest, DecidesEachEventOfTheSequences) {
    // Some rows show the rules. Win pressed and released alone swallows the release and posts
    // WinUp. With another key in between (Win+D), the release passes and posts Refocus. A repeated
    // Win press is swallowed. Esc is swallowed with an Escape post, unless Ctrl or Alt is held, in
    // which case no action is posted. A second modifier joining one already held, such as Ctrl
    // then Shift, posts Refocus.
    const Sequence sequences[] = {
        {"Win alone", {{kWin, true, P, None}, {kWin, false, S, WinUp}}},
        {"Win+D",
         {{kWin, true, P, None},
          {'D', true, S, None},
          {'D', false, P, None},
          {kWin, false, P, Refocus}}},
        {"Win+Space",
         {{kWin, true, P, None},
          {kSpace, true, P, None},
          {kSpace, false, P, None},
          {kWin, false, P, Refocus}}},
        {"Win+Shift",
         {{kWin, true, P, None},
          {kShift, true, P, None},
          {kShift, false, P, Refocus},
          {kWin, false, P, Refocus}}},
        {"Win held and repeating", {{kWin, true, P, None}, {kWin, true, S, None}}},
        {"Esc", {{kEsc, true, S, Escape}, {kEsc, false, S, Escape}}},
        {"Shift+Esc",
         {{kShift, true, P, None},
          {kEsc, true, S, Escape},
          {kEsc, false, S, Escape},
          {kShift, false, P, Refocus}}},
        {"Alt+Tab",
         {{kAlt, true, P, None},
          {kTab, true, S, None},
          {kTab, false, S, None},
          {kAlt, false, P, None}}},
        {"Ctrl+Esc", {{kCtrl, true, P, None}, {kEsc, true, S, None}, {kEsc, false, S, None}}},
        {"Ctrl+Shift+Esc",
         {{kCtrl, true, P, None}, {kShift, true, P, Refocus}, {kEsc, true, S, None}}},
        {"Ctrl+Alt+Tab", {{kCtrl, true, P, None}, {kAlt, true, P, None}, {kTab, true, S, None}}},
        {"Alt+Esc", {{kAlt, true, P, None}, {kEsc, true, S, None}}},
        {"Alt+F4", {{kAlt, true, P, None}, {kF4, true, S, None}, {kF4, false, S, None}}},
        {"Alt+Space+N", {{kAlt, true, P, None}, {kSpace, true, S, None}, {'N', true, S, None}}},
        {"Ctrl+W", {{kCtrl, true, P, None}, {'W', true, S, None}, {'W', false, S, None}}},
        {"Ctrl+Shift", {{kCtrl, true, P, None}, {kShift, true, P, Refocus}}},
        {"Alt+Shift", {{kAlt, true, P, None}, {kShift, true, P, Refocus}}},
        {"Ctrl+Space", {{kCtrl, true, P, None}, {kSpace, true, P, Refocus}}},
        {"Shift+Space released",
         {{kShift, true, P, None}, {kSpace, true, P, None}, {kSpace, false, P, Refocus}}},
        {"Ctrl+period released",
         {{kCtrl, true, P, None}, {0xBE, true, P, None}, {0xBE, false, P, Refocus}}},
        {"Plain typing",
         {{'A', true, P, None},
          {'A', false, P, None},
          {kTab, true, P, None},
          {kSpace, true, P, None}}},
        {"Ctrl+C", {{kCtrl, true, P, None}, {'C', true, P, None}, {'C', false, P, None}}},
        // The Linux desktops' window managers change workspace and show the desktop with these.
        {"Ctrl+Alt+Right",
         {{kCtrl, true, P, None},
          {kAlt, true, P, None},
          {kRight, true, S, None},
          {kRight, false, S, None}}},
        {"Ctrl+Alt+Shift+Left",
         {{kCtrl, true, P, None},
          {kAlt, true, P, None},
          {kShift, true, P, Refocus},
          {kLeft, true, S, None}}},
        {"Ctrl+Alt+Up and Down",
         {{kCtrl, true, P, None},
          {kAlt, true, P, None},
          {kUp, true, S, None},
          {kDown, true, S, None}}},
        {"Ctrl+Alt+D", {{kCtrl, true, P, None}, {kAlt, true, P, None}, {'D', true, S, None}}},
        {"Arrows and Ctrl+arrows",
         {{kRight, true, P, None},
          {kRight, false, P, None},
          {kCtrl, true, P, None},
          {kLeft, true, P, None},
          {'D', true, P, None}}},
    };
    // A new filter and an empty held set per sequence keep one sequence's state out of the next.
    for (const Sequence& sequence : sequences) {
        KeyboardFilter filter;
        std::set<int> down;
        int index = 0;
        for (const Step& step : sequence.steps) {
            // The trace names the sequence and the step, so a failure points at its table row.
            SCOPED_TRACE(std::string(sequence.name) + ", step " + std::to_string(index++));
            const KeyDecision decision = filter.Decide({step.vk, step.press}, Held(down));
            // Only swallowed or not is compared, so any verdict other than Swallow counts as
            // passing the key on.
            EXPECT_EQ(decision.verdict == KeyVerdict::Swallow, step.verdict == KeyVerdict::Swallow);
            EXPECT_STREQ(PostName(decision.post), PostName(step.post));
            // The set is updated after Decide, so Held always describes the moment before the
            // event.
            if (step.press) {
                down.insert(step.vk);
            } else {
                down.erase(step.vk);
            }
        }
    }
}

// A key pressed during Win ends the Win-alone state only when the key is passed on. The swallowed
// D press leaves the state as it was. The D release, which goes through, ends it.
TEST(KeyboardFilterTest, AKeyPressedWithWinEndsWinAloneOnlyWhenItGoesThrough) {
    KeyboardFilter filter;
    // Nothing is held before Win's own press.
    filter.Decide({kWin, true}, {});
    HeldKeys win;
    win.win = true;
    // A swallowed press leaves Win alone; its release ends it.
    filter.Decide({'D', true}, win);
    EXPECT_TRUE(filter.WinKeyAlone());
    filter.Decide({'D', false}, win);
    EXPECT_FALSE(filter.WinKeyAlone());
    // The next press of Win alone starts afresh.
    filter.Decide({kWin, false}, win);
    filter.Decide({kWin, true}, {});
    // After Win's release and a fresh press of Win alone, the next release is again swallowed with
    // WinUp.
    EXPECT_EQ(filter.Decide({kWin, false}, win), (KeyDecision{S, WinUp}));
}

} // namespace
