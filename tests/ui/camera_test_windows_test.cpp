#include "ui_test_support.h"

#include "foundation/public_function.h"
#include "platform/dui/combo.h"
#include "ui/camera_test_ui.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

namespace {

using CameraTestWindowTest = UiTest;

class RecordingTest : public CCameraTestUIDelegate, public CCameraTestTopUIDelegate {
public:
    void OnCameraTestSelect(int index) override { selected.push_back(index); }
    void OnCameraTestClose() override { ++closes; }
    std::vector<int> selected;
    int closes = 0;
};

bool PumpUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 400 && !done(); ++i) {
        PumpMessagesFor(10);
    }
    return done();
}

struct TestRig {
    explicit TestRig(const std::filesystem::path& program) {
        std::filesystem::create_directories(program);
        std::ofstream(program / "config.ini") << "[IS_DSHOW]\nfield=1\n[IS_DSHOW_FLAG]\nfield=0\n";
        ::setenv("QSEXAM_PROGRAM_DIR", program.c_str(), 1);
        MoveWindow(check.hwnd(), 100, 100, 1000, 700, false);
    }
    ~TestRig() { ::unsetenv("QSEXAM_PROGRAM_DIR"); }

    HWND Open(std::vector<std::string> names, std::chrono::milliseconds listing = {}) {
        window = new CCameraTestUI;
        window->SetDelegate(&delegate);
        window->SetPlacementParent(check.hwnd());
        window->SetHintShower([this](const std::wstring& text, HWND) { hints.push_back(text); });
        window->SetCameraLister([names, listing, held = held_list, returned = list_returned] {
            std::this_thread::sleep_for(listing); // a slow device list
            // A list held by the test comes only once it is let go (or after 10 s).
            for (int i = 0; i < 1000 && held->load(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            returned->store(true);
            return names;
        });
        window->SetPreviewPublisher(
            [this](const std::shared_ptr<dui::VideoFrameSink>&, const RECT&) {
                ++publishes;
                return true;
            },
            [this](const std::shared_ptr<dui::VideoFrameSink>&) { ++clears; });
        hub.on_closed = [this](int id) {
            if (id == WND_CAMERA_TEST) {
                delete window;
            } else {
                delete top;
            }
        };
        const HWND hwnd = window->CreateAndShow(WND_CAMERA_TEST, L"CameraTestUI",
                                                L"CameraTestUI.xml", nullptr, L"", hub.hwnd());
        top = new CCameraTestTopUI;
        top->SetDelegate(&delegate);
        top->CreateOwned(WND_CAMERA_TEST_TOP, L"CameraTestTopUI", L"CameraTestTopUI.xml", hwnd, L"",
                         hub.hwnd());
        window->SetTopWindow(*top);
        return hwnd;
    }

    // Set to hold the device list back until the test lets it go; the lister notes its return.
    std::shared_ptr<std::atomic<bool>> held_list = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> list_returned = std::make_shared<std::atomic<bool>>(false);
    ClosedRecorder check; // stands in for the environment check window
    ClosedRecorder hub;
    RecordingTest delegate;
    std::vector<std::wstring> hints;
    int publishes = 0;
    int clears = 0;
    CCameraTestUI* window = nullptr;
    CCameraTestTopUI* top = nullptr;
};

TEST_F(CameraTestWindowTest, OpensTheFirstCameraAndTheChosenOneOnlyOnConfirm) {
    TestRig rig(data_dir_ / "program");
    rig.held_list->store(true);
    const HWND hwnd = rig.Open({"USB Camera", "前置摄像头", "USB Camera"});
    ASSERT_NE(hwnd, nullptr);
    // The slow list never held the window up: it is there while the list is still being made.
    EXPECT_FALSE(rig.list_returned->load());
    rig.held_list->store(false);
    RECT rect{};
    GetWindowRect(hwnd, &rect);
    EXPECT_EQ(rect.left, 1100 - 100 - 267);
    EXPECT_EQ(rect.top, 100 + 180);
    EXPECT_TRUE(CPublicFunction::GetIsDShowFlag());

    ASSERT_TRUE(PumpUntil([&] { return !rig.delegate.selected.empty(); }));
    EXPECT_EQ(rig.delegate.selected, std::vector<int>{0});
    auto* combo = dynamic_cast<dui::CComboUI*>(ControlOf(hwnd, L"input_combo"));
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->GetCount(), 3);
    EXPECT_EQ(combo->GetItemAt(1)->GetText(), L"前置摄像头");
    combo->SelectItem(2);
    EXPECT_EQ(rig.delegate.selected, std::vector<int>{0});
    ASSERT_TRUE(ClickControl(hwnd, L"testOpenBtn"));
    EXPECT_EQ(rig.delegate.selected, (std::vector<int>{0, 2}));
    EXPECT_FALSE(ControlOf(hwnd, L"testOpenBtn")->IsEnabled());
    EXPECT_FALSE(ClickControl(hwnd, L"testOpenBtn") &&
                 rig.delegate.selected.size() > 2); // no second switch while one is pending
    SendMessage(hwnd, WM_CAMERA_READY_RESULT, 0, 0);
    EXPECT_TRUE(ControlOf(hwnd, L"testOpenBtn")->IsEnabled());
    EXPECT_EQ(rig.hints, std::vector<std::wstring>{L"摄像头打开失败"});

    // The close button stays at the top right corner when the window moves.
    RECT topRect{};
    GetWindowRect(*rig.top, &topRect);
    EXPECT_EQ(topRect.right, rect.right);
    EXPECT_EQ(topRect.top, rect.top);
    SetWindowPos(hwnd, nullptr, 40, 50, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    GetWindowRect(hwnd, &rect);
    GetWindowRect(*rig.top, &topRect);
    EXPECT_EQ(topRect.right, rect.right);
    EXPECT_EQ(topRect.top, 50);

    ASSERT_TRUE(ClickControl(*rig.top, L"testCloseBtn"));
    EXPECT_EQ(rig.delegate.closes, 1);
    DestroyWindow(hwnd);
    PumpPendingMessages();
    EXPECT_EQ(rig.clears, 1);
    EXPECT_FALSE(CPublicFunction::GetIsDShowFlag());
}

TEST_F(CameraTestWindowTest, OneCameraHidesTheSelectorAndNoneOpensNothing) {
    {
        TestRig rig(data_dir_ / "one");
        const HWND hwnd = rig.Open({"USB Camera"});
        ASSERT_NE(hwnd, nullptr);
        RECT before{};
        GetWindowRect(hwnd, &before);
        ASSERT_TRUE(PumpUntil([&] { return !rig.delegate.selected.empty(); }));
        EXPECT_EQ(rig.delegate.selected, std::vector<int>{0});
        EXPECT_FALSE(ControlOf(hwnd, L"selectHor")->IsVisible());
        RECT after{};
        GetWindowRect(hwnd, &after);
        EXPECT_EQ(after.bottom - after.top, before.bottom - before.top - 30);
        DestroyWindow(hwnd);
        PumpPendingMessages();
    }
    {
        TestRig rig(data_dir_ / "none");
        const HWND hwnd = rig.Open({});
        ASSERT_NE(hwnd, nullptr);
        PumpMessagesFor(200);
        ASSERT_TRUE(ClickControl(hwnd, L"testOpenBtn"));
        EXPECT_TRUE(ControlOf(hwnd, L"testOpenBtn")->IsEnabled());
        EXPECT_TRUE(rig.delegate.selected.empty());
        DestroyWindow(hwnd);
        PumpPendingMessages();
    }
}

// The window closes before its slow camera list arrives: the list is dropped
// (and freed), nothing is drawn into or reported from the closed window.
TEST_F(CameraTestWindowTest, AListThatArrivesAfterTheWindowClosedIsDropped) {
    TestRig rig(data_dir_ / "late");
    const HWND hwnd = rig.Open({"A", "B"}, std::chrono::milliseconds(200));
    ASSERT_NE(hwnd, nullptr);
    DestroyWindow(hwnd);
    PumpMessagesFor(400);
    EXPECT_TRUE(rig.delegate.selected.empty());
}

// The camera list is made on a thread the window owns: when the window object is gone, that
// thread has ended too, and its list went nowhere.
TEST_F(CameraTestWindowTest, TheListingThreadEndsWithTheWindow) {
    TestRig rig(data_dir_ / "owned");
    // A slow device list; the lister holds the test's token while it lists.
    auto token = std::make_shared<int>(0);
    std::atomic<bool> listing{false};
    std::atomic<bool> release{false};
    std::atomic<bool> deleting{false};
    rig.window = new CCameraTestUI;
    rig.window->SetCameraLister([token, &listing, &release] {
        listing = true;
        for (int i = 0; i < 1000 && !release; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::vector<std::string>{"A", "B"};
    });
    rig.hub.on_closed = [&](int id) {
        if (id == WND_CAMERA_TEST) {
            deleting = true;
            delete rig.window;
            rig.window = nullptr;
        }
    };
    const HWND hwnd = rig.window->CreateAndShow(WND_CAMERA_TEST, L"CameraTestUI",
                                                L"CameraTestUI.xml", nullptr, L"", rig.hub.hwnd());
    ASSERT_NE(hwnd, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return listing.load(); }));
    // The device list comes back only once the window object is on its way out.
    std::thread device([&] {
        for (int i = 0; i < 1000 && !deleting; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        release = true;
    });
    DestroyWindow(hwnd);
    PumpPendingMessages();
    ASSERT_TRUE(deleting);
    ASSERT_EQ(rig.window, nullptr);
    EXPECT_EQ(token.use_count(), 1) << "the listing thread outlived its window";
    device.join();
    EXPECT_TRUE(rig.delegate.selected.empty());
}

} // namespace
