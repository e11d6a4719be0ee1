/*
 * Exercises a message-loop layer that imitates Win32 windowing calls. Windows are IWindowProc
 * objects made through CreateWindowEx, and messages posted from any thread are dispatched on the
 * UI thread when it pumps. The layer also keeps a z-order with a topmost band and owned windows
 * above their owners, along with timers, modal loops and quit codes. Each test starts from
 * InitUiThread and a fake 1920 by 1080 screen at 96 DPI and must leave no window behind, which
 * TearDown checks through GetZOrder before draining the queue.
 */
#include "platform/win/message_loop.h"
#include "platform/win/screen_info.h"
#include "tests/support/pump_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

namespace {

// A window that records what it receives and lets a test script its answers.
class TestWindow : public IWindowProc {
public:
    // When set and returning true, its result is returned and default processing, including
    // self-deletion on WM_NCDESTROY, is skipped.
    std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT*)> on_message;
    std::vector<UINT> received;
    // Set only on heap objects, which then delete themselves on WM_NCDESTROY.
    bool delete_on_final = false;
    HWND hwnd = nullptr;

    // Clears the handler before destroying the window, so the messages sent during destruction do
    // not reach lambdas whose captured locals, declared after the window, are already destroyed.
    ~TestWindow() override {
        on_message = nullptr;
        if (IsWindow(hwnd)) {
            DestroyWindow(hwnd);
        }
    }

    LRESULT WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override {
        received.push_back(message);
        LRESULT result = 0;
        if (on_message && on_message(window, message, wparam, lparam, &result)) {
            return result;
        }
        // Returns right after delete this, touching no member.
        if (message == WM_NCDESTROY && delete_on_final) {
            delete this;
            return 0;
        }
        return DefWindowProc(window, message, wparam, lparam);
    }

    // Makes a 100 by 50 window of class TestWindow, optionally owned, and keeps the handle, which
    // the tests check against null.
    HWND Create(HWND owner = nullptr, std::uint32_t ex_style = 0) {
        WindowCreateParams params;
        params.owner = owner;
        params.class_name = L"TestWindow";
        params.ex_style = ex_style;
        params.cx = 100;
        params.cy = 50;
        hwnd = CreateWindowEx(this, params);
        return hwnd;
    }
};

// Counts live instances so a test can see whether posted records were freed.
struct Counted {
    static inline int alive = 0;
    Counted() { ++alive; }
    ~Counted() { --alive; }
};

class MessageLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitUiThread();
        InstallScreenInfo(std::make_unique<FakeScreenInfo>(1920, 1080, 96));
        // Reset because the counter is static and shared by every test.
        Counted::alive = 0;
    }
    void TearDown() override {
        EXPECT_TRUE(GetZOrder().empty()) << "a test left windows behind";
        PumpPendingMessages();
    }
};

TEST_F(MessageLoopTest, DeliversPostsFromOtherThreadsInOrderOnTheUiThread) {
    TestWindow window;
    std::vector<WPARAM> values;
    std::vector<bool> on_ui;
    window.on_message = [&](HWND, UINT message, WPARAM wparam, LPARAM, LRESULT*) {
        if (message == WM_USER + 1) {
            values.push_back(wparam);
            on_ui.push_back(IsUiThread());
        }
        return false;
    };
    ASSERT_NE(window.Create(), nullptr);
    // Posts from the worker only queue; nothing is dispatched until the UI thread pumps after the
    // join, so the values must arrive in posting order, 0 to 49.
    std::thread worker([&] {
        for (WPARAM i = 0; i < 50; ++i) {
            EXPECT_TRUE(PostMessage(window.hwnd, WM_USER + 1, i, 0));
        }
        EXPECT_EQ(SendMessage(window.hwnd, WM_USER + 2, 0, 0), 0) << "send only on the UI thread";
    });
    worker.join();
    PumpPendingMessages();
    ASSERT_EQ(values.size(), 50u);
    for (WPARAM i = 0; i < 50; ++i) {
        EXPECT_EQ(values[i], i);
        EXPECT_TRUE(on_ui[i]);
    }
}

TEST_F(MessageLoopTest, FreesRecordsThatCannotBeDelivered) {
    TestWindow window;
    int delivered = 0;
    window.on_message = [&](HWND, UINT message, WPARAM, LPARAM lparam, LRESULT*) {
        if (message == WM_USER + 1) {
            ++delivered;
            delete reinterpret_cast<Counted*>(lparam); // the receiver owns the record
        }
        return false;
    };
    ASSERT_NE(window.Create(), nullptr);

    // PostRecord gives the record to the queued message; the handler deletes it on delivery, so
    // alive returns to 0.
    EXPECT_TRUE(PostRecord(window.hwnd, WM_USER + 1, 0, std::make_unique<Counted>()));
    PumpPendingMessages();
    EXPECT_EQ(delivered, 1);
    EXPECT_EQ(Counted::alive, 0);

    // Queued, then the window dies before the message is dispatched.
    EXPECT_TRUE(PostRecord(window.hwnd, WM_USER + 1, 0, std::make_unique<Counted>()));
    EXPECT_TRUE(PostRecord(window.hwnd, WM_USER + 1, 0, std::make_unique<Counted>()));
    EXPECT_EQ(Counted::alive, 2);
    const HWND dead = window.hwnd;
    // Destroying the window frees both queued records without any pumping: alive goes from 2 to 0.
    DestroyWindow(dead);
    EXPECT_EQ(Counted::alive, 0);

    // Posted to a handle that is already gone.
    EXPECT_FALSE(PostRecord(dead, WM_USER + 1, 0, std::make_unique<Counted>()));
    EXPECT_EQ(Counted::alive, 0);
    PumpPendingMessages();
    // Still 1: neither freed record was delivered afterwards.
    EXPECT_EQ(delivered, 1);
}

TEST_F(MessageLoopTest, DestroysOwnedWindowsFirstThenSendsDestroyAndFinalMessage) {
    std::vector<std::string> order;
    auto* owner = new TestWindow;
    auto* owned = new TestWindow;
    // Both delete themselves on WM_NCDESTROY, so the test never deletes them.
    owner->delete_on_final = owned->delete_on_final = true;
    bool owner_alive_in_final = true;
    auto track = [&](const char* name) {
        // name is captured by value because it is a parameter of track and is gone once track
        // returns; order is captured by reference.
        return [&, name](HWND hwnd, UINT message, WPARAM, LPARAM, LRESULT*) {
            if (message == WM_DESTROY) {
                order.push_back(std::string(name) + ":destroy");
            } else if (message == WM_NCDESTROY) {
                order.push_back(std::string(name) + ":final");
                if (std::string(name) == "owner") {
                    owner_alive_in_final = IsWindow(hwnd);
                }
            }
            return false;
        };
    };
    owner->on_message = track("owner");
    owned->on_message = track("owned");
    const HWND owner_hwnd = owner->Create();
    ASSERT_NE(owned->Create(owner_hwnd), nullptr);
    const HWND owned_hwnd = owned->hwnd;
    SetTimer(owner_hwnd, 7, 1);

    // Default handling of WM_CLOSE destroys the owner; each owned window gets its destroy and
    // final messages before the owner's destroy.
    EXPECT_TRUE(PostMessage(owner_hwnd, WM_CLOSE, 0, 0));
    PumpPendingMessages();
    EXPECT_EQ(order, (std::vector<std::string>{"owned:destroy", "owned:final", "owner:destroy",
                                               "owner:final"}));
    // The owner's handle is already invalid while its own WM_NCDESTROY runs.
    EXPECT_FALSE(owner_alive_in_final);
    EXPECT_FALSE(IsWindow(owner_hwnd));
    EXPECT_FALSE(IsWindow(owned_hwnd));
    PumpMessagesFor(20); // the dead window's timer must not fire into freed memory
}

TEST_F(MessageLoopTest, WindowPosChangingRecordCanBeChanged) {
    TestWindow window;
    window.on_message = [](HWND, UINT message, WPARAM, LPARAM lparam, LRESULT*) {
        if (message == WM_WINDOWPOSCHANGING) {
            auto* pos = reinterpret_cast<WINDOWPOS*>(lparam);
            // Clearing SWP_HIDEWINDOW cancels a hide, and adding 5 shifts every move: SetWindowPos
            // to (10, 20) with size 300 by 200 ends at left 15 and right 315.
            pos->flags &= ~SWP_HIDEWINDOW;
            pos->x += 5;
        }
        return false;
    };
    ASSERT_NE(window.Create(), nullptr);
    ShowWindow(window.hwnd, SW_SHOW);
    ASSERT_TRUE(IsWindowVisible(window.hwnd));

    ShowWindow(window.hwnd, SW_HIDE);
    // Still visible because the handler removed the hide flag.
    EXPECT_TRUE(IsWindowVisible(window.hwnd));

    SetWindowPos(window.hwnd, nullptr, 10, 20, 300, 200, SWP_NOZORDER);
    RECT rect;
    ASSERT_TRUE(GetWindowRect(window.hwnd, &rect));
    EXPECT_EQ(rect.left, 15);
    EXPECT_EQ(rect.top, 20);
    EXPECT_EQ(rect.right, 315);
    EXPECT_EQ(rect.bottom, 220);
    GetClientRect(window.hwnd, &rect);
    // Client width equals window width, 300, so these windows have no frame.
    EXPECT_EQ(rect.right, 300);
    // Comes from the FakeScreenInfo installed in SetUp.
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
}

TEST_F(MessageLoopTest, KeepsTopmostBandAboveOrdinaryWindows) {
    TestWindow a, b, c;
    a.Create();
    b.Create();
    c.Create();
    // Newest on top: c, b, a.
    EXPECT_EQ(GetZOrder(), (std::vector<HWND>{c.hwnd, b.hwnd, a.hwnd}));
    // Entering the topmost band moves a above c and b.
    SetWindowPos(a.hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_TRUE(IsTopmost(a.hwnd));
    // HWND_TOP raises b over c, but only to the top of the ordinary band, below topmost a.
    SetWindowPos(b.hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_EQ(GetZOrder(), (std::vector<HWND>{a.hwnd, b.hwnd, c.hwnd}));
    // HWND_BOTTOM also takes a out of the topmost band and places it last.
    SetWindowPos(a.hwnd, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_FALSE(IsTopmost(a.hwnd));
    EXPECT_EQ(GetZOrder(), (std::vector<HWND>{b.hwnd, c.hwnd, a.hwnd}));
    SetWindowPos(c.hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    // Leaving the topmost band puts c at the top of the ordinary windows, above b.
    SetWindowPos(c.hwnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_FALSE(IsTopmost(c.hwnd));
    EXPECT_EQ(GetZOrder(), (std::vector<HWND>{c.hwnd, b.hwnd, a.hwnd}));
}

TEST_F(MessageLoopTest, KeepsOwnedWindowsAboveTheirOwners) {
    // The exam window is topmost; an alert and a hint it owns come above it, in the topmost band.
    TestWindow exam, other, alert, hint, nested;
    exam.Create();
    SetWindowPos(exam.hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    other.Create();
    // Owned by topmost exam, alert joins the topmost band directly above its owner and so above
    // the ordinary window other.
    alert.Create(exam.hwnd);
    EXPECT_TRUE(IsTopmost(alert.hwnd)) << "owned by a topmost window";
    EXPECT_EQ(GetZOrder(), (std::vector<HWND>{alert.hwnd, exam.hwnd, other.hwnd}));
    hint.Create(exam.hwnd);
    // Each new owned window goes on top: nested over hint over alert.
    nested.Create(alert.hwnd);
    EXPECT_EQ(GetZOrder(),
              (std::vector<HWND>{nested.hwnd, hint.hwnd, alert.hwnd, exam.hwnd, other.hwnd}));

    // Raising the owner again keeps what it owns above it, in the same order.
    SetWindowPos(exam.hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    const auto order = GetZOrder();
    const auto at = [&](HWND h) {
        return std::find(order.begin(), order.end(), h) - order.begin();
    };
    EXPECT_LT(at(alert.hwnd), at(exam.hwnd));
    EXPECT_LT(at(hint.hwnd), at(exam.hwnd));
    EXPECT_LT(at(nested.hwnd), at(alert.hwnd));
    EXPECT_LT(at(hint.hwnd), at(alert.hwnd)) << "owned windows keep their own order";

    // An owned window sent to the bottom stays above its owner.
    SetWindowPos(hint.hwnd, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    const auto after = GetZOrder();
    EXPECT_LT(std::find(after.begin(), after.end(), hint.hwnd) - after.begin(),
              std::find(after.begin(), after.end(), exam.hwnd) - after.begin());

    // An ordinary owner's window stays out of the topmost band.
    TestWindow owned_by_other;
    owned_by_other.Create(other.hwnd);
    EXPECT_FALSE(IsTopmost(owned_by_other.hwnd));
    // Destroying the owners also destroys alert, hint, nested and owned_by_other, so the
    // destructors find no live handles.
    DestroyWindow(exam.hwnd);
    DestroyWindow(other.hwnd);
}

TEST_F(MessageLoopTest, CursorPositionComesFromTheScreenProvider) {
    auto screen = std::make_unique<FakeScreenInfo>(1920, 1080, 96);
    screen->SetCursorPos({321, 654});
    InstallScreenInfo(std::move(screen));
    POINT where{-1, -1};
    ASSERT_TRUE(GetCursorPos(&where));
    EXPECT_EQ(where.x, 321);
    EXPECT_EQ(where.y, 654);
    // A null out-pointer makes it return false.
    EXPECT_FALSE(GetCursorPos(nullptr));
}

TEST_F(MessageLoopTest, ModalLoopsAnswerTheCodeOfTheirOwnClose) {
    TestWindow outer, inner;
    int inner_code = -99;
    outer.on_message = [&](HWND, UINT message, WPARAM, LPARAM, LRESULT*) {
        if (message == WM_USER + 1) {
            // A second modal window from a message handled inside the first one's loop.
            inner.Create();
            PostMessage(outer.hwnd, WM_CLOSE, 4, 0); // aimed at the outer window
            PostMessage(inner.hwnd, WM_CLOSE, 7, 0);
            // The outer close, posted first, does not end this inner loop: the inner loop returns
            // 7 from its own close, and the outer loop later returns 4.
            inner_code = RunModalLoop(inner.hwnd);
            return true;
        }
        return false;
    };
    outer.Create();
    PostMessage(outer.hwnd, WM_USER + 1, 0, 0);
    const int outer_code = RunModalLoop(outer.hwnd);
    EXPECT_EQ(inner_code, 7);
    EXPECT_EQ(outer_code, 4);
    EXPECT_EQ(RunModalLoop(outer.hwnd), -1) << "a dead handle returns at once";
}

TEST_F(MessageLoopTest, WindowFreedDuringItsOwnModalLoopIsNotTouched) {
    auto* window = new TestWindow;
    window->delete_on_final = true;
    const HWND hwnd = window->Create();
    PostMessage(hwnd, WM_CLOSE, 3, 0);
    // The loop returns close code 3 although the close freed the TestWindow on WM_NCDESTROY.
    EXPECT_EQ(RunModalLoop(hwnd), 3);
    EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(MessageLoopTest, TimersRepeatUntilKilled) {
    TestWindow window;
    int ticks = 0;
    window.on_message = [&](HWND hwnd, UINT message, WPARAM wparam, LPARAM, LRESULT*) {
        if (message == WM_TIMER && wparam == 2021) {
            // Killing the timer inside its own WM_TIMER stops it at exactly three ticks.
            if (++ticks == 3) {
                KillTimer(hwnd, 2021);
            }
        }
        return false;
    };
    window.Create();
    // For a window timer, SetTimer returns the id it was given, 2021.
    EXPECT_EQ(SetTimer(window.hwnd, 2021, 5), 2021u);
    EXPECT_TRUE(qs::test::PumpUntil([&] { return ticks >= 3; }));
    PumpMessagesFor(30); // a timer that was not killed would tick on
    EXPECT_EQ(ticks, 3);
    // Killing an id that is already killed returns false.
    EXPECT_FALSE(KillTimer(window.hwnd, 2021));
}

TEST_F(MessageLoopTest, QuitEndsTheMainLoopWithItsCode) {
    TestWindow window;
    window.Create();
    // A quit posted from another thread ends RunMessageLoop on the UI thread with code 5.
    std::thread worker([] { PostQuitMessage(5); });
    EXPECT_EQ(RunMessageLoop(), 5);
    worker.join();
}

} // namespace
