#pragma once

// Basic vocabulary of the browser-engine layer. The layer keeps the shape of
// an embedded-Chromium API so that the browser code reads the same on every
// back-end: reference-counted objects, Chromium's error codes, zoom levels and
// popup dispositions. Texts are UTF-8 throughout.

#include "platform/win/virtual_keys.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

template <typename T> using CefRefPtr = std::shared_ptr<T>;

// A native window (or widget) handle of the back-end; opaque to callers.
using CefWindowHandle = void*;

enum CefProcessId { PID_BROWSER = 0, PID_RENDERER = 1 };

enum CefThreadId { TID_UI = 0, TID_IO = 1 };

enum CefValueType {
    VTYPE_INVALID = 0,
    VTYPE_NULL = 1,
    VTYPE_BOOL = 2,
    VTYPE_INT = 3,
    VTYPE_DOUBLE = 4,
    VTYPE_STRING = 5,
};

// Chromium's network error codes that the browser code and the back-ends use.
namespace cef_errorcode {
inline constexpr int kNone = 0;
inline constexpr int kFailed = -2;
inline constexpr int kAborted = -3;
inline constexpr int kFileNotFound = -6;
inline constexpr int kTimedOut = -7;
inline constexpr int kConnectionClosed = -100;
inline constexpr int kConnectionReset = -101;
inline constexpr int kConnectionRefused = -102;
inline constexpr int kNameNotResolved = -105;
inline constexpr int kInternetDisconnected = -106;
inline constexpr int kSslProtocolError = -107;
inline constexpr int kAddressUnreachable = -109;
inline constexpr int kCertCommonNameInvalid = -200;
inline constexpr int kCertDateInvalid = -201;
inline constexpr int kCertAuthorityInvalid = -202;
inline constexpr int kCertRevoked = -206;
inline constexpr int kCertInvalid = -207;
inline constexpr int kInvalidUrl = -300;
inline constexpr int kUnknownUrlScheme = -302;
inline constexpr int kEmptyResponse = -324;
} // namespace cef_errorcode

enum CefWindowOpenDisposition {
    WOD_UNKNOWN = 0,
    WOD_CURRENT_TAB = 1,
    WOD_SINGLETON_TAB = 2,
    WOD_NEW_FOREGROUND_TAB = 3,
    WOD_NEW_BACKGROUND_TAB = 4,
    WOD_NEW_POPUP = 5,
    WOD_NEW_WINDOW = 6,
};

enum CefResourceType { RT_MAIN_FRAME = 0, RT_SUB_FRAME = 1, RT_OTHER = 2 };

// Why a page process ended.
enum CefTerminationStatus {
    TS_ABNORMAL_TERMINATION = 0,
    TS_PROCESS_WAS_KILLED = 1,
    TS_PROCESS_CRASHED = 2,
    TS_PROCESS_OOM = 3,
};

enum CefReturnValue { RV_CANCEL = 0, RV_CONTINUE = 1, RV_CONTINUE_ASYNC = 2 };

enum CefReferrerPolicy { REFERRER_POLICY_DEFAULT = 0 };

enum CefFocusSource { FOCUS_SOURCE_NAVIGATION = 0, FOCUS_SOURCE_SYSTEM = 1 };

struct CefRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Key events carry Windows virtual-key codes, which every back-end maps its
// own key symbols to, so that the key rules are written once.
enum CefKeyEventType { KEYEVENT_RAWKEYDOWN = 0, KEYEVENT_KEYDOWN, KEYEVENT_KEYUP, KEYEVENT_CHAR };

inline constexpr int EVENTFLAG_SHIFT_DOWN = 1 << 1;
inline constexpr int EVENTFLAG_CONTROL_DOWN = 1 << 2;
inline constexpr int EVENTFLAG_ALT_DOWN = 1 << 3;

struct CefKeyEvent {
    CefKeyEventType type = KEYEVENT_RAWKEYDOWN;
    int modifiers = 0;
    int windows_key_code = 0;
    int native_key_code = 0;
    bool focus_on_editable_field = false;
};

// The native form of a key event as a message: message is 0x100 (key down)
// or 0x101 (key up), wParam the virtual-key code.
inline constexpr unsigned kNativeKeyDown = 0x100;
inline constexpr unsigned kNativeKeyUp = 0x101;
struct CefNativeKeyMessage {
    unsigned message = 0;
    uint64_t wParam = 0;
    int64_t lParam = 0;
};
using CefEventHandle = const CefNativeKeyMessage*;

// Virtual-key codes used by the browser code and mapped by the back-ends.
namespace cef_vk {
inline constexpr int kBack = static_cast<int>(VK_BACK);
inline constexpr int kTab = static_cast<int>(VK_TAB);
inline constexpr int kReturn = static_cast<int>(VK_RETURN);
inline constexpr int kShift = static_cast<int>(VK_SHIFT);
inline constexpr int kControl = static_cast<int>(VK_CONTROL);
inline constexpr int kMenu = static_cast<int>(VK_MENU);
inline constexpr int kEscape = static_cast<int>(VK_ESCAPE);
inline constexpr int kSpace = static_cast<int>(VK_SPACE);
inline constexpr int kLeft = static_cast<int>(VK_LEFT);
inline constexpr int kUp = static_cast<int>(VK_UP);
inline constexpr int kRight = static_cast<int>(VK_RIGHT);
inline constexpr int kDown = static_cast<int>(VK_DOWN);
inline constexpr int kDelete = static_cast<int>(VK_DELETE);
inline constexpr int kLWin = static_cast<int>(VK_LWIN);
inline constexpr int kF1 = static_cast<int>(VK_F1);
inline constexpr int kF2 = static_cast<int>(VK_F2);
inline constexpr int kF5 = static_cast<int>(VK_F5);
inline constexpr int kF10 = static_cast<int>(VK_F10);
inline constexpr int kF12 = static_cast<int>(VK_F12);
} // namespace cef_vk

// Percent shown to the user for a zoom level, as the browser code reports it.
// The back-ends scale pages by Chromium's factor 1.2 to the power of the level.
double CefZoomLevelToFactor(double level);
