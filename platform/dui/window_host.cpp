/*
 * Keeps a registry from window handles to their host and paint client, and picks a host for each
 * new window through a factory that can be swapped, falling back to a headless host. It also
 * forwards the keyboard and pointer questions to hooks the display layer installs; each answers a
 * neutral value while its hook is not installed. RenderWindowToPng paints a registered window
 * through its client into a cairo image and writes it as a PNG, and the headless host's snapshot
 * uses it. The Deliver functions replay desktop input as synchronous window messages, checking
 * IsWindow between sends because a handler may destroy the window.
 */
#include "platform/dui/window_host.h"

#include "platform/win/message_loop.h"
#include "platform/win/virtual_keys.h"

#include <cairo.h>

#include <map>
#include <mutex>

namespace dui {

namespace {

// Both pointers are borrowed: the registry never deletes them, so an entry has to be removed
// before its host or client is freed, as CWindowWnd does.
struct HostEntry {
    IWindowHost* host = nullptr;
    IHostClient* client = nullptr;
};

// Function-local statics are built on first use, whatever order static initialisation runs in
// across files. Unlike the factory, the map has no lock.
std::map<HWND, HostEntry>& Hosts() {
    static std::map<HWND, HostEntry> hosts;
    return hosts;
}

// Guards only the factory slot, which InstallWindowHostFactory replaces and CreateWindowHost
// copies.
std::mutex& FactoryMutex() {
    static std::mutex mutex;
    return mutex;
}

HostFactory& Factory() {
    static HostFactory factory;
    return factory;
}

// UI thread only, as the windows themselves.
KeyboardHandOver& HandOver() {
    static KeyboardHandOver hand_over;
    return hand_over;
}

KeyboardStandIn& StandIn() {
    static KeyboardStandIn stand_in;
    return stand_in;
}

KeyboardTakenCheck& TakenCheck() {
    static KeyboardTakenCheck check;
    return check;
}

KeyboardDevicesTakenCheck& DevicesCheck() {
    static KeyboardDevicesTakenCheck check;
    return check;
}

PointerTakenCheck& PointerCheck() {
    static PointerTakenCheck check;
    return check;
}

// Keeps the window's state and draws it only when asked for a snapshot.
class HeadlessWindowHost : public IWindowHost {
public:
    // Invalidate draws nothing; the state and the count are only stored, and Snapshot renders
    // afresh from the window's client each time.
    explicit HeadlessWindowHost(HWND hwnd) : hwnd_(hwnd) {}
    void Sync(const HostState& state) override { state_ = state; }
    void Invalidate() override { ++invalidations_; }
    void* NativeContainer() override { return nullptr; }
    void SetCursorShape(int) override {}
    // Fails for a window that is not registered, because RenderWindowToPng looks the client up in
    // the registry rather than through this host.
    bool Snapshot(const std::string& png_path) override {
        return RenderWindowToPng(hwnd_, png_path);
    }

private:
    HWND hwnd_;
    HostState state_;
    int invalidations_ = 0;
};

// MAKELPARAM keeps the low 16 bits of each coordinate, so an x of -5 travels as 0xFFFB and
// GET_X_LPARAM reads it back as -5.
LPARAM ScreenPoint(HWND hwnd, POINT client_point) {
    POINT screen = client_point;
    ClientToScreen(hwnd, &screen);
    return MAKELPARAM(static_cast<int>(screen.x), static_cast<int>(screen.y));
}

LPARAM ClientPoint(POINT client_point) {
    return MAKELPARAM(static_cast<int>(client_point.x), static_cast<int>(client_point.y));
}

} // namespace

// Only hosts created afterwards use the new factory; an empty function brings back the headless
// default.
void InstallWindowHostFactory(HostFactory factory) {
    std::lock_guard lock(FactoryMutex());
    Factory() = std::move(factory);
}

// The factory is copied under the lock and called after the lock is released. An empty factory, or
// one that answers nullptr for this window, falls back to a headless host, so the caller always
// gets a host.
std::unique_ptr<IWindowHost> CreateWindowHost(HWND hwnd, IHostClient* client) {
    HostFactory factory;
    {
        std::lock_guard lock(FactoryMutex());
        factory = Factory();
    }
    if (factory) {
        if (auto host = factory(hwnd, client)) {
            return host;
        }
    }
    return std::make_unique<HeadlessWindowHost>(hwnd);
}

IWindowHost* FindWindowHost(HWND hwnd) {
    auto it = Hosts().find(hwnd);
    return it == Hosts().end() ? nullptr : it->second.host;
}

// Registering a handle again replaces its entry instead of adding a second one.
void RegisterWindowHost(HWND hwnd, IWindowHost* host, IHostClient* client) {
    Hosts()[hwnd] = {host, client};
}

void UnregisterWindowHost(HWND hwnd) {
    Hosts().erase(hwnd);
}

// A handle that is not registered answers false without asking any host.
bool HoldKeyboard(HWND hwnd, bool hold) {
    IWindowHost* host = FindWindowHost(hwnd);
    return host != nullptr && host->HoldKeyboard(hold);
}

void InstallKeyboardStandIn(KeyboardStandIn stand_in) {
    StandIn() = std::move(stand_in);
}

// This and the queries below answer false, or an empty list, while nothing is installed, as a
// display system that cannot tell would.
bool HoldKeyboardInRoot(bool hold) {
    return StandIn() ? StandIn()(hold) : false;
}

void InstallKeyboardTakenCheck(KeyboardTakenCheck check) {
    TakenCheck() = std::move(check);
}

bool KeyboardTakenByAnotherProgram() {
    return TakenCheck() ? TakenCheck()() : false;
}

void InstallKeyboardDevicesTakenCheck(KeyboardDevicesTakenCheck check) {
    DevicesCheck() = std::move(check);
}

std::vector<std::string> KeyboardDevicesTakenByAnotherProgram() {
    return DevicesCheck() ? DevicesCheck()() : std::vector<std::string>();
}

void InstallPointerTakenCheck(PointerTakenCheck check) {
    PointerCheck() = std::move(check);
}

bool PointerTakenByAnotherProgram() {
    return PointerCheck() ? PointerCheck()() : false;
}

void SetKeyboardHandOver(KeyboardHandOver hand_over) {
    HandOver() = std::move(hand_over);
}

void HandOverKeyboard(HWND going) {
    if (HandOver()) {
        HandOver()(going);
    }
}

// Id 0 is what hosts without an X window answer, so it is refused at once. Otherwise every
// registered host is searched, and the first match in handle order wins.
HWND WindowOfNativeId(unsigned long id) {
    if (id == 0) {
        return nullptr;
    }
    for (const auto& [hwnd, entry] : Hosts()) {
        if (entry.host != nullptr && entry.host->NativeWindowId() == id) {
            return hwnd;
        }
    }
    return nullptr;
}

// The client rectangle starts at 0,0, so its right and bottom are the width and height. An
// unregistered window, one without a client, or one of zero size answers false and writes no file.
// On the ARGB32 surface, pixels the client leaves untouched stay transparent in the PNG.
bool RenderWindowToPng(HWND hwnd, const std::string& png_path) {
    auto it = Hosts().find(hwnd);
    RECT client;
    if (it == Hosts().end() || it->second.client == nullptr || !GetClientRect(hwnd, &client)) {
        return false;
    }
    const int width = static_cast<int>(client.right);
    const int height = static_cast<int>(client.bottom);
    if (width <= 0 || height <= 0) {
        return false;
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    it->second.client->PaintWindow(cr, width, height);
    cairo_destroy(cr);
    const bool written =
        cairo_surface_write_to_png(surface, png_path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return written;
}

// Goes through the host rather than the registry's client, so each host decides how it writes what
// it shows.
bool SnapshotWindow(HWND hwnd, const std::string& png_path) {
    IWindowHost* host = FindWindowHost(hwnd);
    return host != nullptr && host->Snapshot(png_path);
}

// The hit test runs first, so that a point on the caption or a size border produces no
// WM_LBUTTONDOWN; the caller gets the code and can start a move or resize. IsWindow is checked
// because the hit-test handler may already have destroyed the window.
LRESULT DeliverMouseDown(HWND hwnd, POINT client_point) {
    const LRESULT hit = SendMessage(hwnd, WM_NCHITTEST, 0, ScreenPoint(hwnd, client_point));
    if (hit == HTCLIENT && IsWindow(hwnd)) {
        SendMessage(hwnd, WM_LBUTTONDOWN, 0, ClientPoint(client_point));
    }
    return hit;
}

// Unlike the press, the release is sent whatever the hit code, so a press in the client area that
// is released over the caption still gets its WM_LBUTTONUP.
LRESULT DeliverMouseUp(HWND hwnd, POINT client_point) {
    const LRESULT hit = SendMessage(hwnd, WM_NCHITTEST, 0, ScreenPoint(hwnd, client_point));
    if (IsWindow(hwnd)) {
        SendMessage(hwnd, WM_LBUTTONUP, 0, ClientPoint(client_point));
    }
    return hit;
}

void DeliverMouseMove(HWND hwnd, POINT client_point) {
    SendMessage(hwnd, WM_MOUSEMOVE, 0, ClientPoint(client_point));
}

// The delta goes into the high word as a 16-bit value: -120 becomes 0xFF88, which
// GET_WHEEL_DELTA_WPARAM reads back as -120. The low word, for held keys and buttons, stays zero.
void DeliverWheel(HWND hwnd, POINT screen_point, int delta) {
    const auto wparam = static_cast<WPARAM>(static_cast<unsigned short>(delta)) << 16;
    SendMessage(hwnd, WM_MOUSEWHEEL, wparam,
                MAKELPARAM(static_cast<int>(screen_point.x), static_cast<int>(screen_point.y)));
}

// The screen lParam is computed once, because WM_NCLBUTTONDBLCLK takes screen coordinates too,
// with the hit code in wParam.
void DeliverDoubleClick(HWND hwnd, POINT client_point) {
    const LPARAM screen = ScreenPoint(hwnd, client_point);
    const LRESULT hit = SendMessage(hwnd, WM_NCHITTEST, 0, screen);
    if (!IsWindow(hwnd)) {
        return;
    }
    if (hit == HTCLIENT) {
        SendMessage(hwnd, WM_LBUTTONDBLCLK, 0, ClientPoint(client_point));
    } else {
        SendMessage(hwnd, WM_NCLBUTTONDBLCLK, static_cast<WPARAM>(hit), screen);
    }
}

// There is no hit test here, so a right click on the caption still arrives as client-area
// messages.
void DeliverRightClick(HWND hwnd, POINT client_point) {
    SendMessage(hwnd, WM_RBUTTONDOWN, 0, ClientPoint(client_point));
    if (IsWindow(hwnd)) {
        SendMessage(hwnd, WM_RBUTTONUP, 0, ClientPoint(client_point));
    }
}

void DeliverMouseLeave(HWND hwnd) {
    SendMessage(hwnd, WM_MOUSELEAVE, 0, 0);
}

// The release follows only when the press landed in the client area and the window survived it.
LRESULT DeliverClick(HWND hwnd, POINT client_point) {
    const LRESULT hit = DeliverMouseDown(hwnd, client_point);
    if (hit == HTCLIENT && IsWindow(hwnd)) {
        DeliverMouseUp(hwnd, client_point);
    }
    return hit;
}

// With Alt held, lParam sets bit 29, the context code; the repeat count and scan code stay zero.
// WM_CHAR goes only for a nonzero character, and only while the window still lives after the
// key-down.
void DeliverKey(HWND hwnd, unsigned virtual_key, bool alt_down, wchar_t character) {
    SendMessage(hwnd, alt_down ? WM_SYSKEYDOWN : WM_KEYDOWN, virtual_key, alt_down ? 1 << 29 : 0);
    if (character != 0 && IsWindow(hwnd)) {
        SendMessage(hwnd, WM_CHAR, static_cast<WPARAM>(character), 0);
    }
}

} // namespace dui

namespace dui {

// Alt+F4 released, for example, gives 0xE0000000: bit 29 for Alt, and bits 30 and 31.
void DeliverKeyUp(HWND hwnd, unsigned virtual_key, bool alt_down) {
    // Bits 30 and 31 of a release: the key was down and is being released.
    const LPARAM released =
        static_cast<LPARAM>((1u << 30) | (1u << 31) | (alt_down ? 1u << 29 : 0u));
    SendMessage(hwnd, alt_down ? WM_SYSKEYUP : WM_KEYUP, virtual_key, released);
}

// WS_EX_APPWINDOW wins outright. Otherwise only an unowned window that is not a tool window has a
// button, so an owned dialog or a tool popup has none.
bool HasTaskBarButton(HWND hwnd) {
    const auto ex_style = static_cast<std::uint32_t>(GetWindowLong(hwnd, GWL_EXSTYLE));
    if ((ex_style & WS_EX_APPWINDOW) != 0) {
        return true;
    }
    return GetWindowOwner(hwnd) == nullptr && (ex_style & WS_EX_TOOLWINDOW) == 0;
}

// The Alt+F4 path sends only the key-down, with no character and no key-up.
void DeliverCloseRequest(HWND hwnd) {
    if (HasTaskBarButton(hwnd)) {
        SendMessage(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    } else {
        DeliverKey(hwnd, VK_F4, true);
    }
}

// If GetWindowRect fails, the zeroed rectangle is returned. SetWindowPos runs only when the
// rectangle differs, so an unchanged one sends no position messages. The rectangle is read again
// afterwards because the window's handlers may have corrected or refused the request.
RECT DeliverDesktopMove(HWND hwnd, const RECT& rect) {
    RECT held{};
    if (!GetWindowRect(hwnd, &held)) {
        return held;
    }
    if (held.left != rect.left || held.top != rect.top || held.right != rect.right ||
        held.bottom != rect.bottom) {
        SetWindowPos(hwnd, nullptr, static_cast<int>(rect.left), static_cast<int>(rect.top),
                     static_cast<int>(rect.right - rect.left),
                     static_cast<int>(rect.bottom - rect.top), SWP_NOZORDER | SWP_NOACTIVATE);
        GetWindowRect(hwnd, &held);
    }
    return held;
}

// The answer is read after the command, so a window that refuses SC_MINIMIZE answers false. A
// window that is already minimised answers true and gets no message.
bool DeliverDesktopMinimize(HWND hwnd) {
    if (IsWindow(hwnd) && !IsIconic(hwnd)) {
        SendMessage(hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    }
    return IsIconic(hwnd);
}

// Answers whether the window is still minimised, so false means the restore took effect.
bool DeliverDesktopRestore(HWND hwnd) {
    if (IsWindow(hwnd) && IsIconic(hwnd)) {
        SendMessage(hwnd, WM_SYSCOMMAND, SC_RESTORE, 0);
    }
    return IsIconic(hwnd);
}

} // namespace dui
