/*
 * Runs a window's control tree. Init registers the manager under its HWND in a process-wide map,
 * and AttachDialog takes ownership of the root and posts kInitLayoutMessage. MessageHandler turns
 * window messages into control events (hover, capture, focus, keys, timers, wheel) and into
 * notifications that SendNotify hands to the registered notifiers; pre-message filters see each
 * message before the Enter and Escape dialog keys. Layout is lazy: NeedUpdate marks it, and the
 * next paint, hit test or init message runs LayoutNow over the client area. Images are PNGs read
 * from one shared resource zip and cached by name, failures included.
 */
#include "platform/dui/paint_manager.h"

#include "platform/dui/video_preview.h"
#include "platform/dui/containers.h"
#include "platform/dui/dui_text.h"
#include "platform/dui/resource_zip.h"
#include "platform/win/message_loop.h"
#include "platform/win/virtual_keys.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace dui {

namespace {

// The resource zip is shared by every manager. The mutex guards only the pointer and the size; the
// bytes themselves are read outside the lock.
struct ResourceZip {
    std::mutex mutex;
    const void* data = nullptr;
    std::size_t size = 0;
};

ResourceZip& Zip() {
    static ResourceZip zip;
    return zip;
}

// Feeds cairo's PNG stream reader from bytes already in memory; offset counts the bytes handed out
// so far.
struct PngReader {
    const std::string* bytes;
    std::size_t offset;
};

cairo_status_t ReadPng(void* closure, unsigned char* data, unsigned int length) {
    auto* reader = static_cast<PngReader*>(closure);
    // A request past the end is a read error, not a short read, so a truncated PNG fails to
    // decode. Example: with 100 bytes, offset 90 and length 16, the end would be 106, which is
    // over 100.
    if (reader->offset + length > reader->bytes->size()) {
        return CAIRO_STATUS_READ_ERROR;
    }
    std::memcpy(data, reader->bytes->data() + reader->offset, length);
    reader->offset += length;
    return CAIRO_STATUS_SUCCESS;
}

// The kit's text font; layouts name the fonts they were drawn with, and this one stands in
// for any that is not installed, with the CJK glyphs the texts need.
constexpr const wchar_t* kFallbackFamily = L"WenQuanYi Micro Hei";

// Each window's manager, keyed by HWND, for FromWindow.
std::map<HWND, CPaintManagerUI*>& Managers() {
    static std::map<HWND, CPaintManagerUI*> managers;
    return managers;
}

POINT PointOf(LPARAM lparam) {
    return {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
}

} // namespace

CPaintManagerUI::CPaintManagerUI() {
    // The default font before any AddFont: the fallback family at size 12.
    default_font_.family = kFallbackFamily;
    default_font_.size = 12;
}

CPaintManagerUI::~CPaintManagerUI() {
    // The entry is erased only while it still points at this manager, since a later Init on the
    // same HWND replaces it.
    if (auto it = Managers().find(hwnd_); it != Managers().end() && it->second == this) {
        Managers().erase(it);
    }
    // The control tree is deleted first, then the cached surfaces; null cache entries stand for
    // images that failed to load.
    ReapObjects();
    for (auto& [name, surface] : images_) {
        if (surface != nullptr) {
            cairo_surface_destroy(surface);
        }
    }
}

void CPaintManagerUI::Init(HWND hwnd, const wchar_t* name) {
    hwnd_ = hwnd;
    name_ = name != nullptr ? name : L"";
    Managers()[hwnd] = this;
}

CPaintManagerUI* CPaintManagerUI::FromWindow(HWND hwnd) {
    if (!IsWindow(hwnd)) {
        return nullptr;
    }
    auto it = Managers().find(hwnd);
    return it == Managers().end() ? nullptr : it->second;
}

bool CPaintManagerUI::AttachDialog(CControlUI* root) {
    if (root == nullptr) {
        return false;
    }
    // Attaching a different root deletes the old tree, while attaching the same root again keeps
    // it.
    if (root_ != nullptr && root_ != root) {
        ReapObjects();
    }
    root_ = root;
    root_->SetManager(this, nullptr);
    update_needed_ = true;
    // init_sent_ is reset so that the posted init message sends windowinit and windowsize again
    // for this root.
    init_sent_ = false;
    if (IsWindow(hwnd_)) {
        ::PostMessage(hwnd_, kInitLayoutMessage, 0, 0);
    }
    return true;
}

void CPaintManagerUI::ReapObjects() {
    // The pointers are cleared before the delete so that nothing the manager holds refers to
    // controls while the tree is destroyed.
    CControlUI* root = root_;
    root_ = nullptr;
    focus_ = hover_ = capture_ = nullptr;
    delete root;
}

bool CPaintManagerUI::AddNotifier(INotifyUI* notifier) {
    // A duplicate is refused with false, so each notifier hears a notification once.
    if (std::find(notifiers_.begin(), notifiers_.end(), notifier) != notifiers_.end()) {
        return false;
    }
    notifiers_.push_back(notifier);
    return true;
}

bool CPaintManagerUI::RemoveNotifier(INotifyUI* notifier) {
    return std::erase(notifiers_, notifier) > 0;
}

bool CPaintManagerUI::AddPreMessageFilter(IMessageFilterUI* filter) {
    if (std::find(pre_filters_.begin(), pre_filters_.end(), filter) != pre_filters_.end()) {
        return false;
    }
    pre_filters_.push_back(filter);
    return true;
}

bool CPaintManagerUI::RemovePreMessageFilter(IMessageFilterUI* filter) {
    return std::erase(pre_filters_, filter) > 0;
}

void CPaintManagerUI::SendNotify(CControlUI* control, const std::wstring& type, WPARAM wparam,
                                 LPARAM lparam) {
    TNotifyUI msg;
    msg.sType = type;
    msg.pSender = control;
    msg.wParam = wparam;
    msg.lParam = lparam;
    // The loop runs over a copy, so a notifier added during Notify hears only later notifications.
    const auto notifiers = notifiers_;
    for (INotifyUI* notifier : notifiers) {
        // A notifier may remove another (or itself) while the notification runs.
        if (std::find(notifiers_.begin(), notifiers_.end(), notifier) != notifiers_.end()) {
            notifier->Notify(msg);
        }
    }
}

CControlUI* CPaintManagerUI::FindControl(const std::wstring& name) const {
    return root_ != nullptr && !name.empty() ? root_->FindControlByName(name) : nullptr;
}

CControlUI* CPaintManagerUI::FindControl(POINT point) const {
    if (root_ == nullptr) {
        return nullptr;
    }
    // Hit tests need current positions, so a pending layout runs first, even from this const
    // method.
    if (update_needed_) {
        const_cast<CPaintManagerUI*>(this)->LayoutNow();
    }
    return root_->FindControlAt(point);
}

CControlUI* CPaintManagerUI::FindSubControlByName(CControlUI* parent,
                                                  const std::wstring& name) const {
    return parent != nullptr ? parent->FindControlByName(name) : nullptr;
}

void CPaintManagerUI::SetDPI(int dpi) {
    // A zero or negative DPI is ignored.
    if (dpi <= 0) {
        return;
    }
    const int before = scale_percent_;
    dpi_ = dpi;
    // The scale is a whole percent of 96 dpi by integer division: 144 dpi gives 150, 120 gives 125
    // and 100 gives 104.
    scale_percent_ = dpi * 100 / 96;
    ResetDPIAssets();
    RECT rect;
    // The window is resized only when the scale actually changed, by the ratio of new to old; a
    // maximised window keeps its size. Example: 800 wide at 100 and then 150 becomes 1200.
    if (IsWindow(hwnd_) && GetWindowRect(hwnd_, &rect) && before != scale_percent_) {
        int width = static_cast<int>(rect.right - rect.left);
        int height = static_cast<int>(rect.bottom - rect.top);
        if (!IsZoomed(hwnd_)) {
            width = width * scale_percent_ / before;
            height = height * scale_percent_ / before;
        }
        SetWindowPos(hwnd_, nullptr, static_cast<int>(rect.left), static_cast<int>(rect.top), width,
                     height, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    NeedUpdate();
}

void CPaintManagerUI::ResetDPIAssets() {
    Invalidate();
}

int CPaintManagerUI::Scale(int value) const {
    // At 100% the value is returned unchanged; otherwise it is rounded half away from zero, so 7
    // at 150% gives 10.5, which becomes 11.
    if (scale_percent_ == 100) {
        return value;
    }
    return static_cast<int>(std::lround(static_cast<double>(value) * scale_percent_ / 100.0));
}

RECT CPaintManagerUI::Scale(RECT value) const {
    return {Scale(static_cast<int>(value.left)), Scale(static_cast<int>(value.top)),
            Scale(static_cast<int>(value.right)), Scale(static_cast<int>(value.bottom))};
}

SIZE CPaintManagerUI::Scale(SIZE value) const {
    return {Scale(static_cast<int>(value.cx)), Scale(static_cast<int>(value.cy))};
}

void CPaintManagerUI::SetInitSize(int cx, int cy) {
    // The window is resized at once only when it exists; until then the size waits in init_size_.
    init_size_ = {cx, cy};
    if (IsWindow(hwnd_)) {
        const SIZE size = GetInitSize();
        SetWindowPos(hwnd_, nullptr, 0, 0, static_cast<int>(size.cx), static_cast<int>(size.cy),
                     SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
    }
}

void CPaintManagerUI::AddFont(int id, const FontInfo& font, bool is_default) {
    FontInfo stored = font;
    // A family list: the layout's font where installed, else the kit's CJK font.
    stored.family = font.family.empty() ? kFallbackFamily : font.family + L"," + kFallbackFamily;
    fonts_[id] = stored;
    if (is_default) {
        default_font_ = stored;
    }
}

FontInfo CPaintManagerUI::GetFont(int id) const {
    auto it = fonts_.find(id);
    // An unknown id gets the default font.
    return it == fonts_.end() ? default_font_ : it->second;
}

cairo_surface_t* CPaintManagerUI::GetImage(const std::wstring& name) {
    // The cache keeps nullptr for a missing or undecodable image, so a failed load is never
    // retried.
    if (auto it = images_.find(name); it != images_.end()) {
        return it->second;
    }
    cairo_surface_t* surface = nullptr;
    std::string bytes;
    if (ReadResourceFile(name, &bytes)) {
        PngReader reader{&bytes, 0};
        surface = cairo_image_surface_create_from_png_stream(&ReadPng, &reader);
        // On bad data cairo answers an error surface rather than null; that surface is destroyed
        // and nullptr is cached instead.
        if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(surface);
            surface = nullptr;
        }
    }
    images_[name] = surface;
    return surface;
}

bool CPaintManagerUI::SetTimer(CControlUI* control, UINT id, UINT elapse_ms) {
    if (control == nullptr || !IsWindow(hwnd_)) {
        return false;
    }
    UINT_PTR window_id = 0;
    // The same control and local id reuse their window timer id, so a second SetTimer re-arms the
    // timer instead of adding another.
    for (const Timer& timer : timers_) {
        if (timer.control == control && timer.local_id == id) {
            window_id = timer.window_id;
        }
    }
    if (window_id == 0) {
        // Window ids only count up, so two controls that use the same local id still get distinct
        // timers.
        window_id = next_timer_id_++;
        timers_.push_back({control, id, window_id});
    }
    return ::SetTimer(hwnd_, window_id, elapse_ms) != 0;
}

bool CPaintManagerUI::KillTimer(CControlUI* control, UINT id) {
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        // Only the first match is removed; SetTimer keeps one entry per control and id.
        if (it->control == control && it->local_id == id) {
            ::KillTimer(hwnd_, it->window_id);
            timers_.erase(it);
            return true;
        }
    }
    return false;
}

void CPaintManagerUI::KillTimers(CControlUI* control) {
    for (auto it = timers_.begin(); it != timers_.end();) {
        if (it->control == control) {
            ::KillTimer(hwnd_, it->window_id);
            it = timers_.erase(it);
        } else {
            ++it;
        }
    }
}

void CPaintManagerUI::SetFocus(CControlUI* control) {
    // Setting the control that already has focus sends no KillFocus and SetFocus pair.
    if (control == focus_) {
        return;
    }
    if (focus_ != nullptr) {
        TEventUI event;
        event.Type = UiEvent::KillFocus;
        event.pSender = focus_;
        CControlUI* old = focus_;
        // focus_ is cleared before the KillFocus event, so the old control's handler sees that it
        // no longer holds focus.
        focus_ = nullptr;
        old->DoEvent(event);
    }
    // A hidden or disabled control is not focused, and focus is then left empty.
    if (control != nullptr && control->IsVisible() && control->IsEnabled()) {
        focus_ = control;
        TEventUI event;
        event.Type = UiEvent::SetFocus;
        event.pSender = control;
        control->DoEvent(event);
    }
}

void CPaintManagerUI::AddOptionGroup(const std::wstring& group, CControlUI* control) {
    auto& members = option_groups_[group];
    if (std::find(members.begin(), members.end(), control) == members.end()) {
        members.push_back(control);
    }
}

void CPaintManagerUI::RemoveOptionGroup(const std::wstring& group, CControlUI* control) {
    auto it = option_groups_.find(group);
    if (it != option_groups_.end()) {
        std::erase(it->second, control);
    }
}

std::vector<CControlUI*> CPaintManagerUI::GetOptionGroup(const std::wstring& group) const {
    auto it = option_groups_.find(group);
    return it == option_groups_.end() ? std::vector<CControlUI*>() : it->second;
}

void CPaintManagerUI::ReapControl(CControlUI* control) {
    // Drops every pointer, timer and option-group entry the manager holds for the control, so no
    // later event reaches it.
    if (focus_ == control) {
        focus_ = nullptr;
    }
    if (hover_ == control) {
        hover_ = nullptr;
    }
    if (capture_ == control) {
        capture_ = nullptr;
    }
    KillTimers(control);
    for (auto& [group, members] : option_groups_) {
        std::erase(members, control);
    }
}

void CPaintManagerUI::NeedUpdate() {
    update_needed_ = true;
    Invalidate();
}

void CPaintManagerUI::Invalidate() {
    if (IWindowHost* host = GetHost(); host != nullptr) {
        host->Invalidate();
    }
}

void CPaintManagerUI::LayoutNow() {
    // The flag is cleared first, so with no root or no client rect the pending layout is dropped
    // rather than retried on every paint.
    update_needed_ = false;
    RECT client;
    if (root_ == nullptr || !GetClientRect(hwnd_, &client)) {
        return;
    }
    root_->SetPos(client);
    // Setting positions may have asked for another pass; this one is complete.
    update_needed_ = false;
}

void CPaintManagerUI::Paint(cairo_t* cr, int width, int height) {
    cairo_save(cr);
    // SOURCE replaces both colour and alpha with transparent, clearing earlier content even when
    // there is no root.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    if (root_ == nullptr) {
        return;
    }
    if (update_needed_) {
        LayoutNow();
    }
    root_->DoPaint(cr, {0, 0, width, height});
}

bool CPaintManagerUI::PreMessageHandler(UINT message, WPARAM wparam, LPARAM lparam,
                                        LRESULT& result) {
    // Filters run in the order they were added, over a copy; the first that sets handled ends the
    // search with its answer.
    const auto filters = pre_filters_;
    for (IMessageFilterUI* filter : filters) {
        bool handled = false;
        const LRESULT answer = filter->MessageHandler(message, wparam, lparam, handled);
        if (handled) {
            result = answer;
            return true;
        }
    }
    // Dialog keys: Enter presses the control named "ok", Escape the one named "cancel", unless
    // an edit has the focus and wants the key itself.
    if (message == WM_KEYDOWN && (wparam == VK_RETURN || wparam == VK_ESCAPE)) {
        // An edit that has focus keeps Enter and Escape for itself.
        if (focus_ != nullptr && focus_->GetClass() == L"EditUI") {
            return false;
        }
        CControlUI* target = FindControl(wparam == VK_RETURN ? L"ok" : L"cancel");
        // The key is not redirected to a focused target; if Activate answers false, the message
        // continues.
        if (target != nullptr && target != focus_ && target->Activate()) {
            result = 0;
            return true;
        }
    }
    return false;
}

bool CPaintManagerUI::MessageHandler(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) {
    result = 0;
    switch (message) {
    case kVideoFrameMessage:
        // A camera frame waits: the preview draws the latest one when the window repaints.
        Invalidate();
        return true;
    case kInitLayoutMessage:
        LayoutNow();
        Invalidate();
        // windowinit goes out once per attached root, and windowsize follows it so that placement
        // based on size runs at the start.
        if (!init_sent_ && root_ != nullptr) {
            init_sent_ = true;
            SendNotify(root_, L"windowinit");
            SendNotify(root_, L"windowsize");
        }
        return true;
    case WM_SIZE:
        // Returns false so the window's own WM_SIZE handling still runs.
        NeedUpdate();
        // Windows that place controls by the window's size do it on this notification.
        if (root_ != nullptr && init_sent_) {
            LayoutNow();
            SendNotify(root_, L"windowsize");
        }
        return false;
    case WM_MOUSEMOVE: {
        const POINT point = PointOf(lparam);
        // While a control holds the capture it gets every move, and hover does not change.
        if (capture_ != nullptr) {
            TEventUI event{UiEvent::MouseMove, capture_, point, 0, wparam, lparam};
            capture_->DoEvent(event);
            return true;
        }
        CControlUI* control = FindControl(point);
        // The old control hears MouseLeave before the new one hears MouseEnter, and hover_ is
        // cleared before the leave event.
        if (control != hover_) {
            if (hover_ != nullptr) {
                CControlUI* old = hover_;
                hover_ = nullptr;
                TEventUI leave{UiEvent::MouseLeave, old, point, 0, wparam, lparam};
                old->DoEvent(leave);
                SendNotify(old, L"mouseleave");
            }
            hover_ = control;
            if (control != nullptr) {
                TEventUI enter{UiEvent::MouseEnter, control, point, 0, wparam, lparam};
                control->DoEvent(enter);
                SendNotify(control, L"mouseenter");
            }
        }
        if (IWindowHost* host = GetHost(); host != nullptr) {
            if (hover_ != nullptr) {
                host->SetCursorShape(static_cast<int>(hover_->GetCursor()));
            }
            // The tooltip is cleared when nothing is hovered, while the cursor is left as it was.
            host->SetToolTip(hover_ != nullptr ? hover_->GetToolTip() : std::wstring());
        }
        return true;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        const POINT point = PointOf(lparam);
        CControlUI* control = FindControl(point);
        // Clicks on empty space or on disabled controls are consumed with no event.
        if (control == nullptr || !control->IsEnabled()) {
            return true;
        }
        SetFocus(control);
        // The pressed control keeps the capture until the button is released, wherever the pointer
        // goes.
        capture_ = control;
        TEventUI event{message == WM_LBUTTONDOWN ? UiEvent::ButtonDown : UiEvent::DoubleClick,
                       control,
                       point,
                       0,
                       wparam,
                       lparam};
        control->DoEvent(event);
        return true;
    }
    case WM_LBUTTONUP: {
        CControlUI* control = capture_;
        // Any button-up ends the capture; with no control captured, the release is consumed.
        capture_ = nullptr;
        if (control != nullptr) {
            TEventUI event{UiEvent::ButtonUp, control, PointOf(lparam), 0, wparam, lparam};
            control->DoEvent(event);
        }
        return true;
    }
    case WM_MOUSELEAVE: {
        // The pointer left the window: the control it was over hears it as a leave.
        if (hover_ != nullptr) {
            CControlUI* old = hover_;
            hover_ = nullptr;
            TEventUI leave{UiEvent::MouseLeave, old, {}, 0, wparam, lparam};
            old->DoEvent(leave);
            SendNotify(old, L"mouseleave");
        }
        return false;
    }
    case WM_RBUTTONDOWN:
        // A right button press is consumed; the context menu comes on release.
        return true;
    case WM_RBUTTONUP: {
        const POINT point = PointOf(lparam);
        CControlUI* control = FindControl(point);
        if (control == nullptr || !control->IsEnabled()) {
            return true;
        }
        TEventUI event{UiEvent::ContextMenu, control, point, 0, wparam, lparam};
        control->DoEvent(event);
        // The menu notification carries the message's original wparam and lparam.
        SendNotify(control, L"menu", wparam, lparam);
        return true;
    }
    case WM_MOUSEWHEEL: {
        // The wheel's point is in screen coordinates; the control under it, or the nearest
        // container above it that scrolls, takes the turn.
        POINT point{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
        ScreenToClient(hwnd_, &point);
        // Walks up the parents until one handles the wheel, and answers false when none does.
        for (CControlUI* control = FindControl(point); control != nullptr;
             control = control->GetParent()) {
            TEventUI event{UiEvent::ScrollWheel, control, point, 0, wparam, lparam};
            if (control->HandleWheel(event)) {
                return true;
            }
        }
        return false;
    }
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR: {
        // Keys go only to the focused control; with no focus they are left unhandled.
        if (focus_ == nullptr) {
            return false;
        }
        TEventUI event;
        event.Type = message == WM_KEYDOWN ? UiEvent::KeyDown
                     : message == WM_KEYUP ? UiEvent::KeyUp
                                           : UiEvent::Char;
        event.pSender = focus_;
        // chKey is the low 16 bits of wparam: the character for WM_CHAR and the virtual key for
        // the other two messages.
        event.chKey = static_cast<wchar_t>(wparam);
        event.wParam = wparam;
        event.lParam = lparam;
        focus_->DoEvent(event);
        return true;
    }
    case WM_TIMER:
        for (const Timer& timer : timers_) {
            // The window timer id is mapped back to its control, and the control's own id goes in
            // the event's wParam.
            if (timer.window_id == wparam) {
                TEventUI event;
                event.Type = UiEvent::Timer;
                event.pSender = timer.control;
                event.wParam = timer.local_id;
                timer.control->DoEvent(event);
                return true;
            }
        }
        // Timer ids that no control registered are left unhandled.
        return false;
    default:
        return false;
    }
}

void CPaintManagerUI::SetResourceZip(const void* data, std::size_t size) {
    std::lock_guard lock(Zip().mutex);
    Zip().data = data;
    Zip().size = size;
}

bool CPaintManagerUI::HasResourceZip() {
    std::lock_guard lock(Zip().mutex);
    // A zip with no data or with size 0 counts as absent.
    return Zip().data != nullptr && Zip().size > 0;
}

bool CPaintManagerUI::ReadResourceFile(const std::wstring& name, std::string* bytes) {
    const void* data = nullptr;
    std::size_t size = 0;
    {
        // Pointer and size are copied together under the lock, so a concurrent SetResourceZip
        // cannot leave them mismatched; the entry is read after the lock is released.
        std::lock_guard lock(Zip().mutex);
        data = Zip().data;
        size = Zip().size;
    }
    return ReadZipEntry(data, size, ToUtf8(name), bytes);
}

} // namespace dui
