#include "app/keyboard_hook.h"
#include "tests/support/test_paths.h"
#include "hub/qs_web_exam_system_dlg.h"
#include "platform/win/desktop_lock.h"
#include "platform/win/desktop_lock_state.h"
#include "platform/win/keep_awake.h"
#include "platform/win/message_loop.h"
#include "platform/x11/x_error_trap.h"
#include "tests/net/net_test_env.h"
#include "ui/window_messages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>

// Xlib's macros (None, Bool, Status) would break the test framework's headers: it comes after.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

extern char** environ;

namespace {

// An environment variable removed for a scope and put back after it.
class ScopedUnsetEnv {
public:
    explicit ScopedUnsetEnv(const char* name) : name_(name) {
        if (const char* value = std::getenv(name); value != nullptr) {
            saved_ = value;
        }
        ::unsetenv(name);
    }
    ~ScopedUnsetEnv() {
        if (saved_) {
            ::setenv(name_, saved_->c_str(), 1);
        }
    }
    ScopedUnsetEnv(const ScopedUnsetEnv&) = delete;
    ScopedUnsetEnv& operator=(const ScopedUnsetEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> saved_;
};

using testing::ElementsAre;

// An X client of the test: its own connection, its windows, what reaches them.
class XClient {
public:
    XClient() : display_(XOpenDisplay(nullptr)) {}
    ~XClient() {
        if (display_ != nullptr) {
            XCloseDisplay(display_);
        }
    }
    Display* display() const { return display_; }

    Window MakeWindow(const std::string& title) {
        const Window window = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 10, 10,
                                                  200, 100, 0, 0, 0xffffff);
        XSelectInput(display_, window, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
        Xutf8SetWMProperties(display_, window, title.c_str(), title.c_str(), nullptr, 0, nullptr,
                             nullptr, nullptr);
        const Atom net_name = XInternAtom(display_, "_NET_WM_NAME", False);
        const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
        XChangeProperty(display_, window, net_name, utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title.data()),
                        static_cast<int>(title.size()));
        Atom protocols[] = {XInternAtom(display_, "WM_DELETE_WINDOW", False)};
        XSetWMProtocols(display_, window, protocols, 1);
        return window;
    }
    void MapAndWait(Window window) {
        XMapWindow(display_, window);
        XSync(display_, False);
        for (int i = 0; i < 100 && MapState(window) != IsViewable; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    int MapState(Window window) {
        XWindowAttributes attributes;
        XSync(display_, False);
        return XGetWindowAttributes(display_, window, &attributes) ? attributes.map_state : -1;
    }
    void SetAtoms(Window window, const char* property, const std::vector<const char*>& values) {
        std::vector<Atom> atoms;
        for (const char* value : values) {
            atoms.push_back(XInternAtom(display_, value, False));
        }
        XChangeProperty(display_, window, XInternAtom(display_, property, False), XA_ATOM, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(atoms.data()),
                        static_cast<int>(atoms.size()));
        XSync(display_, False);
    }
    void SetWorkArea(const std::vector<long>& values) {
        XChangeProperty(display_, DefaultRootWindow(display_),
                        XInternAtom(display_, "_NET_WORKAREA", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(values.data()),
                        static_cast<int>(values.size()));
        XSync(display_, False);
    }
    std::vector<long> WorkArea() {
        std::vector<long> values;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        XSync(display_, False);
        if (XGetWindowProperty(display_, DefaultRootWindow(display_),
                               XInternAtom(display_, "_NET_WORKAREA", False), 0, 64, False,
                               XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
            data != nullptr) {
            const auto* items = reinterpret_cast<const long*>(data);
            values.assign(items, items + count);
            XFree(data);
        }
        return values;
    }
    // A viewable top-level window of the process (by its _NET_WM_PID), or 0. Windows come and go
    // while the tree is walked: the errors of one gone meanwhile are the walk's own.
    Window FindWindowOfProcess(pid_t pid) {
        qs::x11::ErrorTrap trap(display_);
        return FindWindowOfProcess(DefaultRootWindow(display_), pid);
    }
    Window FindWindowOfProcess(Window parent, pid_t pid) {
        Window root = 0;
        Window parentOfParent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display_, parent, &root, &parentOfParent, &children, &count)) {
            return 0;
        }
        Window found = 0;
        const Atom netPid = XInternAtom(display_, "_NET_WM_PID", False);
        for (unsigned int i = 0; i < count && found == 0; ++i) {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0;
            unsigned long after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display_, children[i], netPid, 0, 1, False, XA_CARDINAL, &type,
                                   &format, &items, &after, &data) == Success &&
                data != nullptr) {
                if (items == 1 && static_cast<pid_t>(*reinterpret_cast<const long*>(data)) == pid &&
                    MapState(children[i]) == IsViewable) {
                    found = children[i];
                }
                XFree(data);
            }
            if (found == 0) {
                found = FindWindowOfProcess(children[i], pid);
            }
        }
        if (children != nullptr) {
            XFree(children);
        }
        return found;
    }
    // What a window manager sends when the user clicks a window's close button.
    void RequestClose(Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] =
            static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, window, False, NoEventMask, &event);
        XSync(display_, False);
    }
    // The key events and close requests that reached the window so far, as text.
    std::vector<std::string> Received(Window window) {
        std::vector<std::string> received;
        XSync(display_, False);
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.xany.window != window) {
                continue;
            }
            if (event.type == KeyPress || event.type == KeyRelease) {
                const KeySym symbol = XLookupKeysym(&event.xkey, 0);
                const char* name = XKeysymToString(symbol);
                received.push_back(std::string(event.type == KeyPress ? "+" : "-") +
                                   (name ? name : "?"));
            } else if (event.type == ClientMessage) {
                received.push_back("close request");
            }
        }
        return received;
    }
    void Key(KeySym symbol, bool down) {
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, symbol), down ? True : False, 0);
        XSync(display_, False);
    }
    void Tap(KeySym symbol) {
        Key(symbol, true);
        Key(symbol, false);
    }

private:
    Display* display_;
};

// Stands in for the hub's window: counts what the filter posts.
class HubRecorder : public IWindowProc {
public:
    HubRecorder() {
        WindowCreateParams params;
        params.class_name = L"HubRecorder";
        hwnd_ = CreateWindowEx(this, params);
    }
    ~HubRecorder() override { DestroyWindow(hwnd_); }
    LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) override {
        if (message == WM_ESCAPE_KEY) {
            posts.push_back("escape");
        } else if (message == WM_REFOCUS_PAGE) {
            posts.push_back("refocus");
        } else if (message == WM_WIN_KEY_RELEASED) {
            posts.push_back("win released " + std::to_string(wparam) + "," +
                            std::to_string(lparam));
        }
        return DefWindowProc(hwnd, message, wparam, lparam);
    }
    HWND hwnd() const { return hwnd_; }
    std::vector<std::string> posts;

private:
    HWND hwnd_ = nullptr;
};

class AppDisplayTest : public testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr || client_.display() == nullptr) {
            GTEST_SKIP() << "needs an X display";
        }
        InitUiThread();
    }
    std::string LockStateFile() const { return (folders_.Data() / "desktop_lock.txt").string(); }
    std::vector<std::string> AtomNames(Window window, const char* property) {
        std::vector<std::string> names;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        XSync(client_.display(), False);
        if (XGetWindowProperty(client_.display(), window,
                               XInternAtom(client_.display(), property, False), 0, 64, False,
                               AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
            data != nullptr) {
            for (unsigned long i = 0; i < count; ++i) {
                const unsigned long value =
                    reinterpret_cast<const unsigned long*>(data)[i] & 0xFFFFFFFFul;
                char* name = type == XA_ATOM ? XGetAtomName(client_.display(), value) : nullptr;
                names.push_back(name != nullptr ? name : std::to_string(value));
                XFree(name);
            }
            XFree(data);
        }
        return names;
    }
    Window MakeDock(const char* title) {
        const Window dock = client_.MakeWindow(title);
        XClassHint hint{const_cast<char*>("panel"), const_cast<char*>("Panel")};
        XSetClassHint(client_.display(), dock, &hint);
        client_.SetAtoms(dock, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DOCK"});
        return dock;
    }
    // Types a key that always goes through and collects what the window received up to it:
    // the server keeps the order of a keyboard held for a decision, so once the marker is there
    // every key typed before it has been decided.
    std::vector<std::string> ReceivedUpToMarker(Window window) {
        client_.Tap(XK_b);
        std::vector<std::string> received;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::find(received.begin(), received.end(), "-b") == received.end() &&
               std::chrono::steady_clock::now() < until) {
            PumpMessagesFor(10);
            for (std::string& key : client_.Received(window)) {
                received.push_back(std::move(key));
            }
        }
        EXPECT_THAT(received, testing::IsSupersetOf({"+b", "-b"})) << "the marker never came";
        std::erase_if(received, [](const std::string& key) { return key == "+b" || key == "-b"; });
        return received;
    }
    qs::test::NetTestFolders folders_;
    XClient client_;
};

// The filter's verdict on each key decides what the focused window gets: a press the filter lets
// through arrives, one it swallows does not, and the Win key's release stays with the filter.
TEST_F(AppDisplayTest, TheFiltersVerdictDecidesWhatTheFocusedWindowGets) {
    HubRecorder hub;
    g_hMainDlgWnd = hub.hwnd();
    const Window window = client_.MakeWindow("exam page");
    client_.MapAndWait(window);
    XSetInputFocus(client_.display(), window, RevertToParent, CurrentTime);
    client_.Received(window);
    KeyboardHook hook;
    hook.Install();
    ASSERT_TRUE(hook.Installed());

    struct Case {
        const char* name;
        std::vector<std::pair<KeySym, bool>> keys; // down or up, in order
        std::vector<std::string> received;
    };
    const std::vector<Case> cases = {
        {"typing", {{XK_a, true}, {XK_a, false}}, {"+a", "-a"}},
        // Win+Space switches the input method: it goes on, and so does the Win key's release.
        {"Win+Space",
         {{XK_Super_L, true}, {XK_space, true}, {XK_space, false}, {XK_Super_L, false}},
         {"+space", "-space", "-Super_L"}},
        // Win+D's press is swallowed, its release and the Win key's then go on.
        {"Win+D",
         {{XK_Super_L, true}, {XK_d, true}, {XK_d, false}, {XK_Super_L, false}},
         {"-d", "-Super_L"}},
        {"Alt+Tab",
         {{XK_Alt_L, true}, {XK_Tab, true}, {XK_Tab, false}, {XK_Alt_L, false}},
         {"+Alt_L", "-Alt_L"}},
        {"Ctrl+W",
         {{XK_Control_L, true}, {XK_w, true}, {XK_w, false}, {XK_Control_L, false}},
         {"+Control_L", "-Control_L"}},
        {"Esc", {{XK_Escape, true}, {XK_Escape, false}}, {}},
        {"Win alone", {{XK_Super_L, true}, {XK_Super_L, false}}, {}},
    };
    for (const Case& c : cases) {
        hub.posts.clear();
        for (const auto& [key, down] : c.keys) {
            client_.Key(key, down);
        }
        EXPECT_EQ(ReceivedUpToMarker(window), c.received) << c.name;
    }
    g_hMainDlgWnd = nullptr;
}

// A window manager holds some combinations itself: each one the filter cannot keep is logged,
// the filter does not count as installed, and every other combination (Esc without Alt among
// them) is still kept.
TEST_F(AppDisplayTest, CombinationsAnotherProgramHoldsAreLoggedAndTheOthersStayKept) {
    HubRecorder hub;
    g_hMainDlgWnd = hub.hwnd();
    const Window window = client_.MakeWindow("exam page");
    client_.MapAndWait(window);
    XSetInputFocus(client_.display(), window, RevertToParent, CurrentTime);
    client_.Received(window);
    XClient manager;
    ASSERT_NE(manager.display(), nullptr);
    const Window root = DefaultRootWindow(manager.display());
    for (KeySym key : {XK_Tab, XK_Escape}) {
        XGrabKey(manager.display(), XKeysymToKeycode(manager.display(), key), Mod1Mask, root, False,
                 GrabModeAsync, GrabModeAsync);
    }
    XSync(manager.display(), False);

    KeyboardHook hook;
    hook.Install();
    EXPECT_FALSE(hook.Installed()) << "the filter counted itself installed";
    const std::string log = folders_.ReadLog("hook.txt");
    EXPECT_NE(log.find("Alt+Tab"), std::string::npos) << log;
    EXPECT_NE(log.find("Alt+Esc"), std::string::npos) << log;

    client_.Tap(XK_Escape);
    client_.Key(XK_Control_L, true);
    client_.Tap(XK_Escape);
    client_.Key(XK_Control_L, false);
    client_.Key(XK_Shift_L, true);
    client_.Tap(XK_Escape);
    client_.Key(XK_Shift_L, false);
    EXPECT_THAT(ReceivedUpToMarker(window),
                ElementsAre("+Control_L", "-Control_L", "+Shift_L", "-Shift_L"));
    g_hMainDlgWnd = nullptr;
}

TEST_F(AppDisplayTest, TheFilterKeepsItsCombinationsFromTheFocusedWindowAndLetsTypingThrough) {
    HubRecorder hub;
    g_hMainDlgWnd = hub.hwnd();
    const Window window = client_.MakeWindow("exam page");
    client_.MapAndWait(window);
    XSetInputFocus(client_.display(), window, RevertToParent, CurrentTime);
    client_.Received(window);

    KeyboardHook hook;
    ASSERT_EQ(hook.Install(), KeyboardHook::Result::Installed);
    PumpMessagesFor(100);

    client_.Tap(XK_a);
    client_.Key(XK_Alt_L, true);
    client_.Tap(XK_Tab);
    client_.Key(XK_Alt_L, false);
    client_.Tap(XK_Escape);
    client_.Key(XK_Control_L, true);
    client_.Tap(XK_w);
    client_.Key(XK_Control_L, false);
    client_.Tap(XK_Super_L);
    client_.Tap(XK_b);
    PumpMessagesFor(400);

    EXPECT_THAT(client_.Received(window), ElementsAre("+a", "-a", "+Alt_L", "-Alt_L", "+Control_L",
                                                      "-Control_L", "+b", "-b"));
    EXPECT_THAT(hub.posts, ElementsAre("escape", "escape", "win released 91,68"));

    // Without the filter every key reaches the window again.
    hook.Remove();
    client_.Tap(XK_Escape);
    PumpMessagesFor(100);
    EXPECT_THAT(client_.Received(window), ElementsAre("+Escape", "-Escape"));
    g_hMainDlgWnd = nullptr;
}

TEST_F(AppDisplayTest, TheDesktopLockHidesThePanelsAndThoseShownSinceAndBringsThemAllBack) {
    const Window dock = MakeDock("panel");
    client_.MapAndWait(dock);
    const Window other = client_.MakeWindow("editor");
    client_.MapAndWait(other);
    client_.SetWorkArea({0, 0, 1280, 994});

    auto lock = qs::win::CreateX11DesktopLock(LockStateFile());
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(lock->HidePanels(), qs::win::PanelsHidden::Hidden);
    EXPECT_EQ(client_.MapState(dock), IsUnmapped);
    EXPECT_EQ(client_.MapState(other), IsViewable);
    // The desktop grows its work area over the hidden panel; a second lock changes nothing.
    client_.SetWorkArea({0, 0, 1280, 1024});
    EXPECT_EQ(lock->HidePanels(), qs::win::PanelsHidden::Hidden);
    EXPECT_EQ(client_.MapState(dock), IsUnmapped);
    // A panel shown while locked (one the desktop made for a new monitor) is hidden by the next
    // lock too, and comes back with the first.
    const Window second = MakeDock("panel-2");
    client_.MapAndWait(second);
    EXPECT_EQ(lock->HidePanels(), qs::win::PanelsHidden::Hidden);
    EXPECT_EQ(client_.MapState(second), IsUnmapped);
    lock->ShowPanels();
    EXPECT_EQ(client_.MapState(dock), IsViewable);
    EXPECT_EQ(client_.MapState(second), IsViewable);
    EXPECT_THAT(client_.WorkArea(), ElementsAre(0, 0, 1280, 994));
    // Unlocking again leaves a visible panel and the work area alone.
    client_.SetWorkArea({0, 0, 1280, 900});
    lock->ShowPanels();
    EXPECT_THAT(client_.WorkArea(), ElementsAre(0, 0, 1280, 900));
}

TEST_F(AppDisplayTest, TheLockKeepsTheWayBackBeforeHidingAndPanelsReturnWithTheirStates) {
    const Window dock = MakeDock("panel");
    client_.SetAtoms(dock, "_NET_WM_STATE", {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR"});
    const unsigned long all_desktops = 0xFFFFFFFF;
    XChangeProperty(client_.display(), dock,
                    XInternAtom(client_.display(), "_NET_WM_DESKTOP", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&all_desktops), 1);
    client_.MapAndWait(dock);
    client_.SetWorkArea({0, 30, 1280, 994});

    auto lock = qs::win::CreateX11DesktopLock(LockStateFile());
    ASSERT_NE(lock, nullptr);
    ASSERT_EQ(lock->HidePanels(), qs::win::PanelsHidden::Hidden);
    EXPECT_EQ(client_.MapState(dock), IsUnmapped);
    qs::win::KeptDesktopLock kept;
    ASSERT_TRUE(qs::win::LoadDesktopLockState(LockStateFile(), kept));
    EXPECT_EQ(kept.display, DisplayString(client_.display()));
    EXPECT_THAT(kept.workArea, ElementsAre(0, 30, 1280, 994));
    ASSERT_EQ(kept.panels.size(), 1u);
    EXPECT_EQ(kept.panels[0].window, dock);
    EXPECT_EQ(kept.panels[0].windowClass, "panel Panel");
    EXPECT_EQ(kept.panels[0].desktop, 0xFFFFFFFFL);
    EXPECT_THAT(kept.panels[0].states,
                ElementsAre("_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR"));

    // A window manager drops a withdrawn window's states; they come back with the panel.
    XDeleteProperty(client_.display(), dock,
                    XInternAtom(client_.display(), "_NET_WM_STATE", False));
    XDeleteProperty(client_.display(), dock,
                    XInternAtom(client_.display(), "_NET_WM_DESKTOP", False));
    XSync(client_.display(), False);
    lock->ShowPanels();
    EXPECT_EQ(client_.MapState(dock), IsViewable);
    EXPECT_THAT(AtomNames(dock, "_NET_WM_STATE"),
                ElementsAre("_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR"));
    EXPECT_THAT(AtomNames(dock, "_NET_WM_DESKTOP"), ElementsAre(std::to_string(all_desktops)));
    EXPECT_FALSE(std::filesystem::exists(LockStateFile()));
}

TEST_F(AppDisplayTest, PanelsLeftHiddenByAProgramThatDiedComeBackWithTheNextLock) {
    const Window dock = MakeDock("panel");
    client_.MapAndWait(dock);
    // A window of another kind under a kept id (its panel went, a new window took the id) is
    // not the kept panel.
    const Window stranger = client_.MakeWindow("editor");
    client_.MapAndWait(stranger);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The program that dies while locked: its own connection, no unlock.
        auto lock = qs::win::CreateX11DesktopLock(LockStateFile());
        const bool hidden = lock && lock->HidePanels() == qs::win::PanelsHidden::Hidden;
        ::kill(::getpid(), hidden ? SIGKILL : SIGABRT);
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child hid nothing";
    EXPECT_EQ(client_.MapState(dock), IsUnmapped);

    qs::win::KeptDesktopLock kept;
    ASSERT_TRUE(qs::win::LoadDesktopLockState(LockStateFile(), kept));
    kept.panels.push_back({stranger, "editor Editor", -1, {}});
    XUnmapWindow(client_.display(), stranger);
    std::string error;
    ASSERT_TRUE(qs::win::SaveDesktopLockState(LockStateFile(), kept, error)) << error;

    auto next = qs::win::CreateX11DesktopLock(LockStateFile());
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->RestoreLeftBehind(), 1);
    EXPECT_EQ(client_.MapState(dock), IsViewable);
    EXPECT_EQ(client_.MapState(stranger), IsUnmapped);
    EXPECT_FALSE(std::filesystem::exists(LockStateFile()));
    // Nothing left: the next start puts nothing back.
    EXPECT_EQ(next->RestoreLeftBehind(), 0);
}

TEST_F(AppDisplayTest, WithoutAWayBackThePanelsStayShown) {
    const Window dock = MakeDock("panel");
    client_.MapAndWait(dock);
    auto lock =
        qs::win::CreateX11DesktopLock((folders_.Data() / "missing/desktop_lock.txt").string());
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(lock->HidePanels(), qs::win::PanelsHidden::NotKept);
    EXPECT_EQ(client_.MapState(dock), IsViewable);
}

TEST_F(AppDisplayTest, TaskManagersCloseOneAtATimeInTheOrderOfTheirTitles) {
    const Window second = client_.MakeWindow("任务管理器");
    const Window first = client_.MakeWindow("Windows 任务管理器");
    const Window monitor = client_.MakeWindow("System Monitor");
    const Window page = client_.MakeWindow("exam page");
    for (Window window : {second, first, monitor, page}) {
        client_.MapAndWait(window);
        client_.Received(window);
    }
    auto lock = qs::win::CreateX11DesktopLock(LockStateFile());
    ASSERT_NE(lock, nullptr);
    const std::vector<std::string> titles = TaskManagerTitles();
    EXPECT_EQ(lock->CloseOneWindowTitled(titles), "Windows 任务管理器");
    EXPECT_EQ(client_.MapState(first), IsUnmapped);
    EXPECT_THAT(client_.Received(first), ElementsAre("close request"));
    EXPECT_EQ(client_.MapState(second), IsViewable);
    EXPECT_EQ(lock->CloseOneWindowTitled(titles), "任务管理器");
    EXPECT_EQ(lock->CloseOneWindowTitled(titles), "System Monitor");
    EXPECT_EQ(lock->CloseOneWindowTitled(titles), "");
    EXPECT_EQ(client_.MapState(page), IsViewable);
    EXPECT_TRUE(client_.Received(page).empty());
}

TEST_F(AppDisplayTest, ATaskManagerTitledOnlyInCompoundTextIsClosedToo) {
    // As xterm names itself in a Chinese locale: WM_NAME in COMPOUND_TEXT, no _NET_WM_NAME.
    const Window window = XCreateSimpleWindow(
        client_.display(), DefaultRootWindow(client_.display()), 10, 10, 200, 100, 0, 0, 0xffffff);
    XSelectInput(client_.display(), window, StructureNotifyMask);
    char title[] = "任务管理器";
    char* list[] = {title};
    XTextProperty name{};
    ASSERT_EQ(Xutf8TextListToTextProperty(client_.display(), list, 1, XCompoundTextStyle, &name),
              Success);
    EXPECT_EQ(name.encoding, XInternAtom(client_.display(), "COMPOUND_TEXT", False));
    XSetWMName(client_.display(), window, &name);
    XFree(name.value);
    client_.MapAndWait(window);

    auto lock = qs::win::CreateX11DesktopLock(LockStateFile());
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(lock->CloseOneWindowTitled(TaskManagerTitles()), "任务管理器");
    EXPECT_EQ(client_.MapState(window), IsUnmapped);
}

TEST_F(AppDisplayTest, KeepAwakeSuspendsTheScreenSaverUntilReleased) {
    qs::win::KeepAwake awake;
    const std::vector<std::string> held = awake.Hold("test");
    EXPECT_THAT(held, testing::Contains("x11"));
    awake.Release();
    EXPECT_TRUE(awake.Held().empty());
}

// The program itself, started twice.
class QSExamProcessTest : public AppDisplayTest {
protected:
    void SetUp() override {
        AppDisplayTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        const std::filesystem::path bin = qs::test::BinaryDir() / "bin";
        for (const auto& entry :
             std::filesystem::directory_iterator(qs::test::SourceDir() / "resources/program")) {
            std::filesystem::copy(entry.path(), folders_.Program() / entry.path().filename(),
                                  std::filesystem::copy_options::recursive |
                                      std::filesystem::copy_options::overwrite_existing);
        }
        std::filesystem::create_directories(folders_.Root() / "home");
        ::setenv("HOME", (folders_.Root() / "home").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (folders_.Root() / "cache").c_str(), 1);
        // Without start data the first program stops at its message and waits for the
        // candidate: it stays up for the second start.
        exam_ = (bin / "QSExam").string();
    }

    static pid_t Spawn(const std::string& program, std::vector<std::string> arguments) {
        std::vector<char*> argv;
        std::string first = program;
        argv.push_back(first.data());
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        pid_t pid = -1;
        posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
        return pid;
    }

    // A start that is refused tells the candidate that the program runs already, and ends once
    // the candidate closes its box (the first program, with a message window open, leaves that
    // to it).
    static void ExpectRefusedWithABox(pid_t start, const char* which) {
        SCOPED_TRACE(which);
        ASSERT_GT(start, 0);
        XClient desktop;
        Window box = 0;
        int status = -1;
        bool ended = false;
        for (int i = 0; i < 300 && box == 0 && !ended; ++i) {
            box = desktop.FindWindowOfProcess(start);
            ended = box == 0 && ::waitpid(start, &status, WNOHANG) == start;
            if (box == 0 && !ended) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        if (box == 0 && !ended) {
            EndProgram(start, which);
        }
        ASSERT_NE(box, 0u) << "the start showed no box";
        EXPECT_EQ(::waitpid(start, &status, WNOHANG), 0) << "the start ended before its box";
        desktop.RequestClose(box);
        for (int i = 0; i < 300 && !ended; ++i) {
            ended = ::waitpid(start, &status, WNOHANG) == start;
            if (!ended) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        ASSERT_TRUE(ended);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    int HubStarts() const { return Count(folders_.ReadLog("base.txt"), "ipath:["); }
    static int Count(const std::string& text, const std::string& part) {
        int count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
            ++count;
        }
        return count;
    }

    // Ends a program started here: with the session's end signal, and killed when it has not
    // ended within `wait` (a minute unless said). What most of these tests check is done by then;
    // a program that outlives the signal is reported on the test's output (the orderly exit
    // itself is tested on a desktop with a window manager, in the exam). True when the signal
    // ended it.
    static bool EndProgram(pid_t pid, const char* which,
                           std::chrono::seconds wait = std::chrono::seconds(60)) {
        ::kill(pid, SIGTERM);
        int status = 0;
        const auto until = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < until) {
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::cout << "note: " << which << " had not ended " << wait.count()
                  << " s after SIGTERM; killed\n";
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return false;
    }

    std::string exam_;
};

// What the program writes for the candidate (logs, settings, the registry file, the debug
// switches) is the candidate's alone, whatever file-creation mask it was started with.
// Started as from a root shell of su or sudo: no runtime folder, no session bus and no say about
// the accessibility bridge in the environment.
TEST_F(QSExamProcessTest, WhatItWritesIsTheCandidatesAlone) {
    const mode_t saved = ::umask(022);
    ScopedUnsetEnv no_runtime("XDG_RUNTIME_DIR");
    ScopedUnsetEnv no_bus("DBUS_SESSION_BUS_ADDRESS");
    ScopedUnsetEnv no_bridge_setting("NO_AT_BRIDGE");
    const pid_t exam = Spawn(exam_, {});
    ::umask(saved);
    ASSERT_GT(exam, 0);
    for (int i = 0; i < 300 && HubStarts() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(HubStarts(), 1) << "the program never started its hub";
    namespace fs = std::filesystem;
    std::vector<std::string> open;
    int files = 0;
    for (const fs::path& top : {folders_.Data(), folders_.Root() / "cache"}) {
        if (!fs::exists(top)) {
            continue;
        }
        if ((fs::status(top).permissions() & (fs::perms::group_all | fs::perms::others_all)) !=
            fs::perms::none) {
            open.push_back(top.string());
        }
        for (const auto& entry : fs::recursive_directory_iterator(top)) {
            if (entry.is_symlink()) {
                continue;
            }
            files += entry.is_regular_file() ? 1 : 0;
            if ((entry.status().permissions() & (fs::perms::group_all | fs::perms::others_all)) !=
                fs::perms::none) {
                open.push_back(entry.path().string());
            }
        }
    }
    EXPECT_GT(files, 2);
    EXPECT_TRUE(open.empty()) << testing::PrintToString(open);
    // The accessibility bus, which a session without a runtime folder keeps in the cache folder,
    // was never started.
    EXPECT_FALSE(fs::exists(folders_.Root() / "cache" / "at-spi"));
    EndProgram(exam, "the program");
}

// The session ends while the start's crash-report offer waits for the candidate: the box closes
// unanswered, the program ends, and the report stays to be offered at the next start.
TEST_F(QSExamProcessTest, TheSessionsEndClosesTheCrashReportOfferAndKeepsTheReport) {
    folders_.WriteServices("[services]\ncrash_reports=https://127.0.0.1:9\n");
    const std::filesystem::path report = folders_.Data() / "crash" / "report-1";
    std::filesystem::create_directories(report);
    std::ofstream(report / "backtrace.txt") << "SIGSEGV\n";
    std::ofstream(report / "report.ready");
    const pid_t exam = Spawn(exam_, {});
    ASSERT_GT(exam, 0);
    XClient desktop;
    Window box = 0;
    for (int i = 0; i < 300 && box == 0; ++i) {
        box = desktop.FindWindowOfProcess(exam);
        if (box == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    ASSERT_NE(box, 0u) << "the crash-report offer was not shown";
    EXPECT_EQ(HubStarts(), 0) << "the hub started before the offer was answered";
    EXPECT_TRUE(EndProgram(exam, "the program", std::chrono::seconds(30)))
        << "the program waited for an answer after the session's end";
    EXPECT_TRUE(std::filesystem::exists(report / "report.ready"));
    EXPECT_EQ(HubStarts(), 0);
}

TEST_F(QSExamProcessTest, ASecondStartEndsAndTheFirstKeepsRunning) {
    std::filesystem::create_directories(folders_.Root() / "home" / "Desktop");
    const pid_t first = Spawn(exam_, {});
    ASSERT_GT(first, 0);
    for (int i = 0; i < 300 && HubStarts() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(HubStarts(), 1) << "the first program never started its hub";

    const pid_t second = Spawn(exam_, {});
    ExpectRefusedWithABox(second, "the second start");
    // A start given a runtime folder of its own is still on the first one's data folder: it is
    // refused as well, before it changes anything the first one holds.
    const std::filesystem::path runtime = folders_.Root() / "runtime-2";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    const char* savedRuntime = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = savedRuntime != nullptr ? savedRuntime : "";
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    const pid_t elsewhere = Spawn(exam_, {});
    if (savedRuntime != nullptr) {
        ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_RUNTIME_DIR");
    }
    ExpectRefusedWithABox(elsewhere, "the start with another runtime folder");
    int status = -1;
    EXPECT_EQ(Count(folders_.ReadLog("base.txt"), "another start of the program is running"), 2);
    // Each told the first one, which answered: over its open message window it shows no notice,
    // so each showed its own box.
    EXPECT_EQ(Count(folders_.ReadLog("base.txt"),
                    "the running program cannot show the candidate a notice now"),
              2);
    EXPECT_EQ(::waitpid(first, &status, WNOHANG), 0) << "the first program ended";
    EXPECT_EQ(HubStarts(), 1);
    // The first one's start-up went as far as the desktop shortcut; the second never got there
    // (it would have written the same file, so its absence is checked by the count above).
    EXPECT_TRUE(std::filesystem::exists(folders_.Root() / "home/Desktop/考试客户端.desktop"));

    // A program on a data folder of its own is another session: it starts beside the first.
    const std::filesystem::path other = folders_.Root() / "other-data";
    std::filesystem::create_directories(other);
    const std::string data = std::getenv("QSEXAM_DATA_DIR");
    ::setenv("QSEXAM_DATA_DIR", (other.string() + "/").c_str(), 1);
    const pid_t third = Spawn(exam_, {});
    ::setenv("QSEXAM_DATA_DIR", data.c_str(), 1);
    ASSERT_GT(third, 0);
    bool third_started = false;
    for (int i = 0; i < 300 && !third_started; ++i) {
        third_started = std::filesystem::exists(other / "log");
        if (!third_started) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    EXPECT_TRUE(third_started) << "a program on another data folder was stopped by the first";
    EXPECT_EQ(::waitpid(third, &status, WNOHANG), 0) << "the program on another folder ended";
    EndProgram(third, "the program on another folder");
    EndProgram(first, "the first program");
}

} // namespace
