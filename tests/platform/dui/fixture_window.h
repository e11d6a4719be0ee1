/*
 * Shared fixture for the window kit's tests: FixtureWindow loads a layout from a skin archive
 * linked into the test and logs what it receives in notes. DuiTest sets up the UI thread, a fake
 * screen and that archive before each test and checks afterwards that no window is left. Rect,
 * SameRect and Show build, compare and print RECTs for assertions.
 */
#pragma once

#include "platform/dui/containers.h"
#include "platform/dui/controls.h"
#include "platform/dui/menu.h"
#include "platform/dui/window_wnd.h"
#include "platform/win/message_loop.h"
#include "platform/win/screen_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" const unsigned char* dui_fixture_skin_data();
extern "C" std::size_t dui_fixture_skin_size();

// A plain window of the kit over a fixture layout, recording what it is told.
class FixtureWindow : public dui::WindowImplBase {
public:
    explicit FixtureWindow(std::wstring skin = L"layout.xml") : skin_(std::move(skin)) {}
    ~FixtureWindow() override = default;

    std::wstring GetWindowClassName() const override { return L"FixtureWindow"; }
    std::wstring GetSkinFile() override { return skin_; }
    void InitWindow() override { notes.push_back(L"initwindow"); }
    // Each notification is logged as type:sender name, with an empty name when there is no sender,
    // then passed on so the base class still handles it.
    void Notify(dui::TNotifyUI& msg) override {
        notes.push_back(msg.sType + L":" + (msg.pSender != nullptr ? msg.pSender->GetName() : L""));
        WindowImplBase::Notify(msg);
    }
    dui::CControlUI* Find(const std::wstring& name) { return m_pm.FindControl(name); }

    // Menu clicks arrive with a record this window frees.
    LRESULT HandleCustomMessage(UINT message, WPARAM wparam, LPARAM lparam,
                                bool& handled) override {
        if (message == WM_USER + 121) {
            // The unique_ptr takes the command record from lparam and frees it when this branch
            // returns; any other message goes to the base class.
            std::unique_ptr<dui::MenuCmd> command(reinterpret_cast<dui::MenuCmd*>(lparam));
            notes.push_back(L"menu:" + command->szName + L":" + command->szUserData);
            handled = true;
            return 0;
        }
        return WindowImplBase::HandleCustomMessage(message, wparam, lparam, handled);
    }

    HWND CreatePopup(HWND owner = nullptr) {
        return Create(owner, L"fixture", WS_POPUP | WS_CLIPCHILDREN, WS_EX_TOOLWINDOW);
    }

    std::vector<std::wstring> notes;

private:
    std::wstring skin_;
};

class DuiTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitUiThread();
        InstallScreenInfo(std::make_unique<FakeScreenInfo>(1280, 1024, 96));
        dui::CPaintManagerUI::SetResourceZip(dui_fixture_skin_data(), dui_fixture_skin_size());
    }
    void TearDown() override {
        // Pending messages run first so windows closed during the test are gone before the z-order
        // is checked.
        PumpPendingMessages();
        EXPECT_TRUE(GetZOrder().empty()) << "a test left windows behind";
    }
};

inline RECT Rect(long l, long t, long r, long b) {
    return {l, t, r, b};
}

inline bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Prints a rectangle for failure messages; Rect(0,0,10,20) shows as (0,0,10,20).
inline std::string Show(const RECT& r) {
    std::string text(1, '(');
    text += std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
            "," + std::to_string(r.bottom) + ")";
    return text;
}
