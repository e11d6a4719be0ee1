#pragma once

// Handlers shared by the windows built on the base and by the modal message windows, which
// derive the kit's window directly.

#include "platform/dui/window_wnd.h"

#include <mutex>
#include <string>

// Creation from the resource zip: clip styles, paint manager and pre-message filter, the zip
// resource, the layout of the window's skin file, notifications, then InitWindow. Without the
// zip resource the window stays empty. A layout that cannot be built is reported (log and
// message box) and only this window fails: the answer is -1, so the window is destroyed (its
// final message runs) and a modal run of it returns at once.
LRESULT OnCreateFromZipSkin(dui::WindowImplBase& window);

// The message windows' refusal of hiding, in two forms that differ only in WM_DPICHANGED. Both:
// WM_CLOSE first parks the window at the bottom of the z-order and shrinks it to nothing, then
// lets the kit close it; a request to hide is turned into a plain move; WM_DPICHANGED rescales
// the window. They answer true (with the result) when the message is finished and the kit must
// not see it.
//
// This form finishes WM_DPICHANGED after rescaling and answers 1, as a window that has handled
// the change says; the kit does not see it. The check hint and the page-load error window use it.
bool RefuseHideHandleMessage(dui::WindowImplBase& window, UINT message, WPARAM wparam,
                             LPARAM lparam, LRESULT& result);
// This form rescales on WM_DPICHANGED and then passes the message on: the kit's message handlers
// see it and the kit's answer is the window's. The plain message windows (the hint, the hint with
// two buttons, the warning) use it.
bool RefuseHideHandleMessage2(dui::WindowImplBase& window, UINT message, WPARAM wparam,
                              LPARAM lparam, LRESULT& result);

// Escape, Enter, Alt+F4 and Alt+Tab are marked handled; then the kit's filter runs.
LRESULT BlockCloseKeysMessageHandler(dui::WindowImplBase& window, UINT message, WPARAM wparam,
                                     LPARAM lparam, bool& handled);

// Applies the DPI of WM_DPICHANGED (low word of wParam), moves the window to the suggested
// rectangle (lParam), lays it out again and selects an option named by the DPI value if any.
void MessageWindowDpiChanged(dui::WindowImplBase& window, WPARAM wparam, LPARAM lparam);

// The skin folder the message windows name; nothing asks for it.
std::wstring MessageWindowSkinFolder();

// The message windows of one kind are named by a process-wide pointer and window handle under
// the kind's lock, so that a newer window of the kind, or a closer on any thread, can close the
// open one. Runs the window modally while they name it, and clears them before the window
// object can go, so a closer never reaches a destroyed window.
template <class Window>
void ShowModalNamed(Window& window, std::recursive_mutex& lock, Window*& named, HWND& named_hwnd) {
    {
        std::lock_guard guard(lock);
        named = &window;
        named_hwnd = window.GetHWND();
    }
    window.ShowModal();
    std::lock_guard guard(lock);
    named = nullptr;
    named_hwnd = nullptr;
}

// Asks the open window of a kind, if any, to close (posted: the closer may be on any thread).
template <class Window>
void CloseNamed(std::recursive_mutex& lock, Window* const& named, const HWND& named_hwnd) {
    std::lock_guard guard(lock);
    if (named != nullptr && named_hwnd != nullptr) {
        PostMessage(named_hwnd, WM_CLOSE, 1, 0);
    }
}
