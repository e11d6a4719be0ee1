#include "app/keyboard_hook.h"
#include "platform/dui/window_host.h"

#include "hub/qs_web_exam_system_dlg.h"
#include "platform/win/message_loop.h"
#include "tests/net/net_test_env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

using qs::win::KeyCombination;
using qs::win::kModAlt;
using qs::win::kModCtrl;
using qs::win::kModShift;
using qs::win::kModWin;

bool Kept(const std::vector<KeyCombination>& kept, KeyCombination combination) {
    return std::find(kept.begin(), kept.end(), combination) != kept.end();
}

TEST(KeptKeyCombinationsTest, AreTheOnesTheRulesMaySwallowUnderEachModifierState) {
    const std::vector<KeyCombination> kept = KeptKeyCombinations();
    struct Case {
        KeyCombination combination;
        bool kept;
    } cases[] = {
        {{0x1B, 0}, true},                    // Esc
        {{0x1B, kModShift}, true},            // each state of Esc is a grab of its own
        {{0x1B, kModCtrl}, true},             //
        {{0x1B, kModAlt}, true},              //
        {{0x1B, kModCtrl | kModShift}, true}, //
        {{0x09, kModAlt}, true},              // Alt+Tab
        {{0x09, kModAlt | kModShift}, true},  //
        {{0x09, kModCtrl | kModAlt}, true},   //
        {{0x73, kModAlt}, true},              // Alt+F4
        {{0x20, kModAlt}, true},              // Alt+Space
        {{'W', kModCtrl}, true},              // Ctrl+W
        {{0x27, kModCtrl | kModAlt}, true},   // Ctrl+Alt+Right
        {{0x25, kModCtrl | kModAlt | kModShift}, true},
        {{'D', kModCtrl | kModAlt}, true}, // Ctrl+Alt+D
        {{'D', kModWin}, true},            // Win+D
        {{0x5B, 0}, true},                 // the Win key: its release may be kept
        {{0x5C, kModCtrl}, true},          //
        {{0x09, 0}, false},                // typing
        {{'A', 0}, false},                 //
        {{'C', kModCtrl}, false},          // Ctrl+C
        {{0x27, kModCtrl}, false},         // Ctrl+Right
        {{0x20, kModWin}, false},          // Win+Space goes on
        {{0x20, kModCtrl}, false},         // Ctrl+Space switches the input method
        {{0xA0, kModCtrl}, false},         // Ctrl+Shift too
        {{0x71, kModCtrl}, false},         // Ctrl+F2 is the page's
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Kept(kept, c.combination), c.kept) << KeyCombinationName(c.combination);
    }
    EXPECT_EQ(KeyCombinationName({0x09, kModCtrl | kModAlt | kModShift}), "Ctrl+Alt+Shift+Tab");
    EXPECT_EQ(KeyCombinationName({'D', kModWin}), "Win+D");
    EXPECT_EQ(KeyCombinationName({0x1B, 0}), "Esc");
}

// An observer that keeps nothing itself: the test plays the desktop's key events through it.
class ScriptedObserver : public qs::win::KeyboardObserver {
public:
    ScriptedObserver(qs::win::KeyObserverCallback callback, std::vector<KeyCombination> refused)
        : callback_(std::move(callback)), refused_(std::move(refused)) {}
    std::vector<KeyCombination> RefusedCombinations() const override { return refused_; }
    std::vector<unsigned long> FocusChain() const override { return focus_; }
    qs::win::KeyAnswer Key(int vk, bool press, bool win = false) {
        qs::win::ObservedKey key;
        key.virtualKey = vk;
        key.press = press;
        key.win = win;
        return callback_(key);
    }
    qs::win::KeyObserverCallback callback_;
    std::vector<KeyCombination> refused_;
    std::vector<unsigned long> focus_;
};

// Stands in for the exam window.
class PlainWindow : public IWindowProc {
public:
    LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) override {
        return DefWindowProc(hwnd, message, wparam, lparam);
    }
};

class KeyboardHookTest : public testing::Test {
protected:
    void SetUp() override {
        InitUiThread();
        WindowCreateParams params;
        params.class_name = L"ExamWindowStandIn";
        exam_ = CreateWindowEx(&window_, params);
        ASSERT_NE(exam_, nullptr);
        ShowWindow(exam_, SW_SHOW);
    }
    void TearDown() override {
        if (other_ != nullptr) {
            DestroyWindow(other_);
        }
        DestroyWindow(exam_);
    }

    // Another window of the program (a message), shown.
    void OpenOtherWindow() {
        WindowCreateParams params;
        params.class_name = L"MessageWindowStandIn";
        other_ = CreateWindowEx(&other_window_, params);
        ASSERT_NE(other_, nullptr);
        ShowWindow(other_, SW_SHOW);
    }

    KeyboardHook MakeHook(std::vector<KeyCombination> refused) {
        return KeyboardHook(
            [this, refused](qs::win::KeyObserverCallback callback,
                            const std::vector<KeyCombination>& grabs) {
                grabs_ = grabs.size();
                auto observer = std::make_unique<ScriptedObserver>(std::move(callback), refused);
                observer_ = observer.get();
                return observer;
            },
            [this] { return target_; },
            [this](HWND window, bool hold) {
                const bool exam = window == exam_;
                holds_.push_back((hold ? "hold " : "release ") +
                                 std::string(exam ? "exam" : "other"));
                return hold && (exam ? can_hold_ : other_can_hold_);
            },
            // The desktop's window 2 is the program's other window.
            [this](unsigned long id) { return id == 2 ? other_ : nullptr; },
            [this](bool hold) {
                holds_.push_back(hold ? "hold root" : "release root");
                return hold;
            });
    }

    // Counts each try that fails for the fake's own reasons as another program's grab.
    void TakenByAnotherProgram(KeyboardHook& hook) {
        hook.SetTakenCheck([this] { return taken_elsewhere_; });
        hook.SetPointerTakenCheck([this] { return pointer_taken_; });
        hook.SetDevicesTakenCheck([this] { return devices_taken_; });
        hook.SetNotice([this](KeyboardHook::Input input, bool show) {
            notices_.push_back(std::string(show ? "show" : "hide") +
                               (input == KeyboardHook::Input::Pointer ? " pointer" : ""));
        });
    }

    qs::test::NetTestFolders folders_;
    PlainWindow window_;
    PlainWindow other_window_;
    HWND exam_ = nullptr;
    HWND target_ = nullptr;
    HWND other_ = nullptr;
    bool can_hold_ = true;
    bool other_can_hold_ = true;
    size_t grabs_ = 0;
    bool taken_elsewhere_ = false;
    bool pointer_taken_ = false;
    std::vector<std::string> devices_taken_;
    std::vector<std::string> notices_;
    ScriptedObserver* observer_ = nullptr;
    std::vector<std::string> holds_;
};

TEST_F(KeyboardHookTest, CombinationsAnotherProgramHoldsAreLoggedAndTheHookIsNotInstalled) {
    KeyboardHook hook = MakeHook({{0x09, kModAlt}, {0x27, kModCtrl | kModAlt}});
    EXPECT_EQ(hook.Install(), KeyboardHook::Result::Partial);
    EXPECT_EQ(grabs_, KeptKeyCombinations().size());
    EXPECT_FALSE(hook.Installed());
    EXPECT_TRUE(hook.Active());
    const std::string log = folders_.ReadLog("hook.txt");
    EXPECT_THAT(log, testing::HasSubstr("Alt+Tab"));
    EXPECT_THAT(log, testing::HasSubstr("Ctrl+Alt+Right"));
    hook.Remove();
    EXPECT_FALSE(hook.Active());

    KeyboardHook whole = MakeHook({});
    EXPECT_EQ(whole.Install(), KeyboardHook::Result::Installed);
    EXPECT_TRUE(whole.Installed());
    KeyboardHook none(nullptr, nullptr, nullptr);
    EXPECT_EQ(none.Install(), KeyboardHook::Result::Unavailable);
}

TEST_F(KeyboardHookTest, AnswersTheRulesVerdictAndKeepsTheWinKeysPressForItsRelease) {
    KeyboardHook hook = MakeHook({});
    hook.Install();
    EXPECT_FALSE(observer_->Key('A', true).swallow);
    EXPECT_FALSE(observer_->Key('A', true).keepForRelease);
    const qs::win::KeyAnswer win = observer_->Key(0x5B, true);
    EXPECT_FALSE(win.swallow);
    EXPECT_TRUE(win.keepForRelease);
    const qs::win::KeyAnswer space = observer_->Key(0x20, true, true);
    EXPECT_FALSE(space.swallow);
    EXPECT_FALSE(space.keepForRelease);
    EXPECT_TRUE(observer_->Key(0x1B, true).swallow);
}

TEST_F(KeyboardHookTest, TheExamWindowHoldsTheKeyboardWhileShownAndTakesItBackWhenLost) {
    KeyboardHook hook = MakeHook({});
    hook.Install();
    EXPECT_EQ(hook.Holder(), nullptr) << "no exam window yet";
    target_ = exam_;
    hook.KeepKeyboardHeld();
    EXPECT_EQ(hook.Holder(), exam_);
    // Minimised, it has lost the keyboard; restored, it takes it again once it can.
    ShowWindow(exam_, SW_MINIMIZE);
    can_hold_ = false;
    hook.KeepKeyboardHeld();
    EXPECT_EQ(hook.Holder(), nullptr);
    ShowWindow(exam_, SW_RESTORE);
    hook.KeepKeyboardHeld();
    EXPECT_EQ(hook.Holder(), nullptr) << "the keyboard is another program's for now";
    can_hold_ = true;
    hook.KeepKeyboardHeld();
    EXPECT_EQ(hook.Holder(), exam_);
    // The filter going off lets the keyboard go.
    hook.Remove();
    EXPECT_EQ(hook.Holder(), nullptr);
    EXPECT_THAT(holds_, testing::ElementsAre("hold exam", "release exam", "hold exam", "hold exam",
                                             "release exam"));
    EXPECT_THAT(folders_.ReadLog("hook.txt"), testing::HasSubstr("lost the keyboard"));
}

TEST_F(KeyboardHookTest, TheKeyboardMovesToTheProgramsFocusedWindowWithoutBeingLetGoInBetween) {
    ASSERT_NO_FATAL_FAILURE(OpenOtherWindow());
    target_ = exam_;
    KeyboardHook hook = MakeHook({});
    hook.Install();
    ASSERT_EQ(hook.Holder(), exam_);

    // The program's other window takes the focus: it takes the keyboard over; the exam window's
    // hold is never let go first (a key in between would be the window manager's).
    observer_->focus_ = {2, 1};
    hook.KeepKeyboardHeld();
    EXPECT_EQ(hook.Holder(), other_);
    // Back to the exam window; then the other window takes the focus but cannot hold the keyboard
    // yet: the exam window keeps it.
    observer_->focus_ = {1};
    hook.KeepKeyboardHeld();
    EXPECT_EQ(hook.Holder(), exam_);
    other_can_hold_ = false;
    observer_->focus_ = {2};
    hook.KeepKeyboardHeld();
    EXPECT_EQ(hook.Holder(), exam_);
    EXPECT_THAT(holds_, testing::ElementsAre("hold exam", "hold other", "hold exam", "hold other"));
    // Started again while it runs: the keyboard stays held.
    other_can_hold_ = true;
    observer_->focus_ = {};
    holds_.clear();
    EXPECT_EQ(hook.Install(), KeyboardHook::Result::Installed);
    EXPECT_EQ(hook.Holder(), exam_);
    EXPECT_THAT(holds_, testing::ElementsAre("hold exam"));
    holds_.clear();
    hook.Remove();
    EXPECT_THAT(holds_, testing::ElementsAre("release exam"));
}

TEST_F(KeyboardHookTest, WhenTheWindowThatHoldsTheKeyboardGoesTheExamWindowOrTheRootTakesItFirst) {
    ASSERT_NO_FATAL_FAILURE(OpenOtherWindow());
    target_ = exam_;
    KeyboardHook hook = MakeHook({});
    hook.Install();
    observer_->focus_ = {2};
    hook.KeepKeyboardHeld();
    ASSERT_EQ(hook.Holder(), other_);

    // The message goes: the exam window takes the keyboard over first, and the log says so (no
    // later look would: they find the exam window holding it already).
    const auto exam_holds = [&] {
        const std::string log = folders_.ReadLog("hook.txt");
        const std::string line = "the exam window holds the keyboard";
        std::size_t count = 0;
        for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
            ++count;
        }
        return count;
    };
    const std::size_t said = exam_holds();
    holds_.clear();
    dui::HandOverKeyboard(other_);
    EXPECT_EQ(hook.Holder(), exam_);
    EXPECT_EQ(exam_holds(), said + 1);
    // The message holds it again and goes while the exam window cannot take it yet (the desktop
    // has not shown it): the root window holds it until the exam window can.
    hook.KeepKeyboardHeld();
    can_hold_ = false;
    dui::HandOverKeyboard(other_);
    EXPECT_EQ(hook.Holder(), nullptr);
    EXPECT_TRUE(hook.StandingIn());
    observer_->focus_ = {};
    hook.KeepKeyboardHeld();
    EXPECT_TRUE(hook.StandingIn()) << "the exam window still cannot";
    can_hold_ = true;
    hook.KeepKeyboardHeld();
    EXPECT_EQ(hook.Holder(), exam_);
    EXPECT_FALSE(hook.StandingIn());
    EXPECT_THAT(holds_, testing::ElementsAre("hold exam", "hold other", "hold exam", "hold root",
                                             "hold exam", "hold exam"));

    // The exam window itself goes: nothing stands in for it (the keyboard is the desktop's).
    holds_.clear();
    dui::HandOverKeyboard(exam_);
    EXPECT_THAT(holds_, testing::IsEmpty());
    // The root window stands in and the exam window is minimised: the stand-in ends.
    observer_->focus_ = {2};
    hook.KeepKeyboardHeld();
    can_hold_ = false;
    dui::HandOverKeyboard(other_);
    ASSERT_TRUE(hook.StandingIn());
    ShowWindow(other_, SW_HIDE);
    ShowWindow(exam_, SW_MINIMIZE);
    hook.KeepKeyboardHeld();
    EXPECT_FALSE(hook.StandingIn());
    EXPECT_EQ(hook.Holder(), nullptr);
    EXPECT_THAT(holds_,
                testing::ElementsAre("hold other", "hold exam", "hold root", "release root"));
    hook.Remove();
}

TEST(KeyboardTakenWatchTest, ReportsAGrabOfAnotherProgramThatLastsOnceAndItsEnd) {
    using Change = KeyboardTakenWatch::Change;
    struct Look {
        bool wanted;
        bool held;
        bool elsewhere;
        Change change;
    };
    const std::vector<std::vector<Look>> cases = {
        // A window manager's grab during one of its combinations: over before it is reported.
        {{true, false, true, Change::None},
         {true, false, true, Change::None},
         {true, true, false, Change::None}},
        // A grab that lasts: reported once, on the fourth look; its end once.
        {{true, false, true, Change::None},
         {true, false, true, Change::None},
         {true, false, true, Change::None},
         {true, false, true, Change::Report},
         {true, false, true, Change::None},
         {true, true, false, Change::Cleared},
         {true, true, false, Change::None}},
        // A window not shown yet is no other program's grab.
        {{true, false, false, Change::None},
         {true, false, false, Change::None},
         {true, false, false, Change::None},
         {true, false, false, Change::None},
         {true, false, false, Change::None}},
        // The focus is on no window of the program's (the notice opening, a desktop that
        // focuses none for a while, another program's window): the other program still holds
        // the keyboard, the report stands; counting starts anew.
        {{true, false, true, Change::None},
         {true, false, true, Change::None},
         {true, false, true, Change::None},
         {true, false, true, Change::Report},
         {false, false, false, Change::None},
         {false, false, false, Change::None},
         {false, false, false, Change::None},
         {false, false, false, Change::None},
         {false, false, false, Change::None},
         {true, false, true, Change::None},
         {true, true, false, Change::Cleared}},
        // Wanted but not shown yet, after a report: nothing changes until it is held.
        {{true, false, true, Change::None},
         {true, false, true, Change::None},
         {true, false, true, Change::None},
         {true, false, true, Change::Report},
         {true, false, false, Change::None},
         {true, true, false, Change::Cleared}},
    };
    KeyboardTakenWatch reset;
    EXPECT_EQ(reset.Reset(), Change::None);
    for (int look = 0; look < KeyboardTakenWatch::kLooksBeforeReport; ++look) {
        reset.Look(true, false, true);
    }
    EXPECT_EQ(reset.Reset(), Change::Cleared) << "the filter going off ends the report";
    for (size_t c = 0; c < cases.size(); ++c) {
        KeyboardTakenWatch watch;
        for (size_t i = 0; i < cases[c].size(); ++i) {
            const Look& look = cases[c][i];
            EXPECT_EQ(watch.Look(look.wanted, look.held, look.elsewhere), look.change)
                << "case " << c << ", look " << i;
        }
    }
}

// A taking that lasts is reported again every while, counted, and the notice is told again each
// time (one the candidate closed comes back).
TEST(KeyboardTakenWatchTest, ATakingThatLastsIsReportedAgainEveryWhileCounted) {
    using Change = KeyboardTakenWatch::Change;
    KeyboardTakenWatch watch;
    std::vector<Change> changes;
    std::vector<int> counts;
    const int looks =
        KeyboardTakenWatch::kLooksBeforeReport + 3 * KeyboardTakenWatch::kLooksBetweenReports;
    for (int look = 0; look < looks; ++look) {
        const Change change = watch.Look(true, false, true);
        if (change != Change::None) {
            changes.push_back(change);
            counts.push_back(watch.Reports());
        }
    }
    EXPECT_THAT(changes, testing::ElementsAre(Change::Report, Change::Repeat, Change::Repeat,
                                              Change::Repeat));
    EXPECT_THAT(counts, testing::ElementsAre(1, 2, 3, 4));
    EXPECT_EQ(watch.Look(true, true, false), Change::Cleared);
    EXPECT_EQ(watch.Reports(), 0);
    // A new taking is counted from its own first report.
    for (int look = 0; look < KeyboardTakenWatch::kLooksBeforeReport; ++look) {
        watch.Look(true, false, true);
    }
    EXPECT_EQ(watch.Reports(), 1);

    const std::pair<int, const char*> ordinals[] = {
        {1, "1st"},   {2, "2nd"},   {3, "3rd"},   {4, "4th"},     {11, "11th"},
        {12, "12th"}, {13, "13th"}, {21, "21st"}, {102, "102nd"}, {111, "111th"}};
    for (const auto& [count, text] : ordinals) {
        EXPECT_EQ(ReportOrdinal(count), text);
    }
}

TEST_F(KeyboardHookTest, AKeyboardAnotherProgramHoldsIsLoggedToldAndTriedUntilItIsFree) {
    target_ = exam_;
    can_hold_ = false;
    taken_elsewhere_ = true;
    KeyboardHook hook = MakeHook({});
    TakenByAnotherProgram(hook);
    hook.Install();
    for (int look = 1; look < KeyboardTakenWatch::kLooksBeforeReport; ++look) {
        hook.KeepKeyboardHeld();
    }
    EXPECT_TRUE(hook.TakenElsewhere());
    EXPECT_EQ(hook.Holder(), nullptr);
    EXPECT_THAT(notices_, testing::ElementsAre("show"));
    std::string log = folders_.ReadLog("hook.txt");
    EXPECT_THAT(log, testing::HasSubstr("another program holds the whole keyboard"));
    EXPECT_THAT(log, testing::Not(testing::HasSubstr("holds the keyboard")))
        << "the hold is not in force";
    // Every look tries again; the notice is shown once.
    hook.KeepKeyboardHeld();
    hook.KeepKeyboardHeld();
    EXPECT_EQ(std::count(holds_.begin(), holds_.end(), "hold exam"),
              KeyboardTakenWatch::kLooksBeforeReport + 2);
    EXPECT_THAT(notices_, testing::ElementsAre("show"));
    // The other program lets the keyboard go: the exam window takes it and the notice goes.
    can_hold_ = true;
    taken_elsewhere_ = false;
    hook.KeepKeyboardHeld();
    EXPECT_EQ(hook.Holder(), exam_);
    EXPECT_FALSE(hook.TakenElsewhere());
    EXPECT_THAT(notices_, testing::ElementsAre("show", "hide"));
    log = folders_.ReadLog("hook.txt");
    EXPECT_THAT(log, testing::HasSubstr("the exam window holds the keyboard"));
    EXPECT_THAT(log, testing::HasSubstr("the other program let the keyboard go"));
    hook.Remove();
}

// The candidate closes the notice at the check window while another program still holds the
// keyboard: the report is repeated (counted) and the notice comes back, at the next repeat and
// when the exam window comes up.
TEST_F(KeyboardHookTest, AKeyboardStillTakenIsReportedAgainAndToldAgainAtTheExamWindow) {
    ASSERT_NO_FATAL_FAILURE(OpenOtherWindow());
    other_can_hold_ = false;
    can_hold_ = false;
    taken_elsewhere_ = true;
    KeyboardHook hook = MakeHook({});
    TakenByAnotherProgram(hook);
    hook.Install();
    observer_->focus_ = {2, 1}; // the check window has the focus
    for (int look = 0; look < KeyboardTakenWatch::kLooksBeforeReport; ++look) {
        hook.KeepKeyboardHeld();
    }
    ASSERT_THAT(notices_, testing::ElementsAre("show"));
    // The candidate closes it (the fake keeps no window); the looks go on.
    for (int look = 0; look < KeyboardTakenWatch::kLooksBetweenReports; ++look) {
        hook.KeepKeyboardHeld();
    }
    EXPECT_THAT(notices_, testing::ElementsAre("show", "show")) << "the notice did not come back";
    EXPECT_THAT(folders_.ReadLog("hook.txt"),
                testing::HasSubstr("another program still holds the whole keyboard: every key "
                                   "goes to it, none to the exam (2nd report)"));
    // The exam window comes up (the check window gone): told again at once.
    DestroyWindow(other_);
    other_ = nullptr;
    observer_->focus_ = {};
    target_ = exam_;
    hook.KeepKeyboardHeld();
    EXPECT_THAT(notices_, testing::ElementsAre("show", "show", "show"));
    hook.KeepKeyboardHeld();
    EXPECT_EQ(notices_.size(), 3u) << "told once at the exam window's start";
    // Free at last.
    can_hold_ = true;
    taken_elsewhere_ = false;
    hook.KeepKeyboardHeld();
    EXPECT_THAT(notices_, testing::ElementsAre("show", "show", "show", "hide"));
    hook.Remove();
    EXPECT_EQ(notices_.size(), 4u);
}

// Another program grabs the keyboard devices for itself (an XInput2 grab of each): the program
// still holds the desktop's keyboard, but no key of those devices reaches it. That is written
// down with the devices' names, told, repeated while it lasts, and its end too.
TEST_F(KeyboardHookTest, KeyboardDevicesAnotherProgramHoldsAreLoggedAndToldUntilFree) {
    target_ = exam_;
    KeyboardHook hook = MakeHook({});
    TakenByAnotherProgram(hook);
    hook.Install();
    ASSERT_EQ(hook.Holder(), exam_);
    devices_taken_ = {"AT keyboard", "Virtual core XTEST keyboard"};
    for (int look = 1; look < KeyboardTakenWatch::kLooksBeforeReport; ++look) {
        hook.KeepKeyboardHeld();
    }
    EXPECT_TRUE(notices_.empty()) << "reported at a moment's grab";
    hook.KeepKeyboardHeld();
    EXPECT_TRUE(hook.TakenElsewhere());
    EXPECT_EQ(hook.Holder(), exam_) << "the desktop's keyboard is still the exam window's";
    EXPECT_THAT(notices_, testing::ElementsAre("show"));
    EXPECT_THAT(folders_.ReadLog("hook.txt"),
                testing::HasSubstr("holds the keyboard device \"AT keyboard\", \"Virtual core "
                                   "XTEST keyboard\" for itself"));
    for (int look = 0; look < KeyboardTakenWatch::kLooksBetweenReports; ++look) {
        hook.KeepKeyboardHeld();
    }
    EXPECT_THAT(notices_, testing::ElementsAre("show", "show"));
    EXPECT_THAT(folders_.ReadLog("hook.txt"), testing::HasSubstr("(2nd report)"));
    // Taken together with the whole keyboard, then the whole keyboard let go: the devices still
    // keep the notice up.
    devices_taken_ = {"AT keyboard"};
    hook.KeepKeyboardHeld();
    devices_taken_.clear();
    hook.KeepKeyboardHeld();
    EXPECT_FALSE(hook.TakenElsewhere());
    EXPECT_THAT(notices_, testing::ElementsAre("show", "show", "hide"));
    EXPECT_THAT(folders_.ReadLog("hook.txt"),
                testing::HasSubstr("the keyboard devices are the desktop keyboard's again"));
    hook.Remove();
}

// A device taken, then the whole keyboard too: one notice, taken back only when both are free.
TEST_F(KeyboardHookTest, OneNoticeStandsWhileTheKeyboardOrOneOfItsDevicesIsTaken) {
    target_ = exam_;
    KeyboardHook hook = MakeHook({});
    TakenByAnotherProgram(hook);
    hook.Install();
    devices_taken_ = {"AT keyboard"};
    for (int look = 0; look < KeyboardTakenWatch::kLooksBeforeReport; ++look) {
        hook.KeepKeyboardHeld();
    }
    ASSERT_THAT(notices_, testing::ElementsAre("show"));
    // The exam window loses the keyboard to another program's grab as well.
    can_hold_ = false;
    taken_elsewhere_ = true;
    hook.KeepKeyboardHeld(); // the hold found lost
    for (int look = 0; look < KeyboardTakenWatch::kLooksBeforeReport; ++look) {
        hook.KeepKeyboardHeld();
    }
    EXPECT_THAT(folders_.ReadLog("hook.txt"),
                testing::HasSubstr("another program holds the whole keyboard"));
    EXPECT_THAT(notices_, testing::ElementsAre("show")) << "one notice for both";
    // The whole keyboard comes back, the device is still taken: the notice stays.
    can_hold_ = true;
    taken_elsewhere_ = false;
    hook.KeepKeyboardHeld();
    EXPECT_THAT(folders_.ReadLog("hook.txt"),
                testing::HasSubstr("the other program let the keyboard go"));
    EXPECT_THAT(notices_, testing::ElementsAre("show"));
    EXPECT_TRUE(hook.TakenElsewhere());
    devices_taken_.clear();
    hook.KeepKeyboardHeld();
    EXPECT_THAT(notices_, testing::ElementsAre("show", "hide"));
    hook.Remove();
}

// The locked exam window holds the pointer as well: another program's grab of it is reported the
// same way, once it lasts, and its end too; a refusal of a moment (a manager's own grab) is not.
TEST_F(KeyboardHookTest, APointerAnotherProgramHoldsIsLoggedAndToldUntilItIsFree) {
    target_ = exam_;
    KeyboardHook hook = MakeHook({});
    TakenByAnotherProgram(hook);
    hook.Install();
    pointer_taken_ = true;
    for (int look = 1; look < KeyboardTakenWatch::kLooksBeforeReport; ++look) {
        hook.KeepKeyboardHeld();
    }
    EXPECT_FALSE(hook.PointerTakenElsewhere()) << "reported at a refusal of a moment";
    pointer_taken_ = false;
    hook.KeepKeyboardHeld();
    pointer_taken_ = true;
    for (int look = 1; look < KeyboardTakenWatch::kLooksBeforeReport; ++look) {
        hook.KeepKeyboardHeld();
    }
    EXPECT_TRUE(notices_.empty()) << "the looks in a row start again after a free one";
    hook.KeepKeyboardHeld();
    EXPECT_TRUE(hook.PointerTakenElsewhere());
    EXPECT_FALSE(hook.TakenElsewhere()) << "the keyboard is the exam window's";
    EXPECT_EQ(hook.Holder(), exam_);
    hook.KeepKeyboardHeld();
    EXPECT_THAT(notices_, testing::ElementsAre("show pointer"));
    EXPECT_THAT(folders_.ReadLog("hook.txt"),
                testing::HasSubstr("the exam window cannot take the pointer"));

    pointer_taken_ = false;
    hook.KeepKeyboardHeld();
    EXPECT_FALSE(hook.PointerTakenElsewhere());
    EXPECT_THAT(notices_, testing::ElementsAre("show pointer", "hide pointer"));
    EXPECT_THAT(folders_.ReadLog("hook.txt"),
                testing::HasSubstr("no other program holds the pointer"));

    // The filter going off ends a report too.
    pointer_taken_ = true;
    for (int look = 0; look < KeyboardTakenWatch::kLooksBeforeReport; ++look) {
        hook.KeepKeyboardHeld();
    }
    ASSERT_TRUE(hook.PointerTakenElsewhere());
    hook.Remove();
    EXPECT_FALSE(hook.PointerTakenElsewhere());
    EXPECT_THAT(notices_, testing::ElementsAre("show pointer", "hide pointer", "show pointer",
                                               "hide pointer"));
}

TEST_F(KeyboardHookTest, BeforeTheExamTheProgramsFocusedWindowHoldsTheKeyboardUntilAnotherHasIt) {
    ASSERT_NO_FATAL_FAILURE(OpenOtherWindow());
    KeyboardHook hook = MakeHook({});
    hook.Install();
    EXPECT_EQ(hook.Holder(), nullptr) << "no window of the program has the focus";
    // The check window (the program's window 2) has the focus: it holds the keyboard, so that
    // the window manager gets none of its combinations.
    observer_->focus_ = {2, 1};
    hook.KeepKeyboardHeld();
    EXPECT_EQ(hook.Holder(), other_);
    // The candidate clicks another program's window: the desktop is not locked, the keyboard
    // goes with the focus.
    observer_->focus_ = {7};
    hook.KeepKeyboardHeld();
    EXPECT_EQ(hook.Holder(), nullptr);
    EXPECT_FALSE(hook.StandingIn());
    observer_->focus_ = {2};
    hook.KeepKeyboardHeld();
    EXPECT_EQ(hook.Holder(), other_);
    EXPECT_THAT(holds_, testing::ElementsAre("hold other", "release other", "hold other"));
    const std::string log = folders_.ReadLog("hook.txt");
    EXPECT_THAT(log, testing::HasSubstr("lets the keyboard go"));
    // The log tells this hold from the exam window's, which the lock stands on.
    EXPECT_THAT(log, testing::HasSubstr("the program's window that has the focus holds"));
    EXPECT_THAT(log, testing::Not(testing::HasSubstr("the exam window holds")));
    hook.Remove();
}

} // namespace
