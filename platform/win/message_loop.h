#pragma once

// The UI thread's message loop and window registry.
//
// One GLib main context on one thread is the UI thread: every window lives there, every message
// handler runs there, and nested modal loops run inside message handlers. Other threads reach a
// window only with PostMessage, which is safe from any thread. Windows are registry entries that
// carry an owner, styles, a screen rectangle, visibility, a z-order band and an enabled flag; the
// window kit draws them through a host (a GTK window or a headless surface) that follows the
// registry, so the rules below hold with or without a display.

#include "platform/win/win_types.h"

#include <memory>
#include <string>
#include <vector>

// The procedure of one window. The registry never owns it: the window object frees itself (or is
// freed by its owner) after its final message, WM_NCDESTROY.
class IWindowProc {
public:
    virtual ~IWindowProc() = default;
    virtual LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) = 0;
};

struct WindowCreateParams {
    HWND owner = nullptr;
    std::wstring class_name;
    std::wstring title;
    std::uint32_t style = 0;
    std::uint32_t ex_style = 0;
    int x = 0;
    int y = 0;
    int cx = 0;
    int cy = 0;
};

// Frees a record that a posted message carries in lParam when the message cannot be delivered.
using LParamDeleter = void (*)(LPARAM);

// Binds the UI thread to the calling thread and GLib's default main context. Called once at start
// (tests call it in their set-up; calling it again on the same thread does nothing).
void InitUiThread();
bool IsUiThread();

// Creates a window and sends WM_CREATE (lParam points at the parameters). A WM_CREATE answer of -1,
// or a window destroyed while it was being created, yields nullptr. UI thread only.
HWND CreateWindowEx(IWindowProc* proc, const WindowCreateParams& params);

// Destroys owned windows first, then sends WM_DESTROY, drops the window's timers and queued
// messages (freeing their records) and finally sends WM_NCDESTROY. After WM_DESTROY the handle is
// no longer a window.
bool DestroyWindow(HWND hwnd);
bool IsWindow(HWND hwnd);

// Queues a message for the window. Safe from any thread. Answers false when the handle is not a
// window; the caller keeps ownership of lParam in that case.
bool PostMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// As PostMessage, for a message whose lParam is a heap record: from a successful post on, the
// receiver owns the record, and when the message can no longer be delivered (the window died
// before it was dispatched) the layer frees it with the deleter. A failed post frees it at once.
bool PostMessageOwned(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, LParamDeleter deleter);

template <class T>
bool PostRecord(HWND hwnd, UINT message, WPARAM wparam, std::unique_ptr<T> record) {
    return PostMessageOwned(hwnd, message, wparam, reinterpret_cast<LPARAM>(record.release()),
                            [](LPARAM lp) { delete reinterpret_cast<T*>(lp); });
}

// Calls the window's procedure at once. UI thread only; elsewhere, or for a dead handle, it
// answers 0 and does nothing.
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// The default handling: WM_CLOSE destroys the window, SC_CLOSE sends WM_CLOSE, Alt+F4 sends
// SC_CLOSE, WM_NCHITTEST answers HTCLIENT; everything else answers 0.
LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// Ends every running loop; RunMessageLoop answers the code.
void PostQuitMessage(int exit_code);
int RunMessageLoop();

// Runs a nested loop until the window is destroyed and answers the wParam of the last WM_CLOSE
// aimed at that window while the loop ran (0 when it was destroyed without one). A handle that is
// not a window answers -1 at once. The loop keeps no pointer to the window object, so a window
// that frees itself during its own loop is never touched afterwards.
int RunModalLoop(HWND hwnd);

// Dispatches everything that is ready without waiting. Tests use it to drain the queue.
void PumpPendingMessages();
// Dispatches messages and due timers for the given time.
void PumpMessagesFor(int duration_ms);

// Timers deliver WM_TIMER (wParam = the id) to the window until killed or the window dies.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse_ms);
bool KillTimer(HWND hwnd, UINT_PTR id);

// Position, size, z-order and visibility. WM_WINDOWPOSCHANGING is sent with a WINDOWPOS record
// that the window may change (unless SWP_NOSENDCHANGING); WM_WINDOWPOSCHANGED follows with the
// applied values, WM_SIZE when the size changed.
bool SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags);
bool MoveWindow(HWND hwnd, int x, int y, int cx, int cy, bool repaint);
// Sends WM_SHOWWINDOW, then applies the change through SetWindowPos.
bool ShowWindow(HWND hwnd, int command);
bool IsWindowVisible(HWND hwnd);
bool EnableWindow(HWND hwnd, bool enable);
bool IsWindowEnabled(HWND hwnd);
bool IsZoomed(HWND hwnd);
bool IsIconic(HWND hwnd);
bool GetWindowRect(HWND hwnd, RECT* rect);
bool GetClientRect(HWND hwnd, RECT* rect);
bool ClientToScreen(HWND hwnd, POINT* point);
bool ScreenToClient(HWND hwnd, POINT* point);
long GetWindowLong(HWND hwnd, int index);
long SetWindowLong(HWND hwnd, int index, long value);
HWND GetWindowOwner(HWND hwnd);
std::wstring GetWindowTextW(HWND hwnd);
bool SetWindowTextW(HWND hwnd, const std::wstring& text);
std::wstring GetClassNameW(HWND hwnd);
bool IsTopmost(HWND hwnd);
HWND GetActiveWindow();
HWND SetActiveWindow(HWND hwnd);
bool SetForegroundWindow(HWND hwnd);
// Live windows from the top of the z-order down: the topmost band first.
std::vector<HWND> GetZOrder();

// Screen metrics from the installed screen provider (platform/win/screen_info.h).
int GetSystemMetrics(int index);
