/*
 * Keeps one owned window object per id and answers handle, liveness and post requests for it from
 * any thread under a recursive guard. Set replaces a slot and parks a predecessor whose window is
 * still open in a side list. DeleteClosed later frees every object of the id whose window is gone,
 * from the slot and from that list. Each removal moves objects into a local holder first, so the
 * guard is released before they are destroyed.
 */
#include "hub/hub_window_table.h"

#include <algorithm>

HubWindowTable::~HubWindowTable() {
    // With an empty order, open windows are destroyed side list first, then in the slots'
    // ascending id order.
    DestroyAll({});
}

HubWindowTable::Window* HubWindowTable::Get(int id) const {
    std::lock_guard lock(guard_);
    auto it = slots_.find(id);
    return it != slots_.end() ? it->second.get() : nullptr;
}

bool HubWindowTable::Exists(int id) const {
    return Get(id) != nullptr;
}

HWND HubWindowTable::HandleLocked(int id) const {
    auto it = slots_.find(id);
    return it != slots_.end() && it->second ? it->second->GetHWND() : nullptr;
}

HWND HubWindowTable::Handle(int id) const {
    std::lock_guard lock(guard_);
    return HandleLocked(id);
}

bool HubWindowTable::IsLive(int id) const {
    std::lock_guard lock(guard_);
    HWND hwnd = HandleLocked(id);
    return hwnd != nullptr && IsWindow(hwnd);
}

bool HubWindowTable::Post(int id, UINT message, WPARAM wparam, LPARAM lparam) const {
    std::lock_guard lock(guard_);
    HWND hwnd = HandleLocked(id);
    return hwnd != nullptr && IsWindow(hwnd) && PostMessage(hwnd, message, wparam, lparam);
}

void HubWindowTable::Set(int id, std::unique_ptr<Window> window) {
    // Declared outside the guard's scope so a replaced object whose window is gone is destroyed
    // after the guard is released.
    std::unique_ptr<Window> gone;
    {
        std::lock_guard lock(guard_);
        std::unique_ptr<Window>& slot = slots_[id];
        if (slot) {
            if (IsWindow(slot->GetHWND())) {
                earlier_.emplace_back(id, std::move(slot));
            } else {
                gone = std::move(slot);
            }
        }
        slot = std::move(window);
    }
}

std::unique_ptr<HubWindowTable::Window> HubWindowTable::Take(int id) {
    std::lock_guard lock(guard_);
    auto it = slots_.find(id);
    if (it == slots_.end()) {
        return nullptr;
    }
    std::unique_ptr<Window> window = std::move(it->second);
    slots_.erase(it);
    return window;
}

void HubWindowTable::Delete(int id) {
    std::unique_ptr<Window> window = Take(id);
}

bool HubWindowTable::ClearIfGone(int id) {
    // Declared before the lock_guard, so it is destroyed after the guard is released.
    std::unique_ptr<Window> gone;
    std::lock_guard lock(guard_);
    auto it = slots_.find(id);
    // False covers a missing slot, an empty slot and, below, a gone window just freed; true only
    // for a live window.
    if (it == slots_.end() || !it->second) {
        return false;
    }
    if (IsWindow(it->second->GetHWND())) {
        return true;
    }
    gone = std::move(it->second);
    slots_.erase(it);
    return false;
}

void HubWindowTable::DeleteClosed(int id) {
    std::vector<std::unique_ptr<Window>> gone;
    {
        std::lock_guard lock(guard_);
        auto it = slots_.find(id);
        if (it != slots_.end() && (!it->second || !IsWindow(it->second->GetHWND()))) {
            gone.push_back(std::move(it->second));
            slots_.erase(it);
        }
        for (auto& [earlierId, window] : earlier_) {
            if (earlierId == id && !IsWindow(window->GetHWND())) {
                gone.push_back(std::move(window));
            }
        }
        // Drops only the entries the loop just emptied; open earlier windows of this id and all
        // other ids' entries stay.
        std::erase_if(earlier_, [](const auto& entry) { return entry.second == nullptr; });
    }
}

void HubWindowTable::DestroyAll(const std::vector<int>& order) {
    std::vector<HWND> open;
    {
        std::lock_guard lock(guard_);
        for (int id : order) {
            if (HWND hwnd = HandleLocked(id); hwnd != nullptr && IsWindow(hwnd)) {
                open.push_back(hwnd);
            }
        }
        for (const auto& [id, window] : earlier_) {
            if (window && IsWindow(window->GetHWND())) {
                open.push_back(window->GetHWND());
            }
        }
        // Adds slots not already listed: order {3} with slots 1 and 3 gives 3, then the side list,
        // then 1.
        for (const auto& [id, window] : slots_) {
            if (window && IsWindow(window->GetHWND()) &&
                std::find(open.begin(), open.end(), window->GetHWND()) == open.end()) {
                open.push_back(window->GetHWND());
            }
        }
    }
    // Runs without the guard; each handle is rechecked because destroying an owner also destroys
    // the windows it owns.
    for (HWND hwnd : open) {
        if (IsWindow(hwnd)) {
            DestroyWindow(hwnd);
        }
    }
    std::map<int, std::unique_ptr<Window>> slots;
    std::vector<std::pair<int, std::unique_ptr<Window>>> earlier;
    {
        std::lock_guard lock(guard_);
        // Objects leave under the guard and are freed when these locals go out of scope, after it.
        slots.swap(slots_);
        earlier.swap(earlier_);
    }
}
