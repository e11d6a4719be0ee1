#include "ui/window_messages.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(WindowMessagesTest, MessageAndWindowIdsKeepTheirNumbers) {
    struct Entry {
        const char* name;
        UINT value;
        UINT number;
    };
    const Entry messages[] = {
        {"WM_OPEN_WINDOW", WM_OPEN_WINDOW, 1525},
        {"WM_WINDOW_CLOSED", WM_WINDOW_CLOSED, 1526},
        {"WM_TOP_ANIMATION_START", WM_TOP_ANIMATION_START, 1527},
        {"WM_TOP_ANIMATION_STOP", WM_TOP_ANIMATION_STOP, 1528},
        {"WM_CAMERA_OPEN_RESULT", WM_CAMERA_OPEN_RESULT, 1529},
        {"WM_JS_FACE_RECOGNITION_RESULT", WM_JS_FACE_RECOGNITION_RESULT, 1530},
        {"WM_JS_FACE_COLLECTION_RESULT", WM_JS_FACE_COLLECTION_RESULT, 1531},
        {"WM_JS_WEB_LIFECYCLE_RESULT", WM_JS_WEB_LIFECYCLE_RESULT, 1532},
        {"WM_JS_SNAP_SHOT_RESULT", WM_JS_SNAP_SHOT_RESULT, 1533},
        {"WM_MONITOR_SETTINGS", WM_MONITOR_SETTINGS, 1534},
        {"WM_COLLECT_CAMERA_READY", WM_COLLECT_CAMERA_READY, 1535},
        {"WM_COLLECT_FINISHED", WM_COLLECT_FINISHED, 1536},
        {"WM_EXAM_LOCK_STATE", WM_EXAM_LOCK_STATE, 1537},
        {"WM_WEB_LOGOUT", WM_WEB_LOGOUT, 1538},
        {"WM_APP_ALERT", WM_APP_ALERT, 1539},
        {"WM_WEB_OPEN_TAB", WM_WEB_OPEN_TAB, 1540},
        {"WM_WEB_BROWSER_CREATED", WM_WEB_BROWSER_CREATED, 1541},
        {"WM_WEB_TITLE", WM_WEB_TITLE, 1542},
        {"WM_WEB_FULLSCREEN", WM_WEB_FULLSCREEN, 1543},
        {"WM_WEB_LOADING_STATE", WM_WEB_LOADING_STATE, 1544},
        {"WM_WEB_LOAD_START", WM_WEB_LOAD_START, 1545},
        {"WM_WEB_LOAD_PROGRESS", WM_WEB_LOAD_PROGRESS, 1546},
        {"WM_WEB_LOAD_END", WM_WEB_LOAD_END, 1547},
        {"WM_WEB_BROWSER_CLOSED", WM_WEB_BROWSER_CLOSED, 1548},
        {"WM_WEB_CREATE_FAILED", WM_WEB_CREATE_FAILED, 1549},
        {"WM_WEB_COOKIES_READY", WM_WEB_COOKIES_READY, 1550},
        {"WM_APP_EXIT", WM_APP_EXIT, 1551},
        {"WM_ZOOM_PERCENT", WM_ZOOM_PERCENT, 1552},
        {"WM_START_EXAM", WM_START_EXAM, 1553},
        {"WM_CHECK_ITEM_RESULT", WM_CHECK_ITEM_RESULT, 1554},
        {"WM_CHECK_FINISHED", WM_CHECK_FINISHED, 1555},
        {"WM_STOP_CONTROLLERS", WM_STOP_CONTROLLERS, 1556},
        {"WM_CAMERA_READY_RESULT", WM_CAMERA_READY_RESULT, 1557},
        {"WM_ZOOM_ACTION", WM_ZOOM_ACTION, 1559},
        {"WM_SCREEN_CUTTING_STATE", WM_SCREEN_CUTTING_STATE, 1560},
        {"WM_POPUP_LEFT", WM_POPUP_LEFT, 1561},
        {"WM_UPDATE_ANSWER", WM_UPDATE_ANSWER, 1562},
        {"WM_INPUT_METHOD_TEXT", WM_INPUT_METHOD_TEXT, 1563},
        {"WM_REFOCUS_PAGE", WM_REFOCUS_PAGE, 1564},
        {"WM_LOG_UPLOAD_RESULT", WM_LOG_UPLOAD_RESULT, 1565},
        {"WM_WIN_KEY_RELEASED", WM_WIN_KEY_RELEASED, 1566},
        {"WM_UPDATE_AVAILABLE", WM_UPDATE_AVAILABLE, 1567},
        {"WM_UPDATE_CHECK_RESULT", WM_UPDATE_CHECK_RESULT, 1568},
        {"WM_ESCAPE_KEY", WM_ESCAPE_KEY, 1569},
        {"WM_JS_FORM_SIGN_RESULT", WM_JS_FORM_SIGN_RESULT, 1570},
    };
    for (const Entry& e : messages) {
        EXPECT_EQ(e.value, e.number) << e.name;
        EXPECT_NE(e.value, WM_USER + 500) << e.name << ": + 500 is not used";
        EXPECT_NE(e.value, WM_USER + 534) << e.name << ": + 534 is not used";
    }
    const Entry ids[] = {
        {"WND_COLLECT_USER_FACE_INFO", WND_COLLECT_USER_FACE_INFO, 1005},
        {"WND_CAMERA_CHECK", WND_CAMERA_CHECK, 1006},
        {"WND_CAMERA_LIST", WND_CAMERA_LIST, 1007},
        {"WND_FACE_MONITOR", WND_FACE_MONITOR, 1008},
        {"WND_FLOAT_BUTTON", WND_FLOAT_BUTTON, 1009},
        {"WND_LOAD_WAITING", WND_LOAD_WAITING, 1010},
        {"WND_COLLECT_HINT", WND_COLLECT_HINT, 1011},
        {"WND_OPEN_CAMERA_HINT", WND_OPEN_CAMERA_HINT, 1012},
        {"WND_APP_ALERT", WND_APP_ALERT, 1013},
        {"WND_WEB_BROWSER", WND_WEB_BROWSER, 1014},
        {"WND_UPDATE_VERSION", WND_UPDATE_VERSION, 1015},
        {"WND_TOP", WND_TOP, 1016},
        {"WND_EXAM_CHECK", WND_EXAM_CHECK, 1017},
        {"WND_RESERVED", WND_RESERVED, 1018},
        {"WND_CAMERA_TEST", WND_CAMERA_TEST, 1019},
        {"WND_CAMERA_TEST_TOP", WND_CAMERA_TEST_TOP, 1020},
        {"WND_INPUT_HINT", WND_INPUT_HINT, 1021},
        {"WND_PAGE_CHANGE", WND_PAGE_CHANGE, 1022},
    };
    for (const Entry& e : ids) {
        EXPECT_EQ(e.value, e.number) << e.name;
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
    LoadEndRecord load_end;

    HWND Create() {
        WindowCreateParams params;
        params.class_name = L"RecordReceiver";
        hwnd = CreateWindowEx(this, params);
        return hwnd;
    }
    LRESULT WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override {
        switch (message) {
        case WM_WEB_TITLE: {
            auto record = TakeRecord<WebTitleRecord>(lparam);
            title_tab = record->tab_id;
            title = record->title;
            return 0;
        }
        case WM_OPEN_WINDOW:
            if (wparam == WND_UPDATE_VERSION) {
                version = *TakeRecord<UpdateVersionRecord>(lparam);
            } else if (wparam == WND_CAMERA_LIST) {
                cameras = *TakeRecord<CameraNameList>(lparam);
            }
            return 0;
        case WM_WEB_LOAD_END:
            if (wparam == 0) {
                load_end = *TakeRecord<LoadEndRecord>(lparam);
            }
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
    EXPECT_TRUE(PostNewRecord<WebTitleRecord>(receiver.hwnd, WM_WEB_TITLE, 0,
                                              WebTitleRecord{2, L"考试页面"}));
    EXPECT_TRUE(PostNewRecord<UpdateVersionRecord>(receiver.hwnd, WM_OPEN_WINDOW,
                                                   WND_UPDATE_VERSION, L"3.2.1", L"修复问题"));
    EXPECT_TRUE(PostNewRecord<CameraNameList>(receiver.hwnd, WM_OPEN_WINDOW, WND_CAMERA_LIST,
                                              CameraNameList{"USB Camera", "Integrated"}));
    EXPECT_TRUE(
        PostNewRecord<LoadEndRecord>(receiver.hwnd, WM_WEB_LOAD_END, 0, LoadEndRecord{1, 7, true}));
    PumpPendingMessages();
    EXPECT_EQ(receiver.title_tab, 2);
    EXPECT_EQ(receiver.title, L"考试页面");
    EXPECT_EQ(receiver.version.first, L"3.2.1");
    EXPECT_EQ(receiver.version.second, L"修复问题");
    EXPECT_EQ(receiver.cameras, (CameraNameList{"USB Camera", "Integrated"}));
    EXPECT_EQ(receiver.load_end.browser_id, 7);
    EXPECT_TRUE(receiver.load_end.ok);

    // Posted, then the window dies before they are dispatched: the loop frees them.
    EXPECT_TRUE(
        PostNewRecord<WebTitleRecord>(receiver.hwnd, WM_WEB_TITLE, 0, WebTitleRecord{3, L"lost"}));
    EXPECT_TRUE(PostNewRecord<LoadingStateRecord>(receiver.hwnd, WM_WEB_LOADING_STATE, 0,
                                                  LoadingStateRecord{1, true, false, false, "x"}));
    DestroyWindow(receiver.hwnd);
    PumpPendingMessages();
    EXPECT_EQ(receiver.title, L"考试页面");
    // To a missing window nothing is built.
    EXPECT_FALSE(PostNewRecord<CameraNameList>(receiver.hwnd, WM_OPEN_WINDOW, WND_CAMERA_LIST,
                                               CameraNameList{"a"}));
}

} // namespace
