#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/win/key_synthesizer.h"

namespace qs::win {

namespace {

// X key symbols standing for a virtual-key code; a generic modifier code
// (Ctrl, Shift, Alt) stands for both of its keys.
std::vector<KeySym> KeySymsFor(int virtualKey) {
    switch (virtualKey) {
    case kVkLWin:
        return {XK_Super_L};
    case kVkRWin:
        return {XK_Super_R};
    case kVkLControl:
        return {XK_Control_L};
    case kVkRControl:
        return {XK_Control_R};
    case kVkControl:
        return {XK_Control_L, XK_Control_R};
    case kVkLShift:
        return {XK_Shift_L};
    case kVkRShift:
        return {XK_Shift_R};
    case kVkShift:
        return {XK_Shift_L, XK_Shift_R};
    case kVkLMenu:
        return {XK_Alt_L};
    case kVkRMenu:
        return {XK_Alt_R};
    case kVkMenu:
        return {XK_Alt_L, XK_Alt_R};
    default:
        break;
    }
    if (virtualKey >= 'A' && virtualKey <= 'Z') {
        return {static_cast<KeySym>(XK_a + (virtualKey - 'A'))};
    }
    if (virtualKey >= '0' && virtualKey <= '9') {
        return {static_cast<KeySym>(XK_0 + (virtualKey - '0'))};
    }
    if (virtualKey >= static_cast<int>(VK_F1) && virtualKey <= static_cast<int>(VK_F24)) {
        return {static_cast<KeySym>(XK_F1 + (virtualKey - static_cast<int>(VK_F1)))};
    }
    return {};
}

class X11KeySynthesizer : public KeySynthesizer {
public:
    explicit X11KeySynthesizer(Display* display) : display_(display) {}
    ~X11KeySynthesizer() override { XCloseDisplay(display_); }

    bool IsKeyDown(int virtualKey) override {
        std::lock_guard<std::mutex> guard(lock_);
        char keys[32] = {};
        XQueryKeymap(display_, keys);
        for (KeySym symbol : KeySymsFor(virtualKey)) {
            const KeyCode code = XKeysymToKeycode(display_, symbol);
            if (code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0) {
                return true;
            }
        }
        return false;
    }

    void SendKey(int virtualKey, bool down) override {
        std::lock_guard<std::mutex> guard(lock_);
        const std::vector<KeySym> symbols = KeySymsFor(virtualKey);
        if (symbols.empty()) {
            return;
        }
        const KeyCode code = XKeysymToKeycode(display_, symbols.front());
        if (code == 0) {
            return;
        }
        XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime);
        XFlush(display_);
    }

private:
    std::mutex lock_;
    Display* display_;
};

} // namespace

std::unique_ptr<KeySynthesizer> CreateX11KeySynthesizer() {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') {
        return nullptr;
    }
    Display* display = XOpenDisplay(name);
    if (display == nullptr) {
        return nullptr;
    }
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
        XCloseDisplay(display);
        return nullptr;
    }
    return std::make_unique<X11KeySynthesizer>(display);
}

} // namespace qs::win
