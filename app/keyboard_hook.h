#pragma once

// The keyboard filter of the running program: the filter's rules fed by the platform's observer
// of the desktop's key events, with the combinations it swallows grabbed from the desktop. Its
// messages go to the hub's window (g_hMainDlgWnd). No key is ever written anywhere.

#include "app/keyboard_filter.h"
#include "platform/win/keyboard_observer.h"

#include <functional>
#include <memory>
#include <vector>

// The combinations kept from the desktop: what the filter swallows.
std::vector<qs::win::KeyCombination> SwallowedKeyCombinations();

// Posts the filter's message for a decision to the hub's window, when it exists.
void PostKeyDecisionToHub(const KeyDecision& decision, int virtualKey);

class KeyboardHook {
public:
    using ObserverFactory = std::function<std::unique_ptr<qs::win::KeyboardObserver>(
        qs::win::KeyObserverCallback, const std::vector<qs::win::KeyCombination>&)>;

    // The X11 observer by default.
    KeyboardHook();
    explicit KeyboardHook(ObserverFactory factory);

    // Starts the filter; false when the desktop cannot be observed.
    bool Install();
    void Remove();
    bool Installed() const { return observer_ != nullptr; }

private:
    ObserverFactory factory_;
    KeyboardFilter filter_;
    std::unique_ptr<qs::win::KeyboardObserver> observer_;
};
