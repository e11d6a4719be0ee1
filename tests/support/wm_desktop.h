#pragma once

// A desktop of its own for one test: an X server (Xvfb, on the display number it picks itself),
// a D-Bus session bus, one of the real window managers a candidate's desktop runs, a panel (a
// dock) and an ordinary window of another program behind whatever the test starts. The test
// reads the desktop's state as the window manager reports it (active window, stacking, window
// states, workspaces) and acts on it as a candidate or another program would (keys through XTest,
// activation, workspace and close requests). Everything the desktop started ends with it, also
// when the test fails or ends early; each process also dies with the test process.
//
// Use (CMake: link qs_test_wm_desktop; give the test the one label display_wm, which
// `ctest -L display` selects and which lets such tests run side by side):
//     qs::test::WmDesktop desktop(qs::test::WindowManager::Openbox);
//     ASSERT_TRUE(desktop.Start()) << desktop.Error();
//     // DISPLAY of this process: the test's own X clients (XDesktop of tests/e2e) and programs
//     // started with the process's environment (ExamSession::ProgramEnvironment) use the desktop.
//     // Create them after this call.
//     desktop.UseInThisProcess();
//     ... start the program under test, find its window (WindowsOf(pid)) ...
//     desktop.PressKeys("Alt+Tab");
//     EXPECT_TRUE(desktop.WaitFor([&] { return desktop.ActiveWindow() == exam; }, 5s));
//     EXPECT_FALSE(desktop.TypeReachesOrdinaryWindow());
// Windows are always the clients' own (never the manager's frames). A single process should run
// one desktop at a time (DISPLAY is process-wide); with GTK in the test process, one per process.
//
// Each desktop has its own X server, so tests on different managers may run side by side.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

namespace qs::test {

enum class WindowManager { Openbox, Metacity, Xfwm4, Mutter, KWin };

// The manager's program name ("openbox", "metacity", "xfwm4", "mutter", "kwin_x11").
const char* WindowManagerName(WindowManager manager);
// Every manager the tests run, in the order above.
std::vector<WindowManager> AllWindowManagers();

// The input method the candidate types Chinese with, started with the desktop: IBus with its
// GTK panel and libpinyin, or fcitx5 with its pinyin (Debian's packages), each switched to pinyin
// from the start. Programs started with Environment() (or after UseInThisProcess) use it through
// their toolkit (GTK_IM_MODULE, XMODIFIERS).
enum class InputMethod { KeyboardOnly, IBus, Fcitx5 };

// "ibus", "fcitx5" ("keyboard only").
const char* InputMethodName(InputMethod method);

enum class PanelKind {
    // xfce4-panel under xfwm4, tint2 under the others: the panels those desktops come with.
    DesktopsOwn,
    Tint2,
    XfcePanel,
    // A 30 px high window of type _NET_WM_WINDOW_TYPE_DOCK along the bottom edge, of the test's
    // own connection (fast, and it never reacts to anything).
    OwnDock,
    NoPanel,
};

struct WindowRect {
    int x = 0; // root coordinates
    int y = 0;
    int width = 0;
    int height = 0;
};

class OwnedProcess;

class WmDesktop {
public:
    static constexpr int kScreenWidth = 1280;
    static constexpr int kScreenHeight = 1024;
    // The ordinary window's title.
    static constexpr const char* kOrdinaryTitle = "普通窗口";

    explicit WmDesktop(WindowManager manager, PanelKind panel = PanelKind::DesktopsOwn);
    ~WmDesktop();
    WmDesktop(const WmDesktop&) = delete;
    WmDesktop& operator=(const WmDesktop&) = delete;

    // Before Start: the X server's screen size (kScreenWidth × kScreenHeight unless set), and
    // into how many side-by-side monitors the screen is divided (`xrandr --setmonitor`) before
    // the manager starts, so that the manager and the panel know them from their start.
    void SetScreenSize(int width, int height);
    void SetMonitorsBeforeManager(int count);
    // Before Start: the input method to start once the manager runs (none unless set). Start()
    // then also waits until it answers with pinyin switched on.
    void SetInputMethod(InputMethod method) { input_method_ = method; }
    InputMethod Method() const { return input_method_; }
    int ScreenWidth() const { return screen_width_; }
    int ScreenHeight() const { return screen_height_; }
    // Divides the screen into `count` user monitors side by side, as `xrandr --setmonitor` does
    // (the X server tells no client). False when the server refused one.
    bool DivideScreen(int count);
    // The RandR monitors of the screen now, left to right as the server lists them.
    std::vector<WindowRect> Monitors() const;

    // Starts the X server, the session bus, the manager, the panel and the ordinary window, and
    // waits until the manager really manages windows (it names itself on the root window, and the
    // ordinary window is mapped, framed and active). False with the reason in Error().
    bool Start();
    const std::string& Error() const { return error_; }
    WindowManager Manager() const { return manager_; }
    const char* ManagerName() const { return WindowManagerName(manager_); }
    // ":N".
    const std::string& DisplayName() const { return display_name_; }
    // How long Start() took.
    std::chrono::milliseconds StartTime() const { return start_time_; }
    // DISPLAY and DBUS_SESSION_BUS_ADDRESS of this desktop, for a program started on it, and
    // with an input method GTK_IM_MODULE, XMODIFIERS and IBus's own bus (IBUS_ADDRESS).
    std::vector<std::string> Environment() const;
    // Points this process's DISPLAY at the desktop (put back when the desktop ends), so that
    // XOpenDisplay(nullptr) and programs started with the process's environment use it; with an
    // input method also the variables above.
    void UseInThisProcess();
    // What the input method wrote to its standard error (for a failing test's output).
    std::string InputMethodLog() const;
    // Whether the input method's candidate lists have a program to show them: IBus's panel
    // holds its name on IBus's bus (fcitx5 shows them itself: true).
    bool InputMethodPanelRegistered() const;
    // What the manager wrote to its standard error (for a failing test's output).
    std::string ManagerLog() const;

    // ---- the desktop's state, in client windows (never the manager's frames) ----
    unsigned long ActiveWindow() const; // _NET_ACTIVE_WINDOW; 0 when none
    // The client window that holds the X keyboard focus (0: none, the root or a frame).
    unsigned long FocusedClient() const;
    // The manager's stacking list (_NET_CLIENT_LIST_STACKING), bottom first.
    std::vector<unsigned long> ClientStacking() const;
    // The X server's own order: the viewable clients in the order of their frames on the
    // screen, bottom first.
    std::vector<unsigned long> ScreenStacking() const;
    // The clients above `window` in the X server's order.
    std::vector<unsigned long> ClientsAbove(unsigned long window) const;
    // Mapped with all its parents. Compositing managers (mutter, metacity, KWin) keep the windows
    // of other workspaces mapped: whether a window is seen is OnCurrentDesktop, not this.
    bool Viewable(unsigned long window) const;
    // One of the window's _NET_WM_STATE atoms ("_NET_WM_STATE_FULLSCREEN", ..._ABOVE, ..._HIDDEN).
    bool HasState(unsigned long window, const char* state) const;
    std::vector<std::string> States(unsigned long window) const;
    // The window's _NET_WM_WINDOW_TYPE atoms.
    std::vector<std::string> Types(unsigned long window) const;
    // The window's workspace (_NET_WM_DESKTOP; 0xFFFFFFFF on all), none when it has none.
    std::optional<unsigned long> WindowDesktop(unsigned long window) const;
    std::optional<unsigned long> CurrentDesktop() const;
    std::optional<unsigned long> DesktopCount() const;
    // Whether the window shows on the current workspace (on it, or on all of them).
    bool OnCurrentDesktop(unsigned long window) const;
    std::optional<WindowRect> Geometry(unsigned long window) const;
    std::string Title(unsigned long window) const;
    // _NET_WM_PID of the window; 0 when it has none.
    pid_t PidOf(unsigned long window) const;
    // The managed windows of a process (by _NET_WM_PID) from the client list.
    std::vector<unsigned long> WindowsOf(pid_t pid) const;
    unsigned long TransientFor(unsigned long window) const;
    // The windows that skip the manager (override-redirect), viewable, showing something on the
    // screen, in the X server's order (bottom first), and the process that made each one (the X
    // resource extension; 0 when the server does not say).
    struct UnmanagedWindow {
        unsigned long id = 0;
        pid_t pid = 0;
        // The process's program file (/proc/PID/exe), empty when unknown.
        std::string program;
    };
    std::vector<UnmanagedWindow> UnmanagedWindows() const;
    // Those of them over the frame of a managed window (over the client itself when it has no
    // frame) in the X server's order.
    std::vector<UnmanagedWindow> UnmanagedWindowsAbove(unsigned long window) const;
    // Whether the window is a child of the root below the managed window's frame, or no longer
    // viewable: put away.
    bool BelowOrGone(unsigned long unmanaged, unsigned long window) const;
    // Maps a window that skips the manager, of this test's own connection, with this WM_CLASS,
    // over the middle of the screen, and raises it; answers it (a program of the candidate's
    // that names itself as the input method does).
    unsigned long OpenUnmanagedWindow(const std::string& wm_class);
    // Raises one of the test's windows again.
    void Raise(unsigned long window);
    // The panel's dock windows (0 or more).
    const std::vector<unsigned long>& PanelWindows() const { return panel_windows_; }
    unsigned long OrdinaryWindow() const { return ordinary_; }

    // ---- actions, as a candidate or another program takes them ----
    // Presses and releases a combination through XTest, e.g. "Alt+Tab", "Ctrl+Alt+Right",
    // "Super", "Alt+F4", "Ctrl+Esc": the modifiers down in order, the key down and up, the
    // modifiers up in reverse order. False for an unknown key name.
    bool PressKeys(const std::string& combination);
    // Another program asks the manager to activate a window (_NET_ACTIVE_WINDOW), with the source
    // a pager (2: managers obey it without their focus-stealing rules) or an application (1).
    void RequestActivate(unsigned long window, int source = 2);
    // A pager switches the workspace (_NET_CURRENT_DESKTOP).
    void RequestDesktop(unsigned long desktop);
    // A pager asks the manager to close a window (_NET_CLOSE_WINDOW); the manager sends the
    // client WM_DELETE_WINDOW.
    void RequestClose(unsigned long window);
    // A program asks for a state of its window (_NET_WM_STATE add/remove), e.g. to be "above".
    void RequestState(unsigned long window, bool add, const char* state);
    // A pager shows the desktop (_NET_SHOWING_DESKTOP).
    void RequestShowingDesktop(bool show);
    // A pager moves and sizes a window (_NET_MOVERESIZE_WINDOW; root coordinates of its top-left
    // corner), as the candidate's drag would.
    void RequestMoveResize(unsigned long window, int x, int y, int width, int height);
    // A pager (or the task bar) minimises a window (WM_CHANGE_STATE to IconicState).
    void RequestIconify(unsigned long window);
    // The ordinary window raises itself and asks to be above every other window.
    void RaiseOrdinaryWindowAbove();
    // Maps a new window of another program (it asks for the focus as it maps, as a newly started
    // program does) and answers it once the manager has it; 0 when it never came.
    unsigned long OpenNewWindow(const std::string& title);
    // Types one key (no modifier) and tells whether the ordinary window received it. Exact, no
    // time-out: the key is typed on the same connection that owns the ordinary window, so once
    // the X server has answered a round trip its key event, if it was the window's, is queued.
    bool TypeReachesOrdinaryWindow(const char* key = "x");
    // Returns once the manager has handled every request and key sent before the call: a marker
    // request (a state of the ordinary window toggled) is answered after them. False when the
    // manager never answered it.
    bool SyncWithManager();
    // Moves the pointer (root coordinates).
    void MovePointer(int x, int y);

    // Waits until the condition holds, reading the desktop's events meanwhile; false at the
    // deadline. `between` runs between two looks instead of a short sleep (a test with windows of
    // its own passes its message pump).
    bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                 const std::function<void()>& between = {});

private:
    bool StartServer();
    bool StartBus();
    bool StartManager();
    bool StartPanel();
    bool StartInputMethod();
    bool WaitForPanel();
    bool MakeOrdinaryWindow();
    bool WaitForManager();
    std::vector<std::string> ChildEnvironment() const;
    void Drain() const;
    unsigned long ClientOf(unsigned long window, int depth) const;
    void SendRootMessage(unsigned long window, const char* type, long l0, long l1 = 0, long l2 = 0,
                         long l3 = 0, long l4 = 0) const;
    void Fail(const std::string& why);

    WindowManager manager_;
    PanelKind panel_;
    std::filesystem::path root_;
    std::string display_name_;
    std::string bus_address_;
    std::unique_ptr<OwnedProcess> server_;
    std::unique_ptr<OwnedProcess> bus_;
    std::unique_ptr<OwnedProcess> manager_process_;
    std::unique_ptr<OwnedProcess> panel_process_;
    ::_XDisplay* display_ = nullptr;
    unsigned long ordinary_ = 0;
    std::vector<unsigned long> own_windows_;
    std::vector<unsigned long> panel_windows_;
    // Key presses the ordinary window received since TypeReachesOrdinaryWindow last counted.
    mutable int ordinary_keys_ = 0;
    bool marker_on_ = false;
    std::optional<std::string> saved_display_;
    bool display_replaced_ = false;
    std::string error_;
    std::chrono::milliseconds start_time_{0};
    int screen_width_ = kScreenWidth;
    int screen_height_ = kScreenHeight;
    int monitors_before_manager_ = 0;
    InputMethod input_method_ = InputMethod::KeyboardOnly;
    std::unique_ptr<OwnedProcess> input_method_process_;
    std::string ibus_address_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_variables_;
};

// "0x…": how the program's lines name a window.
std::string Hex(unsigned long id);

// The input method's candidate list among windows that skip the manager: the first of them made
// by the program that shows the method's windows (IBus's GTK panel, fcitx5); 0 when none is.
unsigned long CandidateListAmong(const std::vector<WmDesktop::UnmanagedWindow>& windows,
                                 InputMethod method);

} // namespace qs::test
