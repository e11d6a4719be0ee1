#include "app/keyboard_hook.h"

#include "browser/multi_tab_page_web_browser_ui.h"
#include "foundation/log_writer.h"
#include "foundation/text_helpers.h"
#include "hub/qs_web_exam_system_dlg.h"
#include "platform/dui/window_host.h"
#include "platform/win/virtual_keys.h"
#include "ui/message_windows.h"
#include "ui/window_messages.h"

#include <glib.h>

namespace {

// How often the filter looks whether the exam window still holds the keyboard.
constexpr unsigned kHoldCheckMs = 250;

// Written whenever the exam window's hold, the one the lock stands on, takes effect.
constexpr const char* kExamHoldsKeyboard = "the exam window holds the keyboard\r\n";

// Key events carry int codes; the named codes come from the one table of them.
constexpr int Vk(unsigned code) {
    return static_cast<int>(code);
}

bool IsWinKey(int vk) {
    return vk == Vk(VK_LWIN) || vk == Vk(VK_RWIN);
}

// The keys held once the event's own key is down too.
HeldKeys HeldAfterPress(HeldKeys held, int vk) {
    held.win = held.win || IsWinKey(vk);
    held.shift = held.shift || vk == Vk(VK_LSHIFT) || vk == Vk(VK_RSHIFT);
    held.ctrl = held.ctrl || vk == Vk(VK_LCONTROL) || vk == Vk(VK_RCONTROL);
    held.alt = held.alt || vk == Vk(VK_LMENU) || vk == Vk(VK_RMENU);
    held.space = held.space || vk == Vk(VK_SPACE);
    return held;
}

HeldKeys HeldOf(unsigned modifiers) {
    HeldKeys held;
    held.shift = (modifiers & qs::win::kModShift) != 0;
    held.ctrl = (modifiers & qs::win::kModCtrl) != 0;
    held.alt = (modifiers & qs::win::kModAlt) != 0;
    held.win = (modifiers & qs::win::kModWin) != 0;
    return held;
}

std::string VirtualKeyName(int vk) {
    if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) {
        return std::string(1, static_cast<char>(vk));
    }
    if (vk >= Vk(VK_F1) && vk <= Vk(VK_F24)) {
        std::string name(1, 'F');
        name += std::to_string(vk - Vk(VK_F1) + 1);
        return name;
    }
    switch (vk) {
    case Vk(VK_BACK):
        return "Backspace";
    case Vk(VK_TAB):
        return "Tab";
    case Vk(VK_RETURN):
        return "Enter";
    case Vk(VK_ESCAPE):
        return "Esc";
    case Vk(VK_SPACE):
        return "Space";
    case Vk(VK_PRIOR):
        return "PageUp";
    case Vk(VK_NEXT):
        return "PageDown";
    case Vk(VK_END):
        return "End";
    case Vk(VK_HOME):
        return "Home";
    case Vk(VK_LEFT):
        return "Left";
    case Vk(VK_UP):
        return "Up";
    case Vk(VK_RIGHT):
        return "Right";
    case Vk(VK_DOWN):
        return "Down";
    case Vk(VK_SNAPSHOT):
        return "Print";
    case Vk(VK_INSERT):
        return "Insert";
    case Vk(VK_DELETE):
        return "Delete";
    case Vk(VK_LWIN):
        return "LWin";
    case Vk(VK_RWIN):
        return "RWin";
    default:
        return FormatString("vk%02X", vk);
    }
}

gboolean OnHoldCheck(gpointer data) {
    static_cast<KeyboardHook*>(data)->KeepKeyboardHeld();
    return G_SOURCE_CONTINUE;
}

constexpr wchar_t kKeyboardTakenText[] = L"检测到其他程序占用了键盘，考试程序收不到您的按键。请关闭"
                                         L"占用键盘的程序，键盘恢复后本提示会自动关闭。";
constexpr wchar_t kPointerTakenText[] =
    L"检测到其他程序占用了鼠标，考试程序收不到您的鼠标操作。请关闭"
    L"占用鼠标的程序，鼠标恢复后本提示会自动关闭。";
constexpr wchar_t kBothTakenText[] =
    L"检测到其他程序占用了键盘和鼠标，考试程序收不到您的操作。请关闭"
    L"占用键盘和鼠标的程序，恢复后本提示会自动关闭。";

// The candidate's notice runs as a message window of its own, from an idle call: the look that
// finds the keyboard taken must not wait for the candidate's answer. One notice says what is
// taken; it is shown anew when that changes, and goes once nothing is.
guint g_notice_pending = 0;
bool g_notice_open = false;
bool g_keyboard_taken = false;
bool g_pointer_taken = false;
// What the open notice says.
bool g_shown_keyboard = false;
bool g_shown_pointer = false;

gboolean OnShowTakenNotice(gpointer) {
    g_notice_pending = 0;
    if (!g_keyboard_taken && !g_pointer_taken) {
        return G_SOURCE_REMOVE;
    }
    g_notice_open = true;
    g_shown_keyboard = g_keyboard_taken;
    g_shown_pointer = g_pointer_taken;
    WriteLog(L"hook.txt", "the candidate's notice is shown\r\n");
    CHintUI::ShowHint(g_shown_keyboard && g_shown_pointer ? kBothTakenText
                      : g_shown_keyboard                  ? kKeyboardTakenText
                                                          : kPointerTakenText,
                      1);
    g_notice_open = false;
    WriteLog(L"hook.txt", "the candidate's notice is closed\r\n");
    // Taken back to say something else: the new text follows.
    if ((g_keyboard_taken || g_pointer_taken) &&
        (g_keyboard_taken != g_shown_keyboard || g_pointer_taken != g_shown_pointer) &&
        g_notice_pending == 0) {
        g_notice_pending =
            g_idle_add_full(G_PRIORITY_DEFAULT, &OnShowTakenNotice, nullptr, nullptr);
    }
    return G_SOURCE_REMOVE;
}

void ShowTakenNotice(KeyboardHook::Input input, bool show) {
    (input == KeyboardHook::Input::Keyboard ? g_keyboard_taken : g_pointer_taken) = show;
    const bool any = g_keyboard_taken || g_pointer_taken;
    if (g_notice_open) {
        // A newer message window closes this one when it opens: the open one is then not the
        // notice.
        if (!any || g_keyboard_taken != g_shown_keyboard || g_pointer_taken != g_shown_pointer) {
            WriteLog(L"hook.txt", "the candidate's notice is taken back\r\n");
            CloseOpenHintUI();
        }
        return;
    }
    if (any && g_notice_pending == 0) {
        // At the priority of the program's own events: a busy page must not hold it back.
        g_notice_pending =
            g_idle_add_full(G_PRIORITY_DEFAULT, &OnShowTakenNotice, nullptr, nullptr);
    } else if (!any && g_notice_pending != 0) {
        g_source_remove(g_notice_pending);
        g_notice_pending = 0;
    }
}

} // namespace

std::vector<qs::win::KeyCombination> KeptKeyCombinations() {
    std::vector<qs::win::KeyCombination> combinations;
    for (int vk : qs::win::KeepableVirtualKeys()) {
        for (unsigned modifiers = 0; modifiers < 16; ++modifiers) {
            const HeldKeys held = HeldOf(modifiers);
            KeyboardFilter press_filter;
            const KeyDecision press = press_filter.Decide({vk, true}, held);
            KeyboardFilter release_filter = press_filter;
            const KeyDecision release =
                release_filter.Decide({vk, false}, HeldAfterPress(held, vk));
            if (press.verdict == KeyVerdict::Swallow || release.verdict == KeyVerdict::Swallow) {
                combinations.push_back({vk, modifiers});
            }
        }
    }
    return combinations;
}

std::string KeyCombinationName(const qs::win::KeyCombination& combination) {
    std::string name;
    if (combination.modifiers & qs::win::kModCtrl) {
        name += "Ctrl+";
    }
    if (combination.modifiers & qs::win::kModAlt) {
        name += "Alt+";
    }
    if (combination.modifiers & qs::win::kModShift) {
        name += "Shift+";
    }
    if (combination.modifiers & qs::win::kModWin) {
        name += "Win+";
    }
    return name + VirtualKeyName(combination.virtualKey);
}

void PostKeyDecisionToHub(const KeyDecision& decision, int virtualKey) {
    const HWND hub = g_hMainDlgWnd.load();
    if (hub == nullptr) {
        return;
    }
    switch (decision.post) {
    case HubKeyPost::None:
        break;
    case HubKeyPost::RefocusPage:
        PostMessage(hub, WM_REFOCUS_PAGE, 0, 0);
        break;
    case HubKeyPost::WinKeyReleased:
        // The letter D: the release that ends a Win+D.
        PostMessage(hub, WM_WIN_KEY_RELEASED, static_cast<WPARAM>(virtualKey), 'D');
        break;
    case HubKeyPost::EscapeKey:
        PostMessage(hub, WM_ESCAPE_KEY, 0, 0);
        break;
    }
}

KeyboardTakenWatch::Change KeyboardTakenWatch::Look(bool wanted, bool held, bool taken_elsewhere) {
    if (wanted && !held && taken_elsewhere) {
        ++refused_looks_;
        if (!reported_ && refused_looks_ >= kLooksBeforeReport) {
            reported_ = true;
            reports_ = 1;
            refused_looks_ = 0;
            return Change::Report;
        }
        if (reported_ && refused_looks_ >= kLooksBetweenReports) {
            ++reports_;
            refused_looks_ = 0;
            return Change::Repeat;
        }
        return Change::None;
    }
    refused_looks_ = 0;
    // Only the keyboard held again ends the report: while the focus is elsewhere (the notice
    // opening, a desktop that focuses none of the program's windows for a while) the other
    // program still holds it.
    if (held && reported_) {
        reported_ = false;
        reports_ = 0;
        return Change::Cleared;
    }
    return Change::None;
}

std::string ReportOrdinal(int count) {
    const int tens = count % 100;
    const char* suffix = "th";
    if (tens < 11 || tens > 13) {
        switch (count % 10) {
        case 1:
            suffix = "st";
            break;
        case 2:
            suffix = "nd";
            break;
        case 3:
            suffix = "rd";
            break;
        default:
            break;
        }
    }
    return std::to_string(count) + suffix;
}

KeyboardTakenWatch::Change KeyboardTakenWatch::Reset() {
    refused_looks_ = 0;
    reports_ = 0;
    if (reported_) {
        reported_ = false;
        return Change::Cleared;
    }
    return Change::None;
}

KeyboardHook::KeyboardHook()
    : KeyboardHook(
          &qs::win::CreateX11KeyboardObserver, &GetExamBrowserWindow,
          [](HWND window, bool hold) { return dui::HoldKeyboard(window, hold); },
          [](unsigned long native_id) { return dui::WindowOfNativeId(native_id); },
          [](bool hold) { return dui::HoldKeyboardInRoot(hold); }) {
    taken_check_ = [] { return dui::KeyboardTakenByAnotherProgram(); };
    pointer_taken_check_ = [] { return dui::PointerTakenByAnotherProgram(); };
    devices_check_ = [] { return dui::KeyboardDevicesTakenByAnotherProgram(); };
    notice_ = &ShowTakenNotice;
}

KeyboardHook::KeyboardHook(ObserverFactory factory, HoldTarget target, KeyboardHolder holder,
                           OwnWindowOf own_window, StandIn stand_in)
    : factory_(std::move(factory)), target_(std::move(target)), hold_keyboard_(std::move(holder)),
      own_window_(std::move(own_window)), stand_in_(std::move(stand_in)) {}

KeyboardHook::~KeyboardHook() {
    Remove();
}

KeyboardHook::Result KeyboardHook::Install() {
    // Started again while it runs: the keyboard stays held while the grabs are tried anew, so
    // that no key slips out to the window manager in between.
    StopObserver();
    filter_ = KeyboardFilter();
    observer_ = factory_ ? factory_([this](const qs::win::ObservedKey& key) { return Decide(key); },
                                    KeptKeyCombinations())
                         : nullptr;
    if (!observer_) {
        ReleaseHold();
        return Result::Unavailable;
    }
    refused_ = observer_->RefusedCombinations();
    if (!refused_.empty()) {
        // Not a failure of the filter: what it cannot keep by itself, the hold keeps.
        std::string names;
        for (const qs::win::KeyCombination& combination : refused_) {
            names += (names.empty() ? "" : ", ") + KeyCombinationName(combination);
        }
        WriteLog(L"hook.txt",
                 FormatString("keyboard filter running; %zu combinations are another program's "
                              "(a window manager's) and could not be grabbed: %s. While one of the "
                              "program's windows has the focus it holds the whole keyboard, which "
                              "keeps them from that program too\r\n",
                              refused_.size(), names.c_str()));
    }
    KeepKeyboardHeld();
    timer_ = g_timeout_add(kHoldCheckMs, &OnHoldCheck, this);
    dui::SetKeyboardHandOver([this](HWND going) { HandOver(going); });
    return refused_.empty() ? Result::Installed : Result::Partial;
}

void KeyboardHook::Remove() {
    StopObserver();
    ReleaseHold();
    WatchTaken(false, false);
    WatchPointerTaken();
}

void KeyboardHook::StopObserver() {
    dui::SetKeyboardHandOver(nullptr);
    if (timer_ != 0) {
        g_source_remove(timer_);
        timer_ = 0;
    }
    observer_.reset();
    refused_.clear();
}

void KeyboardHook::KeepKeyboardHeld() {
    if (!observer_) {
        return;
    }
    WatchPointerTaken();
    // The program's window that has the focus holds the keyboard; else the exam window while it
    // is shown. A window that is not shown cannot hold it, and takes it again once it is back.
    const HWND exam = target_ ? target_() : nullptr;
    HWND target = nullptr;
    if (own_window_) {
        for (unsigned long id : observer_->FocusChain()) {
            if (const HWND own = Shown(own_window_(id)); own != nullptr) {
                target = own;
                break;
            }
        }
    }
    if (target == nullptr) {
        target = Shown(exam);
    }
    // The exam window comes up while something is taken: the candidate is told again there,
    // even after closing the notice at the check window.
    const bool exam_came_up = target != nullptr && target == exam && wanted_by_ != exam;
    wanted_by_ = target;
    if (exam_came_up && (told_keyboard_ || told_pointer_)) {
        WriteLog(L"hook.txt", "the exam window is up while another program still holds what it "
                              "needs: the candidate is told again\r\n");
        Tell(told_keyboard_ ? Input::Keyboard : Input::Pointer, true, true);
    }
    if (target == nullptr) {
        if (holder_ != nullptr || standing_in_) {
            ReleaseHold();
            if (exam != nullptr) {
                NoteLost();
            } else {
                // Before the exam the desktop is not locked: the candidate went to another
                // program, which gets its keys.
                WriteLog(L"hook.txt", "another program's window has the focus: the program lets "
                                      "the keyboard go\r\n");
            }
        }
        WatchTaken(false, false);
        return;
    }
    // The keyboard moves to the window that has the focus by that window taking it: a hold of
    // the program's own takes the place of the one before in one step, so that the keyboard is
    // never free in between (a key pressed then would be the window manager's). When the new
    // window cannot take it yet, the window that holds it (or the root window) keeps it.
    if (hold_keyboard_ && hold_keyboard_(target, true)) {
        if (holder_ != target) {
            // Which window: the exam window's hold is the one the lock stands on; another of
            // the program's windows holds it only while it has the focus.
            WriteLog(L"hook.txt", target == exam ? kExamHoldsKeyboard
                                                 : "the program's window that has the focus "
                                                   "holds the keyboard\r\n");
        }
        holder_ = target;
        standing_in_ = false;
    } else if (holder_ == target) {
        NoteLost();
    }
    WatchTaken(true, holder_ != nullptr || standing_in_);
}

void KeyboardHook::WatchTaken(bool wanted, bool held) {
    const bool elsewhere = wanted && !held && taken_check_ && taken_check_();
    // The filter going off ends the report: nothing asks for the keyboard any more.
    const KeyboardTakenWatch::Change change =
        observer_ ? taken_watch_.Look(wanted, held, elsewhere) : taken_watch_.Reset();
    switch (change) {
    case KeyboardTakenWatch::Change::None:
        break;
    case KeyboardTakenWatch::Change::Report:
        WriteLog(L"hook.txt",
                 "the program's window cannot take the keyboard: another program holds the whole "
                 "keyboard (a grab of its own), so every key goes to it and none to the exam; the "
                 "candidate is told to close it, and the program keeps trying\r\n");
        break;
    case KeyboardTakenWatch::Change::Repeat:
        WriteLog(L"hook.txt",
                 FormatString("another program still holds the whole keyboard: every key goes to "
                              "it, none to the exam (%s report)\r\n",
                              ReportOrdinal(taken_watch_.Reports()).c_str()));
        break;
    case KeyboardTakenWatch::Change::Cleared:
        WriteLog(L"hook.txt", held ? "the other program let the keyboard go\r\n"
                                   : "the keyboard filter is off: the program no longer asks for "
                                     "the keyboard\r\n");
        break;
    }
    const KeyboardTakenWatch::Change devices = WatchDevicesTaken(wanted && held);
    const bool repeat = change == KeyboardTakenWatch::Change::Repeat ||
                        devices == KeyboardTakenWatch::Change::Repeat;
    Tell(Input::Keyboard, taken_watch_.Reported() || devices_watch_.Reported(), repeat);
}

KeyboardTakenWatch::Change KeyboardHook::WatchDevicesTaken(bool wanted) {
    // Asked only while the program holds the desktop's keyboard: the keys of a device set apart
    // then reach neither the exam nor (through the desktop's keyboard) anyone else but the
    // program that holds the device.
    const std::vector<std::string> taken =
        wanted && devices_check_ ? devices_check_() : std::vector<std::string>();
    std::string names;
    for (const std::string& name : taken) {
        names += (names.empty() ? "\"" : ", \"") + name + "\"";
    }
    const KeyboardTakenWatch::Change change =
        observer_ ? devices_watch_.Look(wanted, wanted && taken.empty(), !taken.empty())
                  : devices_watch_.Reset();
    switch (change) {
    case KeyboardTakenWatch::Change::None:
        break;
    case KeyboardTakenWatch::Change::Report:
        WriteLog(L"hook.txt",
                 FormatString("the program holds the desktop's keyboard, but another program "
                              "holds the keyboard device %s for itself (the device is set apart "
                              "from the desktop's keyboard, as an XInput2 grab of it does): every "
                              "key typed on it goes to that program, none to the exam; the "
                              "candidate is told to close it, and the program keeps looking\r\n",
                              names.c_str()));
        break;
    case KeyboardTakenWatch::Change::Repeat:
        WriteLog(L"hook.txt",
                 FormatString("another program still holds the keyboard device %s: its keys go "
                              "to it, none to the exam (%s report)\r\n",
                              names.c_str(), ReportOrdinal(devices_watch_.Reports()).c_str()));
        break;
    case KeyboardTakenWatch::Change::Cleared:
        WriteLog(L"hook.txt", observer_ ? "the keyboard devices are the desktop keyboard's again: "
                                          "their keys come to the program\r\n"
                                        : "the keyboard filter is off: the program no longer "
                                          "looks at the keyboard devices\r\n");
        break;
    }
    return change;
}

void KeyboardHook::WatchPointerTaken() {
    // The exam window asks for the pointer only while the exam is locked; the check answers
    // false otherwise, which ends a report as the pointer held again does.
    const bool taken = observer_ && pointer_taken_check_ && pointer_taken_check_();
    const KeyboardTakenWatch::Change change =
        taken ? pointer_watch_.Look(true, false, true) : pointer_watch_.Reset();
    switch (change) {
    case KeyboardTakenWatch::Change::None:
        break;
    case KeyboardTakenWatch::Change::Report:
        WriteLog(L"hook.txt",
                 "the exam window cannot take the pointer: another program holds it (a grab of its "
                 "own), so every click goes to it; the candidate is told to close it, and the "
                 "program keeps trying\r\n");
        break;
    case KeyboardTakenWatch::Change::Repeat:
        WriteLog(L"hook.txt",
                 FormatString("another program still holds the pointer: every click goes to it "
                              "(%s report)\r\n",
                              ReportOrdinal(pointer_watch_.Reports()).c_str()));
        break;
    case KeyboardTakenWatch::Change::Cleared:
        WriteLog(L"hook.txt", "no other program holds the pointer against the exam window any "
                              "more (it let the pointer go, or the lock is off)\r\n");
        break;
    }
    Tell(Input::Pointer, pointer_watch_.Reported(), change == KeyboardTakenWatch::Change::Repeat);
}

void KeyboardHook::Tell(Input input, bool taken, bool again) {
    bool& told = input == Input::Keyboard ? told_keyboard_ : told_pointer_;
    if (taken == told && !(taken && again)) {
        return;
    }
    told = taken;
    if (notice_) {
        notice_(input, taken);
    }
}

void KeyboardHook::HandOver(HWND going) {
    if (!observer_ || going != holder_) {
        return;
    }
    // A window of the program that had the focus goes (a message closed): the exam window
    // takes the keyboard back before it is free. Nothing takes it when the exam window itself
    // goes; it takes it again once it is back.
    const HWND target = Shown(target_ ? target_() : nullptr);
    if (target == nullptr || target == going) {
        return;
    }
    if (hold_keyboard_ && hold_keyboard_(target, true)) {
        // Said here: the next look finds the exam window holding it already and says nothing.
        WriteLog(L"hook.txt", kExamHoldsKeyboard);
        holder_ = target;
        return;
    }
    // The exam window is not on the screen yet (the window manager shows it a moment after the
    // program asked): the root window holds the keyboard until the exam window can.
    if (stand_in_ && stand_in_(true)) {
        holder_ = nullptr;
        standing_in_ = true;
    }
}

HWND KeyboardHook::Shown(HWND window) const {
    return window != nullptr && IsWindow(window) && IsWindowVisible(window) && !IsIconic(window)
               ? window
               : nullptr;
}

void KeyboardHook::NoteLost() {
    WriteLog(L"hook.txt",
             "the program's window lost the keyboard; it takes it back when it can\r\n");
    holder_ = nullptr;
}

void KeyboardHook::ReleaseHold() {
    if (holder_ != nullptr && hold_keyboard_ && IsWindow(holder_)) {
        hold_keyboard_(holder_, false);
    }
    holder_ = nullptr;
    if (standing_in_ && stand_in_) {
        stand_in_(false);
    }
    standing_in_ = false;
}

qs::win::KeyAnswer KeyboardHook::Decide(const qs::win::ObservedKey& key) {
    HeldKeys held;
    held.win = key.win;
    held.ctrl = key.ctrl;
    held.shift = key.shift;
    held.alt = key.alt;
    held.space = key.space;
    const KeyDecision decision = filter_.Decide({key.virtualKey, key.press}, held);
    PostKeyDecisionToHub(decision, key.virtualKey);
    qs::win::KeyAnswer answer;
    answer.swallow = decision.verdict == KeyVerdict::Swallow;
    if (key.press && !answer.swallow) {
        // Whether the rules may keep this key's release (the Win key pressed alone): asked of a
        // copy, the filter itself sees the release when it comes.
        KeyboardFilter probe = filter_;
        answer.keepForRelease =
            probe.Decide({key.virtualKey, false}, HeldAfterPress(held, key.virtualKey)).verdict ==
            KeyVerdict::Swallow;
    }
    return answer;
}
