#pragma once

// The keyboard filter of the running program: the filter's rules fed by the platform's observer
// of the desktop's key events, and the rules' verdicts applied to them. Its messages go to the
// hub's window (g_hMainDlgWnd). No key is ever written anywhere.
//
// The combinations kept from the desktop are the ones the rules may swallow, found by asking
// the rules; each is grabbed for itself, and one that another program (a window manager) holds
// already is written to "hook.txt". While the exam window is shown the filter also has it hold
// the desktop's keyboard, so that no key reaches another program or the window manager, grabbed
// or not; the rules' verdicts then apply in the program's own windows. The hold is taken back
// whenever it was lost (the window minimised and restored, a popup's grab ended).
//
// Before the exam window is up (the check window, the login, messages), one of the program's
// windows that has the focus holds the keyboard the same way, so that the combinations the rules
// swallow reach no other program or window manager then either; the hold is let go as soon as
// another program's window has the focus, since the desktop is not locked yet.
//
// Another program that holds the whole keyboard already (its own grab) keeps every key from the
// program: that is written to "hook.txt" and told to the candidate on the screen, the hold is
// tried again on every look, and the hold is not reported as in force until it is. The same
// goes for the pointer, which the exam window holds while the exam is locked, and for a keyboard
// device another program holds for itself (an XInput2 grab of the device sets it apart from the
// desktop's keyboard: the program's hold of the desktop's keyboard still succeeds, but none of
// that device's keys reach it). For as long as any of them lasts, the report is repeated
// (counted) in "hook.txt" and the notice comes back if the candidate closed it: at the next
// repeat, and when the exam window comes up.

#include "app/keyboard_filter.h"
#include "platform/win/keyboard_observer.h"
#include "platform/win/win_types.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The combinations the rules may swallow, or whose release they may swallow: every key the
// observer can keep, under every state of Shift, Ctrl, Alt and Win, asked of a new filter.
std::vector<qs::win::KeyCombination> KeptKeyCombinations();

// "Ctrl+Alt+Tab", "Win+D", "Esc", for the log.
std::string KeyCombinationName(const qs::win::KeyCombination& combination);

// Posts the filter's message for a decision to the hub's window, when it exists.
void PostKeyDecisionToHub(const KeyDecision& decision, int virtualKey);

// Whether another program's grab of the keyboard is to be reported, look by look: a refusal that
// lasts a few looks is (a window manager's grab during one of its own combinations is over in a
// moment), once per time it happens, and again every kLooksBetweenReports looks for as long as it
// lasts (counted), so that a notice the candidate closed comes back and the log shows the whole
// stretch. Its end is reported too: the keyboard held again, or the filter gone off (Reset).
class KeyboardTakenWatch {
public:
    enum class Change { None, Report, Repeat, Cleared };
    // Looks in a row that a refusal lasts before it is reported.
    static constexpr int kLooksBeforeReport = 4;
    // Looks between two reports of the same refusal (10 s at the filter's look every 250 ms).
    static constexpr int kLooksBetweenReports = 40;

    // One look: the program wants one of its windows to hold the keyboard, holds it, and the
    // last try was refused because another program holds it.
    Change Look(bool wanted, bool held, bool taken_elsewhere);
    Change Reset();
    bool Reported() const { return reported_; }
    // How many times the refusal in force has been reported (1 at the report, 2 at its first
    // repeat); 0 when none is.
    int Reports() const { return reported_ ? reports_ : 0; }

private:
    int refused_looks_ = 0;
    bool reported_ = false;
    int reports_ = 0;
};

// "1st", "2nd", "3rd", "11th": which report of a refusal, for the log.
std::string ReportOrdinal(int count);

class KeyboardHook {
public:
    enum class Result {
        Installed,   // every combination is kept
        Partial,     // running, but some combinations are another program's (logged)
        Unavailable, // no X display with XInput2: nothing is filtered
    };
    using ObserverFactory = std::function<std::unique_ptr<qs::win::KeyboardObserver>(
        qs::win::KeyObserverCallback, const std::vector<qs::win::KeyCombination>&)>;
    // The window that holds the desktop's keyboard while the filter runs (the exam window),
    // nullptr for none; and how a window takes or lets go of the keyboard.
    using HoldTarget = std::function<HWND()>;
    using KeyboardHolder = std::function<bool(HWND window, bool hold)>;
    // The program's window shown as a desktop window id (nullptr for none): while one of the
    // program's other windows has the focus, it holds the keyboard in the exam window's place,
    // so that it gets its keys.
    using OwnWindowOf = std::function<HWND(unsigned long native_id)>;
    // The desktop's root window takes the keyboard for the program or lets it go: while the exam
    // window is to hold the keyboard but is not on the screen yet.
    using StandIn = std::function<bool(bool hold)>;
    // Whether the last refused hold was refused because another program holds the keyboard
    // (or, for the pointer's check, the pointer the locked exam window is to hold).
    using TakenCheck = std::function<bool()>;
    // The keyboard devices whose keys do not reach the desktop's keyboard now (another program
    // holds them for itself), by name; empty when there are none or the display cannot tell.
    using DevicesTakenCheck = std::function<std::vector<std::string>()>;
    enum class Input { Keyboard, Pointer };
    // Tells the candidate on the screen that another program holds the keyboard or the pointer
    // (show), or takes that back once the program holds it again. Told again (show) while it
    // lasts: a notice the candidate closed comes back.
    using Notice = std::function<void(Input input, bool show)>;

    // The X11 observer, the exam window and the kit's window hosts by default.
    KeyboardHook();
    KeyboardHook(ObserverFactory factory, HoldTarget target, KeyboardHolder holder,
                 OwnWindowOf own_window = nullptr, StandIn stand_in = nullptr);
    ~KeyboardHook();
    // The defaults of a hook made with the second constructor: no checks and no notice.
    void SetTakenCheck(TakenCheck check) { taken_check_ = std::move(check); }
    void SetPointerTakenCheck(TakenCheck check) { pointer_taken_check_ = std::move(check); }
    void SetDevicesTakenCheck(DevicesTakenCheck check) { devices_check_ = std::move(check); }
    void SetNotice(Notice notice) { notice_ = std::move(notice); }
    KeyboardHook(const KeyboardHook&) = delete;
    KeyboardHook& operator=(const KeyboardHook&) = delete;

    // Starts the filter (again, when it runs: the grabs are tried anew).
    Result Install();
    void Remove();
    // Every combination is kept: the filter counts as installed.
    bool Installed() const { return observer_ != nullptr && refused_.empty(); }
    // The filter runs, with all or some of its combinations.
    bool Active() const { return observer_ != nullptr; }
    // The window that holds the keyboard now (nullptr when none does).
    HWND Holder() const { return holder_; }
    // The root window holds it in the exam window's place.
    bool StandingIn() const { return standing_in_; }
    // Another program holds the keyboard (or one of its devices) and the candidate has been told.
    bool TakenElsewhere() const { return taken_watch_.Reported() || devices_watch_.Reported(); }
    // Another program holds the pointer the locked exam window wants, and the candidate has been
    // told.
    bool PointerTakenElsewhere() const { return pointer_watch_.Reported(); }

    // Takes the keyboard for the exam window (or the program's window that has the focus), or
    // moves it to a new one, or takes it back when it was lost; runs on a timer while the filter
    // runs. UI thread.
    void KeepKeyboardHeld();

private:
    qs::win::KeyAnswer Decide(const qs::win::ObservedKey& key);
    void StopObserver();
    // Before the window that holds the keyboard goes.
    void HandOver(HWND going);
    void ReleaseHold();
    void NoteLost();
    // Reports another program's grab of the keyboard or of its devices, and its end.
    void WatchTaken(bool wanted, bool held);
    // The part of it for the keyboard devices; answers the watch's change.
    KeyboardTakenWatch::Change WatchDevicesTaken(bool wanted);
    // The same for the pointer (the exam window's hold of it is the window's own, while locked).
    void WatchPointerTaken();
    // Tells the notice what is taken now: shown, taken back, or shown again (a repeat, or the
    // exam window come up).
    void Tell(Input input, bool taken, bool again);
    HWND Shown(HWND window) const;

    ObserverFactory factory_;
    HoldTarget target_;
    KeyboardHolder hold_keyboard_;
    OwnWindowOf own_window_;
    StandIn stand_in_;
    TakenCheck taken_check_;
    TakenCheck pointer_taken_check_;
    DevicesTakenCheck devices_check_;
    Notice notice_;
    KeyboardTakenWatch taken_watch_;
    KeyboardTakenWatch devices_watch_;
    KeyboardTakenWatch pointer_watch_;
    // What the notice was last told is taken.
    bool told_keyboard_ = false;
    bool told_pointer_ = false;
    // The window that wanted the keyboard at the last look (the exam window coming up is told
    // what is taken even when the candidate closed the notice before).
    HWND wanted_by_ = nullptr;
    KeyboardFilter filter_;
    std::unique_ptr<qs::win::KeyboardObserver> observer_;
    std::vector<qs::win::KeyCombination> refused_;
    HWND holder_ = nullptr;
    bool standing_in_ = false;
    unsigned timer_ = 0;
};
