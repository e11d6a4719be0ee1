#pragma once

#include <memory>
#include <vector>

// Key state queries and synthesized key presses by Windows virtual-key code.
// The X11 back-end (XTest) serves when a display can be opened; without one a
// recording back-end keeps the events, and tests install their own.
namespace qs::win {

inline constexpr int kVkShift = 0x10;
inline constexpr int kVkControl = 0x11;
inline constexpr int kVkMenu = 0x12;
inline constexpr int kVkLWin = 0x5B;
inline constexpr int kVkRWin = 0x5C;
inline constexpr int kVkLShift = 0xA0;
inline constexpr int kVkRShift = 0xA1;
inline constexpr int kVkLControl = 0xA2;
inline constexpr int kVkRControl = 0xA3;
inline constexpr int kVkLMenu = 0xA4;
inline constexpr int kVkRMenu = 0xA5;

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
