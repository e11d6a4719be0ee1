// The keyboard filter with the program's windows on the GTK host: the exam window holds the
// desktop's keyboard while it is shown, the program's window that has the focus gets its keys, the
// filter's verdicts apply in them, and with the filter off the keyboard is the desktop's again.

#include "app/keyboard_hook.h"
#include "hub/qs_web_exam_system_dlg.h"
#include "platform/dui/gtk_window_host.h"
#include "platform/win/virtual_keys.h"
#include "tests/net/net_test_env.h"
#include "tests/platform/dui/fixture_window.h"
#include "tests/support/pump_until.h"

#include <gmock/gmock.h>

// Xlib's macros (None, Bool, Status) would break the test framework's headers: they come after.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using qs::test::PumpUntil;
using testing::ElementsAre;

// A window of the program that records the keys it is given.
class KeyWindow : public FixtureWindow {
public:
    std::vector<std::string> keys;

    LRESULT MessageHandler(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override {
        if (message == WM_KEYDOWN || message == WM_SYSKEYDOWN) {
            keys.push_back(wparam == VK_ESCAPE ? "Esc" : std::string(1, static_cast<char>(wparam)));
        }
        return FixtureWindow::MessageHandler(message, wparam, lparam, handled);
    }
    HWND Open(int x, int y, int width, int height) {
        const HWND hwnd =
            Create(nullptr, L"keys", WS_POPUP | WS_CLIPCHILDREN, 0, x, y, width, height);
        if (hwnd != nullptr) {
            ShowWindow(true);
        }
        return hwnd;
    }
    unsigned long Id() { return GetHost()->NativeWindowId(); }
};

// Another program on the display: a window that can take the focus, and XTest keys.
class OtherProgram {
public:
    OtherProgram() : display_(XOpenDisplay(nullptr)) {
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 900, 700, 200, 100, 0,
                                      0, 0xffffff);
        XSelectInput(display_, window_, KeyPressMask);
        XMapWindow(display_, window_);
        XSync(display_, False);
    }
    ~OtherProgram() { XCloseDisplay(display_); }
    void Focus(Window window) {
        XSetInputFocus(display_, window, RevertToParent, CurrentTime);
        XSync(display_, False);
    }
    Window Own() const { return window_; }
    bool Viewable(Window window) {
        XWindowAttributes attributes;
        XSync(display_, False);
        return XGetWindowAttributes(display_, window, &attributes) &&
               attributes.map_state == IsViewable;
    }
    void Tap(KeySym key) {
        const KeyCode code = XKeysymToKeycode(display_, key);
        XTestFakeKeyEvent(display_, code, True, 0);
        XTestFakeKeyEvent(display_, code, False, 0);
        XSync(display_, False);
    }
    // Waits until this program's window received `key`; everything it received up to it.
    std::vector<std::string> ReceivedUpTo(const std::string& key) {
        std::vector<std::string> keys;
        PumpUntil([&] {
            XSync(display_, False);
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == KeyPress) {
                    const char* name = XKeysymToString(XLookupKeysym(&event.xkey, 0));
                    keys.push_back(name != nullptr ? name : "?");
                }
            }
            return std::find(keys.begin(), keys.end(), key) != keys.end();
        });
        return keys;
    }

private:
    Display* display_;
    Window window_ = 0;
};

class KeyboardHoldHookDisplayTest : public DuiTest {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "needs an X display";
        }
        DuiTest::SetUp();
        ASSERT_TRUE(dui::InstallGtkWindowHosts());
    }
    void TearDown() override {
        if (std::getenv("DISPLAY") == nullptr) {
            return;
        }
        dui::InstallWindowHostFactory(nullptr);
        DuiTest::TearDown();
    }
    qs::test::NetTestFolders folders_;
};

TEST_F(KeyboardHoldHookDisplayTest, TheProgramsFocusedWindowGetsTheKeysAndNoOtherProgramDoes) {
    KeyWindow exam;
    ASSERT_NE(exam.Open(0, 0, 800, 600), nullptr);
    KeyWindow message;
    ASSERT_NE(message.Open(300, 200, 300, 200), nullptr);
    OtherProgram other;
    ASSERT_TRUE(
        PumpUntil([&] { return other.Viewable(exam.Id()) && other.Viewable(message.Id()); }));
    other.Focus(other.Own());

    const HWND exam_window = exam;
    KeyboardHook hook(
        &qs::win::CreateX11KeyboardObserver, [exam_window] { return exam_window; },
        [](HWND window, bool hold) { return dui::HoldKeyboard(window, hold); },
        [](unsigned long id) { return dui::WindowOfNativeId(id); });
    ASSERT_NE(hook.Install(), KeyboardHook::Result::Unavailable);
    EXPECT_EQ(hook.Holder(), exam_window);

    // Another program has the focus: the keys come to the exam window; Esc is the filter's.
    other.Tap(XK_a);
    other.Tap(XK_Escape);
    other.Tap(XK_b);
    EXPECT_TRUE(PumpUntil([&] { return exam.keys.size() >= 2; }));
    EXPECT_THAT(exam.keys, ElementsAre("A", "B"));

    // A window of the program takes the focus: its keys are its own.
    other.Focus(message.Id());
    hook.KeepKeyboardHeld();
    EXPECT_EQ(hook.Holder(), static_cast<HWND>(message));
    other.Tap(XK_m);
    EXPECT_TRUE(PumpUntil([&] { return !message.keys.empty(); }));
    EXPECT_THAT(message.keys, ElementsAre("M"));

    // The keyboard moves on and back before the program reads the desktop's answers: it is the
    // program's throughout, and the filter going off still lets it go.
    other.Focus(exam.Id());
    hook.KeepKeyboardHeld();
    other.Focus(message.Id());
    hook.KeepKeyboardHeld();
    other.Focus(exam.Id());
    hook.KeepKeyboardHeld();
    EXPECT_EQ(hook.Holder(), exam_window);
    other.Focus(other.Own());
    other.Tap(XK_n);
    EXPECT_TRUE(PumpUntil([&] { return exam.keys.size() >= 3; }));
    EXPECT_THAT(exam.keys, ElementsAre("A", "B", "N"));
    hook.KeepKeyboardHeld();
    EXPECT_EQ(hook.Holder(), exam_window);

    // The program's window that holds the keyboard goes: the exam window has taken it over
    // before, and a key at once is still the program's.
    other.Focus(message.Id());
    hook.KeepKeyboardHeld();
    ASSERT_EQ(hook.Holder(), static_cast<HWND>(message));
    DestroyWindow(message);
    EXPECT_EQ(hook.Holder(), exam_window);
    other.Focus(other.Own());
    other.Tap(XK_z);
    EXPECT_TRUE(PumpUntil([&] { return exam.keys.size() >= 4; }));
    EXPECT_THAT(exam.keys, ElementsAre("A", "B", "N", "Z"));

    // The filter off: the focused program gets its keys, and had none of the earlier ones.
    hook.Remove();
    EXPECT_EQ(hook.Holder(), nullptr);
    other.Focus(other.Own());
    other.Tap(XK_c);
    EXPECT_THAT(other.ReceivedUpTo("c"), ElementsAre("c"));
    DestroyWindow(exam);
}

} // namespace
