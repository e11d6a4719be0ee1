#include "app/keyboard_hook.h"

#include "hub/qs_web_exam_system_dlg.h"
#include "ui/window_messages.h"

std::vector<qs::win::KeyCombination> SwallowedKeyCombinations() {
    using namespace qs::win;
    std::vector<KeyCombination> combinations = {
        {0x1B, kModAny}, // Esc, alone and with anything
        {0x5B, kModAny}, // the Win keys: while one is down, every key comes to the filter
        {0x5C, kModAny},
    };
    // Each with and without Shift, which the rules do not look at.
    for (unsigned shift : {0u, static_cast<unsigned>(kModShift)}) {
        combinations.push_back({0x09, kModAlt | shift});            // Alt+Tab
        combinations.push_back({0x09, kModCtrl | kModAlt | shift}); // Ctrl+Alt+Tab
        combinations.push_back({0x20, kModAlt | shift});            // Alt+Space (and then N)
        combinations.push_back({0x20, kModCtrl | kModAlt | shift});
        combinations.push_back({'W', kModCtrl | shift}); // Ctrl+W
        combinations.push_back({'W', kModCtrl | kModAlt | shift});
        for (int f = 0x70; f <= 0x87; ++f) { // Alt+F1 ... Alt+F24
            combinations.push_back({f, kModAlt | shift});
            combinations.push_back({f, kModCtrl | kModAlt | shift});
        }
    }
    return combinations;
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
        PostMessage(hub, WM_WIN_KEY_RELEASED, static_cast<WPARAM>(virtualKey), 0x44);
        break;
    case HubKeyPost::EscapeKey:
        PostMessage(hub, WM_ESCAPE_KEY, 0, 0);
        break;
    }
}

KeyboardHook::KeyboardHook() : KeyboardHook(&qs::win::CreateX11KeyboardObserver) {}

KeyboardHook::KeyboardHook(ObserverFactory factory) : factory_(std::move(factory)) {}

bool KeyboardHook::Install() {
    if (observer_) {
        return true;
    }
    filter_ = KeyboardFilter();
    observer_ = factory_(
        [this](const qs::win::ObservedKey& key) {
            HeldKeys held;
            held.win = key.win;
            held.ctrl = key.ctrl;
            held.shift = key.shift;
            held.alt = key.alt;
            held.space = key.space;
            PostKeyDecisionToHub(filter_.Decide({key.virtualKey, key.press}, held), key.virtualKey);
        },
        SwallowedKeyCombinations());
    return observer_ != nullptr;
}

void KeyboardHook::Remove() {
    observer_.reset();
}
