#pragma once

// What the environment check reports, shared by the controller, the hub and the check window.

#include <cstdint>
#include <string>

// The items in run order.
enum ExamCheckItem : int {
    kCheckNetwork = 0,
    kCheckCamera = 1,
    kCheckTime = 2,
    kCheckConflict = 3,
    kCheckClientFiles = 4,
    kCheckInputMethod = 5,
    kCheckVirtualMachine = 6,
    kCheckVirtualCamera = 7,
    kCheckScreen = 8,
    kCheckRemoteDesktop = 9,
    kCheckItemCount = 10,
};

// The status of one item and of a whole run.
enum ExamCheckStatus : int {
    kCheckRunning = 0,
    kCheckPassed = 1,
    kCheckWarning = 2,
    kCheckFailed = 3,
    kCheckPassedWithNotice = 4,
};

// The item's name, as the reports, the summary and the window show it; empty outside 0 to 9.
inline const wchar_t* ExamCheckItemName(int item) {
    static const wchar_t* const kNames[kCheckItemCount] = {
        L"网络环境检测", L"摄像头检测", L"时间检测",       L"冲突检测",   L"客户端文件检测",
        L"输入法检测",   L"虚拟机检测", L"虚拟摄像头检测", L"显示器检测", L"远程桌面检测"};
    return item >= 0 && item < kCheckItemCount ? kNames[item] : L"";
}

// One item report, posted to the check window as WM_CHECK_ITEM_RESULT.
struct CheckItemResult {
    std::int32_t index = 0;
    std::int32_t next = -1;
    std::int32_t status = 0;
    std::wstring text;
};

// The end of a run, posted as WM_CHECK_FINISHED.
struct CheckSummary {
    std::int32_t result = 0;
    std::int32_t count = 0;
    std::wstring summary;
};

// Whether the exam may start after a run with this overall result: never after a failure, nor
// before any run has finished.
inline bool ExamCheckAllowsStart(int result) {
    return result == kCheckPassed || result == kCheckWarning || result == kCheckPassedWithNotice;
}
