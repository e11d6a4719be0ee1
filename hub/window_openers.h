#pragma once

// How the hub opens each window id in answer to WM_OPEN_WINDOW.
//
// One opener per id. An opener owns lParam: for the ids that carry a heap record (1007 a camera
// name list, 1013 an AlertRecord, 1014 the start address, 1015 the {version, message} pair) it
// takes the record first (TakeRecord) and frees it on every path, and does nothing more when
// lParam is 0. It then reuses a live window of its id or creates one, puts the object into the
// hub's window table (hub.Windows().Set) and, for a modal window, runs it and deletes it.
//
// Adding a window: write its opener in a file of its own in this folder (open_<window>.cpp,
// declared in window_openers.h) and add one line to kDefaultWindowOpeners in window_openers.cpp.
// Nothing else in the hub changes. Until an id has an opener, WM_OPEN_WINDOW for it frees its
// record and opens nothing.

#include "platform/win/win_types.h"
#include "ui/window_messages.h"

#include <span>
#include <string>
#include <utility>
#include <vector>

class CQSWebExamSystemDlg;

using WindowOpener = void (*)(CQSWebExamSystemDlg& hub, LPARAM lparam);

struct WindowOpenerEntry {
    int windowId;
    WindowOpener open;
};

// The openers the hub starts with.
std::span<const WindowOpenerEntry> DefaultWindowOpeners();

// The records WM_OPEN_WINDOW carries (see above); CameraNameList comes with the window messages.
using VersionMessagePair = std::pair<std::wstring, std::wstring>;

// Frees the record a WM_OPEN_WINDOW for the id carries; nothing for ids without one.
void FreeOpenWindowRecord(int windowId, LPARAM lparam);

// The openers of the windows built so far.
void OpenFloatButtonWindow(CQSWebExamSystemDlg& hub, LPARAM lparam);
void OpenLoadWaitingWindow(CQSWebExamSystemDlg& hub, LPARAM lparam);
void OpenAppAlertWindow(CQSWebExamSystemDlg& hub, LPARAM lparam);
void OpenUpdateVersionWindow(CQSWebExamSystemDlg& hub, LPARAM lparam);
void OpenExamCheckWindow(CQSWebExamSystemDlg& hub, LPARAM lparam);
// The exam browser window with its input-hint and zoom popups (1014 with 1021 and 1022).
void OpenWebBrowserWindow(CQSWebExamSystemDlg& hub, LPARAM lparam);
// The face collection window with its top bar (1005 with 1016).
void OpenCollectWindows(CQSWebExamSystemDlg& hub, LPARAM lparam);
// The no-camera window (1006), run modally.
void OpenCameraCheckWindow(CQSWebExamSystemDlg& hub, LPARAM lparam);
// The camera choice (1007) for the CameraNameList of lParam, run modally.
void OpenCameraListWindow(CQSWebExamSystemDlg& hub, LPARAM lparam);
// The face monitor (1008); lParam 0 or 1 names the settings to send to an open one.
void OpenFaceMonitorWindow(CQSWebExamSystemDlg& hub, LPARAM mode);
// The time-out window of the face collection (1011).
void OpenCollectHintWindow(CQSWebExamSystemDlg& hub, LPARAM lparam);
// The camera failure window of the face collection (1012), new each time.
void OpenOpenCameraHintWindow(CQSWebExamSystemDlg& hub, LPARAM lparam);
// The camera test with its close button (1019 with 1020).
void OpenCameraTestWindows(CQSWebExamSystemDlg& hub, LPARAM lparam);
