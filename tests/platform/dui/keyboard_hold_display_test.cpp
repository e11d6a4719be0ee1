// A window of the kit that holds the desktop's keyboard: every key comes to the program's windows
// and none to another program, whatever has the X focus; the keyboard observer's decisions apply
// in the program's windows; the hold is let go and can be taken back.

#include "fixture_window.h"

#include "platform/dui/gtk_window_host.h"
#include "platform/dui/window_host.h"
#include "platform/dui/x_failure_handlers.h"
#include "platform/win/keyboard_observer.h"
#include "platform/win/virtual_keys.h"
#include "tests/support/pump_until.h"

#include <gmock/gmock.h>

// Xlib's macros (None, Bool, Status) would break the test framework's headers: they come after.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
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

// A kit window that records the keys it is given.
class KeyWindow : public FixtureWindow {
public:
    std::vector<std::string> keys;

    LRESULT MessageHandler(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override {
        if (message == WM_KEYDOWN || message == WM_SYSKEYDOWN) {
            keys.push_back(wparam == VK_ESCAPE ? "Esc" : std::string(1, static_cast<char>(wparam)));
        }
        return FixtureWindow::MessageHandler(message, wparam, lparam, handled);
    }

    HWND Open(int x, int y) {
        const HWND hwnd = Create(nullptr, L"keys", WS_POPUP | WS_CLIPCHILDREN, 0, x, y, 300, 200);
        if (hwnd != nullptr) {
            ShowWindow(true);
        }
        return hwnd;
    }
    bool Mapped() const {
        return gtk_widget_get_mapped(static_cast<GtkWidget*>(GetHost()->NativeWindow()));
    }
};

// Another program: its own connection and a window with the X focus.
class OtherProgram {
public:
    OtherProgram() : display_(XOpenDisplay(nullptr)) {
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 700, 500, 200, 100, 0,
                                      0, 0xffffff);
        XSelectInput(display_, window_, KeyPressMask | StructureNotifyMask);
        XMapWindow(display_, window_);
        XSync(display_, False);
    }
    ~OtherProgram() { XCloseDisplay(display_); }
    void TakeFocus() { GiveFocus(window_); }
    // Destroys a window of another program, as a candidate's small program can.
    void Destroy(Window window) {
        XDestroyWindow(display_, window);
        XSync(display_, False);
    }
    void GiveFocus(Window window) {
        XSetInputFocus(display_, window, RevertToParent, CurrentTime);
        XSync(display_, False);
    }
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
    // The keys this window received so far.
    std::vector<std::string> Received() {
        std::vector<std::string> keys;
        XSync(display_, False);
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == KeyPress && event.xkey.window == window_) {
                const char* name = XKeysymToString(XLookupKeysym(&event.xkey, 0));
                keys.push_back(name != nullptr ? name : "?");
            }
        }
        return keys;
    }
    // Waits until the window has received `key`, and answers everything it received up to it.
    std::vector<std::string> ReceivedUpTo(const std::string& key) {
        std::vector<std::string> keys;
        PumpUntil([&] {
            for (std::string& name : Received()) {
                keys.push_back(std::move(name));
            }
            return std::find(keys.begin(), keys.end(), key) != keys.end();
        });
        return keys;
    }
    bool Open() const { return display_ != nullptr; }
    // Takes every keyboard device for itself (an XInput2 grab of each slave keyboard), or lets
    // them go; answers whether every grab was granted.
    bool GrabKeyboardDevices(bool grab) {
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &count);
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_KeyPress);
        bool granted = true;
        for (int i = 0; devices != nullptr && i < count; ++i) {
            // A grabbed device shows as floating while it is held.
            if (grab ? devices[i].use != XISlaveKeyboard : devices[i].use != XIFloatingSlave) {
                continue;
            }
            if (grab) {
                XIEventMask mask{devices[i].deviceid, sizeof bits, bits};
                granted = granted &&
                          XIGrabDevice(display_, devices[i].deviceid, DefaultRootWindow(display_),
                                       CurrentTime, 0, XIGrabModeAsync, XIGrabModeAsync, False,
                                       &mask) == GrabSuccess;
            } else {
                XIUngrabDevice(display_, devices[i].deviceid, CurrentTime);
            }
        }
        if (devices != nullptr) {
            XIFreeDeviceInfo(devices);
        }
        XSync(display_, False);
        return granted;
    }

private:
    Display* display_;
    Window window_ = 0;
};

class KeyboardHoldDisplayTest : public DuiTest {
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
};

// The root window stands in while no window of the program can hold the keyboard: no key reaches
// another program (one pressed meanwhile may come to the window that takes the keyboard over);
// a window's hold takes it over in one step, and the stand-in's end leaves that be.
TEST_F(KeyboardHoldDisplayTest, WhileAWindowOrTheRootHoldsTheKeyboardNoKeyReachesAnotherProgram) {
    KeyWindow exam;
    ASSERT_NE(exam.Open(0, 0), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return exam.Mapped(); }));
    OtherProgram other;
    ASSERT_TRUE(other.Open());
    other.TakeFocus();

    ASSERT_TRUE(dui::HoldKeyboard(exam, true));
    other.Tap(XK_a);
    other.Tap(XK_b);
    EXPECT_TRUE(PumpUntil([&] { return exam.keys.size() >= 2; })) << "the keys never came";
    EXPECT_THAT(exam.keys, ElementsAre("A", "B"));

    // Let go: the focused program gets its keys again, and had none of the earlier ones.
    EXPECT_FALSE(dui::HoldKeyboard(exam, false));
    other.Tap(XK_c);
    EXPECT_THAT(other.ReceivedUpTo("c"), ElementsAre("c"));
    EXPECT_THAT(exam.keys, ElementsAre("A", "B"));

    // The root window stands in, and the window takes the keyboard over from it.
    ASSERT_TRUE(dui::HoldKeyboard(exam, true));
    ASSERT_TRUE(dui::HoldKeyboardInRoot(true));
    other.Tap(XK_d);
    ASSERT_TRUE(dui::HoldKeyboard(exam, true)) << "the window takes the keyboard back";
    EXPECT_FALSE(dui::HoldKeyboardInRoot(false));
    other.Tap(XK_e);
    EXPECT_TRUE(PumpUntil([&] { return std::count(exam.keys.begin(), exam.keys.end(), "E") > 0; }))
        << testing::PrintToString(exam.keys);
    EXPECT_FALSE(dui::HoldKeyboard(exam, false));
    other.Tap(XK_f);
    EXPECT_THAT(other.ReceivedUpTo("f"), ElementsAre("f"));

    // The stand-in alone, then let go: the key of its time reached nobody.
    ASSERT_TRUE(dui::HoldKeyboardInRoot(true));
    other.Tap(XK_g);
    EXPECT_FALSE(dui::HoldKeyboardInRoot(false));
    other.Tap(XK_h);
    EXPECT_THAT(other.ReceivedUpTo("h"), ElementsAre("h"));
    EXPECT_THAT(exam.keys, testing::Not(testing::Contains("G")));
    DestroyWindow(exam);
}

// Another program grabs the keyboard devices for itself: the window's hold of the desktop's
// keyboard still succeeds, and gets none of their keys; the devices set apart are named until
// they are free.
TEST_F(KeyboardHoldDisplayTest, KeyboardDevicesAnotherProgramGrabsAreNamedUntilTheyAreFree) {
    KeyWindow exam;
    ASSERT_NE(exam.Open(0, 0), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return exam.Mapped(); }));
    OtherProgram other;
    ASSERT_TRUE(other.Open());
    EXPECT_THAT(dui::KeyboardDevicesTakenByAnotherProgram(), testing::IsEmpty());

    ASSERT_TRUE(other.GrabKeyboardDevices(true));
    ASSERT_TRUE(dui::HoldKeyboard(exam, true)) << "the desktop's keyboard is still free";
    other.Tap(XK_a);
    const std::vector<std::string> taken = dui::KeyboardDevicesTakenByAnotherProgram();
    EXPECT_THAT(taken, testing::Contains("Virtual core XTEST keyboard"));

    // Let go: the next key comes, and the one typed while the devices were taken never did.
    other.GrabKeyboardDevices(false);
    EXPECT_THAT(dui::KeyboardDevicesTakenByAnotherProgram(), testing::IsEmpty());
    other.Tap(XK_b);
    EXPECT_TRUE(PumpUntil([&] { return !exam.keys.empty(); })) << "the keys never came back";
    EXPECT_THAT(exam.keys, ElementsAre("B"));
    EXPECT_FALSE(dui::HoldKeyboard(exam, false));
    DestroyWindow(exam);
}

// The page is a native view inside the exam window: the keys the window holds reach it.
TEST_F(KeyboardHoldDisplayTest, TheKeysOfAHeldKeyboardReachANativeViewOfTheWindow) {
    KeyWindow exam;
    ASSERT_NE(exam.Open(0, 0), nullptr);
    GtkWidget* page = gtk_entry_new();
    gtk_fixed_put(GTK_FIXED(exam.GetHost()->NativeContainer()), page, 20, 20);
    gtk_widget_set_size_request(page, 200, 30);
    gtk_widget_show(page);
    ASSERT_TRUE(PumpUntil([&] { return exam.Mapped() && gtk_widget_get_mapped(page); }));
    gtk_widget_grab_focus(page);
    OtherProgram other;
    other.TakeFocus();
    ASSERT_TRUE(dui::HoldKeyboard(exam, true));
    other.Tap(XK_x);
    other.Tap(XK_y);
    EXPECT_TRUE(PumpUntil([&] { return std::string(gtk_entry_get_text(GTK_ENTRY(page))) == "xy"; }))
        << gtk_entry_get_text(GTK_ENTRY(page));
    EXPECT_THAT(other.Received(), testing::IsEmpty());
    DestroyWindow(exam);
}

TEST_F(KeyboardHoldDisplayTest, TheObserversDecisionsApplyInTheProgramsOwnWindows) {
    // An observer that keeps Esc from everyone, the program's windows included.
    auto observer = qs::win::CreateX11KeyboardObserver(
        [](const qs::win::ObservedKey& key) {
            qs::win::KeyAnswer answer;
            answer.swallow = key.virtualKey == 0x1B;
            return answer;
        },
        {});
    ASSERT_NE(observer, nullptr);
    KeyWindow exam;
    ASSERT_NE(exam.Open(0, 0), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return exam.Mapped(); }));
    OtherProgram other;
    other.TakeFocus();
    ASSERT_TRUE(dui::HoldKeyboard(exam, true));
    other.Tap(XK_Escape);
    other.Tap(XK_a);
    EXPECT_TRUE(PumpUntil([&] { return !exam.keys.empty(); }));
    EXPECT_THAT(exam.keys, ElementsAre("A"));
    DestroyWindow(exam);
}

TEST_F(KeyboardHoldDisplayTest, AHiddenWindowLosesTheKeyboardAndTakesItBackWhenShown) {
    KeyWindow exam;
    ASSERT_NE(exam.Open(0, 0), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return exam.Mapped(); }));
    ASSERT_TRUE(dui::HoldKeyboard(exam, true));
    exam.ShowWindow(false);
    ASSERT_TRUE(PumpUntil([&] { return !exam.Mapped(); }));
    OtherProgram other;
    // Hidden on the X server itself, not only in GTK.
    ASSERT_TRUE(PumpUntil([&] { return !other.Viewable(exam.GetHost()->NativeWindowId()); }));
    other.TakeFocus();
    other.Tap(XK_d);
    EXPECT_THAT(other.ReceivedUpTo("d"), ElementsAre("d")) << "the hidden window kept the keyboard";
    EXPECT_TRUE(exam.keys.empty()) << exam.keys.front();
    EXPECT_FALSE(dui::HoldKeyboard(exam, true));
    exam.ShowWindow(true);
    ASSERT_TRUE(PumpUntil([&] { return exam.Mapped(); }));
    EXPECT_TRUE(PumpUntil([&] { return dui::HoldKeyboard(exam, true); }));
    other.Tap(XK_e);
    EXPECT_TRUE(PumpUntil([&] { return !exam.keys.empty(); }));
    EXPECT_THAT(exam.keys, ElementsAre("E"));
    DestroyWindow(exam);
}

// Another program destroys the window that holds the keyboard, and the window is made again. A
// hold the program asks for after the X window went, before the toolkit has read that it went
// (the program's keyboard look comes every quarter second), is refused by the X server without
// the toolkit hearing of it: the window made again takes the keyboard all the same, and the keys
// come to it, not to the program with the focus.
TEST_F(KeyboardHoldDisplayTest, AWindowMadeAgainAfterAnotherProgramDestroyedItHoldsTheKeyboard) {
    // The toolkit's requests about the destroyed window fail; the program survives them.
    dui::InstallXFailureHandlers();
    KeyWindow exam;
    ASSERT_NE(exam.Open(0, 0), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return exam.Mapped(); }));
    exam.GetHost()->HoldFront(true);
    ASSERT_TRUE(dui::HoldKeyboard(exam, true));
    GtkWidget* window = static_cast<GtkWidget*>(exam.GetHost()->NativeWindow());
    const gulong asks = g_signal_connect(
        window, "unmap-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer hwnd) -> gboolean {
            dui::HoldKeyboard(static_cast<HWND>(hwnd), true);
            return FALSE;
        }),
        static_cast<HWND>(exam));
    OtherProgram other;
    ASSERT_TRUE(other.Open());
    const unsigned long destroyed = exam.GetHost()->NativeWindowId();
    other.Destroy(destroyed);
    ASSERT_TRUE(PumpUntil([&] {
        return exam.Mapped() && exam.GetHost()->NativeWindowId() != destroyed;
    })) << "the window was not made again";
    g_signal_handler_disconnect(window, asks);

    other.TakeFocus();
    EXPECT_TRUE(PumpUntil([&] { return dui::HoldKeyboard(exam, true); }));
    other.Tap(XK_a);
    EXPECT_TRUE(PumpUntil([&] { return !exam.keys.empty(); }))
        << "the key went to " << testing::PrintToString(other.Received());
    EXPECT_THAT(exam.keys, ElementsAre("A"));
    exam.GetHost()->HoldFront(false);
    DestroyWindow(exam);
}

} // namespace
