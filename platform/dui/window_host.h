#pragma once

// Where a window is drawn. Each window of the kit has a host that follows the window registry
// (position, visibility, topmost band, title) and draws the window's content: the GTK host shows
// a real window, the headless host keeps a surface for tests. Input arrives as window messages
// either way: the GTK host turns events into messages, tests inject the same messages.

#include "platform/win/win_types.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _cairo cairo_t;

namespace dui {

struct HostState {
    RECT rect; // screen coordinates
    bool visible = false;
    bool topmost = false;
    bool minimized = false;
    bool enabled = true;
    bool tool_window = false;
    std::wstring title;
    // The owner window: the desktop keeps the window above it.
    HWND owner = nullptr;
};

// The window side a host talks to.
class IHostClient {
public:
    virtual ~IHostClient() = default;
    virtual void PaintWindow(cairo_t* cr, int width, int height) = 0;
    // The window shows only what it paints: where it paints nothing, what lies behind it shows
    // (an overlay such as the top bar over the camera picture). Desktops that blend windows get
    // that from the window's transparent pixels; elsewhere the host cuts the window to the
    // painted pixels.
    virtual bool PaintsItsShape() const { return false; }
};

class IWindowHost {
public:
    virtual ~IWindowHost() = default;
    virtual void Sync(const HostState& state) = 0;
    virtual void Invalidate() = 0;
    // The container native child views go into (nullptr when the host has none).
    virtual void* NativeContainer() = 0;
    // The desktop's window object of the host (a GtkWindow on the GTK host, nullptr headless).
    virtual void* NativeWindow() { return nullptr; }
    // The window's id on the X server (0 headless or on another display system).
    virtual unsigned long NativeWindowId() { return 0; }
    virtual void SetCursorShape(int cursor) = 0;
    // The tooltip of the control under the mouse (empty: none).
    virtual void SetToolTip(const std::wstring& text) { (void)text; }
    // Writes what the window shows as a PNG file.
    virtual bool Snapshot(const std::string& png_path) = 0;
    // The window takes the desktop's keyboard (hold) or lets it go. While it holds it, every key
    // comes to the program, to this window, and none to another program or the window manager.
    // Answers whether the window holds the keyboard now (a window not shown, or a keyboard
    // another program holds, cannot be taken).
    virtual bool HoldKeyboard(bool hold) {
        (void)hold;
        return false;
    }
    // The window holds the front of the desktop (the exam window while the exam is locked): it
    // is full screen, above the other programs' windows and on every workspace, and whenever
    // another program's window takes the focus or covers it, the desktop minimises it or shows
    // another workspace, it takes the front back. Off: an ordinary window again.
    virtual void HoldFront(bool hold) { (void)hold; }
    // Where the host writes what it did against other programs while holding the front (a
    // window of theirs put below or taken off the screen, the window shown again after another
    // program took it off): one line each, without a line end.
    virtual void SetFrontReport(std::function<void(const std::string&)> report) { (void)report; }
};

using HostFactory = std::function<std::unique_ptr<IWindowHost>(HWND, IHostClient*)>;

// The factory for windows created from now on; the default makes headless hosts.
void InstallWindowHostFactory(HostFactory factory);
std::unique_ptr<IWindowHost> CreateWindowHost(HWND hwnd, IHostClient* client);

// The host of a live window of the kit (nullptr for other handles).
IWindowHost* FindWindowHost(HWND hwnd);
void RegisterWindowHost(HWND hwnd, IWindowHost* host, IHostClient* client);
void UnregisterWindowHost(HWND hwnd);

// The host's HoldKeyboard for a live window of the kit; false for other handles.
bool HoldKeyboard(HWND hwnd, bool hold);
// Asked before the program hides, minimises or destroys a window of the kit that holds the
// desktop's keyboard, with that window: another window may take the keyboard over first, so that
// it is never free in between (a key then would be the window manager's). UI thread; nullptr for
// none.
using KeyboardHandOver = std::function<void(HWND going)>;
void SetKeyboardHandOver(KeyboardHandOver hand_over);
void HandOverKeyboard(HWND going);
// The desktop's root window takes the keyboard for the program (hold) or lets it go: while it
// holds it, keys reach no other program and no window manager. It stands in while the window
// that should hold the keyboard is not on the screen yet; the next window of the program that
// takes the keyboard takes it over. False where the display system has no such hold.
using KeyboardStandIn = std::function<bool(bool hold)>;
void InstallKeyboardStandIn(KeyboardStandIn stand_in);
bool HoldKeyboardInRoot(bool hold);
// Whether the program's last try to take the keyboard (HoldKeyboard, HoldKeyboardInRoot) was
// refused because another program holds the whole keyboard. False where the display system
// cannot tell.
using KeyboardTakenCheck = std::function<bool()>;
void InstallKeyboardTakenCheck(KeyboardTakenCheck check);
bool KeyboardTakenByAnotherProgram();
// The keyboard devices another program holds for itself now, by name: their keys do not reach
// the desktop's keyboard, so the program's hold of it does not get them. Empty where the display
// system cannot tell.
using KeyboardDevicesTakenCheck = std::function<std::vector<std::string>()>;
void InstallKeyboardDevicesTakenCheck(KeyboardDevicesTakenCheck check);
std::vector<std::string> KeyboardDevicesTakenByAnotherProgram();
// Whether a window of the program that is to hold the pointer (the locked exam window) was
// refused it on its last try because another program holds the pointer. False where the display
// system cannot tell.
using PointerTakenCheck = std::function<bool()>;
void InstallPointerTakenCheck(PointerTakenCheck check);
bool PointerTakenByAnotherProgram();
// The live window of the kit whose host shows it as this desktop window id; nullptr for none.
HWND WindowOfNativeId(unsigned long id);

// Renders the window's content through its client into a PNG file, whatever the host.
bool RenderWindowToPng(HWND hwnd, const std::string& png_path);
bool SnapshotWindow(HWND hwnd, const std::string& png_path);

// Input as the desktop delivers it: a button press first asks WM_NCHITTEST; inside the client
// area the window gets WM_LBUTTONDOWN/UP, on the caption or a size border it does not (the host
// starts a move or resize instead). Answers the hit-test code. Point in client coordinates.
LRESULT DeliverMouseDown(HWND hwnd, POINT client_point);
LRESULT DeliverMouseUp(HWND hwnd, POINT client_point);
void DeliverMouseMove(HWND hwnd, POINT client_point);
// A double click asks WM_NCHITTEST too: inside the client area the window gets
// WM_LBUTTONDBLCLK, elsewhere (the caption) WM_NCLBUTTONDBLCLK with the hit-test code.
void DeliverDoubleClick(HWND hwnd, POINT client_point);
// The right button: WM_RBUTTONDOWN then WM_RBUTTONUP at the point.
void DeliverRightClick(HWND hwnd, POINT client_point);
// The pointer left the window.
void DeliverMouseLeave(HWND hwnd);
// A turn of the mouse wheel over the window: `delta` in the desktop's units of 120 a notch
// (positive away from the user), the point in screen coordinates.
void DeliverWheel(HWND hwnd, POINT screen_point, int delta);
// A click: down and up at the same point.
LRESULT DeliverClick(HWND hwnd, POINT client_point);
// A key press with Alt held arrives as WM_SYSKEYDOWN, as on the desktop; a character follows
// for printable keys.
void DeliverKey(HWND hwnd, unsigned virtual_key, bool alt_down, wchar_t character = 0);
// The release of a key: WM_SYSKEYUP with Alt held, else WM_KEYUP.
void DeliverKeyUp(HWND hwnd, unsigned virtual_key, bool alt_down);
// The desktop asks the window to close (a window manager's close button, its task list, its
// Alt+F4). A window with a button on the task bar (WS_EX_APPWINDOW, or neither owned nor a tool
// window) is closed from there as on Windows: the system command SC_CLOSE, which the window may
// refuse, and the default handling turns into WM_CLOSE. Any other window can only be asked from
// the keyboard: the request is the Alt+F4 press it stands for, and the window's key filter decides.
void DeliverCloseRequest(HWND hwnd);
// Whether the window has a button on the task bar by the Windows rules above.
bool HasTaskBarButton(HWND hwnd);
// The desktop moved or resized the window (the candidate dragged it, the window manager placed
// it): the window hears it as a move request (WM_WINDOWPOSCHANGING, which it may correct or
// refuse, then WM_WINDOWPOSCHANGED and WM_SIZE), so that companions follow and the window's own
// rules apply. Answers the rectangle the window holds afterwards (screen coordinates).
RECT DeliverDesktopMove(HWND hwnd, const RECT& rect);
// The desktop minimised the window, or brought a minimised one back: the window hears the system
// command (SC_MINIMIZE, SC_RESTORE) the task bar gives on Windows, and may refuse it. Answers
// whether the window is minimised afterwards.
bool DeliverDesktopMinimize(HWND hwnd);
bool DeliverDesktopRestore(HWND hwnd);

} // namespace dui
