/*
 * Checks the program's window message numbers and hub window ids, and the typed records and tasks
 * sent with those messages. The first test sets a table of message constants against the window
 * kit's own numbers and the application range, and the hub's window ids against each other. The
 * second test posts records and a task to a receiver window. It checks that the ones dispatched
 * arrive intact and that those still queued when the window dies are freed without running, while
 * the sanitizer run reports any leak.
 */
#include "ui/window_messages.h"

#include "platform/dui/menu.h"
#include "platform/dui/paint_manager.h"
#include "platform/dui/video_preview.h"
#include "ui/camera_test_ui.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>

namespace {

// A message posted to a window is told apart by its number alone, and a window of the hub's
// table by its id: two of the program's messages with one number, or one of the window kit's own
// numbers taken again, would reach the wrong handler without a sound.
TEST(WindowMessagesTest, EveryMessageAndWindowIdIsDistinctAndClearOfTheKitsOwn) {
    // Pairs each constant with its name so a failure can say which two collide.
    struct Entry {
        const char* name;
        UINT value;
    };
    const Entry messages[] = {
        {"WM_OPEN_WINDOW", WM_OPEN_WINDOW},
        {"WM_WINDOW_CLOSED", WM_WINDOW_CLOSED},
        {"WM_TOP_ANIMATION_START", WM_TOP_ANIMATION_START},
        {"WM_TOP_ANIMATION_STOP", WM_TOP_ANIMATION_STOP},
        {"WM_CAMERA_OPEN_RESULT", WM_CAMERA_OPEN_RESULT},
        {"WM_JS_FACE_RECOGNITION_RESULT", WM_JS_FACE_RECOGNITION_RESULT},
        {"WM_JS_FACE_COLLECTION_RESULT", WM_JS_FACE_COLLECTION_RESULT},
        {"WM_JS_WEB_LIFECYCLE_RESULT", WM_JS_WEB_LIFECYCLE_RESULT},
        {"WM_JS_SNAP_SHOT_RESULT", WM_JS_SNAP_SHOT_RESULT},
        {"WM_MONITOR_SETTINGS", WM_MONITOR_SETTINGS},
        {"WM_COLLECT_CAMERA_READY", WM_COLLECT_CAMERA_READY},
        {"WM_COLLECT_FINISHED", WM_COLLECT_FINISHED},
        {"WM_EXAM_LOCK_STATE", WM_EXAM_LOCK_STATE},
        {"WM_WEB_LOGOUT", WM_WEB_LOGOUT},
        {"WM_APP_ALERT", WM_APP_ALERT},
        {"WM_WEB_OPEN_TAB", WM_WEB_OPEN_TAB},
        {"WM_WEB_BROWSER_CREATED", WM_WEB_BROWSER_CREATED},
        {"WM_WEB_TITLE", WM_WEB_TITLE},
        {"WM_WEB_FULLSCREEN", WM_WEB_FULLSCREEN},
        {"WM_WEB_LOADING_STATE", WM_WEB_LOADING_STATE},
        {"WM_WEB_LOAD_START", WM_WEB_LOAD_START},
        {"WM_WEB_LOAD_PROGRESS", WM_WEB_LOAD_PROGRESS},
        {"WM_WEB_LOAD_END", WM_WEB_LOAD_END},
        {"WM_WEB_BROWSER_CLOSED", WM_WEB_BROWSER_CLOSED},
        {"WM_WEB_CREATE_FAILED", WM_WEB_CREATE_FAILED},
        {"WM_WEB_COOKIES_READY", WM_WEB_COOKIES_READY},
        {"WM_APP_EXIT", WM_APP_EXIT},
        {"WM_ZOOM_PERCENT", WM_ZOOM_PERCENT},
        {"WM_START_EXAM", WM_START_EXAM},
        {"WM_CHECK_ITEM_RESULT", WM_CHECK_ITEM_RESULT},
        {"WM_CHECK_FINISHED", WM_CHECK_FINISHED},
        {"WM_STOP_CONTROLLERS", WM_STOP_CONTROLLERS},
        {"WM_CAMERA_READY_RESULT", WM_CAMERA_READY_RESULT},
        {"WM_ZOOM_ACTION", WM_ZOOM_ACTION},
        {"WM_SCREEN_CUTTING_STATE", WM_SCREEN_CUTTING_STATE},
        {"WM_POPUP_LEFT", WM_POPUP_LEFT},
        {"WM_UPDATE_ANSWER", WM_UPDATE_ANSWER},
        {"WM_INPUT_METHOD_TEXT", WM_INPUT_METHOD_TEXT},
        {"WM_REFOCUS_PAGE", WM_REFOCUS_PAGE},
        {"WM_WIN_KEY_RELEASED", WM_WIN_KEY_RELEASED},
        {"WM_UPDATE_AVAILABLE", WM_UPDATE_AVAILABLE},
        {"WM_UPDATE_CHECK_RESULT", WM_UPDATE_CHECK_RESULT},
        {"WM_ESCAPE_KEY", WM_ESCAPE_KEY},
        {"WM_JS_FORM_SIGN_RESULT", WM_JS_FORM_SIGN_RESULT},
    };
    // The window kit's own numbers in the application ranges.
    const std::map<UINT, const char*> kit = {
        {dui::WM_MENUCLICK, "WM_MENUCLICK"},
        {dui::kInitLayoutMessage, "kInitLayoutMessage"},
        {dui::kVideoFrameMessage, "kVideoFrameMessage"},
        {CCameraTestUI::kCameraNamesMessage, "kCameraNamesMessage"},
    };
    // emplace fails on a repeated number, and the existing entry then names the first constant
    // that holds it.
    std::map<UINT, const char*> seen;
    for (const Entry& e : messages) {
        // Every program message must lie in [WM_USER, WM_APP), away from the system's numbers
        // below it and the WM_APP range above it.
        EXPECT_GE(e.value, WM_USER) << e.name << " lies among the system's messages";
        EXPECT_LT(e.value, WM_APP) << e.name;
        if (const auto kitOwn = kit.find(e.value); kitOwn != kit.end()) {
            ADD_FAILURE() << e.name << " is the kit's " << kitOwn->second;
        }
        const auto [at, added] = seen.emplace(e.value, e.name);
        EXPECT_TRUE(added) << e.name << " has the number of " << at->second;
    }
    const Entry ids[] = {
        {"WND_COLLECT_USER_FACE_INFO", WND_COLLECT_USER_FACE_INFO},
        {"WND_CAMERA_CHECK", WND_CAMERA_CHECK},
        {"WND_CAMERA_LIST", WND_CAMERA_LIST},
        {"WND_FACE_MONITOR", WND_FACE_MONITOR},
        {"WND_FLOAT_BUTTON", WND_FLOAT_BUTTON},
        {"WND_LOAD_WAITING", WND_LOAD_WAITING},
        {"WND_COLLECT_HINT", WND_COLLECT_HINT},
        {"WND_OPEN_CAMERA_HINT", WND_OPEN_CAMERA_HINT},
        {"WND_APP_ALERT", WND_APP_ALERT},
        {"WND_WEB_BROWSER", WND_WEB_BROWSER},
        {"WND_UPDATE_VERSION", WND_UPDATE_VERSION},
        {"WND_TOP", WND_TOP},
        {"WND_EXAM_CHECK", WND_EXAM_CHECK},
        {"WND_RESERVED", WND_RESERVED},
        {"WND_CAMERA_TEST", WND_CAMERA_TEST},
        {"WND_CAMERA_TEST_TOP", WND_CAMERA_TEST_TOP},
        {"WND_INPUT_HINT", WND_INPUT_HINT},
        {"WND_PAGE_CHANGE", WND_PAGE_CHANGE},
    };
    std::map<UINT, const char*> seenIds;
    for (const Entry& e : ids) {
        // Zero is rejected; each id must also be unique within the table.
        EXPECT_NE(e.value, 0u) << e.name;
        const auto [at, added] = seenIds.emplace(e.value, e.name);
        EXPECT_TRUE(added) << e.name << " has the id of " << at->second;
    }
}

// Takes the record types of the window messages and frees what arrives.
class RecordReceiver : public IWindowProc {
public:
    HWND hwnd = nullptr;
    std::wstring title;
    int title_tab = 0;
    std::pair<std::wstring, std::wstring> version;
    std::vector<std::string> cameras;
    // What the load-end task carried: tab, browser and whether the load went well.
    std::tuple<int, int, bool> load_end{0, 0, false};

    HWND Create() {
        WindowCreateParams params;
        params.class_name = L"RecordReceiver";
        hwnd = CreateWindowEx(this, params);
        return hwnd;
    }
    LRESULT WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override {
        switch (message) {
        case WM_WEB_TITLE: {
            // TakeRecord takes the record out of lparam for this handler, which then reads it.
            auto record = TakeRecord<WebTitleRecord>(lparam);
            title_tab = record->tab_id;
            title = record->title;
            return 0;
        }
        case WM_OPEN_WINDOW:
            // WM_OPEN_WINDOW carries different record types, and the window id in wparam decides
            // which one to take.
            if (wparam == WND_UPDATE_VERSION) {
                version = *TakeRecord<UpdateVersionRecord>(lparam);
            } else if (wparam == WND_CAMERA_LIST) {
                cameras = *TakeRecord<CameraNameList>(lparam);
            }
            return 0;
        case WM_WEB_LOAD_END:
            // Runs the task that was posted with this message.
            RunWindowTask(lparam);
            return 0;
        default:
            return DefWindowProc(window, message, wparam, lparam);
        }
    }
};

// Leaks are reported by the sanitizer run: every record below is freed on its path.
TEST(WindowMessagesTest, RecordsReachTheReceiverOrAreFreedWithADeadWindow) {
    InitUiThread();
    RecordReceiver receiver;
    ASSERT_NE(receiver.Create(), nullptr);
    // PostNewRecord builds the record from the given arguments and answers whether it was posted.
    EXPECT_TRUE(PostNewRecord<WebTitleRecord>(receiver.hwnd, WM_WEB_TITLE, 0,
                                              WebTitleRecord{2, L"考试页面"}));
    EXPECT_TRUE(PostNewRecord<UpdateVersionRecord>(receiver.hwnd, WM_OPEN_WINDOW,
                                                   WND_UPDATE_VERSION, L"3.2.1", L"修复问题"));
    EXPECT_TRUE(PostNewRecord<CameraNameList>(receiver.hwnd, WM_OPEN_WINDOW, WND_CAMERA_LIST,
                                              CameraNameList{"USB Camera", "Integrated"}));
    // The tab and browser values are captured in the task and reach the receiver only by running
    // it.
    EXPECT_TRUE(PostWindowTask(receiver.hwnd, WM_WEB_LOAD_END, [&receiver, tab = 1, browser = 7] {
        receiver.load_end = {tab, browser, true};
    }));
    PumpPendingMessages();
    EXPECT_EQ(receiver.title_tab, 2);
    EXPECT_EQ(receiver.title, L"考试页面");
    EXPECT_EQ(receiver.version.first, L"3.2.1");
    EXPECT_EQ(receiver.version.second, L"修复问题");
    EXPECT_EQ(receiver.cameras, (CameraNameList{"USB Camera", "Integrated"}));
    EXPECT_EQ(receiver.load_end, std::make_tuple(1, 7, true));

    // Posted, then the window dies before they are dispatched: the loop frees them.
    EXPECT_TRUE(
        PostNewRecord<WebTitleRecord>(receiver.hwnd, WM_WEB_TITLE, 0, WebTitleRecord{3, L"lost"}));
    EXPECT_TRUE(PostNewRecord<LoadingStateRecord>(receiver.hwnd, WM_WEB_LOADING_STATE, 0,
                                                  LoadingStateRecord{1, true, false, false, "x"}));
    // A task for a window that dies first never runs, and what it holds is let go.
    const auto held = std::make_shared<int>(0);
    EXPECT_TRUE(PostWindowTask(receiver.hwnd, WM_WEB_LOAD_END, [&receiver, held] {
        receiver.load_end = {0, 0, false};
    }));
    // Destroying the window with these three posts still queued leaves the loop to dispose of
    // them.
    DestroyWindow(receiver.hwnd);
    PumpPendingMessages();
    // The title and load_end still hold their first values, so neither the lost record nor the
    // second task reached the receiver.
    EXPECT_EQ(receiver.title, L"考试页面");
    EXPECT_EQ(receiver.load_end, std::make_tuple(1, 7, true));
    // A use count of 1 shows that the task's captured copy of held was destroyed rather than kept.
    EXPECT_EQ(held.use_count(), 1);
    // To a missing window nothing is built.
    EXPECT_FALSE(PostNewRecord<CameraNameList>(receiver.hwnd, WM_OPEN_WINDOW, WND_CAMERA_LIST,
                                               CameraNameList{"a"}));
}

} // namespace
