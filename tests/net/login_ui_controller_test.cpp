/*
 * Drives CLoginUIController end to end against a simulated platform server and a fake IM service.
 * It checks the sign-on request, the user detail handed to the delegate, the IM login and logout,
 * and the lines written to the login log. RecordingLoginDelegate plays the owner: it records
 * details and IM-login callbacks under one mutex and wakes waiting tests through one condition
 * variable. The fixture starts the simulator, writes the settings files the controller reads,
 * supplies a cookie snapshot and wires the delegate. Results come from the controller's worker
 * threads, so every check waits on a condition or polls until a deadline.
 */
#include "net/debug_level_flags.h"
#include "net/easemob_controller.h"
#include "net/em_client_manage.h"
#include "net/login_ui_controller.h"
#include "net/cookie_source.h"
#include "platform/im/fake_im_service.h"
#include "tests/foundation/cipher_fixtures.h"
#include "tests/net/im_test_support.h"
#include "tools/platform_sim/fault_replies.h"
#include "tools/platform_sim/platform_sim.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace std::chrono_literals;
using platform_sim::Endpoint;
using platform_sim::Fault;
using qs::im::FakeImService;

// The owner's side, as the hub does it: the IM client is made and the IM
// listener registered just before every IM login.
class RecordingLoginDelegate : public CLoginUIControllerDelegate {
public:
    // Called on a worker thread; the detail is appended under the lock and waiters are woken, so a
    // WaitForDetails caller sees the new size.
    void OnLoginUserDetail(LoginUserDetail detail) override {
        std::lock_guard lock(mutex_);
        details_.push_back(detail);
        changed_.notify_all();
    }
    void OnEasemobLogin() override {
        // The IM client is set up and the listener registered before the count rises, so a test
        // that sees the count knows both steps already ran.
        CEMClientManage::GetInstance().InitEMClient();
        listener_.Register();
        {
            std::lock_guard lock(mutex_);
            ++imLogins_;
        }
        changed_.notify_all();
    }
    // Returns false when fewer than count IM logins have arrived by the timeout; the predicate
    // also covers logins that happened before the call and spurious wakeups.
    bool WaitForImLogins(int count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return imLogins_ >= count; });
    }
    bool WaitForDetails(std::size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return details_.size() >= count; });
    }
    // Returns a copy taken under the lock, so callers can index it while worker threads keep
    // appending.
    std::vector<LoginUserDetail> Details() {
        std::lock_guard lock(mutex_);
        return details_;
    }
    int ImLogins() {
        std::lock_guard lock(mutex_);
        return imLogins_;
    }
    void Unregister() { listener_.Unregister(); }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<LoginUserDetail> details_;
    int imLogins_ = 0;
    // Registered again on each IM login by OnEasemobLogin and unregistered only by Unregister from
    // the fixture's TearDown.
    CEasemobController listener_;
};

class LoginUIControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform_.Start());
        folders_.InstallProgramResource("security.ini");
        // The sign_on service points at the simulator's base URL, so the controller's sign-on
        // request reaches platform_ and its faults.
        folders_.WriteProgramFile("services.ini",
                                  "[services]\nsign_on=" + platform_.BaseUrl() + "\n");
        folders_.WriteProgramFile("config.ini", "[IM]\nSERVER=127.0.0.1\nPROCTORS=proctor1\n");
        // Default cookie snapshot with no _uid; the failure test replaces it case by case.
        SetCookies({{"JSESSIONID", "abc"}});
        controller_.SetDelegate(&delegate_);
    }
    void TearDown() override {
        // Worker threads are stopped first, so none can run OnEasemobLogin and register the
        // listener again after it has been unregistered.
        controller_.StopAllThreads();
        delegate_.Unregister();
        // An empty reader is installed, so no later test keeps seeing this fixture's cookies.
        qs::net::SetCookieSnapshotReader({});
    }

    static void SetCookies(std::vector<qs::net::PageCookie> cookies) {
        // The lambda captures the vector by value, so the reader still returns it after the
        // argument is gone.
        qs::net::SetCookieSnapshotReader([cookies] { return cookies; });
    }
    std::string LoginLog() const { return qs::test::ReadDataLog(folders_, "loginc.txt"); }
    // Waits until the login log holds the text.
    bool WaitForLog(const std::string& text, std::chrono::milliseconds timeout) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // The whole log is reread on each 10 ms round; a match found on any read returns true, and
        // the deadline is checked only after a miss.
        while (LoginLog().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    // Members are destroyed in reverse order, so controller_ goes before delegate_, im_, platform_
    // and the folders it uses.
    ScopedTestFolders folders_;
    platform_sim::PlatformSim platform_;
    FakeImService im_;
    RecordingLoginDelegate delegate_;
    CLoginUIController controller_;
};

TEST_F(LoginUIControllerTest, SignOnSuccessLeadsToTheImLogin) {
    controller_.InitLoginUserDetail("{\"page\":1}");
    ASSERT_TRUE(delegate_.WaitForDetails(1, 10s));
    const LoginUserDetail detail = delegate_.Details().at(0);
    EXPECT_EQ(detail.puid, 12345);
    EXPECT_EQ(detail.name, L"张三");
    EXPECT_EQ(detail.imUserId, "qs_12345");
    // The IM login runs after the detail has been delivered, so the counts are read only once its
    // end line is in the log.
    ASSERT_TRUE(WaitForLog("CLoginUIController::EasemobLogin|PubliceFun|end", 5s));
    EXPECT_EQ(delegate_.ImLogins(), 1);
    EXPECT_EQ(im_.LoginCount(), 1);
    EXPECT_EQ(im_.LastLoginUser(), "qs_12345");
    EXPECT_TRUE(CEMClientManage::GetInstance().IsLoggedIn());

    const std::string log = LoginLog();
    for (const char* line :
         {"CLoginUIController::InitLoginUserDetail enter\r\n",
          "CLoginUIController::InitLoginUserDetail leave\r\n",
          "GetLoginUserInfoForEasemob2|start\r\n", "GetLoginUserInfoForEasemob2|end\r\n",
          "fun:[CLoginUIController::InitLoginUserDetailThread],[12345,qs_12345]\r\n",
          "CLoginUIController::EasemobLogin|start\r\n"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
    // The IM password of the sign-on reply must never reach the log.
    EXPECT_EQ(log.find("im-pass-12345"), std::string::npos);

    // The log-out thread logs the IM account out once.
    controller_.StartEasemobLogout();
    // Logout runs on its own thread, so the count is polled for up to 5 s.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (im_.LogoutCount() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(im_.LogoutCount(), 1);
    EXPECT_FALSE(CEMClientManage::GetInstance().IsLoggedIn());
}

// With sign-on failing, only puid is filled, from the first non-empty _uid cookie. The name must
// match exactly, and a value that is not a number or exceeds int32 range gives 0: 99999999999 is
// above 2147483647.
TEST_F(LoginUIControllerTest, SignOnFailureTakesThePuidFromTheUidCookie) {
    platform_.SetFault(Endpoint::SignOn, Fault::ErrorReply);
    struct Case {
        const char* name;
        std::vector<qs::net::PageCookie> cookies;
        int32_t puid;
    } const cases[] = {
        {"decimal", {{"a", "1"}, {"_uid", "4711"}}, 4711},
        {"none", {{"a", "1"}}, 0},
        {"first non-empty wins", {{"_uid", ""}, {"_uid", "42"}, {"_uid", "43"}}, 42},
        {"not a number", {{"_uid", "abc"}}, 0},
        {"too large", {{"_uid", "99999999999"}}, 0},
        {"case matters", {{"_UID", "5"}}, 0},
    };
    std::size_t runs = 0;
    for (const Case& c : cases) {
        SetCookies(c.cookies);
        controller_.InitLoginUserDetail("页面文本");
        // Details are never cleared, so each run must push the total one higher than the run
        // before.
        ASSERT_TRUE(delegate_.WaitForDetails(++runs, 10s)) << c.name;
        const LoginUserDetail detail = delegate_.Details().back();
        EXPECT_EQ(detail.puid, c.puid) << c.name;
        EXPECT_TRUE(detail.name.empty() && detail.imUserId.empty() && detail.imPassword.empty());
    }
    // A short window that must pass with no IM login, since a failed sign-on gives no IM account.
    EXPECT_FALSE(delegate_.WaitForImLogins(1, 300ms));
    EXPECT_EQ(delegate_.ImLogins(), 0);
    EXPECT_EQ(im_.LoginCount(), 0);
    EXPECT_NE(LoginLog().find(
                  "fun:[CLoginUIController::InitLoginUserDetailThread],json:[页面文本],err:["),
              std::string::npos);
}

// The sign-on reply's message becomes the error of the failure line: secrets a server puts
// there, or in the page's text, stay out of the log.
TEST_F(LoginUIControllerTest, ASignOnFailureLogsNoSecretOfTheReplyOrThePage) {
    // The Leaky reply carries secrets marked with kLeakedSecretMark and an Authorization header.
    // The page text also holds token-like fields. The log must show the header masked and no mark
    // at all.
    platform_.SetFault(Endpoint::SignOn, Fault::Leaky);
    controller_.InitLoginUserDetail(R"({"accessToken":"sim-leak-page","uid":"u1"})");
    ASSERT_TRUE(delegate_.WaitForDetails(1, 10s));
    const std::string log = LoginLog();
    EXPECT_NE(log.find("fun:[CLoginUIController::InitLoginUserDetailThread],json:["),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("err:[Authorization: ***]"), std::string::npos) << log;
    EXPECT_EQ(log.find(platform_sim::kLeakedSecretMark), std::string::npos) << log;
}

// The first sign-on stalls for 5 s. A second InitLoginUserDetail must return within 1.5 s by
// stopping that run rather than waiting for it, and only the second run's detail may arrive.
TEST_F(LoginUIControllerTest, StalledSignOnIsStoppedAndItsResultNeverArrives) {
    platform_.SetStall(5s);
    platform_.SetFault(Endpoint::SignOn, Fault::Stall);
    controller_.InitLoginUserDetail("first");
    ASSERT_TRUE(platform_.WaitForRequests(Endpoint::SignOn, 1, 5s));
    platform_.SetFault(Endpoint::SignOn, Fault::None);

    const auto start = std::chrono::steady_clock::now();
    controller_.InitLoginUserDetail("second");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    ASSERT_TRUE(delegate_.WaitForDetails(1, 10s));
    EXPECT_EQ(delegate_.Details().at(0).puid, 12345);

    // The stopped run's request was abandoned: nothing more arrives.
    EXPECT_FALSE(delegate_.WaitForDetails(2, 1500ms));
    EXPECT_EQ(delegate_.Details().size(), 1u);

    // Stopping a run that hangs returns within the stop rule too.
    platform_.SetFault(Endpoint::SignOn, Fault::Stall);
    controller_.InitLoginUserDetail("third");
    // Three requests by now: the stalled first run, the second run and this third one.
    ASSERT_TRUE(platform_.WaitForRequests(Endpoint::SignOn, 3, 5s));
    const auto stopStart = std::chrono::steady_clock::now();
    // Must return within 1.5 s although the request hangs for 5 s, and the stopped run must
    // deliver nothing.
    controller_.StopLoginThreads();
    EXPECT_LT(std::chrono::steady_clock::now() - stopStart, 1500ms);
    EXPECT_FALSE(delegate_.WaitForDetails(2, 1500ms));
    EXPECT_EQ(delegate_.Details().size(), 1u);
}

TEST_F(LoginUIControllerTest, MirrorModeNeverTouchesTheImChannel) {
    // config.ini now holds only a URL section whose mirror value comes from the cipher fixtures,
    // with the sign-on going to the domain under domainPath.
    const auto fixtures = LoadCipherFixtures();
    folders_.WriteProgramFile("config.ini", "[URL]\nmirror=" + fixtures.at("mirror_on").value +
                                                "\ndomain=" + platform_.BaseUrl() +
                                                "\ndomainPath=/mirror\n");
    controller_.InitLoginUserDetail("mirror");
    ASSERT_TRUE(delegate_.WaitForDetails(1, 10s));
    EXPECT_EQ(delegate_.Details().at(0).puid, 12345);
    const auto requests = platform_.Requests(Endpoint::SignOn);
    ASSERT_EQ(requests.size(), 1u);
    // rfind with position 0 is a starts-with test on the request path.
    EXPECT_EQ(requests[0].path.rfind("/mirror/", 0), 0u) << requests[0].path;
    // In mirror mode both calls must leave the IM service untouched and log no EasemobLogin line.
    controller_.StartEasemobLogout();
    controller_.EasemobLogin("qs_12345", "pw");
    EXPECT_FALSE(delegate_.WaitForImLogins(1, 300ms));
    EXPECT_EQ(delegate_.ImLogins(), 0);
    EXPECT_EQ(im_.CreateCount(), 0);
    EXPECT_EQ(im_.LoginCount(), 0);
    EXPECT_EQ(im_.LogoutCount(), 0);
    EXPECT_EQ(LoginLog().find("EasemobLogin"), std::string::npos);
}

TEST_F(LoginUIControllerTest, FailedImLoginIsLoggedAndNeverLoggedOut) {
    // The IM service refuses the login with code 202; its message must appear as the err of the
    // login thread's line.
    im_.SetLoginOutcome(FakeImService::LoginOutcome::Refuse, 202, "user name or password is wrong");
    controller_.InitLoginUserDetail("{}");
    ASSERT_TRUE(WaitForLog("CLoginUIController::EasemobLogin|PubliceFun|end", 10s));
    EXPECT_NE(LoginLog().find("fun:[CLoginUIController::EasemobLoginThread],uid:[qs_12345],"
                              "err:[user name or password is wrong]"),
              std::string::npos);
    controller_.StartEasemobLogout();
    // Threads are stopped before the count is read; a login that failed must not lead to an IM
    // logout.
    controller_.StopAllThreads();
    EXPECT_EQ(im_.LogoutCount(), 0);
}

TEST_F(LoginUIControllerTest, LogoutEndsAnImLoginThatHangs) {
    // The IM login hangs for 30 s. Logout must end it within 2 s and still log the account out
    // once.
    im_.SetLoginDelay(30s);
    controller_.InitLoginUserDetail("{}");
    ASSERT_TRUE(delegate_.WaitForDetails(1, 10s));
    const auto loginDeadline = std::chrono::steady_clock::now() + 5s;
    while (im_.LoginCount() == 0 && std::chrono::steady_clock::now() < loginDeadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(im_.LoginCount(), 1);
    const auto start = std::chrono::steady_clock::now();
    controller_.StartEasemobLogout();
    ASSERT_TRUE(WaitForLog("CLoginUIController::EasemobLogin|PubliceFun|end", 3s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(im_.LogoutCount(), 1);
    EXPECT_FALSE(CEMClientManage::GetInstance().IsLoggedIn());
}

} // namespace
