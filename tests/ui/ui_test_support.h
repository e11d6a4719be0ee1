/*
 * Shared support for the UI tests: a fixture that sets up a fake 1280x1024 screen at 96 dpi, the
 * skin resources, a per-process data directory and a recording message box. Alongside it are
 * hidden helper windows that run queued steps or record window-closed reports, and lookups that
 * find windows and controls and click them the way the mouse would. Steps queued with
 * Driver::Later run on whatever loop dispatches next, which is how tests reach inside a blocking
 * modal call.
 */
#pragma once

#include "platform/dui/paint_manager.h"
#include "platform/dui/window_host.h"
#include "platform/win/message_box.h"
#include "platform/win/message_loop.h"
#include "platform/win/screen_info.h"
#include "ui/skin_resource.h"
#include "ui/window_messages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// Runs steps later, from inside whatever loop is running (modal loops included).
class Driver : public IWindowProc {
public:
    Driver() {
        WindowCreateParams params;
        params.class_name = L"Driver";
        // Creates a hidden helper window whose procedure is this object, so posted steps arrive
        // through the normal message queue.
        hwnd_ = CreateWindowEx(this, params);
    }
    ~Driver() override {
        if (IsWindow(hwnd_)) {
            DestroyWindow(hwnd_);
        }
    }
    // The index of the step travels in wparam. Steps are never removed, so every posted index
    // stays valid for the Driver's lifetime.
    void Later(std::function<void()> step) {
        steps_.push_back(std::move(step));
        PostMessage(hwnd_, WM_USER + 1, steps_.size() - 1, 0);
    }
    LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) override {
        if (message == WM_USER + 1) {
            // The step is copied before it runs, so a step that calls Later and grows the deque
            // runs from its own copy.
            auto step = steps_[wparam];
            step();
            return 0;
        }
        return DefWindowProc(hwnd, message, wparam, lparam);
    }
    HWND hwnd() const { return hwnd_; }

private:
    HWND hwnd_ = nullptr;
    std::deque<std::function<void()>> steps_;
};

// Stands in for the hub: records WM_WINDOW_CLOSED and may delete the window object then.
class ClosedRecorder : public IWindowProc {
public:
    ClosedRecorder() {
        WindowCreateParams params;
        params.class_name = L"ClosedRecorder";
        hwnd_ = CreateWindowEx(this, params);
    }
    ~ClosedRecorder() override {
        if (IsWindow(hwnd_)) {
            DestroyWindow(hwnd_);
        }
    }
    LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) override {
        // The id is recorded before on_closed runs, so a callback that deletes the window object
        // already sees the report in closed.
        if (message == WM_WINDOW_CLOSED) {
            closed.push_back(static_cast<int>(wparam));
            if (on_closed) {
                on_closed(static_cast<int>(wparam));
            }
            return 0;
        }
        return DefWindowProc(hwnd, message, wparam, lparam);
    }
    HWND hwnd() const { return hwnd_; }
    std::vector<int> closed;
    std::function<void(int)> on_closed;

private:
    HWND hwnd_ = nullptr;
};

// GetZOrder is walked from the front, so when several windows share a class the frontmost one is
// returned.
inline HWND FindWindowOfClass(const std::wstring& class_name) {
    for (HWND hwnd : GetZOrder()) {
        if (GetClassNameW(hwnd) == class_name) {
            return hwnd;
        }
    }
    return nullptr;
}

// Answers null when the window has no paint manager or no control by that name.
inline dui::CControlUI* ControlOf(HWND hwnd, const std::wstring& name) {
    dui::CPaintManagerUI* pm = dui::CPaintManagerUI::FromWindow(hwnd);
    return pm != nullptr ? pm->FindControl(name) : nullptr;
}

// Integer midpoint of the control's position; for example, left 10 and right 31 give an x of 20.
inline POINT CentreOf(dui::CControlUI* control) {
    const RECT r = control->GetPos();
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// Clicks a named control of a window as the mouse would; answers false when it is not there.
inline bool ClickControl(HWND hwnd, const std::wstring& name) {
    dui::CPaintManagerUI* pm = dui::CPaintManagerUI::FromWindow(hwnd);
    if (pm == nullptr) {
        return false;
    }
    // Layout is forced first so the control's position is current before the point is computed.
    pm->LayoutNow();
    dui::CControlUI* control = pm->FindControl(name);
    if (control == nullptr || !control->IsVisible()) {
        return false;
    }
    // A hidden control is not clicked, and the click counts only when the hit test answers
    // HTCLIENT.
    return dui::DeliverClick(hwnd, CentreOf(control)) == HTCLIENT;
}

class UiTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitUiThread();
        // Tests rely on these numbers, such as 1280 for full-screen widths and (1280 - width) / 2
        // for centring.
        InstallScreenInfo(std::make_unique<FakeScreenInfo>(1280, 1024, 96));
        InstallSkinResource();
        // The directory name includes the process id, so test processes running side by side do
        // not share files; QSEXAM_DATA_DIR points the program at it.
        data_dir_ =
            std::filesystem::temp_directory_path() / ("qs_ui_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(data_dir_);
        ::setenv("QSEXAM_DATA_DIR", data_dir_.c_str(), 1);
        auto boxes = std::make_unique<RecordingMessageBox>();
        // A non-owning pointer that stays valid until TearDown uninstalls the provider.
        boxes_ = boxes.get();
        InstallMessageBoxProvider(std::move(boxes));
    }
    void TearDown() override {
        // Messages still queued are dispatched before the provider and the directory go.
        PumpPendingMessages();
        InstallMessageBoxProvider(nullptr);
        std::filesystem::remove_all(data_dir_);
    }

    RecordingMessageBox* boxes_ = nullptr;
    std::filesystem::path data_dir_;
};
