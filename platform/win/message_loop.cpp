#include "platform/win/message_loop.h"

#include "platform/win/screen_info.h"
#include "platform/win/virtual_keys.h"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace {

struct WindowEntry {
    IWindowProc* proc = nullptr;
    HWND owner = nullptr;
    std::wstring class_name;
    std::wstring title;
    std::uint32_t style = 0;
    std::uint32_t ex_style = 0;
    RECT rect;
    bool visible = false;
    bool enabled = true;
    bool minimized = false;
    bool maximized = false;
    bool destroying = false;
    std::map<UINT_PTR, GSource*> timers;
};

struct PostedMessage {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wparam = 0;
    LPARAM lparam = 0;
    LParamDeleter deleter = nullptr;
};

struct ModalFrame {
    HWND hwnd = nullptr;
    int code = 0;
    bool done = false;
};

struct TimerKey {
    HWND hwnd;
    UINT_PTR id;
};

class Loop;
Loop& TheLoop();

struct PostSource {
    GSource base;
    Loop* loop;
};

class Loop {
public:
    Loop() {
        context_ = g_main_context_default();
        static GSourceFuncs funcs = {&Prepare, &Check, &Dispatch, nullptr, nullptr, nullptr};
        GSource* source = g_source_new(&funcs, sizeof(PostSource));
        reinterpret_cast<PostSource*>(source)->loop = this;
        // Posted messages must keep flowing inside nested modal loops, which run from within
        // the dispatch of an earlier message.
        g_source_set_can_recurse(source, TRUE);
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_attach(source, context_);
        post_source_ = source;
    }

    GMainContext* Context() const { return context_; }

    void BindUiThread() {
        std::lock_guard lock(mutex_);
        if (ui_thread_ == std::thread::id{}) {
            ui_thread_ = std::this_thread::get_id();
        }
    }

    bool OnUiThread() {
        std::lock_guard lock(mutex_);
        return ui_thread_ == std::this_thread::get_id();
    }

    std::shared_ptr<WindowEntry> Find(HWND hwnd) {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(reinterpret_cast<std::uintptr_t>(hwnd));
        return it == windows_.end() ? nullptr : it->second;
    }

    HWND Register(std::shared_ptr<WindowEntry> entry) {
        std::lock_guard lock(mutex_);
        // Handles are never reused, so a stale handle can never name a newer window.
        const std::uintptr_t id = next_handle_;
        next_handle_ += 4;
        windows_[id] = std::move(entry);
        return reinterpret_cast<HWND>(id);
    }

    // Removes the window and hands back the messages still queued for it.
    std::vector<PostedMessage> Unregister(HWND hwnd) {
        std::lock_guard lock(mutex_);
        windows_.erase(reinterpret_cast<std::uintptr_t>(hwnd));
        std::vector<PostedMessage> dropped;
        for (auto it = queue_.begin(); it != queue_.end();) {
            if (it->hwnd == hwnd) {
                dropped.push_back(*it);
                it = queue_.erase(it);
            } else {
                ++it;
            }
        }
        return dropped;
    }

    std::vector<HWND> LiveWindows() {
        std::lock_guard lock(mutex_);
        std::vector<HWND> all;
        for (const auto& [id, entry] : windows_) {
            all.push_back(reinterpret_cast<HWND>(id));
        }
        return all;
    }

    bool Post(const PostedMessage& message) {
        {
            std::lock_guard lock(mutex_);
            if (!windows_.contains(reinterpret_cast<std::uintptr_t>(message.hwnd))) {
                return false;
            }
            queue_.push_back(message);
        }
        g_main_context_wakeup(context_);
        return true;
    }

    void RequestQuit(int code) {
        exit_code_ = code;
        quit_ = true;
        g_main_context_wakeup(context_);
    }
    bool QuitRequested() const { return quit_; }
    int TakeExitCode() {
        quit_ = false;
        return exit_code_;
    }

    std::vector<HWND> zorder;
    std::vector<std::shared_ptr<ModalFrame>> frames;
    HWND active = nullptr;

    void NoteClose(HWND hwnd, WPARAM code) {
        for (auto& frame : frames) {
            if (frame->hwnd == hwnd) {
                frame->code = static_cast<int>(code);
            }
        }
    }

private:
    bool HasMessages() {
        std::lock_guard lock(mutex_);
        return !queue_.empty();
    }

    bool PopMessage(PostedMessage* out) {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) {
            return false;
        }
        *out = queue_.front();
        queue_.pop_front();
        return true;
    }

    static gboolean Prepare(GSource* source, gint* timeout) {
        *timeout = -1;
        return reinterpret_cast<PostSource*>(source)->loop->HasMessages();
    }
    static gboolean Check(GSource* source) {
        return reinterpret_cast<PostSource*>(source)->loop->HasMessages();
    }
    static gboolean Dispatch(GSource* source, GSourceFunc, gpointer) {
        Loop* loop = reinterpret_cast<PostSource*>(source)->loop;
        PostedMessage message;
        if (loop->PopMessage(&message)) {
            auto entry = loop->Find(message.hwnd);
            if (!entry || entry->destroying) {
                if (message.deleter != nullptr) {
                    message.deleter(message.lparam);
                }
            } else {
                if (message.message == WM_CLOSE) {
                    loop->NoteClose(message.hwnd, message.wparam);
                }
                entry->proc->WindowProc(message.hwnd, message.message, message.wparam,
                                        message.lparam);
            }
        }
        return G_SOURCE_CONTINUE;
    }

    std::mutex mutex_;
    GMainContext* context_ = nullptr;
    GSource* post_source_ = nullptr;
    std::thread::id ui_thread_;
    std::unordered_map<std::uintptr_t, std::shared_ptr<WindowEntry>> windows_;
    std::deque<PostedMessage> queue_;
    std::uintptr_t next_handle_ = 0x10000;
    std::atomic<bool> quit_{false};
    std::atomic<int> exit_code_{0};
};

Loop& TheLoop() {
    static Loop* loop = new Loop(); // lives to process exit: worker threads may still post
    return *loop;
}

std::shared_ptr<WindowEntry> LiveEntry(HWND hwnd) {
    auto entry = TheLoop().Find(hwnd);
    return entry;
}

bool IsTopmostEntry(const WindowEntry& entry) {
    return (entry.ex_style & WS_EX_TOPMOST) != 0;
}

// Index of the first window outside the topmost band.
std::size_t FirstOrdinaryIndex(Loop& loop) {
    std::size_t i = 0;
    while (i < loop.zorder.size()) {
        auto entry = loop.Find(loop.zorder[i]);
        if (!entry || !IsTopmostEntry(*entry)) {
            break;
        }
        ++i;
    }
    return i;
}

void PlaceInZOrderRaw(HWND hwnd, WindowEntry& entry, HWND insert_after);

// An owned window is always above its owner, and the owned windows of a topmost window are
// topmost too, as on the desktop. Windows found below their owner move to just above it; going
// from the top down keeps the order among several windows of one owner.
void KeepOwnedAboveOwners() {
    Loop& loop = TheLoop();
    for (std::size_t pass = 0; pass <= loop.zorder.size(); ++pass) {
        bool moved = false;
        for (std::size_t i = 0; i < loop.zorder.size(); ++i) {
            const HWND hwnd = loop.zorder[i];
            auto entry = loop.Find(hwnd);
            if (!entry || entry->owner == nullptr) {
                continue;
            }
            auto owner = loop.Find(entry->owner);
            if (!owner) {
                continue;
            }
            if (IsTopmostEntry(*owner)) {
                entry->ex_style |= WS_EX_TOPMOST;
            }
            auto at_owner = std::find(loop.zorder.begin(), loop.zorder.end(), entry->owner);
            if (at_owner == loop.zorder.end() ||
                static_cast<std::size_t>(at_owner - loop.zorder.begin()) > i) {
                continue;
            }
            loop.zorder.erase(loop.zorder.begin() + static_cast<std::ptrdiff_t>(i));
            at_owner = std::find(loop.zorder.begin(), loop.zorder.end(), entry->owner);
            loop.zorder.insert(at_owner, hwnd);
            moved = true;
        }
        if (!moved) {
            break;
        }
    }
}

void PlaceInZOrder(HWND hwnd, WindowEntry& entry, HWND insert_after) {
    PlaceInZOrderRaw(hwnd, entry, insert_after);
    KeepOwnedAboveOwners();
}

void PlaceInZOrderRaw(HWND hwnd, WindowEntry& entry, HWND insert_after) {
    Loop& loop = TheLoop();
    std::erase(loop.zorder, hwnd);
    if (insert_after == HWND_TOPMOST) {
        entry.ex_style |= WS_EX_TOPMOST;
        loop.zorder.insert(loop.zorder.begin(), hwnd);
    } else if (insert_after == HWND_NOTOPMOST) {
        entry.ex_style &= ~WS_EX_TOPMOST;
        loop.zorder.insert(loop.zorder.begin() + FirstOrdinaryIndex(loop), hwnd);
    } else if (insert_after == HWND_TOP) {
        const std::size_t at = IsTopmostEntry(entry) ? 0 : FirstOrdinaryIndex(loop);
        loop.zorder.insert(loop.zorder.begin() + at, hwnd);
    } else if (insert_after == HWND_BOTTOM) {
        entry.ex_style &= ~WS_EX_TOPMOST;
        loop.zorder.push_back(hwnd);
    } else {
        auto after = loop.Find(insert_after);
        auto it = std::find(loop.zorder.begin(), loop.zorder.end(), insert_after);
        if (!after || it == loop.zorder.end()) {
            loop.zorder.insert(loop.zorder.begin() + FirstOrdinaryIndex(loop), hwnd);
            return;
        }
        if (IsTopmostEntry(*after)) {
            entry.ex_style |= WS_EX_TOPMOST;
        } else {
            entry.ex_style &= ~WS_EX_TOPMOST;
        }
        loop.zorder.insert(it + 1, hwnd);
    }
}

gboolean OnTimer(gpointer data) {
    const auto* key = static_cast<TimerKey*>(data);
    auto entry = LiveEntry(key->hwnd);
    if (!entry || entry->destroying) {
        return G_SOURCE_REMOVE;
    }
    entry->proc->WindowProc(key->hwnd, WM_TIMER, key->id, 0);
    return G_SOURCE_CONTINUE;
}

void DestroyTimer(GSource* source) {
    g_source_destroy(source);
    g_source_unref(source);
}

} // namespace

void InitUiThread() {
    TheLoop().BindUiThread();
}

bool IsUiThread() {
    return TheLoop().OnUiThread();
}

HWND CreateWindowEx(IWindowProc* proc, const WindowCreateParams& params) {
    Loop& loop = TheLoop();
    loop.BindUiThread();
    if (proc == nullptr || !loop.OnUiThread()) {
        return nullptr;
    }
    if (params.owner != nullptr && !IsWindow(params.owner)) {
        return nullptr;
    }
    auto entry = std::make_shared<WindowEntry>();
    entry->proc = proc;
    entry->owner = params.owner;
    // A window owned by a topmost window opens at the top of the topmost band.
    if (auto owner = loop.Find(params.owner); owner && IsTopmostEntry(*owner)) {
        entry->ex_style |= WS_EX_TOPMOST;
    }
    entry->class_name = params.class_name;
    entry->title = params.title;
    entry->style = params.style & ~WS_VISIBLE;
    entry->ex_style |= params.ex_style;
    const bool default_pos = params.x == CW_USEDEFAULT;
    const bool default_size = params.cx == CW_USEDEFAULT;
    entry->rect.left = default_pos ? 0 : params.x;
    entry->rect.top = default_pos ? 0 : params.y;
    entry->rect.right = entry->rect.left + (default_size ? 0 : std::max(0, params.cx));
    entry->rect.bottom = entry->rect.top + (default_size ? 0 : std::max(0, params.cy));
    entry->enabled = (params.style & WS_DISABLED) == 0;
    const HWND hwnd = loop.Register(entry);
    PlaceInZOrder(hwnd, *entry, HWND_TOP);

    WindowCreateParams copy = params;
    const LRESULT created = proc->WindowProc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&copy));
    if (created == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    if (!IsWindow(hwnd)) {
        return nullptr;
    }
    if ((params.style & WS_VISIBLE) != 0) {
        ShowWindow(hwnd, SW_SHOW);
    }
    return IsWindow(hwnd) ? hwnd : nullptr;
}

bool DestroyWindow(HWND hwnd) {
    Loop& loop = TheLoop();
    if (!loop.OnUiThread()) {
        return false;
    }
    auto entry = loop.Find(hwnd);
    if (!entry || entry->destroying) {
        return false;
    }
    entry->destroying = true;
    for (HWND other : loop.LiveWindows()) {
        auto owned = loop.Find(other);
        if (owned && owned->owner == hwnd && !owned->destroying) {
            DestroyWindow(other);
        }
    }
    entry->visible = false;
    entry->proc->WindowProc(hwnd, WM_DESTROY, 0, 0);

    for (auto& [id, source] : entry->timers) {
        DestroyTimer(source);
    }
    entry->timers.clear();
    for (const PostedMessage& message : loop.Unregister(hwnd)) {
        if (message.deleter != nullptr) {
            message.deleter(message.lparam);
        }
    }
    std::erase(loop.zorder, hwnd);
    if (loop.active == hwnd) {
        loop.active = nullptr;
    }
    for (auto& frame : loop.frames) {
        if (frame->hwnd == hwnd) {
            frame->done = true;
        }
    }
    // The final message: the window object may free itself here, so nothing of it is used after.
    entry->proc->WindowProc(hwnd, WM_NCDESTROY, 0, 0);
    return true;
}

bool IsWindow(HWND hwnd) {
    if (hwnd == nullptr) {
        return false;
    }
    auto entry = TheLoop().Find(hwnd);
    return entry != nullptr;
}

bool PostMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    return TheLoop().Post({hwnd, message, wparam, lparam, nullptr});
}

bool PostMessageOwned(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam,
                      LParamDeleter deleter) {
    if (TheLoop().Post({hwnd, message, wparam, lparam, deleter})) {
        return true;
    }
    if (deleter != nullptr) {
        deleter(lparam);
    }
    return false;
}

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    Loop& loop = TheLoop();
    if (!loop.OnUiThread()) {
        return 0;
    }
    auto entry = loop.Find(hwnd);
    if (!entry) {
        return 0;
    }
    if (message == WM_CLOSE) {
        loop.NoteClose(hwnd, wparam);
    }
    return entry->proc->WindowProc(hwnd, message, wparam, lparam);
}

LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM) {
    switch (message) {
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_SYSCOMMAND:
        switch (wparam & 0xFFF0u) {
        case SC_CLOSE:
            SendMessage(hwnd, WM_CLOSE, 0, 0);
            break;
        case SC_MINIMIZE:
            ShowWindow(hwnd, SW_MINIMIZE);
            break;
        case SC_MAXIMIZE:
            ShowWindow(hwnd, SW_SHOWMAXIMIZED);
            break;
        case SC_RESTORE:
            ShowWindow(hwnd, SW_RESTORE);
            break;
        default:
            break;
        }
        return 0;
    case WM_NCHITTEST:
        return HTCLIENT;
    case WM_NCLBUTTONDBLCLK:
        // A double click on the caption of a window that can be maximised toggles it, through
        // the system command so that the window may refuse.
        if (wparam == static_cast<WPARAM>(HTCAPTION) &&
            (static_cast<std::uint32_t>(GetWindowLong(hwnd, GWL_STYLE)) & WS_MAXIMIZEBOX) != 0) {
            SendMessage(hwnd, WM_SYSCOMMAND, IsZoomed(hwnd) ? SC_RESTORE : SC_MAXIMIZE, 0);
        }
        return 0;
    case WM_SYSKEYDOWN:
        // Alt+F4 asks the window to close through the system command, as on the desktop.
        if (wparam == VK_F4) {
            SendMessage(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        }
        return 0;
    default:
        return 0;
    }
}

void PostQuitMessage(int exit_code) {
    TheLoop().RequestQuit(exit_code);
}

int RunMessageLoop() {
    Loop& loop = TheLoop();
    loop.BindUiThread();
    while (!loop.QuitRequested()) {
        g_main_context_iteration(loop.Context(), TRUE);
    }
    return loop.TakeExitCode();
}

int RunModalLoop(HWND hwnd) {
    Loop& loop = TheLoop();
    if (!loop.OnUiThread() || !IsWindow(hwnd)) {
        return -1;
    }
    auto frame = std::make_shared<ModalFrame>();
    frame->hwnd = hwnd;
    loop.frames.push_back(frame);
    while (!frame->done && !loop.QuitRequested()) {
        g_main_context_iteration(loop.Context(), TRUE);
    }
    std::erase(loop.frames, frame);
    return frame->code;
}

void PumpPendingMessages() {
    Loop& loop = TheLoop();
    // Bounded, so a handler that keeps re-posting cannot hang a test.
    for (int i = 0; i < 100000 && g_main_context_iteration(loop.Context(), FALSE); ++i) {
    }
}

void PumpMessagesFor(int duration_ms) {
    Loop& loop = TheLoop();
    bool elapsed = false;
    GSource* deadline = g_timeout_source_new(static_cast<guint>(std::max(0, duration_ms)));
    g_source_set_callback(
        deadline,
        [](gpointer data) -> gboolean {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        },
        &elapsed, nullptr);
    g_source_attach(deadline, loop.Context());
    while (!elapsed) {
        g_main_context_iteration(loop.Context(), TRUE);
    }
    g_source_destroy(deadline);
    g_source_unref(deadline);
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse_ms) {
    Loop& loop = TheLoop();
    auto entry = loop.Find(hwnd);
    if (!entry || entry->destroying || !loop.OnUiThread()) {
        return 0;
    }
    if (auto it = entry->timers.find(id); it != entry->timers.end()) {
        DestroyTimer(it->second);
        entry->timers.erase(it);
    }
    GSource* source = g_timeout_source_new(std::max(1u, elapse_ms));
    g_source_set_can_recurse(source, TRUE);
    g_source_set_callback(source, &OnTimer, new TimerKey{hwnd, id},
                          [](gpointer data) { delete static_cast<TimerKey*>(data); });
    g_source_attach(source, loop.Context());
    entry->timers[id] = source;
    return id == 0 ? 1 : id;
}

bool KillTimer(HWND hwnd, UINT_PTR id) {
    auto entry = LiveEntry(hwnd);
    if (!entry) {
        return false;
    }
    auto it = entry->timers.find(id);
    if (it == entry->timers.end()) {
        return false;
    }
    DestroyTimer(it->second);
    entry->timers.erase(it);
    return true;
}

bool SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags) {
    Loop& loop = TheLoop();
    if (!loop.OnUiThread()) {
        return false;
    }
    auto entry = loop.Find(hwnd);
    if (!entry) {
        return false;
    }
    WINDOWPOS pos{hwnd, insert_after, x, y, cx, cy, flags};
    if ((flags & SWP_NOSENDCHANGING) == 0) {
        entry->proc->WindowProc(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
        if (!IsWindow(hwnd)) {
            return false;
        }
    }
    const RECT before = entry->rect;
    if ((pos.flags & SWP_NOMOVE) == 0) {
        const long width = entry->rect.right - entry->rect.left;
        const long height = entry->rect.bottom - entry->rect.top;
        entry->rect = {pos.x, pos.y, pos.x + width, pos.y + height};
    }
    if ((pos.flags & SWP_NOSIZE) == 0) {
        entry->rect.right = entry->rect.left + std::max(0, pos.cx);
        entry->rect.bottom = entry->rect.top + std::max(0, pos.cy);
    }
    if ((pos.flags & SWP_NOZORDER) == 0) {
        PlaceInZOrder(hwnd, *entry, pos.hwndInsertAfter);
    }
    if ((pos.flags & SWP_SHOWWINDOW) != 0) {
        entry->visible = true;
    }
    if ((pos.flags & SWP_HIDEWINDOW) != 0) {
        entry->visible = false;
    }
    if ((pos.flags & SWP_NOACTIVATE) == 0 && entry->visible) {
        loop.active = hwnd;
    }
    WINDOWPOS applied{hwnd,
                      pos.hwndInsertAfter,
                      static_cast<int>(entry->rect.left),
                      static_cast<int>(entry->rect.top),
                      static_cast<int>(entry->rect.right - entry->rect.left),
                      static_cast<int>(entry->rect.bottom - entry->rect.top),
                      pos.flags};
    entry->proc->WindowProc(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&applied));
    if (!IsWindow(hwnd)) {
        return true;
    }
    const bool resized = (before.right - before.left) != (entry->rect.right - entry->rect.left) ||
                         (before.bottom - before.top) != (entry->rect.bottom - entry->rect.top);
    if (resized) {
        entry->proc->WindowProc(hwnd, WM_SIZE, 0, MAKELPARAM(applied.cx, applied.cy));
    }
    return true;
}

bool MoveWindow(HWND hwnd, int x, int y, int cx, int cy, bool repaint) {
    return SetWindowPos(hwnd, nullptr, x, y, cx, cy,
                        SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0u : SWP_NOREDRAW));
}

bool ShowWindow(HWND hwnd, int command) {
    auto entry = LiveEntry(hwnd);
    if (!entry) {
        return false;
    }
    const bool was_visible = entry->visible;
    const UINT keep = SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER;
    switch (command) {
    case SW_HIDE:
        if (was_visible) {
            SendMessage(hwnd, WM_SHOWWINDOW, 0, 0);
            SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, keep | SWP_HIDEWINDOW | SWP_NOACTIVATE);
        }
        break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
        entry->minimized = true;
        SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, keep | SWP_NOACTIVATE | SWP_FRAMECHANGED);
        break;
    case SW_SHOWMAXIMIZED: {
        entry->minimized = false;
        entry->maximized = true;
        const SIZE screen = ScreenInfo().PrimaryScreenSize();
        if (!was_visible) {
            SendMessage(hwnd, WM_SHOWWINDOW, 1, 0);
        }
        SetWindowPos(hwnd, nullptr, 0, 0, static_cast<int>(screen.cx), static_cast<int>(screen.cy),
                     SWP_NOZORDER | SWP_SHOWWINDOW);
        break;
    }
    case SW_RESTORE:
        entry->minimized = false;
        entry->maximized = false;
        [[fallthrough]];
    default:
        if (!was_visible) {
            SendMessage(hwnd, WM_SHOWWINDOW, 1, 0);
        }
        SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                     keep | SWP_SHOWWINDOW | SWP_FRAMECHANGED |
                         (command == SW_SHOWNOACTIVATE ? SWP_NOACTIVATE : 0u));
        break;
    }
    return was_visible;
}

bool IsWindowVisible(HWND hwnd) {
    auto entry = LiveEntry(hwnd);
    return entry && entry->visible;
}

bool EnableWindow(HWND hwnd, bool enable) {
    auto entry = LiveEntry(hwnd);
    if (!entry) {
        return false;
    }
    const bool was_disabled = !entry->enabled;
    if (entry->enabled != enable) {
        entry->enabled = enable;
        SendMessage(hwnd, WM_ENABLE, enable ? 1 : 0, 0);
    }
    return was_disabled;
}

bool IsWindowEnabled(HWND hwnd) {
    auto entry = LiveEntry(hwnd);
    return entry && entry->enabled;
}

bool IsZoomed(HWND hwnd) {
    auto entry = LiveEntry(hwnd);
    return entry && entry->maximized;
}

bool IsIconic(HWND hwnd) {
    auto entry = LiveEntry(hwnd);
    return entry && entry->minimized;
}

bool GetWindowRect(HWND hwnd, RECT* rect) {
    auto entry = LiveEntry(hwnd);
    if (!entry || rect == nullptr) {
        return false;
    }
    *rect = entry->rect;
    return true;
}

bool GetClientRect(HWND hwnd, RECT* rect) {
    auto entry = LiveEntry(hwnd);
    if (!entry || rect == nullptr) {
        return false;
    }
    *rect = {0, 0, entry->rect.right - entry->rect.left, entry->rect.bottom - entry->rect.top};
    return true;
}

bool ClientToScreen(HWND hwnd, POINT* point) {
    auto entry = LiveEntry(hwnd);
    if (!entry || point == nullptr) {
        return false;
    }
    point->x += entry->rect.left;
    point->y += entry->rect.top;
    return true;
}

bool ScreenToClient(HWND hwnd, POINT* point) {
    auto entry = LiveEntry(hwnd);
    if (!entry || point == nullptr) {
        return false;
    }
    point->x -= entry->rect.left;
    point->y -= entry->rect.top;
    return true;
}

long GetWindowLong(HWND hwnd, int index) {
    auto entry = LiveEntry(hwnd);
    if (!entry) {
        return 0;
    }
    if (index == GWL_STYLE) {
        return static_cast<long>(entry->style | (entry->visible ? WS_VISIBLE : 0u));
    }
    if (index == GWL_EXSTYLE) {
        return static_cast<long>(entry->ex_style);
    }
    return 0;
}

long SetWindowLong(HWND hwnd, int index, long value) {
    auto entry = LiveEntry(hwnd);
    if (!entry) {
        return 0;
    }
    const long previous = GetWindowLong(hwnd, index);
    if (index == GWL_STYLE) {
        entry->style = static_cast<std::uint32_t>(value) & ~WS_VISIBLE;
    } else if (index == GWL_EXSTYLE) {
        // The topmost band is changed only through SetWindowPos, as on the desktop.
        const std::uint32_t topmost = entry->ex_style & WS_EX_TOPMOST;
        entry->ex_style = (static_cast<std::uint32_t>(value) & ~WS_EX_TOPMOST) | topmost;
    }
    return previous;
}

HWND GetWindowOwner(HWND hwnd) {
    auto entry = LiveEntry(hwnd);
    return entry ? entry->owner : nullptr;
}

std::wstring GetWindowTextW(HWND hwnd) {
    auto entry = LiveEntry(hwnd);
    return entry ? entry->title : std::wstring();
}

bool SetWindowTextW(HWND hwnd, const std::wstring& text) {
    auto entry = LiveEntry(hwnd);
    if (!entry) {
        return false;
    }
    entry->title = text;
    SendMessage(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    return true;
}

std::wstring GetClassNameW(HWND hwnd) {
    auto entry = LiveEntry(hwnd);
    return entry ? entry->class_name : std::wstring();
}

bool IsTopmost(HWND hwnd) {
    auto entry = LiveEntry(hwnd);
    return entry && IsTopmostEntry(*entry);
}

HWND GetActiveWindow() {
    return TheLoop().active;
}

HWND SetActiveWindow(HWND hwnd) {
    Loop& loop = TheLoop();
    const HWND previous = loop.active;
    if (IsWindow(hwnd)) {
        loop.active = hwnd;
    }
    return previous;
}

bool SetForegroundWindow(HWND hwnd) {
    if (!IsWindow(hwnd)) {
        return false;
    }
    SetActiveWindow(hwnd);
    return true;
}

std::vector<HWND> GetZOrder() {
    return TheLoop().zorder;
}

int GetSystemMetrics(int index) {
    const SIZE screen = ScreenInfo().PrimaryScreenSize();
    if (index == SM_CXSCREEN) {
        return static_cast<int>(screen.cx);
    }
    if (index == SM_CYSCREEN) {
        return static_cast<int>(screen.cy);
    }
    return 0;
}
