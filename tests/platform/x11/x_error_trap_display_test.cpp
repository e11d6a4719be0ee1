#include "platform/screen/screen_capture.h"
#include "platform/win/desktop_lock.h"
#include "platform/x11/x_error_trap.h"

#include <gtest/gtest.h>

// Xlib's macros (None, Bool, Status) would break the test framework's headers: it comes after.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// Stands for the handler the process had before any of ours ran (the toolkit's, on the
// desktop): every error that reaches it escaped the trap it belonged to.
std::atomic<int> g_escaped{0};
int CountEscapedError(Display*, XErrorEvent*) {
    g_escaped.fetch_add(1);
    return 0;
}

class XErrorTrapDisplayTest : public testing::Test {
protected:
    void SetUp() override {
        qs::x11::InitThreads();
        g_escaped = 0;
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "needs an X display";
        }
        display_ = XOpenDisplay(nullptr);
        if (display_ == nullptr) {
            GTEST_SKIP() << "needs an X display";
        }
    }
    void TearDown() override {
        if (display_ != nullptr) {
            XDeleteProperty(display_, DefaultRootWindow(display_),
                            XInternAtom(display_, "_NET_CLIENT_LIST", False));
            XCloseDisplay(display_);
        }
    }

    // Window ids that belong to nobody: every request about them fails.
    std::vector<unsigned long> GoneWindows() const {
        const unsigned long base = XAllocID(display_);
        return {base + 0x1001, base + 0x1002, base + 0x1003};
    }

    Display* display_ = nullptr;
};

// Asks the server about a window that is gone: one BadWindow error.
void AskAboutGoneWindow(Display* display, unsigned long window) {
    XWindowAttributes attributes;
    XGetWindowAttributes(display, window, &attributes);
}

TEST_F(XErrorTrapDisplayTest, ATrapTakesTheErrorsOfItsOwnConnectionOnly) {
    XSetErrorHandler(&CountEscapedError);
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const unsigned long gone = GoneWindows().front();
    {
        qs::x11::ErrorTrap trap(display_);
        AskAboutGoneWindow(display_, gone);
        AskAboutGoneWindow(other, gone); // no trap on this connection: the process's handler
        XSync(other, False);
        const std::vector<qs::x11::XErrorRecord> errors = trap.Errors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].errorCode, BadWindow);
        EXPECT_EQ(errors[0].resource, gone);
        EXPECT_EQ(g_escaped.load(), 1);
    }
    // Closed: the connection's errors go to the process's handler again.
    AskAboutGoneWindow(display_, gone);
    XSync(display_, False);
    EXPECT_EQ(g_escaped.load(), 2);
    XCloseDisplay(other);
    EXPECT_EQ(XSetErrorHandler(nullptr), &CountEscapedError);
}

TEST_F(XErrorTrapDisplayTest, NestedTrapsTakeTheirOwnRequestsErrorsAndTellThemBySerial) {
    XSetErrorHandler(&CountEscapedError);
    const unsigned long gone = GoneWindows().front();
    qs::x11::ErrorTrap outer(display_);
    AskAboutGoneWindow(display_, gone);
    {
        qs::x11::ErrorTrap inner(display_);
        const unsigned long first = NextRequest(display_);
        AskAboutGoneWindow(display_, gone);
        AskAboutGoneWindow(display_, gone);
        EXPECT_EQ(inner.Errors().size(), 2u);
        EXPECT_EQ(inner.ErrorsSince(first).size(), 2u);
        EXPECT_TRUE(inner.ErrorsSince(NextRequest(display_)).empty());
    }
    EXPECT_EQ(outer.Errors().size(), 1u);
    EXPECT_EQ(g_escaped.load(), 0);
}

TEST_F(XErrorTrapDisplayTest, TheLockSweepAndScreenCaptureKeepTheirErrorsAndTheProcessHandler) {
    // A desktop whose window list names windows that are gone, as when a window closes between
    // the manager's list and the sweep, and an excluded window that is gone too: each sweep and
    // each capture meets errors on its own connection.
    const std::vector<unsigned long> gone = GoneWindows();
    XChangeProperty(display_, DefaultRootWindow(display_),
                    XInternAtom(display_, "_NET_CLIENT_LIST", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(gone.data()),
                    static_cast<int>(gone.size()));
    XSync(display_, False);
    qs::screen::SetWindowCaptureExcluded(gone.front(), true);

    XSetErrorHandler(&CountEscapedError);
    auto lock = qs::win::CreateX11DesktopLock(testing::TempDir() + "desktop_lock.txt");
    ASSERT_NE(lock, nullptr);
    constexpr int kRounds = 40;
    std::atomic<int> captures{0};
    std::atomic<bool> capturing{true};
    // The sweep goes on for as long as the captures run, so the two overlap throughout.
    std::thread sweep([&] {
        while (capturing.load()) {
            lock->CloseOneWindowTitled({"任务管理器"});
            lock->HidePanels();
            lock->ShowPanels();
        }
    });
    std::thread capture([&] {
        for (int i = 0; i < kRounds; ++i) {
            qs::screen::ScreenImage image;
            std::string error;
            if (qs::screen::CaptureScreen(image, error)) {
                captures.fetch_add(1);
            }
        }
        capturing = false;
    });
    sweep.join();
    capture.join();
    lock.reset();
    qs::screen::SetWindowCaptureExcluded(gone.front(), false);

    EXPECT_EQ(captures.load(), kRounds);
    EXPECT_EQ(g_escaped.load(), 0) << "errors left their traps";
    // The handler in place now is still the process's own.
    EXPECT_EQ(XSetErrorHandler(nullptr), &CountEscapedError) << "a trap's handler stayed installed";
}

} // namespace
