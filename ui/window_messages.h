#pragma once

// The program's own window messages and window ids.
//
// Everything that must reach a window from another thread, or later than the current message,
// travels as a posted message of this table. Rules for every message:
// - Messages are posted, never sent.
// - A record or text passed in lParam is created on the heap by the sender and belongs to the
//   receiver from the moment the post succeeds; the receiving handler frees it, also when it
//   drops it. When the window dies before the message is dispatched the message loop frees it.
// - A sender posts only to a window that exists (IsWindow); when the target is missing nothing is
//   posted and nothing is allocated.

#include "platform/win/message_loop.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Message numbers (WM_USER + 501 ... + 546; + 500 and + 534 are not used).
inline constexpr UINT WM_OPEN_WINDOW = WM_USER + 501;
inline constexpr UINT WM_WINDOW_CLOSED = WM_USER + 502;
inline constexpr UINT WM_TOP_ANIMATION_START = WM_USER + 503;
inline constexpr UINT WM_TOP_ANIMATION_STOP = WM_USER + 504;
inline constexpr UINT WM_CAMERA_OPEN_RESULT = WM_USER + 505;
inline constexpr UINT WM_JS_FACE_RECOGNITION_RESULT = WM_USER + 506;
inline constexpr UINT WM_JS_FACE_COLLECTION_RESULT = WM_USER + 507;
inline constexpr UINT WM_JS_WEB_LIFECYCLE_RESULT = WM_USER + 508;
inline constexpr UINT WM_JS_SNAP_SHOT_RESULT = WM_USER + 509;
inline constexpr UINT WM_MONITOR_SETTINGS = WM_USER + 510;
inline constexpr UINT WM_COLLECT_CAMERA_READY = WM_USER + 511;
inline constexpr UINT WM_COLLECT_FINISHED = WM_USER + 512;
inline constexpr UINT WM_EXAM_LOCK_STATE = WM_USER + 513;
// WM_EXAM_LOCK_STATE's wParam: 0 the page is told too (a lifecycle result follows); this value:
// the lock changed without a notice to the page (the window follows it, the page's report stays).
inline constexpr WPARAM kLockStateWithoutNotice = 1;
inline constexpr UINT WM_WEB_LOGOUT = WM_USER + 514;
inline constexpr UINT WM_APP_ALERT = WM_USER + 515;
inline constexpr UINT WM_WEB_OPEN_TAB = WM_USER + 516;
inline constexpr UINT WM_WEB_BROWSER_CREATED = WM_USER + 517;
inline constexpr UINT WM_WEB_TITLE = WM_USER + 518;
inline constexpr UINT WM_WEB_FULLSCREEN = WM_USER + 519;
inline constexpr UINT WM_WEB_LOADING_STATE = WM_USER + 520;
inline constexpr UINT WM_WEB_LOAD_START = WM_USER + 521;
inline constexpr UINT WM_WEB_LOAD_PROGRESS = WM_USER + 522;
inline constexpr UINT WM_WEB_LOAD_END = WM_USER + 523;
inline constexpr UINT WM_WEB_BROWSER_CLOSED = WM_USER + 524;
inline constexpr UINT WM_WEB_CREATE_FAILED = WM_USER + 525;
inline constexpr UINT WM_WEB_COOKIES_READY = WM_USER + 526;
inline constexpr UINT WM_APP_EXIT = WM_USER + 527;
inline constexpr UINT WM_ZOOM_PERCENT = WM_USER + 528;
inline constexpr UINT WM_START_EXAM = WM_USER + 529;
inline constexpr UINT WM_CHECK_ITEM_RESULT = WM_USER + 530;
inline constexpr UINT WM_CHECK_FINISHED = WM_USER + 531;
inline constexpr UINT WM_STOP_CONTROLLERS = WM_USER + 532;
inline constexpr UINT WM_CAMERA_READY_RESULT = WM_USER + 533;
inline constexpr UINT WM_ZOOM_ACTION = WM_USER + 535;
inline constexpr UINT WM_SCREEN_CUTTING_STATE = WM_USER + 536;
inline constexpr UINT WM_POPUP_LEFT = WM_USER + 537;
inline constexpr UINT WM_UPDATE_ANSWER = WM_USER + 538;
inline constexpr UINT WM_INPUT_METHOD_TEXT = WM_USER + 539;
inline constexpr UINT WM_REFOCUS_PAGE = WM_USER + 540;
// WM_USER + 541 stays free: the log upload's outcome reaches the exam window as a task of its own
// type (CLogUploadResultView).
inline constexpr UINT WM_WIN_KEY_RELEASED = WM_USER + 542;
inline constexpr UINT WM_UPDATE_AVAILABLE = WM_USER + 543;
inline constexpr UINT WM_UPDATE_CHECK_RESULT = WM_USER + 544;
inline constexpr UINT WM_ESCAPE_KEY = WM_USER + 545;
inline constexpr UINT WM_JS_FORM_SIGN_RESULT = WM_USER + 546;

// Window ids: wParam of WM_OPEN_WINDOW and WM_WINDOW_CLOSED, and the id a window is created with.
inline constexpr int WND_COLLECT_USER_FACE_INFO = 1005;
inline constexpr int WND_CAMERA_CHECK = 1006;
inline constexpr int WND_CAMERA_LIST = 1007;
inline constexpr int WND_FACE_MONITOR = 1008;
inline constexpr int WND_FLOAT_BUTTON = 1009;
inline constexpr int WND_LOAD_WAITING = 1010;
inline constexpr int WND_COLLECT_HINT = 1011;
inline constexpr int WND_OPEN_CAMERA_HINT = 1012;
inline constexpr int WND_APP_ALERT = 1013;
inline constexpr int WND_WEB_BROWSER = 1014;
inline constexpr int WND_UPDATE_VERSION = 1015;
inline constexpr int WND_TOP = 1016;
inline constexpr int WND_EXAM_CHECK = 1017;
inline constexpr int WND_RESERVED = 1018;
inline constexpr int WND_CAMERA_TEST = 1019;
inline constexpr int WND_CAMERA_TEST_TOP = 1020;
inline constexpr int WND_INPUT_HINT = 1021;
inline constexpr int WND_PAGE_CHANGE = 1022;

// Records carried in lParam (posted with PostNewRecord, taken with TakeRecord).

// WM_WEB_TITLE: the new title of a tab.
struct WebTitleRecord {
    int tab_id = 0;
    std::wstring title;
};

// WM_WEB_LOADING_STATE: a browser's navigation state.
struct LoadingStateRecord {
    int browser_id = 0;
    bool is_loading = false;
    bool can_go_back = false;
    bool can_go_forward = false;
    std::string url;
};

// WM_OPEN_WINDOW for WND_UPDATE_VERSION: {version, message}.
using UpdateVersionRecord = std::pair<std::wstring, std::wstring>;

// WM_OPEN_WINDOW for WND_CAMERA_LIST: the names of the cameras (narrow texts).
using CameraNameList = std::vector<std::string>;

// Posts a message whose lParam is a new heap record built from the arguments. Nothing is built
// when the target is not a window; from a successful post on the receiver owns the record (and
// the message loop frees it if the window dies first).
template <class T, class... Args>
bool PostNewRecord(HWND target, UINT message, WPARAM wparam, Args&&... args) {
    if (!IsWindow(target)) {
        return false;
    }
    return PostRecord(target, message, wparam, std::make_unique<T>(std::forward<Args>(args)...));
}

// The receiving side: takes ownership of a record posted in lParam (nullptr for 0), so it is
// freed on every path out of the handler.
template <class T> std::unique_ptr<T> TakeRecord(LPARAM lparam) {
    return std::unique_ptr<T>(reinterpret_cast<T*>(lparam));
}

// Work handed to a window's own thread with the values it needs, each with its own type, so
// that no receiver has to read a record by its wParam. WM_WEB_LOAD_END carries one (wParam 0):
// the end of a tab's load, or a load error after the page had loaded.
using WindowTask = std::function<void()>;

// Posts the task to the window; like any record it is freed unrun when the window dies first.
inline bool PostWindowTask(HWND target, UINT message, WindowTask task) {
    return PostNewRecord<WindowTask>(target, message, 0, std::move(task));
}

// The receiving side: runs the task posted in lParam (none for 0) and frees it.
inline void RunWindowTask(LPARAM lparam) {
    const std::unique_ptr<WindowTask> task = TakeRecord<WindowTask>(lparam);
    if (task && *task) {
        (*task)();
    }
}
