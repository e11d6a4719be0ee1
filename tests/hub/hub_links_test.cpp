// The hub's link objects on their own, against a host that is not the hub: what a link does is
// reached only through HubLinkHost, so a recording host shows each call the link makes of the hub.

#include "hub/browser_link.h"
#include "hub/im_link.h"
#include "tests/hub/hub_test_support.h"

#include <functional>
#include <string>
#include <vector>

using testing::ElementsAre;
using testing::IsEmpty;

namespace hubtest {
namespace {

class RecordingHost : public HubLinkHost {
public:
    RecordingHost() : controllers_(FakeControllers()) {}

    HubWindowTable& Windows() override { return windows_; }
    HubControllers& Controllers() override { return controllers_; }
    HubEnvironment& Environment() override { return environment_; }
    HWND GetSafeHwnd() const override { return nullptr; }
    void OpenWindow(int id, LPARAM) override { Calls().push_back("open " + std::to_string(id)); }
    void RunOnUiThread(std::function<void()> task) override { tasks_.push_back(std::move(task)); }
    std::wstring GetSchoolId() const override { return L"50001"; }
    LoginUserDetail GetLoginUserDetail() const override { return detail_; }
    void SetLoginUserDetail(LoginUserDetail detail) override {
        Calls().push_back("detail " + std::to_string(detail.puid));
        detail_ = std::move(detail);
    }
    void SetLoginUrl(std::wstring url) override { Calls().push_back("url " + WideToUtf8(url)); }
    void SetExamLock(bool on, bool notifyPage) override {
        Calls().push_back(std::string("lock ") + (on ? "on" : "off") +
                          (notifyPage ? " notify" : ""));
    }
    void SetKeyboardHookNow(bool on) override { Calls().push_back(on ? "hook on" : "hook off"); }
    void CloseAllAndExit() override { Calls().push_back("exit"); }
    void BeginExit() override { Calls().push_back("exit begins"); }
    void ShowHint(const std::wstring& text) override {
        Calls().push_back("hint " + WideToUtf8(text));
    }

    // Runs what was handed to the UI thread, in order.
    void RunTasks() {
        std::vector<std::function<void()>> tasks;
        tasks.swap(tasks_);
        for (auto& task : tasks) {
            task();
        }
    }

    HubEnvironment environment_;
    LoginUserDetail detail_;

private:
    HubWindowTable windows_;
    HubControllers controllers_;
    std::vector<std::function<void()>> tasks_;
};

class HubLinksTest : public testing::Test {
protected:
    void SetUp() override { Calls().clear(); }
    RecordingHost host_;
};

TEST_F(HubLinksTest, TheImLinkKeepsTheLoginRecordAndRegistersOnlyAMadeClient) {
    CImLink link(host_);
    LoginUserDetail detail;
    detail.puid = 77;
    link.OnLoginUserDetail(detail);
    for (bool made : {false, true}) {
        host_.environment_.initImClient = [made] { return made; };
        link.OnEasemobLogin();
    }
    EXPECT_THAT(Calls(), ElementsAre("detail 77", "im.Register"));
}

TEST_F(HubLinksTest, TheBrowserLinkStartsTheUploadWithTheHubsSchoolAndUser) {
    CBrowserLink link(host_);
    host_.detail_.puid = 12345;
    link.OnLogUploadRequest();
    // A new sign-on run: the face controller learns the user, the record starts empty.
    link.OnCookiesVisited("42abc", "cookie-text");
    EXPECT_THAT(Calls(),
                ElementsAre("log.StartUpload 50001 12345", "face.puid 42", "face.StartCloudInit",
                            "detail 0", "login.InitLoginUserDetail cookie-text"));
}

TEST_F(HubLinksTest, TheBrowserLinkSwitchesTheLockAndEndsTheProgramThroughTheHub) {
    CBrowserLink link(host_);
    link.OnStatusChange(false);
    link.OnBrowserCreateFailed();
    EXPECT_THAT(Calls(), ElementsAre("lock off notify", "exit"));
    // Without an exam window a log upload's outcome has nobody to go to: nothing is handed over.
    Calls().clear();
    link.OnLogUploadResult(L"文件上传失败");
    host_.RunTasks();
    EXPECT_THAT(Calls(), IsEmpty());
}

} // namespace
} // namespace hubtest
