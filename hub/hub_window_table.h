#pragma once

// The hub's windows: one slot per window id, naming the newest window object of that id.
//
// Slots are written (filled, cleared, deleted) only on the UI thread. Other threads read them to
// address a window (the controllers' reports) through Handle, IsLive and Post, which take the
// table's guard; the UI thread takes the same guard to change a slot, so a read never meets a
// window object being deleted. The guard is never held while a window object is deleted or
// while anything else runs: objects leave the table under the guard and are freed after it.

#include "platform/dui/window_wnd.h"
#include "platform/win/message_loop.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

class HubWindowTable {
public:
    using Window = dui::CWindowWnd;

    HubWindowTable() = default;
    ~HubWindowTable();
    HubWindowTable(const HubWindowTable&) = delete;
    HubWindowTable& operator=(const HubWindowTable&) = delete;

    // UI thread: the object of the slot, nullptr when empty. Valid until the UI thread changes
    // the slot.
    Window* Get(int id) const;
    template <class T> T* GetAs(int id) const { return dynamic_cast<T*>(Get(id)); }

    // Any thread.
    bool Exists(int id) const;
    // The slot's object exists and its window is a live window.
    bool IsLive(int id) const;
    // The slot's window handle (nullptr when empty or not created).
    HWND Handle(int id) const;
    // Posts to the slot's window when it is live; false (and nothing posted) otherwise.
    bool Post(int id, UINT message, WPARAM wparam, LPARAM lparam) const;
    // As Post for a heap record: freed at once when nothing is posted.
    template <class T> bool PostRecord(int id, UINT message, WPARAM wparam, std::unique_ptr<T> r) {
        std::lock_guard lock(guard_);
        HWND hwnd = HandleLocked(id);
        if (hwnd == nullptr || !IsWindow(hwnd)) {
            return false;
        }
        return ::PostRecord(hwnd, message, wparam, std::move(r));
    }
    // Asks the slot's live window to close with the code (posted WM_CLOSE).
    bool Close(int id, UINT code) const { return Post(id, WM_CLOSE, code, 0); }
    // Runs f on the slot's object, as T, while its window is live; the object cannot be deleted
    // meanwhile. f must be short and must not wait for the UI thread. False when it did not run.
    template <class T, class F> bool WithLive(int id, F&& f) const {
        std::lock_guard lock(guard_);
        auto it = slots_.find(id);
        if (it == slots_.end() || !it->second) {
            return false;
        }
        T* window = dynamic_cast<T*>(it->second.get());
        HWND hwnd = it->second->GetHWND();
        if (window == nullptr || hwnd == nullptr || !IsWindow(hwnd)) {
            return false;
        }
        std::forward<F>(f)(*window);
        return true;
    }

    // UI thread. Puts a new object into the slot. An earlier object of the id whose window is
    // still open is kept aside until its own WM_WINDOW_CLOSED; one whose window is gone is freed.
    void Set(int id, std::unique_ptr<Window> window);
    // Takes the slot's object out (the caller frees it), leaving the slot empty.
    std::unique_ptr<Window> Take(int id);
    // Frees the slot's object and clears the slot, together.
    void Delete(int id);
    // When the slot's object exists but its window is gone: frees it and clears the slot.
    // Answers true when a live window remains in the slot.
    bool ClearIfGone(int id);
    // The answer to WM_WINDOW_CLOSED: frees every object of the id whose window is gone (the
    // slot's and those kept aside). A newer window of the same id that is still open stays.
    void DeleteClosed(int id);
    // At exit: destroys the windows still open, in the given order of ids, then frees every
    // object.
    void DestroyAll(const std::vector<int>& order);

private:
    HWND HandleLocked(int id) const;

    mutable std::recursive_mutex guard_;
    std::map<int, std::unique_ptr<Window>> slots_;
    std::vector<std::pair<int, std::unique_ptr<Window>>> earlier_;
};
