#pragma once

#include "platform/win/virtual_keys.h"

#include <memory>
#include <vector>

// Key state queries and synthesized key presses by Windows virtual-key code.
// The X11 back-end (XTest) serves when a display can be opened; without one a
// recording back-end keeps the events, and tests install their own.
namespace qs::win {

inline constexpr int kVkShift = static_cast<int>(VK_SHIFT);
inline constexpr int kVkControl = static_cast<int>(VK_CONTROL);
inline constexpr int kVkMenu = static_cast<int>(VK_MENU);
inline constexpr int kVkLWin = static_cast<int>(VK_LWIN);
inline constexpr int kVkRWin = static_cast<int>(VK_RWIN);
inline constexpr int kVkLShift = static_cast<int>(VK_LSHIFT);
inline constexpr int kVkRShift = static_cast<int>(VK_RSHIFT);
inline constexpr int kVkLControl = static_cast<int>(VK_LCONTROL);
inline constexpr int kVkRControl = static_cast<int>(VK_RCONTROL);
inline constexpr int kVkLMenu = static_cast<int>(VK_LMENU);
inline constexpr int kVkRMenu = static_cast<int>(VK_RMENU);

class KeySynthesizer {
public:
    virtual ~KeySynthesizer() = default;
    // Whether the key is down now (the high bit of GetAsyncKeyState).
    virtual bool IsKeyDown(int virtualKey) = 0;
    // Synthesizes one key going down or up.
    virtual void SendKey(int virtualKey, bool down) = 0;
};

struct KeyEvent {
    int virtualKey = 0;
    bool down = false;
    bool operator==(const KeyEvent&) const = default;
};

// Keeps the keys set down by the test and every synthesized event; a
// synthesized event also updates the down state.
class RecordingKeySynthesizer : public KeySynthesizer {
public:
    bool IsKeyDown(int virtualKey) override;
    void SendKey(int virtualKey, bool down) override;
    void SetKeyDown(int virtualKey, bool down);
    const std::vector<KeyEvent>& Events() const { return events_; }

private:
    std::vector<int> down_;
    std::vector<KeyEvent> events_;
};

// An X11 back-end on the display named by DISPLAY, or nullptr without one.
std::unique_ptr<KeySynthesizer> CreateX11KeySynthesizer();

// The process-wide back-end, created on first use (X11 when possible, else
// recording). SetKeySynthesizer replaces it (nullptr: back to the default on
// next use); the caller keeps the synthesizer alive while it is installed.
KeySynthesizer& GetKeySynthesizer();
void SetKeySynthesizer(KeySynthesizer* synthesizer);

} // namespace qs::win
